// The file side: a registry file replaced whole, where a link points, with its owner and mode; the
// wineserver's lock found in both places Wine keeps it, taken, and refused while anyone holds it.
#include "../../winereg/commit.h"
#include "../support/hive_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace winereg;

namespace {

// The names in a folder, sorted, each followed by a space.
std::string listing(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &n : names) all += n + " ";
    return all;
}

// The folders a lock of the prefix made in /tmp, as a server would have made them.
void dropServerFolders(const std::vector<std::string> &lockPaths)
{
    for (const std::string &path : lockPaths)
        if (path.compare(0, 11, "/tmp/.wine-") == 0) runTool("/bin/rm", {"-rf", path.substr(0, path.rfind('/'))});
}

int lockInChild(void *prefix)
{
    ServerLock lock;
    std::string why;
    int r = lockPrefix(*static_cast<std::string *>(prefix), lock, why);
    unlockPrefix(lock);
    return r;
}

}  // namespace

TEST(WineRegCommit, ReplacesTheFileWhereALinkPointsKeepingItsMode)
{
    TempDir dir;
    std::string real = dir.path + "/store", prefix = dir.path + "/prefix";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
    writeFile(real + "/user.reg", "old");
    ASSERT_EQ(chmod((real + "/user.reg").c_str(), 0640), 0);
    ASSERT_EQ(symlink((real + "/user.reg").c_str(), (prefix + "/user.reg").c_str()), 0);
    ASSERT_EQ(replaceFile(prefix + "/user.reg", "new text"), "");
    struct stat link, st;
    ASSERT_EQ(lstat((prefix + "/user.reg").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(stat((real + "/user.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(real + "/user.reg"), "new text");
    EXPECT_EQ(listing(real), "user.reg ");
    EXPECT_EQ(listing(prefix), "user.reg ");
}

TEST(WineRegCommit, RefusesWhatARenameWouldBreak)
{
    TempDir dir;
    std::string file = dir.path + "/system.reg";
    writeFile(file, "old");
    ASSERT_EQ(link(file.c_str(), (dir.path + "/other").c_str()), 0);
    EXPECT_NE(replaceFile(file, "new"), "");
    EXPECT_NE(replaceFile(dir.path + "/missing.reg", "new"), "");
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(listing(dir.path), "other system.reg ");
}

TEST(WineRegCommit, LockPathsInBothPlacesWineKeepsThem)
{
    TempDir dir;
    std::string prefix = dir.path + "/prefix";
    ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
    struct stat st;
    ASSERT_EQ(stat(prefix.c_str(), &st), 0);
    char server[64];
    snprintf(server, sizeof server, "/server-%llx-%llx/lock", (unsigned long long)st.st_dev,
             (unsigned long long)st.st_ino);
    std::string upstream = "/tmp/.wine-" + std::to_string(st.st_uid) + server;
    std::string why;
    EXPECT_EQ(serverLockPaths(prefix, why), std::vector<std::string>{upstream});
    writeFile(prefix + "/wineserver", "wine-AbC123");
    const char *saved = getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", dir.path.c_str(), 1);
    EXPECT_EQ(serverLockPaths(prefix, why),
              (std::vector<std::string>{upstream, std::string("/tmp/wine-AbC123") + server,
                                        dir.path + "/wine-AbC123" + server}));
    // A recorded name that would lead elsewhere is not followed.
    writeFile(prefix + "/wineserver", "../etc");
    EXPECT_EQ(serverLockPaths(prefix, why), std::vector<std::string>{upstream});
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(WineRegCommit, RefusedWhileAnotherProcessHoldsTheLockOrThePrefix)
{
    TempDir dir;
    std::string prefix = dir.path + "/prefix";
    ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
    writeFile(prefix + "/wineserver", "wine-test");
    setenv("TMPDIR", dir.path.c_str(), 1);
    ServerLock lock;
    std::string why;
    ASSERT_EQ(lockPrefix(prefix, lock, why), 0) << why;
    // Taken: a second run (another process) is refused.
    EXPECT_EQ(runInChild(lockInChild, &prefix).exitCode, 1);
    unlockPrefix(lock);
    // The prefix folder held open by another process, as a running server holds it.
    int pid = startTool("/bin/sh", {"-c", "exec sleep 30 3<'" + prefix + "'"});
    for (int i = 0; i < 100; i++) {
        if (lockPrefix(prefix, lock, why) == 1) break;
        unlockPrefix(lock);
        usleep(20000);
    }
    EXPECT_NE(why.find("open"), std::string::npos) << why;
    kill(pid, SIGKILL);
    waitTool(pid);
    EXPECT_EQ(lockPrefix(prefix, lock, why), 0) << why;
    unlockPrefix(lock);
    unsetenv("TMPDIR");
    dropServerFolders(serverLockPaths(prefix, why));
}

// The lock is named after the prefix folder's inode number: a prefix deleted while a run holds its
// lock must not pass that number on to a folder made meanwhile (ext4 gives a freed one to the next
// folder made), whose runs and servers would then be refused for a lock that is not theirs.
TEST(WineRegCommit, APrefixDeletedWhileLockedLeavesOtherPrefixesFree)
{
    TempDir dir;
    std::string gone = dir.path + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    std::string why;
    std::vector<std::string> goneLocks = serverLockPaths(gone, why);
    ServerLock lock;
    ASSERT_EQ(lockPrefix(gone, lock, why), 0) << why;
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    for (int i = 0; i < 8; i++) {
        std::string next = dir.path + "/next" + std::to_string(i);
        ASSERT_EQ(mkdir(next.c_str(), 0755), 0);
        EXPECT_EQ(runInChild(lockInChild, &next).exitCode, 0) << next << " is refused";
        dropServerFolders(serverLockPaths(next, why));
    }
    dropServerFolders(goneLocks);
    unlockPrefix(lock);
}
