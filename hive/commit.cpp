#include "commit.h"

#include "format.h"
#include "logs.h"
#include "paths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace hive {

int (*commitStepHook)(const char *step);

namespace {

std::string failure(const std::string &step) { return step + ": " + strerror(errno); }

// Every write and flush passes here first, so that a test can stop or fail the commit at any of them.
bool stepAllowed(const char *step)
{
    if (!commitStepHook) return true;
    int e = commitStepHook(step);
    if (e == 0) return true;
    errno = e;
    return false;
}

bool put(int fd, const uint8_t *p, size_t n, uint64_t at, const char *step)
{
    if (!stepAllowed(step)) return false;
    while (n) {
        ssize_t w = pwrite(fd, p, n, (off_t)at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        at += (uint64_t)w;
        n -= (size_t)w;
    }
    return true;
}

bool flush(int fd, const char *step) { return stepAllowed(step) && fdatasync(fd) == 0; }

bool flushFolder(const std::string &file)
{
    if (!stepAllowed("flush the folder")) return false;
    int dir = open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool ok = fsync(dir) == 0;
    int e = errno;
    close(dir);
    errno = e;
    return ok;
}

// Sequence numbers wrap past 0xFFFFFFFF to 1: a fresh hive's start at one.
uint32_t after(uint32_t seq) { return seq == 0xFFFFFFFFu ? 1 : seq + 1; }

// The bins offsets of the pages the edits changed, ascending (the base block is written apart).
std::vector<uint32_t> changedPages(const Image &img, uint32_t binsSize)
{
    std::vector<uint32_t> pages;
    for (size_t w = 0; w < img.dirtyPages.size(); w++) {
        for (uint64_t bits = img.dirtyPages[w]; bits; bits &= bits - 1) {
            size_t p = w * 64 + (size_t)__builtin_ctzll(bits);
            if (p >= 1 && p - 1 < binsSize / PAGE) pages.push_back((uint32_t)(p - 1) * PAGE);
        }
    }
    return pages;
}

// Grows the log to at least `size` bytes with zeros past its end, keeping what it holds: the space the
// commit's log needs is then taken before anything is written over what Windows left in it.
bool reserve(int fd, uint64_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    static const uint8_t zeros[65536] = {};
    for (uint64_t at = (uint64_t)st.st_size; at < size;) {
        size_t n = (size_t)std::min<uint64_t>(sizeof zeros, size - at);
        if (!put(fd, zeros, n, at, "reserve the log")) return false;
        at += n;
    }
    return flush(fd, "flush the log");
}

}  // namespace

void planCommit(CommitPlan &plan, const std::string &file, const LoadResult &loaded)
{
    plan = CommitPlan();
    plan.file = file;
    plan.logFormat = loaded.logFormat;
    plan.logExists = !loaded.logName.empty();
    plan.logName = plan.logExists ? loaded.logName : loaded.logWanted;
    plan.primaryBehind = loaded.status == LOAD_RECOVERED || loaded.status == LOAD_STALE;
    plan.nextSequence = loaded.nextSequence;
}

std::string notePagesBehind(CommitPlan &plan, int lockedFd, const Image &img)
{
    const uint8_t *bytes = imageBytes(img);
    plan.settledBase.assign(bytes, bytes + BASE_BLOCK_SIZE);
    plan.settledPages.clear();
    uint32_t bins = get32(bytes + BB_BINS_SIZE);
    std::vector<uint8_t> chunk((size_t)256 * PAGE);
    for (uint64_t off = 0; off < bins; off += chunk.size()) {
        size_t want = (size_t)std::min<uint64_t>(chunk.size(), bins - off);
        size_t got = 0;
        while (got < want) {
            ssize_t n = pread(lockedFd, chunk.data() + got, want - got, (off_t)(BASE_BLOCK_SIZE + off + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failure("read");
            if (n == 0) break;  // past the file's end: the log grew the hive
            got += (size_t)n;
        }
        for (size_t p = 0; p < want; p += PAGE) {
            const uint8_t *mine = bytes + BASE_BLOCK_SIZE + off + p;
            if (p + PAGE <= got && memcmp(chunk.data() + p, mine, PAGE) == 0) continue;
            plan.settledPages.emplace_back((uint32_t)(off + p), std::vector<uint8_t>(mine, mine + PAGE));
        }
    }
    return "";
}

std::string commitHive(CommitPlan &plan, int lockedFd, Image &img, uint64_t now, bool *completes)
{
    if (completes) *completes = false;
    struct stat held, opened;
    if (fstat(lockedFd, &held) != 0) return failure("stat");
    int fd = open(plan.file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return failure("open for writing");
    if (fstat(fd, &opened) != 0 || opened.st_dev != held.st_dev || opened.st_ino != held.st_ino) {
        close(fd);
        return "it is no longer the file that was read";
    }
    std::string logPath = folderOf(plan.file) + "/" + plan.logName;
    int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | (plan.logExists ? 0 : O_CREAT | O_EXCL);
    int logFd = open(logPath.c_str(), flags, held.st_mode & 0666);
    if (logFd < 0) {
        std::string why = failure(plan.logExists ? "open its log" : "make its log");
        close(fd);
        return why;
    }
    bool made = !plan.logExists;
    std::string why;
    struct stat logSt;
    if (fstat(logFd, &logSt) != 0)
        why = failure("stat its log");
    else if (!S_ISREG(logSt.st_mode))
        why = plan.logName + " is not a regular file";
    // A log made here is the hive's as much as the hive is: its owner (where allowed) and mode.
    if (why.empty() && made && fchown(logFd, held.st_uid, held.st_gid) != 0 && errno != EPERM) why = failure("chown its log");
    if (why.empty() && made && fchmod(logFd, held.st_mode & 0666) != 0) why = failure("chmod its log");

    uint8_t *bytes = imageBytes(img);
    uint32_t bins = get32(bytes + BB_BINS_SIZE);
    std::vector<uint32_t> pages = changedPages(img, bins);
    uint64_t logBytes = logSize(plan.logFormat, pages.size(), bins);
    uint32_t next = plan.nextSequence;

    // A dirty file first gets what its logs gave the image, its logs left as they are: a crash on the
    // way leaves it dirty with the same logs, which bring it to the same image again.
    if (why.empty() && plan.primaryBehind) {
        if (!reserve(logFd, logBytes)) why = failure("reserve space for its log");
        for (size_t i = 0; why.empty() && i < plan.settledPages.size(); i++) {
            const auto &pg = plan.settledPages[i];
            if (!put(fd, pg.second.data(), PAGE, (uint64_t)BASE_BLOCK_SIZE + pg.first, "write back a page from the logs"))
                why = failure("write back what its logs hold");
        }
        if (why.empty() && !flush(fd, "flush the hive")) why = failure("flush");
        uint8_t *base = plan.settledBase.data();
        put32(base + BB_SEQ1, next);
        put32(base + BB_SEQ2, next);
        put32(base + BB_CHECKSUM, baseBlockChecksum(base));
        if (why.empty() && !(put(fd, base, BASE_BLOCK_SIZE, 0, "mark the hive clean") && flush(fd, "flush the hive")))
            why = failure("mark it clean");
        next = after(next);
    }

    // The log's entry gets a number past every one in the hive and its logs, and the dirty primary's
    // secondary number the one between: no entry of an older log can then follow the primary, so only
    // this log's is applied, whatever the other log holds.
    uint32_t dirtySeq = next, seq = after(next);
    sealBaseBlock(img, seq, now);
    if (why.empty()) {
        bool ok = writeLog(plan.logFormat, bytes, pages, seq, [&](const uint8_t *p, size_t n, uint64_t at) {
            return put(logFd, p, n, at, "write the log");
        });
        if (ok && (uint64_t)logSt.st_size > logBytes)
            ok = stepAllowed("truncate the log") && ftruncate(logFd, (off_t)logBytes) == 0;
        ok = ok && flush(logFd, "flush the log");
        if (ok && made) ok = flushFolder(plan.file);
        if (!ok) why = failure("write its log " + plan.logName);
    }
    if (!why.empty()) {
        if (made) unlink(logPath.c_str());
        close(logFd);
        close(fd);
        return why;
    }

    // The base block as the file holds it, to tell after a failed write whether the file was touched.
    uint8_t onDisk[BASE_BLOCK_SIZE], dirty[BASE_BLOCK_SIZE];
    bool known = pread(fd, onDisk, BASE_BLOCK_SIZE, 0) == (ssize_t)BASE_BLOCK_SIZE;
    memcpy(dirty, bytes, BASE_BLOCK_SIZE);
    put32(dirty + BB_SEQ2, dirtySeq);
    put32(dirty + BB_CHECKSUM, baseBlockChecksum(dirty));
    bool marked = put(fd, dirty, BASE_BLOCK_SIZE, 0, "mark the hive dirty");
    // From here a crash or a failure leaves a dirty hive that its log completes.
    bool ok = marked && flush(fd, "flush the hive");
    for (size_t i = 0; ok && i < pages.size();) {
        size_t j = i + 1;
        while (j < pages.size() && pages[j] == pages[j - 1] + PAGE) j++;
        size_t at = (size_t)BASE_BLOCK_SIZE + pages[i];
        ok = put(fd, bytes + at, (j - i) * PAGE, at, "write pages");
        i = j;
    }
    ok = ok && flush(fd, "flush the hive") && put(fd, bytes, BASE_BLOCK_SIZE, 0, "mark the hive clean") &&
         flush(fd, "flush the hive");
    if (!ok && !marked) {
        why = failure("mark it dirty");
        // The file is as it was only when its base block is known to be; a log this commit made goes
        // only then. Otherwise the log may yet complete the change.
        uint8_t nowOnDisk[BASE_BLOCK_SIZE];
        bool untouched = known && pread(fd, nowOnDisk, BASE_BLOCK_SIZE, 0) == (ssize_t)BASE_BLOCK_SIZE &&
                         memcmp(nowOnDisk, onDisk, BASE_BLOCK_SIZE) == 0;
        if (untouched && made) unlink(logPath.c_str());
        if (!untouched && completes) *completes = true;
    } else if (!ok) {
        why = failure("write") + " (the change is in its log " + plan.logName +
              ", from which Windows and the next run complete it when they load the hive)";
        if (completes) *completes = true;
    }
    close(logFd);
    close(fd);
    // A log made for this commit is of no more use once the hive is clean: the folder is left as it was.
    if (why.empty() && made && stepAllowed("remove the log")) unlink(logPath.c_str());
    return why;
}

}  // namespace hive
