// The commit through the hive's own log, stopped and failed at each of its writes and flushes in turn,
// over a clean hive and over dirty ones with their logs in either format: the hive must then load (as
// Windows loads it, its log applied) exactly as it was or as the finished removal leaves it, and the
// next run must find the removal either not begun or whole.
#include "../../hive/commit.h"
#include "../../hive/format.h"
#include "../../hive/recover.h"
#include "../../platform/hivereg.h"
#include "../../platform/registry.h"
#include "../support/hive_test_util.h"
#include "logwrite.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

using logwrite::Bytes;

namespace {

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct Loaded {
    hive::LoadStatus status;
    // The root's offset and the bins with the keys' last-written times left out (each run sets its
    // own): what the hive holds, its numbers and time aside.
    std::string content;
};

void clearKeyTimes(std::string &bins)
{
    for (size_t bin = 0; bin + hive::HBIN_HEADER_SIZE <= bins.size();) {
        const uint8_t *b = (const uint8_t *)bins.data() + bin;
        uint32_t size = hive::get32(b + hive::HBIN_SIZE);
        if (size == 0 || bin + size > bins.size()) return;
        for (size_t cell = bin + hive::HBIN_HEADER_SIZE; cell + 8 <= bin + size;) {
            const uint8_t *c = (const uint8_t *)bins.data() + cell;
            int32_t cellSize = (int32_t)hive::get32(c);
            size_t length = (size_t)(cellSize < 0 ? -(int64_t)cellSize : cellSize);
            if (length < 8) break;
            if (cellSize < 0 && hive::get16(c + hive::CELL_HEADER) == hive::NK && cell + 4 + hive::NK_TIMESTAMP + 8 <= bins.size())
                memset(&bins[cell + hive::CELL_HEADER + hive::NK_TIMESTAMP], 0, 8);
            cell += length;
        }
        bin += size;
    }
}

const char *which(const std::string &content, const std::string &before, const std::string &after)
{
    return content == before ? "before" : content == after ? "after" : "neither";
}

Loaded load(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> img;
    hive::LoadResult r = hive::loadHive(fd, path, false, img);
    if (fd >= 0) close(fd);
    Loaded l{r.status, ""};
    if (r.status == hive::LOAD_CLEAN || r.status == hive::LOAD_RECOVERED) {
        uint32_t bins = hive::get32(img.data() + hive::BB_BINS_SIZE);
        std::string content((const char *)img.data() + hive::BASE_BLOCK_SIZE, bins);
        clearKeyTimes(content);
        l.content = std::to_string(hive::get32(img.data() + hive::BB_ROOT)) + ":" + content;
    }
    return l;
}

// The files of a case: the primary and its logs, by suffix.
typedef std::map<std::string, Bytes> Files;

void lay(const std::string &dir, const Files &files)
{
    EXPECT_EQ(0, system(("rm -f " + dir + "/h.hive*").c_str()));
    for (const auto &f : files) logwrite::save(dir + "/h.hive" + f.first, f.second);
}

std::string listing(const std::string &dir)
{
    return runTool("/bin/sh", {"-c", "cd " + dir + " && ls h.hive* | tr '\\n' ' '"}).output;
}

// The run: the subtree Area\Big removed, then the tool's end-of-run commit. Returns the commit's result.
int removeAndCommit(const std::string &hive)
{
    char err[256];
    if (hiveregConfigure(("HKEY_LOCAL_MACHINE=" + hive).c_str(), err, sizeof err) != 0) return 10;
    LONG s = RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Area\\Big\\k0\\k0");
    if (s == 0) s = RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Area\\Big\\k0\\k1");
    if (s == 0) s = RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Area\\Big\\k0");
    if (s != 0 && s != ERROR_FILE_NOT_FOUND) return 11;
    return hiveregCommit();
}

std::vector<std::string> steps;
size_t stopAt;
int countStep(const char *step)
{
    steps.push_back(step);
    return 0;
}
int exitAtStep(const char *)
{
    if (--stopAt == 0) _exit(0);
    return 0;
}
int failAtStep(const char *)
{
    return --stopAt == 0 ? EIO : 0;
}

class CommitSteps : public testing::Test {
protected:
    TempDir dir;
    std::string hive = dir.path + "/h.hive";
    Bytes older, newest;  // the hive before Windows' last write, and after it
    void SetUp() override
    {
        // Windows' last write added a value and changed another key; ours then removes a subtree.
        std::string common = "G Area\\Big|2|2|2\nK Area\\Keep\nV Area\\Keep|v|1\n";
        ASSERT_EQ("", makeHive(dir.path + "/older", common));
        ASSERT_EQ("", makeHive(dir.path + "/newest", common + "V Area\\Keep|fresh|from Windows\nK Area\\Other\n"));
        older = bytesOf(readFile(dir.path + "/older"));
        newest = bytesOf(readFile(dir.path + "/newest"));
        ASSERT_EQ(hive::get32(older.data() + hive::BB_ROOT), hive::get32(newest.data() + hive::BB_ROOT));
    }
    void TearDown() override
    {
        hive::commitStepHook = nullptr;
        hiveregDiscard();
    }
    uint64_t stamp(const Bytes &img) { return hive::get64(img.data() + hive::BB_TIMESTAMP); }

