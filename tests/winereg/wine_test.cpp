// Removals from registry files that Wine itself wrote, judged by Wine: a prefix made with wineboot and
// seeded with regedit, then each case played twice from the same start, once by Wine's own "reg
// delete" and once by the editor here; both prefixes are then loaded by a wineserver, which writes its
// files back as it holds them, and the two must agree but for the keys' times.
#include "../../winereg/commit.h"
#include "../../winereg/edit.h"
#include "../../winereg/text.h"
#include "../../names/regnames.h"
#include "../support/hive_test_util.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace winereg;

namespace {

const char WINE[] = "/usr/bin/wine";
const char WINESERVER[] = "/usr/bin/wineserver";
const char WINEBOOT[] = "/usr/bin/wineboot";
const char REGREMOVE[] = REGREMOVE_EXE;

// Each prefix's architecture, win32 or win64.
std::map<std::string, std::string> archOf;

// A prefix, quiet, with no display and without the components that would be downloaded.
void wineEnvironment(const std::string &prefix)
{
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEARCH", archOf[prefix].c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
}

// Runs a Wine program in the prefix, then has its wineserver write the registry and exit.
ChildResult inPrefix(const std::string &prefix, const char *exe, const std::vector<std::string> &args)
{
    wineEnvironment(prefix);
    ChildResult r = runTool(exe, args);
    runTool(WINESERVER, {"-k"});
    runTool(WINESERVER, {"-w"});
    return r;
}

const char SEED[] = "REGEDIT4\n\n"
                    "[HKEY_CURRENT_USER\\Software\\RegTest\\Leaf]\n"
                    "\"Name\"=\"text\"\n@=\"default\"\n\"Count\"=dword:00000007\n"
                    "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,"
                    "1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f\n"
                    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                    "[HKEY_CURRENT_USER\\Software\\RegTest\\Lonely\\Only]\n\"x\"=\"1\"\n"
                    "[HKEY_CURRENT_USER\\Software\\RegTest\\Tree\\Br]acket \\\"q\\\"\\Caf\xc3\xa9]\n\"v\"=\"\\\\\"\n"
                    "[HKEY_CURRENT_USER\\Software\\RegTest\\Tree\\Sub\\Deeper\\Deepest]\n"
                    "[HKEY_CURRENT_USER\\Software\\RegTest\\Tree\\Sub2]\n\"y\"=\"2\"\n"
                    "[HKEY_CURRENT_USER\\Software\\RegTest\\Keep]\n\"k\"=\"3\"\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\RegTest\\Machine\\Key]\n\"m\"=\"4\"\n"
                    // The other roots, each in the file Wine maps it to.
                    "[HKEY_CLASSES_ROOT\\RegTest\\Cls]\n\"c\"=\"5\"\n"
                    "[HKEY_CURRENT_CONFIG\\Software\\RegTest\\Cfg]\n\"g\"=\"6\"\n"
                    "[HKEY_USERS\\.Default\\Software\\RegTest\\Def]\n\"d\"=\"7\"\n";

// The sandbox's sections of a file as the server wrote it, times masked (a section's seconds, its
// "#time=" line): the rest of a prefix changes on every start (dates of drivers, the environment).
std::string sandboxOf(const std::string &text)
{
    std::string out;
    bool in = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (!line.empty() && line[0] == '[') {
            in = line.find("\\\\RegTest\\\\") != std::string::npos;
            if (in) line.replace(line.rfind(']') + 1, std::string::npos, " T");
        } else if (line.compare(0, 6, "#time=") == 0) {
            line = "#time=T";
        }
        if (in) out += line + "\n";
    }
    return out;
}

std::vector<std::u16string> pathOf(const std::string &s)
{
    std::vector<std::u16string> path;
    EXPECT_TRUE(pathFromUtf8(s, path)) << s;
    return path;
}

class WineReg : public ::testing::Test {
protected:
    static TempDir *dir;

    static void SetUpTestSuite() { dir = new TempDir; }

