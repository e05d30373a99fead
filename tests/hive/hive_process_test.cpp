// The native regremove as a program over hive files, checked with hivex's own tools: the fixtures, the
// same removals done by hivexsh, runs killed at random moments, and runs at the same time.
#include "../../names/regnames.h"
#include "../support/hive_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

// On Linux the command line is checked whole before anything is opened: what the shared scanners would
// pass over (a stray word, a second option, an unknown one) is refused with a usage line, exit 1.
TEST(CommandLine, WhatIsNotUnderstoodIsRefusedBeforeAnythingIsTouched)
{
    TempDir dir;
    std::string hive = dir.path + "/h.hive";
    ASSERT_EQ("", makeHive(hive, "K Software\\Microsoft\\Windows\\CurrentVersion\nK Software\\Microsoft\\Windows NT\nK A\nK B\n"));
    std::string bytes = readFile(hive);
    const std::string usage = "usage: regremove -root ROOT -parent PATH (-key NAME | -value NAME)\n";
    static const struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"-root", "HKEY_LOCAL_MACHINE", "-parent", "Software\\Microsoft", "-key", "Windows", "NT"},
         "regremove: a word that is no option's value: NT\n"},
        {{"-root", "HKEY_LOCAL_MACHINE", "-parent", "", "-key", "A", "-key", "B"}, "regremove: option given twice: -key\n"},
        {{"-root", "HKEY_LOCAL_MACHINE", "-parent", "", "-key", "A", "--dry-run"}, "regremove: unknown option: --dry-run\n"},
        {{"-n", "-root", "HKEY_LOCAL_MACHINE", "-parent", "", "-key", "A"}, "regremove: unknown option: -n\n"},
        {{"-root", "HKEY_LOCAL_MACHINE", "-parent", "", "-key", "-value"}, "regremove: option without a value: -key\n"},
        {{"-root", "HKEY_LOCAL_MACHINE", "-parent", "", "-Key", "A"}, "regremove: unknown option: -Key\n"},
        {{"-root", "HKEY_LOCAL_MACHINE", "-parent", "", "-key", "A", "--help"}, "regremove: unknown option: --help\n"},
    };
    for (const auto &c : cases) {
        ChildResult r = runTool(REGREMOVE_EXE, c.args, {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive});
        EXPECT_EQ(1, r.exitCode) << c.error;
        EXPECT_EQ("", r.output) << c.error;
        EXPECT_EQ(c.error + usage, r.error);
        EXPECT_EQ(bytes, readFile(hive)) << c.error;
    }
    // The quoted name is one word, and only that key goes.
    ChildResult quoted = runTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", "Software\\Microsoft", "-key", "Windows NT"},
                                 {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive});
    EXPECT_EQ(0, quoted.exitCode);
    EXPECT_EQ("", quoted.output + quoted.error);
    EXPECT_NE(std::string::npos, exportHive(hive).find("[\\Software\\Microsoft\\Windows\\CurrentVersion]"));
    EXPECT_EQ(std::string::npos, exportHive(hive).find("Windows NT"));
}