    // Each way the hive can come: clean without logs, clean beside logs that must not apply to it, and
    // dirty with the newest data only in its logs, in either format.
    std::vector<std::pair<std::string, Files>> cases()
    {
        using namespace logwrite;
        std::vector<uint32_t> windows = changedPages(older, newest);
        std::vector<uint32_t> some = {0};
        Bytes clean3 = withSequence(newest, 3, 3);
        return {
            {"a clean hive without logs", {{"", newest}}},
            {"a clean hive whose LOG2 holds a later entry that must never apply",
             {{"", clean3},
              {".LOG1", newLog(clean3, 3, {entry(clean3, some, 3)})},
              {".LOG2", newLog(older, 4, {entry(older, windows, 4)})}}},
            {"a dirty hive, new-format entries in LOG2 then LOG1",
             {{"", withSequence(older, 3, 2)},
              {".LOG2", newLog(older, 2, {entry(older, some, 2)})},
              {".LOG1", newLog(newest, 3, {entry(newest, windows, 3)})}}},
            {"a dirty hive, an old-format LOG1",
             {{"", withSequence(older, 2, 1)}, {".LOG1", oldLog(newest, windows, 2, stamp(older))}}},
            {"a dirty hive, a single old-format NAME.LOG",
             {{"", withSequence(older, 2, 1)}, {".LOG", oldLog(newest, windows, 2, stamp(older))}}},
        };
    }
};

}  // namespace

TEST_F(CommitSteps, StoppedOrFailedAtEachStepTheHiveLoadsAsBeforeOrAfter)
{
    lay(dir.path, {{"", newest}});
    std::string windows = load(hive).content;
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.first);
        lay(dir.path, c.second);
        Loaded before = load(hive);
        // Every case holds Windows' newest data, in its primary or only in its logs.
        ASSERT_TRUE(before.content == windows);
        bool dirty = before.status == hive::LOAD_RECOVERED;
        std::string files = listing(dir.path);
        steps.clear();
        hive::commitStepHook = countStep;
        ASSERT_EQ(0, removeAndCommit(hive));
        hive::commitStepHook = nullptr;
        Loaded after = load(hive);
        ASSERT_EQ(hive::LOAD_CLEAN, after.status);
        ASSERT_TRUE(before.content != after.content);
        // A finished commit leaves the folder as it found it: a log it had to make is gone again.
        EXPECT_EQ(files, listing(dir.path));
        size_t dirtyMark = 0;
        while (dirtyMark < steps.size() && steps[dirtyMark] != std::string("mark the hive dirty")) dirtyMark++;
        ASSERT_LT(dirtyMark, steps.size());

        for (size_t n = 1; n <= steps.size(); n++) {
            SCOPED_TRACE("before step " + std::to_string(n) + " of " + std::to_string(steps.size()) + ": " + steps[n - 1]);
            // Stopped there, as by a crash: everything before it done, nothing after.
            lay(dir.path, c.second);
            fflush(nullptr);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                stopAt = n;
                hive::commitStepHook = exitAtStep;
                _exit(removeAndCommit(hive) == 0 ? 3 : 4);
            }
            int status = 0;
            ASSERT_EQ(pid, waitpid(pid, &status, 0));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not stop there";
            Loaded crashed = load(hive);
            EXPECT_STRNE("neither", which(crashed.content, before.content, after.content)) << "status " << crashed.status;
            if (!dirty && n <= dirtyMark + 1) {
                EXPECT_TRUE(bytesOf(readFile(hive)) == c.second.at("")) << "the primary changed before it was marked dirty";
            }

            // Failed there: the run says so, and the next run completes the removal.
            lay(dir.path, c.second);
            stopAt = n;
            hive::commitStepHook = failAtStep;
            int saved = dup(2), null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            int result = removeAndCommit(hive);
            dup2(saved, 2);
            close(saved);
            close(null);
            hive::commitStepHook = nullptr;
            // Removing a log the commit made is the one step whose failure costs nothing.
            // A failure after the dirty mark leaves the removal pending in the log, and the run says so.
            bool harmless = steps[n - 1] == std::string("remove the log");
            EXPECT_EQ(harmless ? 0 : n <= dirtyMark + 1 ? HIVEREG_WRITE_FAILED : HIVEREG_WRITE_PENDING, result);
            Loaded failed = load(hive);
            const char *state = which(failed.content, before.content, after.content);
            if (n <= dirtyMark + 1) {
                if (!dirty) {
                    EXPECT_TRUE(bytesOf(readFile(hive)) == c.second.at(""));
                    EXPECT_EQ(files, listing(dir.path)) << "a failed run left a file";
                }
                EXPECT_STREQ("before", state);
            } else {
                EXPECT_STREQ("after", state);
            }
            EXPECT_EQ(0, removeAndCommit(hive));
            Loaded next = load(hive);
            EXPECT_TRUE(next.status == hive::LOAD_CLEAN || next.status == hive::LOAD_RECOVERED);
            EXPECT_STREQ("after", which(next.content, before.content, after.content));
        }
    }
}

// A dirty hive named through a symbolic link: its logs are beside the file the link points to, which is
// where it is edited; the link stays a link, and nothing is made beside it.
TEST_F(CommitSteps, ADirtyHiveThroughALinkIsRecoveredAndEditedWhereItPoints)
{
    auto c = cases()[2];
    lay(dir.path, {{"", newest}});
    std::string windows = load(hive).content;
    lay(dir.path, c.second);
    ASSERT_EQ(0, system(("mkdir " + dir.path + "/elsewhere && ln -s ../h.hive " + dir.path + "/elsewhere/link.hive").c_str()));
    std::string link = dir.path + "/elsewhere/link.hive";
    ASSERT_EQ(windows, load(hive).content);
    EXPECT_EQ(0, removeAndCommit(link));
    Loaded after = load(hive);
    EXPECT_EQ(hive::LOAD_CLEAN, after.status);
    EXPECT_TRUE(after.content != windows);
    EXPECT_EQ("link.hive\n", runTool("/bin/ls", {dir.path + "/elsewhere"}).output);
    EXPECT_EQ("../h.hive\n", runTool("/bin/readlink", {link}).output);
}