    // The prefix every case of an architecture starts from, made on first use: booted, seeded with
    // regedit, and given sections Wine never writes but reads (a duplicate in another case and with
    // escapes, a value in it twice, a comment, names Wine keeps apart though Windows' upper case folds
    // them together). Empty when Wine can't make it.
    static std::string baseFor(const std::string &arch)
    {
        static std::map<std::string, std::string> bases;
        if (bases.count(arch)) return bases[arch];
        std::string base = dir->path + "/base-" + arch;
        archOf[base] = arch;
        bases[arch] = "";
        ChildResult boot = inPrefix(base, WINEBOOT, {"-i"});
        EXPECT_EQ(boot.exitCode, 0) << boot.error;
        writeFile(dir->path + "/seed.reg", SEED);
        ChildResult seed = inPrefix(base, WINE, {"regedit", "/S", dir->path + "/seed.reg"});
        EXPECT_EQ(seed.exitCode, 0) << seed.error;
        if (boot.exitCode != 0 || seed.exitCode != 0) return "";
        std::string user = readFile(base + "/user.reg");
        user += "\n; a comment the editor keeps\n[software\\\\regtest\\\\LEAF] 1700000000\n\"name\"=\"again\"\n"
                "\"Extra\"=\"1\"\n\n[Software\\\\RegTest\\\\\\124ree\\\\Sub] 1700000000\n\"z\"=\"1\"\n"
                "\n[Software\\\\RegTest\\\\Fold\\\\s] 1700000000\n\"s\"=\"1\"\n"
                "\n[Software\\\\RegTest\\\\Fold\\\\\\x17f] 1700000000\n\"long s\"=\"1\"\n";
        writeFile(base + "/user.reg", user);
        return bases[arch] = base;
    }

    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // A missing Wine fails, never skips: these are the only judges of what Wine makes of the files.
    void SetUp() override { ASSERT_EQ(access(WINE, X_OK), 0) << "Wine is not installed (scripts/install-deps.sh installs it)"; }

    // A copy of a seeded prefix: its own registry files, the folder of its drive C shared (a prefix
    // holds hundreds of megabytes there, which no case here changes).
    static std::string copyOf(const std::string &base, const std::string &name)
    {
        std::string to = dir->path + "/" + name;
        archOf[to] = archOf[base];
        EXPECT_EQ(mkdir(to.c_str(), 0755), 0);
        for (const char *file : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp", "dosdevices"})
            runTool("/bin/cp", {"-a", base + "/" + file, to + "/" + file});
        EXPECT_EQ(symlink((base + "/drive_c").c_str(), (to + "/drive_c").c_str()), 0);
        return to;
    }
};

TempDir *WineReg::dir;

struct Case {
    const char *arch;
    const char *what;
    const char *file;
    const char *regKey;  // as reg.exe names it
    const char *key;     // below the file's root
    const char *value;   // null: the key; "" the default value
};

// A value as the server writes it (names and strings escaped, strings only when they end in a NUL, a
// DWORD of four bytes as such, anything else in hex wrapped at 76 columns).
std::string valueAsWineWritesIt(std::u16string_view name, uint32_t type, const std::vector<uint8_t> &data)
{
    std::string s;
    if (name.empty()) {
        s = "@=";
    } else {
        s = "\"";
        encodeString(name.data(), name.size(), "\"\"", s);
        s += "\"=";
    }
    size_t count = s.size();
    char buf[32];
    size_t len = data.size();
    if ((type == 1 || type == 2 || type == 7) && len >= 2 && len % 2 == 0 && !data[len - 1] && !data[len - 2]) {
        if (type != 1) {
            snprintf(buf, sizeof buf, "str(%x):", type);
            s += buf;
        }
        std::u16string units;
        for (size_t i = 0; i < len; i += 2) units.push_back((char16_t)(data[i] | data[i + 1] << 8));
        s += "\"";
        encodeString(units.data(), units.size(), "\"\"", s);
        return s + "\"\n";
    }
    if (type == 4 && len == 4) {
        snprintf(buf, sizeof buf, "dword:%08x\n", (unsigned)(data[0] | data[1] << 8 | data[2] << 16 | (unsigned)data[3] << 24));
        return s + buf;
    }
    if (type == 3)
        snprintf(buf, sizeof buf, "hex:");
    else
        snprintf(buf, sizeof buf, "hex(%x):", type);
    s += buf;
    count += strlen(buf);
    for (size_t i = 0; i < len; i++) {
        snprintf(buf, sizeof buf, "%02x", data[i]);
        s += buf;
        count += 2;
        if (i + 1 < len) {
            s += ",";
            if (++count > 76) {
                s += "\\\n  ";
                count = 2;
            }
        }
    }
    return s + "\n";
}

}  // namespace

