#include "commit.h"

#include "format.h"
#include "paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace hive {

namespace {

const char TMP_SUFFIX[] = ".regremove-XXXXXX";
const size_t BACKGROUND_COPY_MIN = (size_t)16 << 20;

std::string failure(const char *step)
{
    return std::string(step) + ": " + strerror(errno);
}

// New files left by runs killed while writing. Only the holder of the hive's lock writes one, so under
// the lock every such file is a leftover.
void removeLeftovers(const std::string &path)
{
    std::string dir = folderOf(path), base = fileNameOf(path);
    std::string prefix = base + ".regremove-";
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() == base.size() + sizeof TMP_SUFFIX - 1 && name.compare(0, prefix.size(), prefix) == 0)
            unlink((dir + "/" + name).c_str());
    }
    closedir(d);
}

// A new file beside the hive, for its replacement. Only the holder of the lock makes one.
int newFileBeside(const std::string &path, std::string &tmp)
{
    removeLeftovers(path);
    tmp = path + TMP_SUFFIX;
    return mkstemp(&tmp[0]);
}

bool writeAll(int fd, const uint8_t *p, size_t n, off_t at)
{
    while (n) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        at += w;
        n -= (size_t)w;
    }
    return true;
}

// Bytes of the old file copied inside the system, which spares reading them into this process and
// writing them back. False when the system can't do it here (`failed` then tells a fault from a copy
// the system does not offer, after which the caller writes every byte itself).
bool copyInside(int from, int to, size_t at, size_t length, bool &failed)
{
    failed = false;
    loff_t in = (loff_t)at, out = (loff_t)at;
    while ((size_t)in < at + length) {
        ssize_t n = copy_file_range(from, &in, to, &out, at + length - (size_t)in, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) continue;
        if (n == 0) errno = EIO;
        bool unsupported = (size_t)in == at && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP);
        failed = !unsupported;
        return false;
    }
    return true;
}

// Copies the pieces of the file no one has taken yet, each sent on to the disk as soon as it is copied:
// the flush at the commit then finds most of the file written already. The background thread runs it,
// and so does the commit when it finds the copy unfinished, rather than wait.
void copyPieces(FileCopy &c)
{
    const size_t PIECE = (size_t)16 << 20;
    while (!c.stop && c.error == 0 && !c.unsupported) {
        size_t at = c.nextPiece++ * PIECE;
        if (at >= c.size) return;
        size_t n = std::min(PIECE, c.size - at);
        bool failed = false;
        if (copyInside(c.source, c.fd, at, n, failed)) {
            sync_file_range(c.fd, (off_t)at, (off_t)n, SYNC_FILE_RANGE_WRITE);
            continue;
        }
        if (failed) {
            int none = 0;
            c.error.compare_exchange_strong(none, errno);
        } else {
            c.unsupported = true;
        }
    }
}

void *copyInBackground(void *arg)
{
    copyPieces(*(FileCopy *)arg);
    return nullptr;
}

// Ends the copy: done when every piece was copied.
void joinCopy(FileCopy &c)
{
    if (!c.running) return;
    copyPieces(c);
    pthread_join(c.thread, nullptr);
    c.running = false;
    c.done = !c.stop && c.error == 0 && !c.unsupported;
}

// Whether copying the file and writing the changed pages over the copy is worth it: when most pages
// changed (a removal that took most of the hive), writing them all is less work.
bool mostlyClean(const std::vector<uint64_t> &dirty, size_t size)
{
    size_t changed = 0;
    for (uint64_t w : dirty) changed += (size_t)__builtin_popcountll(w);
    return changed * 2 < (size + PAGE - 1) / PAGE;
}

// The pages of the image that differ from the file, written over the copy of the file.
bool writePages(int fd, const uint8_t *bytes, size_t size, const std::vector<uint64_t> &dirty)
{
    size_t pages = (size + (size_t)PAGE - 1) / (size_t)PAGE;
    for (size_t p = 0; p < pages;) {
        if (!(dirty[p / 64] >> (p % 64) & 1)) {
            p++;
            continue;
        }
        size_t end = p;
        while (end < pages && (dirty[end / 64] >> (end % 64) & 1)) end++;
        size_t from = p * (size_t)PAGE, to = std::min(end * (size_t)PAGE, size);
        if (!writeAll(fd, bytes + from, to - from, (off_t)from)) return false;
        p = end;
    }
    return true;
}

}  // namespace

int lockHiveFile(const std::string &path)
{
    for (;;) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        int r;
        while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
        if (r != 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        // A run that renamed a new file in released its lock on the old one: start again on the new.
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        close(fd);
    }
}

