// The native regremove as a program over hive files, checked with hivex's own tools: the fixtures, the
// same removals done by hivexsh, runs killed at random moments, and runs at the same time.
#include "../support/hive_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

static ChildResult regremove(const std::string &hive, const std::string &parent, const std::string &key)
{
    return runTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", parent, "-key", key},
                   {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive});
}

TEST(Fixtures, ReadBackByHivexTools)
{
    TempDir dir;
    std::string hive = dir.path + "/f.hive";
    ASSERT_EQ("", makeHive(hive, "# a comment\n\nK Software\\Empty\nV Software\\Tool|Name|ab\nD Software\\Tool|Count|0x12345678\n"
                                 "V Software\\Tool|Empty|\nG Software\\Wide|3000|1|0\nG Software\\Tree|2|2|1\n"));
    std::string exported = exportHive(hive);
    std::string head = "Windows Registry Editor Version 5.00\n\n[\\]\n\n[\\Software]\n\n[\\Software\\Empty]\n\n"
                       "[\\Software\\Tool]\n\"Count\"=dword:12345678\n\"Empty\"=hex(1):00,00\n"
                       "\"Name\"=hex(1):61,00,62,00,00,00\n\n[\\Software\\Tree]\n\"v0\"=hex(1):";
    EXPECT_EQ(head, exported.substr(0, head.size()));
    writeFile(dir.path + "/ls", "cd \\Software\\Tree\nls\ncd k1\nls\nlsval\n");
    ChildResult ls = runTool("/usr/bin/hivexsh", {"-f", dir.path + "/ls", hive});
    EXPECT_EQ("k0\nk1\nk0\nk1\n\"v0\"=\"value v0 of k1\"\n", ls.output);
    writeFile(dir.path + "/wide", "cd \\Software\\Wide\nls\n");
    ChildResult wide = runTool("/usr/bin/hivexsh", {"-f", dir.path + "/wide", hive});
    EXPECT_EQ(3000, std::count(wide.output.begin(), wide.output.end(), '\n'));
    EXPECT_LT(readFile(hive).size(), 400000u);  // written directly, not grown one child at a time
}