TEST_F(WineReg, WinesOwnValuesReadBackToTheirBytes)
{
    for (const char *arch : {"win32", "win64"}) {
        std::string base = baseFor(arch);
        ASSERT_NE(base, "");
        // Loaded and written back by the server, so that every line is as it writes lines.
        std::string prefix = copyOf(base, std::string("written-") + arch);
        inPrefix(prefix, WINE, {"reg", "query", "HKCU\\Software\\RegTest"});
        for (const char *file : {"system.reg", "user.reg", "userdef.reg"}) {
            File f;
            ASSERT_EQ(readRegistry(readFile(prefix + "/" + file), f), "") << file;
            size_t differ = 0;
            for (size_t v = 0; v < f.values.size(); v++) {
                uint32_t type;
                std::vector<uint8_t> data;
                valueData(f, (int)v, type, data);
                std::string lines = f.text.substr(f.values[v].start, f.values[v].end - f.values[v].start);
                if (valueAsWineWritesIt(f.values[v].name, type, data) != lines && differ++ < 3)
                    ADD_FAILURE() << arch << " " << file << ": " << lines;
            }
            EXPECT_EQ(differ, 0u) << arch << " " << file << " of " << f.values.size() << " values";
            EXPECT_GT(f.values.size(), 0u);
        }
    }
}

TEST_F(WineReg, RemovalsLeaveTheFilesAsWinesOwn)
{
    const Case cases[] = {
        {"win32", "a key with values, duplicated in another spelling", "user.reg", "HKCU\\Software\\RegTest\\Leaf",
         "Software\\RegTest\\leaf", nullptr},
        {"win32", "the only subkey of a key with no values", "user.reg", "HKCU\\Software\\RegTest\\Lonely\\Only",
         "Software\\RegTest\\Lonely\\Only", nullptr},
        {"win32", "a subtree with escaped names and keys with no section", "user.reg", "HKCU\\Software\\RegTest\\Tree",
         "Software\\RegTest\\TREE", nullptr},
        {"win32", "a value twice", "user.reg", "HKCU\\Software\\RegTest\\Leaf", "Software\\RegTest\\Leaf", "NAME"},
        {"win32", "the default value", "user.reg", "HKCU\\Software\\RegTest\\Leaf", "Software\\RegTest\\Leaf", ""},
        {"win32", "hex data on several lines", "user.reg", "HKCU\\Software\\RegTest\\Leaf", "Software\\RegTest\\Leaf", "Long"},
        {"win32", "a key whose name Windows would fold together with another's", "user.reg",
         "HKCU\\Software\\RegTest\\Fold\\s", "Software\\RegTest\\Fold\\S", nullptr},
        {"win32", "a machine key", "system.reg", "HKLM\\Software\\RegTest\\Machine\\Key", "Software\\RegTest\\Machine\\Key",
         nullptr},
        // "wine regedit" and "wine reg" are 32-bit programs in a 64-bit prefix too: their machine
        // software key is Software\Wow6432Node.
        {"win64", "a machine key in the large file of a 64-bit prefix", "system.reg", "HKLM\\Software\\RegTest\\Machine",
         "Software\\Wow6432Node\\RegTest\\Machine", nullptr},
        {"win64", "a key with values, duplicated in another spelling", "user.reg", "HKCU\\Software\\RegTest\\Leaf",
         "Software\\RegTest\\leaf", nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.arch) + ": " + c.what);
        std::string base = baseFor(c.arch);
        ASSERT_NE(base, "");
        std::string wine = copyOf(base, "wine" + std::to_string(n)), ours = copyOf(base, "ours" + std::to_string(n));
        n++;
        std::vector<std::string> args = {"reg", "delete", c.regKey};
        if (c.value && *c.value) args.insert(args.end(), {"/v", c.value});
        if (c.value && !*c.value) args.push_back("/ve");
        args.push_back("/f");
        ChildResult del = inPrefix(wine, WINE, args);
        ASSERT_EQ(del.exitCode, 0) << del.output << del.error;

        std::string path = ours + "/" + c.file, text;
        ASSERT_EQ(readWholeFile(path, text), "");
        File f;
        ASSERT_EQ(readRegistry(text, f), "");
        EXPECT_EQ(f.arch, std::string(c.arch) == "win64" ? ARCH_WIN64 : ARCH_WIN32);
        int key = findKey(f, pathOf(c.key));
        ASSERT_GE(key, 0);
        std::vector<Patch> patches;
        if (c.value) {
            std::u16string name;
            utf8ToUtf16(c.value, strlen(c.value), name);
            ASSERT_TRUE(removeValue(f, key, name, fileTimeNow(), patches));
        } else {
            patches = removeKey(f, key, fileTimeNow());
        }
        ASSERT_EQ(replaceFile(path, applyPatches(f.text, patches)), "");
        ChildResult load = inPrefix(ours, WINE, {"reg", "query", "HKCU\\Software\\RegTest"});
        EXPECT_EQ(load.exitCode, 0) << load.error;
        for (const char *file : {"user.reg", "system.reg", "userdef.reg"})
            EXPECT_EQ(sandboxOf(readFile(ours + "/" + file)), sandboxOf(readFile(wine + "/" + file))) << file;
        EXPECT_NE(sandboxOf(readFile(wine + "/" + c.file)), sandboxOf(readFile(base + "/" + c.file)));
    }
}