void startFileCopy(FileCopy &copy, const std::string &path, int lockedFd, size_t size)
{
    if (size < BACKGROUND_COPY_MIN) return;
    copy.fd = newFileBeside(path, copy.path);
    if (copy.fd < 0) {
        copy.path.clear();
        return;
    }
    copy.source = lockedFd;
    copy.size = size;
    copy.nextPiece = 0;
    copy.done = false;
    copy.error = 0;
    copy.unsupported = false;
    copy.stop = false;
    copy.mapped = nullptr;
    copy.running = pthread_create(&copy.thread, nullptr, copyInBackground, &copy) == 0;
}

void dropFileCopy(FileCopy &copy)
{
    copy.stop = true;
    joinCopy(copy);
    copy.mapped = nullptr;
    if (copy.fd < 0) return;
    close(copy.fd);
    unlink(copy.path.c_str());
    copy.fd = -1;
    copy.path.clear();
}

uint8_t *mapFileCopy(FileCopy &copy)
{
    if (copy.fd < 0) return nullptr;
    joinCopy(copy);
    struct statfs fs;
    if (!copy.done || fstatfs(copy.fd, &fs) != 0) return nullptr;
    const long EXT_MAGIC = 0xEF53, TMPFS_MAGIC = 0x01021994;
    if (fs.f_type != EXT_MAGIC && fs.f_type != TMPFS_MAGIC) return nullptr;
    void *m = mmap(nullptr, copy.size, PROT_READ | PROT_WRITE, MAP_SHARED, copy.fd, 0);
    if (m == MAP_FAILED) return nullptr;
    copy.mapped = (uint8_t *)m;
    return copy.mapped;
}

namespace {

// What the signal handler needs, made before it can run: it may only call what is safe there.
char guardMessage[8192];
size_t guardMessageLength;
char guardPath[4096];  // the new file; nothing is removed when its name does not fit
struct sigaction guardPrevious;

void onBusError(int)
{
    unlink(guardPath);
    ssize_t ignored = write(2, guardMessage, guardMessageLength);
    (void)ignored;
    _exit(2);
}

}  // namespace

void guardFileCopy(const std::string &message, const FileCopy &copy)
{
    guardMessageLength = std::min(message.size(), sizeof guardMessage);
    memcpy(guardMessage, message.data(), guardMessageLength);
    guardPath[0] = '\0';
    if (copy.path.size() < sizeof guardPath) memcpy(guardPath, copy.path.c_str(), copy.path.size() + 1);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onBusError;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &guardPrevious);
}

void unguardFileCopy()
{
    sigaction(SIGBUS, &guardPrevious, nullptr);
}

std::string replaceHiveFile(const std::string &path, int lockedFd, const uint8_t *bytes, size_t size,
                            const std::vector<uint64_t> *dirtyPages, FileCopy *copy)
{
    struct stat old;
    if (fstat(lockedFd, &old) != 0) {
        std::string why = failure("stat");
        if (copy) dropFileCopy(*copy);
        return why;
    }
    // Over a copy of the file only the changed pages need writing; when most changed, every page is.
    bool pagesOnly = dirtyPages && (size_t)old.st_size == size && mostlyClean(*dirtyPages, size);
    std::string tmp, why;
    int fd;
    bool copied = false, failed = false, inPlace = false;
    if (copy && copy->fd >= 0) {
        // The background copy's new file is this commit's now, whatever it holds.
        joinCopy(*copy);
        fd = copy->fd;
        tmp.swap(copy->path);
        copy->fd = -1;
        copied = copy->done && copy->size == size;
        inPlace = copied && copy->mapped == bytes;
        copy->mapped = nullptr;
        failed = copy->error != 0;
        errno = copy->error;
    } else {
        fd = newFileBeside(path, tmp);
        if (fd < 0) return failure("create a new file beside it");
        if (pagesOnly) copied = copyInside(lockedFd, fd, 0, size, failed);
    }
    // A copy mapped for the edits holds them already.
    if (failed)
        why = failure("copy");
    else if (!inPlace && (copied && pagesOnly ? !writePages(fd, bytes, size, *dirtyPages) : !writeAll(fd, bytes, size, 0)))
        why = failure("write");
    // The owner can only be kept by a privileged run; the mode always.
    if (why.empty() && fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) why = failure("chown");
    if (why.empty() && fchmod(fd, old.st_mode & 07777) != 0) why = failure("chmod");
    if (why.empty() && fsync(fd) != 0) why = failure("fsync");
    if (close(fd) != 0 && why.empty()) why = failure("close");
    if (why.empty() && rename(tmp.c_str(), path.c_str()) != 0) why = failure("rename");
    if (!why.empty()) {
        unlink(tmp.c_str());
        return why;
    }
    int dir = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return failure("written, but its folder could not be opened to flush it");
    bool flushed = fsync(dir) == 0;
    std::string err = flushed ? "" : failure("written, but its folder could not be flushed");
    close(dir);
    return err;
}

uint64_t fileTimeNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ((uint64_t)ts.tv_sec + 11644473600ull) * 10000000ull + (uint64_t)ts.tv_nsec / 100;
}

}  // namespace hive