TEST(Fixtures, RefuseWhatTheyCannotWrite)
{
    TempDir dir;
    static const struct {
        const char *description, *error;
    } cases[] = {
        {"X Software\n", "mkhive: line 1: X Software\n"},
        {"K A\nV A|only two\n", "mkhive: line 2: V A|only two\n"},
        {"K A\\B\nK A\\b\nV A|n|1\nV A|N|2\n", "mkhive: value name given twice: n\n"},
        {"K A\nK A\\\xff\n", "mkhive: key name is not UTF-8: \xff\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.error, makeHive(dir.path + "/x.hive", c.description)) << c.description;
}

// The same removal by regremove and by hivexsh's del, each on its own copy of one hive, must leave the
// same export.
TEST(Differential, SameExportAsHivexshDel)
{
    TempDir dir;
    std::string fixture = dir.path + "/fixture.hive";
    ASSERT_EQ("", makeHive(fixture, "K Area\nV Area|keep|1\nK Area\\Tool\\A\\A1\nV Area\\Tool|v|data\nV Area\\Tool\\A|a|1\n"
                                    "K Area\\Tool\\B\nG Area\\Deep|4|3|2\nG Area\\Wide|600|1|1\nK Area\\Sibling\\X\n"
                                    "V Area\\Sibling\\X|x|2\nK Area\\middle\n"));
    std::string before = exportHive(fixture);
    ASSERT_NE("", before);
    static const struct {
        const char *parent, *key, *path;
    } cases[] = {
        {"Area", "Tool", "\\Area\\Tool"},
        {"Area", "dEEP", "\\Area\\Deep"},
        {"Area", "Wide", "\\Area\\Wide"},
        {"Area\\Deep\\k2", "k1", "\\Area\\Deep\\k2\\k1"},
        {"area\\wide", "K599", "\\Area\\Wide\\k599"},
        {"Area\\Sibling", "X", "\\Area\\Sibling\\X"},
        {"Area", "middle", "\\Area\\middle"},
    };
    for (const auto &c : cases) {
        std::string a = dir.path + "/a.hive", b = dir.path + "/b.hive";
        copyFile(fixture, a);
        copyFile(fixture, b);
        ChildResult r = regremove(a, c.parent, c.key);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ("", r.output + r.error) << c.path;
        ASSERT_EQ(0, hivexsh(b, std::string("cd ") + c.path + "\ndel\ncommit\n", true)) << c.path;
        std::string ours = exportHive(a);
        EXPECT_EQ(exportHive(b), ours) << c.path;
        EXPECT_NE(before, ours) << c.path;
    }
}

// A run killed at any moment leaves a hive that loads (its log applied, as Windows applies it) as it
// was or as a finished run leaves it; a finished run leaves nothing beside the hive.
TEST(CrashSafety, KilledRunsLeaveBeforeOrAfter)
{
    TempDir dir;
    std::string fixture = dir.path + "/fixture.hive", hive = dir.path + "/h.hive";
    ASSERT_EQ("", makeHive(fixture, "G Area\\Big|10|4|2\nK Area\\Other\nV Area\\Other|v|1\n"));
    std::string beforeExport = exportHive(fixture);

    copyFile(fixture, hive);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, regremove(hive, "Area", "Big").exitCode);
    long runMicros = (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::string afterExport = exportHive(hive);
    ASSERT_NE("", afterExport);
    ASSERT_NE(beforeExport, afterExport);
    EXPECT_EQ("h.hive\n", runTool("/bin/sh", {"-c", "cd " + dir.path + " && ls h.hive*"}).output);

    std::mt19937 random(12345);
    int asBefore = 0, asAfter = 0;
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(0, system(("rm -f " + dir.path + "/h.hive*").c_str()));
        copyFile(fixture, hive);
        int pid = startTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", "Area", "-key", "Big"},
                            {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (runMicros + runMicros / 4)));
        kill(pid, SIGKILL);
        waitTool(pid);
        std::string loaded = exportLoaded(hive);
        ASSERT_NE("", loaded) << "the hive does not load after kill " << i;
        if (loaded == beforeExport) {
            asBefore++;
        } else {
            ASSERT_EQ(afterExport, loaded) << "kill " << i;
            asAfter++;
        }
    }
    printf("run %ld us; 40 kills: %d left the hive as before, %d as after\n", runMicros, asBefore, asAfter);
}