TEST_F(WineReg, TheServersLockKeepsEditsAndServersApart)
{
    std::string base = baseFor("win32");
    ASSERT_NE(base, "");
    std::string prefix = copyOf(base, "locked");
    wineEnvironment(prefix);
    ASSERT_EQ(runTool(WINESERVER, {"-p"}).exitCode, 0);
    ServerLock lock;
    std::string why;
    EXPECT_EQ(lockPrefix(prefix, lock, why), 1);
    EXPECT_NE(why.find("wineserver"), std::string::npos) << why;
    runTool(WINESERVER, {"-k"});
    runTool(WINESERVER, {"-w"});
    ASSERT_EQ(lockPrefix(prefix, lock, why), 0) << why;
    // While the lock is held no server starts for the prefix.
    EXPECT_NE(runTool(WINESERVER, {"-p"}).exitCode, 0);
    unlockPrefix(lock);
    EXPECT_EQ(runTool(WINESERVER, {"-p"}).exitCode, 0);
    runTool(WINESERVER, {"-k"});
    runTool(WINESERVER, {"-w"});
}

// The tool itself over a prefix (WINEPREFIX), each root where Wine keeps it, judged against Wine's own
// removal from the same start once both are loaded by a wineserver.
TEST_F(WineReg, TheToolRemovesAsWineDoes)
{
    const struct {
        const char *arch, *regKey, *value;  // as reg.exe names them (value: null for the key)
        const char *root, *parent, *name;   // as the tool names them
    } cases[] = {
        {"win32", "HKCU\\Software\\RegTest\\Leaf", nullptr, "HKEY_CURRENT_USER", "Software\\RegTest", "LEAF"},
        {"win32", "HKCU\\Software\\RegTest\\Leaf", "Name", "HKEY_CURRENT_USER", "Software\\RegTest\\Leaf", "name"},
        {"win32", "HKLM\\Software\\RegTest\\Machine\\Key", nullptr, "HKEY_LOCAL_MACHINE", "Software\\RegTest\\Machine", "Key"},
        {"win32", "HKCR\\RegTest\\Cls", nullptr, "HKEY_CLASSES_ROOT", "RegTest", "Cls"},
        {"win32", "HKCC\\Software\\RegTest\\Cfg", nullptr, "HKEY_CURRENT_CONFIG", "Software\\RegTest", "Cfg"},
        {"win32", "HKU\\.Default\\Software\\RegTest\\Def", nullptr, "HKEY_USERS", ".Default\\Software\\RegTest", "Def"},
        {"win32", "HKU\\S-1-5-21-0-0-0-1000\\Software\\RegTest\\Tree", nullptr, "HKEY_USERS",
         "S-1-5-21-0-0-0-1000\\Software\\RegTest", "Tree"},
        // Wine's reg is a 32-bit program here: the machine's 32-bit view, which the tool names as the
        // file holds it.
        {"win64", "HKLM\\Software\\RegTest\\Machine", nullptr, "HKEY_LOCAL_MACHINE", "Software\\Wow6432Node\\RegTest", "Machine"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.arch) + ": " + c.regKey + (c.value ? std::string(" /v ") + c.value : ""));
        std::string base = baseFor(c.arch);
        ASSERT_NE(base, "");
        std::string wine = copyOf(base, "toolwine" + std::to_string(n)), ours = copyOf(base, "tool" + std::to_string(n));
        n++;
        std::vector<std::string> args = {"reg", "delete", c.regKey};
        if (c.value) args.insert(args.end(), {"/v", c.value});
        args.push_back("/f");
        ChildResult del = inPrefix(wine, WINE, args);
        ASSERT_EQ(del.exitCode, 0) << del.output << del.error;

        wineEnvironment(ours);
        ChildResult run = runTool(REGREMOVE, {"-root", c.root, "-parent", c.parent, c.value ? "-value" : "-key", c.name});
        EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
        EXPECT_EQ(run.error, "");
        ChildResult load = inPrefix(ours, WINE, {"reg", "query", "HKCU\\Software\\RegTest"});
        EXPECT_EQ(load.exitCode, 0) << load.error;
        for (const char *file : {"user.reg", "system.reg", "userdef.reg"})
            EXPECT_EQ(sandboxOf(readFile(ours + "/" + file)), sandboxOf(readFile(wine + "/" + file))) << file;
    }
}