TEST(CommandLine, HelpAndVersion)
{
    ChildResult help = runTool(REGREMOVE_EXE, {"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ("", help.error);
    EXPECT_EQ(0u, help.output.find("usage: regremove -root ROOT -parent PATH (-key NAME | -value NAME)\n"));
    for (const char *word : {"REGREMOVE_HIVES", "REGREMOVE_WINDOWS", "REGREMOVE_USER", "REGREMOVE_SAVE", "Exit status", "man regremove"})
        EXPECT_NE(std::string::npos, help.output.find(word)) << word;
    ChildResult version = runTool(REGREMOVE_EXE, {"--version"});
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ(std::string("regremove ") + REGTOOLS_VERSION + "\n", version.output);
}

// A mounted Windows disk in one binding: its hives found whatever the letter case of their folders and
// names, the profile chosen when there is one, and a list of them when there are several.
TEST(Configuration, WholeWindowsInstallation)
{
    TempDir dir;
    std::string config = dir.path + "/WINDOWS/system32/Config";
    ASSERT_EQ(0, system(("mkdir -p " + config + " " + dir.path + "/Users/Alice " + dir.path + "/Users/Default " +
                         dir.path + "/Users/Public " + dir.path + "/other").c_str()));
    for (const char *file : {"software", "SYSTEM", "Sam", "SECURITY", "default"})
        ASSERT_EQ("", makeHive(config + "/" + file, std::string("K In ") + file + "\n"));
    ASSERT_EQ("", makeHive(dir.path + "/Users/Alice/ntuser.dat", "K Software\\In Alice\n"));
    ASSERT_EQ("", makeHive(dir.path + "/Users/Default/NTUSER.DAT", "K In Default\n"));
    ASSERT_EQ("", makeHive(dir.path + "/other/soft", "K In other\n"));
    auto run = [&](const char *root, const std::string &parent, const char *key, const std::vector<std::string> &env) {
        std::vector<std::string> all = {"REGREMOVE_WINDOWS=" + dir.path};
        all.insert(all.end(), env.begin(), env.end());
        return runTool(REGREMOVE_EXE, {"-root", root, "-parent", parent, "-key", key}, all);
    };
    auto gone = [&](const std::string &file, const char *key) {
        return exportHive(file).find(std::string("\\") + key + "]") == std::string::npos;
    };
    static const struct {
        const char *root, *parent, *key, *file;
    } removals[] = {
        {"HKEY_LOCAL_MACHINE", "SOFTWARE", "In software", "/WINDOWS/system32/Config/software"},
        {"HKEY_LOCAL_MACHINE", "system", "In SYSTEM", "/WINDOWS/system32/Config/SYSTEM"},
        {"HKEY_LOCAL_MACHINE", "SAM", "In Sam", "/WINDOWS/system32/Config/Sam"},
        {"HKEY_LOCAL_MACHINE", "SECURITY", "In SECURITY", "/WINDOWS/system32/Config/SECURITY"},
        {"HKEY_USERS", ".DEFAULT", "In default", "/WINDOWS/system32/Config/default"},
        {"HKEY_CURRENT_USER", "Software", "In Alice", "/Users/Alice/ntuser.dat"},
    };
    for (const auto &c : removals) {
        ChildResult r = run(c.root, c.parent, c.key, {});
        EXPECT_EQ(0, r.exitCode) << c.file;
        EXPECT_EQ("", r.output + r.error) << c.file;
        EXPECT_TRUE(gone(dir.path + c.file, c.key)) << c.file;
    }
    EXPECT_FALSE(gone(dir.path + "/Users/Default/NTUSER.DAT", "In Default"));

    // REGREMOVE_HIVES wins where both name a key.
    ChildResult mine = run("HKEY_LOCAL_MACHINE", "SOFTWARE", "In other", {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE\\SOFTWARE=" + dir.path + "/other/soft"});
    EXPECT_EQ("", mine.output + mine.error);
    EXPECT_TRUE(gone(dir.path + "/other/soft", "In other"));

    // Two profiles: HKEY_CURRENT_USER needs REGREMOVE_USER (any letter case); other roots don't.
    ASSERT_EQ(0, system(("mkdir -p " + dir.path + "/Users/bob").c_str()));
    ASSERT_EQ("", makeHive(dir.path + "/Users/bob/NTUSER.DAT", "K Software\\In bob\nK Stays\n"));
    ChildResult several = run("HKEY_CURRENT_USER", "Software", "In bob", {});
    EXPECT_EQ(1, several.exitCode);
    EXPECT_EQ("regremove: REGREMOVE_WINDOWS: several profiles in " + dir.path + "/Users (Alice, bob): choose one with REGREMOVE_USER\n",
              several.error);
    EXPECT_FALSE(gone(dir.path + "/Users/bob/NTUSER.DAT", "In bob"));
    EXPECT_EQ("*** ERROR: RegOpenKeyEx() failed for key SOFTWARE\\Nope [2].\n",
              run("HKEY_LOCAL_MACHINE", "SOFTWARE", "Nope", {}).output.substr(0, 60));
    ChildResult chosen = run("HKEY_CURRENT_USER", "Software", "In bob", {"REGREMOVE_USER=BOB"});
    EXPECT_EQ("", chosen.output + chosen.error);
    EXPECT_TRUE(gone(dir.path + "/Users/bob/NTUSER.DAT", "In bob"));
    ChildResult unknown = run("HKEY_CURRENT_USER", "", "Stays", {"REGREMOVE_USER=carol"});
    EXPECT_EQ(1, unknown.exitCode);
    EXPECT_EQ("regremove: REGREMOVE_USER: no profile carol with an NTUSER.DAT in " + dir.path + "/Users\n", unknown.error);

    // Not a Windows disk.
    ChildResult wrong = runTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", "SOFTWARE", "-key", "X"},
                                {"REGREMOVE_WINDOWS=" + dir.path + "/other"});
    EXPECT_EQ(1, wrong.exitCode);
    EXPECT_EQ("regremove: REGREMOVE_WINDOWS: no Windows in " + dir.path + "/other\n", wrong.error);

    // Two spellings of one folder on a file system that tells them apart: which is Windows' is not guessed.
    ASSERT_EQ(0, system(("mkdir -p " + dir.path + "/windows").c_str()));
    ChildResult both = run("HKEY_LOCAL_MACHINE", "SOFTWARE", "X", {});
    EXPECT_EQ(1, both.exitCode);
    EXPECT_EQ("regremove: REGREMOVE_WINDOWS: both " + dir.path + "/WINDOWS and " + dir.path + "/windows\n", both.error);
}

// An offline SYSTEM hive has no CurrentControlSet: a path through it goes to the control set that
// Select\Current names, as on a running Windows, unless the hive holds such a key itself. Removing
// CurrentControlSet itself never takes the control set it stands for.
TEST(ControlSets, CurrentControlSetResolvedAsWindowsLinksIt)
{
    TempDir dir;
    std::string hive = dir.path + "/SYSTEM";
    const std::string sets = "K ControlSet001\\Services\\Svc\nD ControlSet001\\Services\\Svc|Start|2\n"
                             "K ControlSet002\\Services\\Svc\nD ControlSet002\\Services\\Svc|Start|3\n";
    static const struct {
        const char *what, *hive, *parent, *key, *value;
        const char *gone;  // the export's text that goes, or null when nothing may change
        const char *error;
    } cases[] = {
        {"a key below it", "D Select|Current|2\n", "SYSTEM\\CurrentControlSet\\Services", "Svc", nullptr,
         "[\\ControlSet002\\Services\\Svc]\n\"Start\"=dword:00000003\n\n", ""},
        {"any letter case", "D Select|Current|1\n", "system\\currentcontrolset\\SERVICES", "svc", nullptr,
         "[\\ControlSet001\\Services\\Svc]\n\"Start\"=dword:00000002\n\n", ""},
        {"a value of the key itself", "D Select|Current|2\n", "SYSTEM\\CurrentControlSet\\Services\\Svc", nullptr, "Start",
         "\"Start\"=dword:00000003\n", ""},
        {"the hive's own CurrentControlSet first", "D Select|Current|2\nK CurrentControlSet\\Services\\Svc\n",
         "SYSTEM\\CurrentControlSet\\Services", "Svc", nullptr, "[\\CurrentControlSet\\Services\\Svc]\n\n", ""},
        {"no Select\\Current", "K Select\n", "SYSTEM\\CurrentControlSet\\Services", "Svc", nullptr, nullptr,
         "regremove: @: CurrentControlSet is not in the hive, and no SYSTEM\\Select\\Current value says which control "
         "set it stands for\n"},
        {"a control set that is not there", "D Select|Current|3\n", "SYSTEM\\CurrentControlSet\\Services", "Svc", nullptr,
         nullptr, "regremove: @: CurrentControlSet is not in the hive, and SYSTEM\\Select\\Current names ControlSet003, "
                  "which is not there either\n"},
        {"Current not a number", "V Select|Current|2\n", "SYSTEM\\CurrentControlSet", nullptr, "x", nullptr,
         "regremove: @: CurrentControlSet is not in the hive, and SYSTEM\\Select\\Current is not a REG_DWORD\n"},
        {"CurrentControlSet itself is not the control set", "D Select|Current|2\n", "SYSTEM", "CurrentControlSet", nullptr,
         nullptr, ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ("", makeHive(hive, sets + c.hive));
        std::string before = exportHive(hive);
        std::vector<std::string> args = {"-root", "HKEY_LOCAL_MACHINE", "-parent", c.parent};
        args.insert(args.end(), {c.key ? "-key" : "-value", c.key ? c.key : c.value});
        ChildResult r = runTool(REGREMOVE_EXE, args, {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE\\SYSTEM=" + hive});
        EXPECT_EQ(0, r.exitCode) << c.what;
        std::string error = c.error;
        if (error.find('@') != std::string::npos) error.replace(error.find('@'), 1, hive);
        EXPECT_EQ(error, r.error) << c.what;
        std::string after = exportHive(hive);
        if (!c.gone) {
            EXPECT_EQ(before, after) << c.what;
            EXPECT_NE("", r.output) << c.what;  // the usual error lines
            continue;
        }
        EXPECT_EQ("", r.output) << c.what;
        // That and only that: the other control set, and the rest of the one named, stay.
        size_t cut = before.find(c.gone);
        ASSERT_NE(std::string::npos, cut) << c.what;
        EXPECT_EQ(before.substr(0, cut) + before.substr(cut + strlen(c.gone)), after) << c.what;
    }
}

static ino_t inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The undo file's text: UTF-16LE after its BOM, read back as UTF-8.
static std::string undoText(const std::string &path)
{
    std::string bytes = readFile(path), text;
    if (bytes.compare(0, 2, "\xff\xfe") != 0) return "no BOM";
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) units += (char16_t)((unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8);
    utf16ToUtf8(units.data(), units.size(), text);
    return text;
}

// REGREMOVE_SAVE: what the removal takes, written first in the forms that import back exactly; never
// over a file that exists, and never for a removal that finds nothing or is refused.
TEST(UndoFile, WrittenFirstAndOnlyForWhatIsRemoved)
{
    TempDir dir;
    std::string fixture = dir.path + "/fixture", hive = dir.path + "/h.hive", undo = dir.path + "/undo.reg";
    ASSERT_EQ("", makeHive(fixture, "K Area\\Tool\\Sub\nV Area\\Tool|Name|a \"b\" \\c\nD Area\\Tool|Count|7\n"
                                    "T Area\\Tool||1|41 00 00 00\nT Area\\Tool|Flags|3|01 02\nV Area\\Tool\\Sub|é|ü\n"
                                    "L Area\\Tool\\Link|\\Registry\\Machine\\Area\nV Area|keep|1\nV Area|drop|x\n"
                                    "K Area\\Held|flags=8\n"));
    auto run = [&](const std::vector<std::string> &args) {
        std::vector<std::string> all = {"-root", "HKEY_LOCAL_MACHINE"};
        all.insert(all.end(), args.begin(), args.end());
        return runTool(REGREMOVE_EXE, all, {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive, "REGREMOVE_SAVE=" + undo});
    };
    const std::string descriptors = "regremove: " + undo + ": security descriptors, class names and last-write times "
                                    "are not saved: no registry file holds them\n";

    copyFile(fixture, hive);
    ChildResult key = run({"-parent", "area", "-key", "TOOL"});
    EXPECT_EQ(0, key.exitCode);
    EXPECT_EQ("", key.output);
    EXPECT_EQ(descriptors + "regremove: " + undo + ": HKEY_LOCAL_MACHINE\\area\\Tool\\Link is a registry link: reg import "
                            "makes it a plain key holding its SymbolicLinkValue\n",
              key.error);
    EXPECT_EQ("Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\area\\Tool]\r\n@=\"A\"\r\n\"Count\"=dword:00000007\r\n\"Flags\"=hex:01,02\r\n"
              "\"Name\"=\"a \\\"b\\\" \\\\c\"\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\area\\Tool\\Link]\r\n"
              "\"SymbolicLinkValue\"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,\\\r\n"
              "  00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,41,00,72,00,65,00,\\\r\n"
              "  61,00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\area\\Tool\\Sub]\r\n\"é\"=\"ü\"\r\n\r\n",
              undoText(undo));
    struct stat st;
    ASSERT_EQ(0, stat(undo.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);  // a hive's data may be secret (SAM, SECURITY)
    EXPECT_EQ(std::string::npos, exportHive(hive).find("Tool"));

    // The same request again: the file is there, so nothing is removed, and it stays as it was.
    copyFile(fixture, hive);
    std::string saved = readFile(undo), hiveBytes = readFile(hive);
    ChildResult again = run({"-parent", "Area", "-key", "Tool"});
    EXPECT_EQ(1, again.exitCode);
    EXPECT_EQ("", again.output);
    EXPECT_EQ("regremove: REGREMOVE_SAVE: " + undo + " exists and is never overwritten: nothing removed\n", again.error);
    EXPECT_TRUE(saved == readFile(undo));
    EXPECT_TRUE(hiveBytes == readFile(hive));
    unlink(undo.c_str());

    // A value: just that key and value.
    ChildResult value = run({"-parent", "Area", "-value", "DROP"});
    EXPECT_EQ(0, value.exitCode);
    EXPECT_EQ(descriptors, value.error);
    EXPECT_EQ("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Area]\r\n\"drop\"=\"x\"\r\n\r\n", undoText(undo));
    unlink(undo.c_str());

    // Nothing to remove, a refused removal, a refused request, a file that can't be made: no file.
    static const struct {
        std::vector<std::string> args;
        int exitCode;
    } nothing[] = {
        {{"-parent", "Area", "-key", "Nope"}, 0},
        {{"-parent", "Area", "-value", "nope"}, 0},
        {{"-parent", "Area", "-key", "Held"}, 0},
        {{"-parent", "Area", "-key", ""}, 1},
        {{"-parent", "Area", "-key", "Tool", "-value", "keep"}, 1},
    };
    for (const auto &c : nothing) {
        copyFile(fixture, hive);
        ChildResult r = run(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << c.args[1] << " " << c.args[3];
        EXPECT_NE("", r.output) << c.args[3];
        EXPECT_EQ(0u, inode(undo)) << c.args[3];
        EXPECT_TRUE(readFile(fixture) == readFile(hive)) << c.args[3];
    }
    // An empty parent: the values step can't open "\Area", but the key below the root still goes whole, and
    // so it is saved; a name holding a backslash names a key further down.
    copyFile(fixture, hive);
    ChildResult top = run({"-parent", "", "-key", "Area\\Tool\\SUB"});
    EXPECT_EQ("*** ERROR: RegOpenKeyEx() failed for key \\Area\\Tool\\SUB [161].\n*** ERROR on RegQueryInfoKey [6]\n", top.output);
    EXPECT_EQ("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Area\\Tool\\Sub]\r\n\"é\"=\"ü\"\r\n\r\n",
              undoText(undo));
    EXPECT_EQ(std::string::npos, exportHive(hive).find("Sub"));
    unlink(undo.c_str());

    copyFile(fixture, hive);
    ChildResult noFolder = runTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", "Area", "-key", "Tool"},
                                   {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive, "REGREMOVE_SAVE=" + dir.path + "/no/undo.reg"});
    EXPECT_EQ(1, noFolder.exitCode);
    EXPECT_EQ(0u, noFolder.error.find("regremove: REGREMOVE_SAVE: cannot create " + dir.path + "/no/undo.reg: "));
    EXPECT_TRUE(readFile(fixture) == readFile(hive));

    // A removal that can't be written after the file was: the file goes, as nothing was removed.
    ChildResult full = runTool("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" -root HKEY_LOCAL_MACHINE -parent Area -key Tool",
                                           REGREMOVE_EXE},
                               {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive, "REGREMOVE_SAVE=" + undo});
    EXPECT_EQ(2, full.exitCode) << full.error;
    EXPECT_EQ(0u, inode(undo));
    EXPECT_TRUE(readFile(fixture) == readFile(hive));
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