// A removal that cannot be written (here the file size limit stands in for a full disk) says so: a line
// on standard error and exit code 2, which scripts can see. When its log can't be written the hive is
// byte-identical and nothing is left beside it; when the log was written and the hive's own pages then
// fail, the hive is left dirty, and loading it applies the log: the removal is whole.
TEST(WriteFailure, LeavesTheHiveAsItWasOrItsLogCompletesItAndEndsWith2)
{
    TempDir dir;
    std::string fixture = dir.path + "/fixture.hive", hive = dir.path + "/h.hive";
    static const struct {
        const char *what;
        const char *key;
        const char *limit;
        bool logWritten;
    } cases[] = {
        {"nothing past its first kilobyte can be written", "Small", "1", false},
        {"a large removal: its log is past the limit", "Big", "64", false},
        {"a small removal: its log fits, the hive's pages past the limit fail", "Small", "64", true},
    };
    ASSERT_EQ("", makeHive(fixture, "G Area\\Big|10|3|2\nK Area\\Small\n"));
    std::string before = readFile(fixture);
    ASSERT_GT(before.size(), 64u * 1024);
    for (const auto &c : cases) {
        ASSERT_EQ(0, system(("rm -f " + dir.path + "/h.hive*").c_str()));
        copyFile(fixture, hive);
        ChildResult r = runTool("/bin/sh", {"-c", std::string("trap '' XFSZ; ulimit -f ") + c.limit +
                                                  "; exec \"$0\" -root HKEY_LOCAL_MACHINE -parent Area -key " + c.key,
                                            REGREMOVE_EXE},
                                {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive});
        EXPECT_EQ(2, r.exitCode) << c.what;
        EXPECT_EQ("", r.output) << c.what;
        EXPECT_EQ(0u, r.error.find("regremove: cannot write " + hive + ": ")) << c.what << ": " << r.error;
        std::string beside = runTool("/bin/sh", {"-c", "cd " + dir.path + " && ls h.hive*"}).output;
        if (!c.logWritten) {
            EXPECT_TRUE(before == readFile(hive)) << c.what;
            EXPECT_EQ("h.hive\n", beside) << c.what;
            continue;
        }
        EXPECT_NE(std::string::npos, r.error.find("the change is in its log h.hive.LOG1")) << c.what << ": " << r.error;
        EXPECT_EQ("h.hive\nh.hive.LOG1\n", beside) << c.what;
        std::string judge = dir.path + "/judge.hive";
        copyFile(fixture, judge);
        ASSERT_EQ(0, hivexsh(judge, std::string("cd \\Area\\") + c.key + "\ndel\ncommit\n", true)) << c.what;
        EXPECT_EQ(exportHive(judge), exportLoaded(hive)) << c.what;
    }
}

// A large hive: only what changed is written, and a run that changes nothing writes nothing.
TEST(LargeHive, OnlyWhatChangedIsWritten)
{
    TempDir dir;
    std::string fixture = dir.path + "/fixture.hive", hive = dir.path + "/h.hive";
    // Large by the bytes after its bins, which keeps the exports small.
    ASSERT_EQ("", makeHive(fixture, "O trailing=16777216\nG Area\\Keys|300|1|2\nK Area\\Small\nV Area\\Small|v|1\n"));
    std::string before = readFile(fixture);
    ASSERT_GE(before.size(), 16u << 20);
    static const struct {
        const char *what, *key, *limit;
        int exitCode;
        bool changed;
    } cases[] = {
        {"a small key removed", "Small", "", 0, true},
        {"a large one", "Keys", "", 0, true},
        {"a key that is not there: nothing to write", "Nope", "", 0, false},
        {"a log that can't be written (the file size limit stands in for a full disk)", "Small", "ulimit -f 0; ", 2, false},
    };
    for (const auto &c : cases) {
        copyFile(fixture, hive);
        ChildResult r = runTool("/bin/sh", {"-c", std::string("trap '' XFSZ; ") + c.limit + "exec \"$0\" -root HKEY_LOCAL_MACHINE "
                                                  "-parent Area -key " + c.key, REGREMOVE_EXE},
                                {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive});
        EXPECT_EQ(c.exitCode, r.exitCode) << c.what << ": " << r.error;
        EXPECT_EQ("h.hive\n", runTool("/bin/sh", {"-c", "cd " + dir.path + " && ls h.hive*"}).output) << c.what;
        std::string now = readFile(hive);
        if (!c.changed) {
            EXPECT_TRUE(before == now) << c.what;
            continue;
        }
        // Only the bins changed; the bytes after them are as they were.
        ASSERT_EQ(before.size(), now.size()) << c.what;
        EXPECT_TRUE(before.compare(before.size() - (16u << 20), std::string::npos, now, now.size() - (16u << 20), std::string::npos) == 0)
            << c.what;
        // The same removal by hivexsh, on a copy of its own.
        std::string judge = dir.path + "/judge.hive";
        copyFile(fixture, judge);
        ASSERT_EQ(0, hivexsh(judge, std::string("cd \\Area\\") + c.key + "\ndel\ncommit\n", true)) << c.what;
        EXPECT_EQ(exportHive(judge), exportHive(hive)) << c.what;
    }
}