// A running server owns the files: the tool refuses, says why on standard error, and leaves every file
// as it was. A registry file named through a symbolic link is edited where the link points, and the
// link stays.
TEST_F(WineReg, TheToolRefusesARunningServerAndKeepsLinks)
{
    std::string base = baseFor("win32");
    ASSERT_NE(base, "");
    std::string prefix = copyOf(base, "toolserver");
    std::string before = readFile(prefix + "/user.reg");
    wineEnvironment(prefix);
    ASSERT_EQ(runTool(WINESERVER, {"-p"}).exitCode, 0);
    std::vector<std::string> args = {"-root", "HKEY_CURRENT_USER", "-parent", "Software\\RegTest", "-key", "Keep"};
    ChildResult run = runTool(REGREMOVE, args);
    // Read while the server runs: once it stops it writes the files from memory.
    std::string after = readFile(prefix + "/user.reg");
    runTool(WINESERVER, {"-k"});
    runTool(WINESERVER, {"-w"});
    EXPECT_EQ(after, before);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("[32]"), std::string::npos) << run.output;
    EXPECT_NE(run.error.find("wineserver"), std::string::npos) << run.error;
    EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;

    std::string elsewhere = dir->path + "/elsewhere.reg";
    ASSERT_EQ(rename((prefix + "/user.reg").c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (prefix + "/user.reg").c_str()), 0);
    run = runTool(REGREMOVE, args);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    struct stat st;
    ASSERT_EQ(lstat((prefix + "/user.reg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    File f;
    ASSERT_EQ(readRegistry(readFile(elsewhere), f), "");
    EXPECT_LT(findKey(f, pathOf("Software\\RegTest\\Keep")), 0);
    EXPECT_GE(findKey(f, pathOf("Software\\RegTest\\Leaf")), 0);
}