// Two runs on one hive at once: the lock serialises them, so both removals take effect.
TEST(Concurrency, TwoRunsOnOneHiveBothTakeEffect)
{
    TempDir dir;
    std::string fixture = dir.path + "/fixture.hive", hive = dir.path + "/h.hive";
    ASSERT_EQ("", makeHive(fixture, "G Area\\One|10|3|1\nG Area\\Two|10|3|1\nK Area\\Stays\n"));
    for (int i = 0; i < 8; i++) {
        copyFile(fixture, hive);
        std::vector<std::string> env = {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive};
        int one = startTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", "Area", "-key", "One"}, env);
        int two = startTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", "Area", "-key", "Two"}, env);
        EXPECT_EQ(0, waitTool(one));
        EXPECT_EQ(0, waitTool(two));
        EXPECT_EQ("Windows Registry Editor Version 5.00\n\n[\\]\n\n[\\Area]\n\n[\\Area\\Stays]\n\n", exportHive(hive))
            << "round " << i;
    }
}

TEST(Configuration, MalformedBindingsStopTheRunBeforeAnyFileIsTouched)
{
    TempDir dir;
    std::string hive = dir.path + "/h.hive";
    ASSERT_EQ("", makeHive(hive, "K Area\\Tool\n"));
    std::string bytes = readFile(hive);
    static const struct {
        const char *bindings, *error;
    } cases[] = {
        {";HKEY_CURRENT_USER=relative.hive", "regremove: REGREMOVE_HIVES: file path is not absolute: HKEY_CURRENT_USER=relative.hive\n"},
        {";HKEY_LOCAL_MACHINE=/other", "regremove: REGREMOVE_HIVES: two bindings on HKEY_LOCAL_MACHINE\n"},
        {";HKEY_LOCAL_MACHINE\\Area=/other", "regremove: REGREMOVE_HIVES: binding inside another binding: HKEY_LOCAL_MACHINE\\Area\n"},
        {";HKCU=/other", "regremove: REGREMOVE_HIVES: not a root key name: HKCU\n"},
    };
    for (const auto &c : cases) {
        ChildResult r = runTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", "Area", "-key", "Tool"},
                                {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive + c.bindings});
        EXPECT_EQ(1, r.exitCode) << c.bindings;
        EXPECT_EQ("", r.output);
        EXPECT_EQ(c.error, r.error);
        EXPECT_EQ(bytes, readFile(hive));
    }
}

// The hive is the user's file, and a removal keeps it so: the same inode and links, owner and mode,
// extended attributes and POSIX ACL, and on an NTFS volume (ntfs-3g) its own security descriptor and
// attributes; a hive named through a symbolic link is edited where the link points. Each case is judged
// by a snapshot of all that before and after, and by hivex against hivexsh's own removal.
TEST(FileIdentity, TheHiveStaysTheUsersFile)
{
    TempDir dir;
    std::string fixture = dir.path + "/fixture.hive";
    ASSERT_EQ("", makeHive(fixture, "G Area\\Big|3|2|1\nK Area\\Small\n"));
    std::string judge = dir.path + "/judge.hive";
    copyFile(fixture, judge);
    ASSERT_EQ(0, hivexsh(judge, "cd \\Area\\Small\ndel\ncommit\n", true));
    std::string expected = exportHive(judge);

    // An NTFS volume, when this machine can mount one: a descriptor of owner SYSTEM and a DACL granting
    // SYSTEM and Administrators alone, and the attributes hidden, system and archive.
    std::string image = dir.path + "/ntfs.img", volume = dir.path + "/ntfs";
    std::string ntfsSkip;
    if (getuid() != 0)
        ntfsSkip = "not root";
    else if (access("/dev/fuse", R_OK | W_OK) != 0)
        ntfsSkip = "no /dev/fuse";
    else if (runTool("/bin/sh", {"-c", "command -v mkntfs && command -v ntfs-3g"}).exitCode != 0)
        ntfsSkip = "no mkntfs or ntfs-3g (scripts/install-deps.sh installs them)";
    else if (runTool("/bin/sh", {"-c", "truncate -s 16M '" + image + "' && mkntfs -F -f -q '" + image + "' && mkdir '" + volume +
                                           "' && ntfs-3g -o permissions '" + image + "' '" + volume + "'"}).exitCode != 0)
        ntfsSkip = "ntfs-3g could not mount an image made by mkntfs";
    if (!ntfsSkip.empty())
        printf("FileIdentity: the NTFS case is SKIPPED: %s\n", ntfsSkip.c_str());
    const std::string descriptor = "0x010004801400000020000000000000002c000000"  // header: owner, group, DACL
                                   "010100000000000512000000"                       // owner: S-1-5-18
                                   "010100000000000512000000"                       // group: S-1-5-18
                                   "020034000200000000001400ff011f00010100000000000512000000"  // DACL: SYSTEM
                                   "00001800ff011f0001020000000000052000000020020000";          // Administrators

    static const struct {
        const char *what;
        const char *setup;  // in the folder holding h.hive; $R is the name the run is given
        bool ntfs;
    } cases[] = {
        {"owner, mode, an extended attribute and a POSIX ACL",
         "chown 1234:5678 h.hive && chmod 0604 h.hive && setfattr -n user.note -v kept h.hive && "
         "setfacl -m u:4321:rw h.hive", false},
        {"a second hard link", "ln h.hive other-name.hive", false},
        {"named through a symbolic link from another folder", "mkdir -p elsewhere && ln -s ../h.hive elsewhere/link.hive", false},
        {"on an NTFS volume, with its own security descriptor and attributes", "", true},
    };
    for (const auto &c : cases) {
        if (c.ntfs && !ntfsSkip.empty()) continue;
        std::string folder = c.ntfs ? volume : dir.path + "/case";
        ASSERT_EQ(0, system(("rm -rf '" + dir.path + "/case' && mkdir -p '" + folder + "'").c_str()));
        std::string hive = folder + "/h.hive";
        copyFile(fixture, hive);
        std::string setup = c.setup;
        if (c.ntfs)
            setup = "setfattr -n system.ntfs_acl -v " + descriptor + " h.hive && setfattr -n system.ntfs_attrib -v 0x26000000 h.hive";
        ASSERT_EQ(0, runTool("/bin/sh", {"-c", "cd '" + folder + "' && " + setup}).exitCode) << c.what;
        std::string named = std::string(c.setup).find("link.hive") != std::string::npos ? folder + "/elsewhere/link.hive" : hive;
        std::string snapshot = "cd '" + folder + "' && stat -c '%n %F %i %h %a %u %g' * elsewhere/* 2>/dev/null; readlink elsewhere/link.hive; "
                               "getfattr -d -m - -e hex h.hive; getfattr -n system.ntfs_acl -e hex h.hive 2>/dev/null; "
                               "getfattr -n system.ntfs_attrib -e hex h.hive 2>/dev/null";
        std::string before = runTool("/bin/sh", {"-c", snapshot}).output;
        if (c.ntfs) {
            EXPECT_NE(std::string::npos, before.find("system.ntfs_attrib=0x26000000")) << before;
            EXPECT_NE(std::string::npos, before.find("system.ntfs_acl=" + descriptor)) << before;
        }
        ChildResult r = regremove(named, "Area", "Small");
        EXPECT_EQ(0, r.exitCode) << c.what << ": " << r.error;
        EXPECT_EQ("", r.error) << c.what;
        EXPECT_EQ(before, runTool("/bin/sh", {"-c", snapshot}).output) << c.what;
        EXPECT_EQ(expected, exportHive(hive)) << c.what;
    }
    if (ntfsSkip.empty()) {
        EXPECT_EQ(0, runTool("/bin/umount", {volume}).exitCode);
    }
}
