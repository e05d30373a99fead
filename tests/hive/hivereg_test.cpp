// The hive stand-in's own rules: bindings, keys above them, unreadable hives, missing files, what is
// written at the end of a run, and enumeration while keys are deleted.
#include "../../hive/commit.h"
#include "../../platform/hivereg.h"
#include "../../platform/registry.h"
#include "../support/hive_test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

static std::string configure(const std::string &bindings)
{
    char err[512];
    return hiveregConfigure(bindings.c_str(), err, sizeof err) == 0 ? "" : err;
}

static std::vector<std::string> subkeys(HKEY root, const char *path)
{
    std::vector<std::string> names;
    HKEY k;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &k)) return {"<cannot open>"};
    char name[512];
    for (DWORD i = 0;; i++) {
        DWORD len = sizeof name;
        if (RegEnumKeyExA(k, i, name, &len, NULL, NULL, NULL, NULL)) break;
        names.push_back(name);
    }
    RegCloseKey(k);
    return names;
}

static LONG openStatus(HKEY root, const char *path)
{
    HKEY k;
    LONG s = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &k);
    RegCloseKey(k);
    return s;
}

static ino_t inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class HiveReg : public testing::Test {
protected:
    TempDir dir;
    std::string hive = dir.path + "/machine.hive";
    void TearDown() override { hiveregDiscard(); }
    // The files a run made beside the hive and left there.
    std::string newFilesBeside()
    {
        return runTool("/bin/sh", {"-c", "cd " + dir.path + " && ls | grep -vx -e machine.hive -e machine.hive.txt || true"}).output;
    }
};

// "@" stands for a folder holding the files x, y and z.
TEST(HiveBindings, AcceptedAndRefused)
{
    TempDir dir;
    for (const char *f : {"/x", "/y", "/z"}) writeFile(dir.path + f, "");
    static const struct {
        const char *bindings;
        const char *error;  // "" when accepted
    } cases[] = {
        {"HKEY_LOCAL_MACHINE=@/x", ""},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE=@/x;HKEY_CURRENT_USER=@/y;", ""},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE=@/x;HKEY_LOCAL_MACHINE\\SYSTEM=@/y", ""},
        {"HKEY_LOCAL_MACHINE", "REGREMOVE_HIVES: binding without '=': HKEY_LOCAL_MACHINE"},
        {"HKEY_LOCAL_MACHINE=lm.hive", "REGREMOVE_HIVES: file path is not absolute: HKEY_LOCAL_MACHINE=lm.hive"},
        {"HKEY_LOCAL_MACHINE=", "REGREMOVE_HIVES: file path is not absolute: HKEY_LOCAL_MACHINE="},
        {"HKLM=@/x", "REGREMOVE_HIVES: not a root key name: HKLM"},
        {"hkey_local_machine=@/x", "REGREMOVE_HIVES: not a root key name: hkey_local_machine"},
        {"HKEY_LOCAL_MACHINE\\=@/x", "REGREMOVE_HIVES: empty key name in HKEY_LOCAL_MACHINE\\"},
        {"HKEY_LOCAL_MACHINE\\A\\\\B=@/x", "REGREMOVE_HIVES: empty key name in HKEY_LOCAL_MACHINE\\A\\\\B"},
        {"HKEY_USERS\\S=@/x;HKEY_USERS\\s=@/y", "REGREMOVE_HIVES: two bindings on HKEY_USERS\\s"},
        {"HKEY_USERS=@/x;HKEY_USERS=@/x", "REGREMOVE_HIVES: two bindings on HKEY_USERS"},
        {"HKEY_USERS=@/x;HKEY_USERS\\S=@/y", "REGREMOVE_HIVES: binding inside another binding: HKEY_USERS\\S"},
        // A typo in a file's name is told, not taken for an empty registry.
        {"HKEY_USERS=@/x;HKEY_CURRENT_USER=@/Z", "REGREMOVE_HIVES: no such file: @/Z"},
        {"HKEY_USERS=@", "REGREMOVE_HIVES: a folder, not a hive file: @"},
    };
    auto expand = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.path);
        return text;
    };
    for (const auto &c : cases) EXPECT_EQ(expand(c.error), configure(expand(c.bindings))) << c.bindings;
    hiveregDiscard();
}

TEST_F(HiveReg, KeysAboveBindingsHoldOnlyTheBindings)
{
    ASSERT_EQ("", makeHive(hive, "K Area\\Tool\n"));
    std::string system = dir.path + "/sys.hive";
    ASSERT_EQ("", makeHive(system, "K Select\n"));
    ino_t systemBefore = inode(system);
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE\\SYSTEM=" + system + ";HKEY_LOCAL_MACHINE\\Software=" + hive));
    EXPECT_EQ((std::vector<std::string>{"Software", "SYSTEM"}), subkeys(HKEY_LOCAL_MACHINE, ""));
    EXPECT_EQ((std::vector<std::string>{"Tool"}), subkeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\area"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""));
    HKEY k;
    DWORD disp;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Other", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, &disp));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ, (const BYTE *)"x", 2));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(HKEY_LOCAL_MACHINE, "v"));
    DWORD values = 99, keys = 99;
    EXPECT_EQ(0, RegQueryInfoKeyA(HKEY_LOCAL_MACHINE, NULL, NULL, NULL, &keys, NULL, NULL, &values, NULL, NULL, NULL, NULL));
    EXPECT_EQ(2u, keys);
    EXPECT_EQ(0u, values);
    // A root without any binding is an empty key.
    EXPECT_EQ(std::vector<std::string>{}, subkeys(HKEY_CURRENT_USER, ""));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, openStatus(HKEY_CURRENT_USER, "Software"));
    hiveregCommit();
    EXPECT_NE(0u, inode(hive));
    EXPECT_EQ(systemBefore, inode(system));
}

TEST_F(HiveReg, UnreadableHiveFailsEveryCallAndIsNeverWritten)
{
    std::string good;
    ASSERT_EQ("", makeHive(hive, "K Area\\Tool\nV Area|v|1\n"));
    good = readFile(hive);
    static const struct {
        const char *what;
        std::string content;
    } cases[] = {
        {"a short text file", "not a hive\n"},
        {"zeros", std::string(8192, '\0')},
        {"a hive cut inside its bin", good.substr(0, 4096 + 100)},
        {"an empty file", ""},
    };
    for (const auto &c : cases) {
        writeFile(hive, c.content);
        ino_t before = inode(hive);
        ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
        LONG s = openStatus(HKEY_LOCAL_MACHINE, "Area");
        EXPECT_TRUE(s == ERROR_BADDB || s == ERROR_REGISTRY_CORRUPT) << c.what << ": " << s;
        EXPECT_EQ(s, openStatus(HKEY_LOCAL_MACHINE, ""));
        EXPECT_EQ(s, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Area\\Tool"));
        EXPECT_EQ(s, RegDeleteValueA(HKEY_LOCAL_MACHINE, "v"));
        HKEY k;
        DWORD disp;
        EXPECT_EQ(s, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, &disp));
        EXPECT_EQ(s, RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ, (const BYTE *)"x", 2));
        hiveregCommit();
        EXPECT_EQ(before, inode(hive)) << c.what;
        EXPECT_EQ(c.content, readFile(hive)) << c.what;
        EXPECT_EQ("", newFilesBeside()) << c.what;
    }
}

// Nothing is ever added to a hive file, and a missing one (in the per-user store, or gone since the
// bindings were read) is an empty registry that no run writes.
TEST_F(HiveReg, MissingFileIsAnEmptyRegistryNeverWritten)
{
    hiveregBind({Binding{2, {}, hive, {}}});
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, openStatus(HKEY_LOCAL_MACHINE, "Software"));
    EXPECT_EQ(0, openStatus(HKEY_LOCAL_MACHINE, ""));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(HKEY_LOCAL_MACHINE, "v"));
    HKEY k;
    DWORD disp;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Area", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, &disp));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(HKEY_LOCAL_MACHINE, "name", 0, REG_SZ, (const BYTE *)"text", 5));
    EXPECT_EQ(0, hiveregCommit());
    EXPECT_EQ(0u, inode(hive));
}

TEST_F(HiveReg, CommitKeepsTheFileAndAnUnchangedHiveIsLeftAlone)
{
    ASSERT_EQ("", makeHive(hive, "K Area\\Tool\nV Area|v|1\n"));
    chmod(hive.c_str(), 0640);
    ino_t first = inode(hive);
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
    EXPECT_EQ((std::vector<std::string>{"Tool"}), subkeys(HKEY_LOCAL_MACHINE, "Area"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Area\\Nope"));
    hiveregCommit();
    EXPECT_EQ(first, inode(hive));
    EXPECT_EQ("", newFilesBeside());

    EXPECT_EQ(0, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Area\\Tool"));
    hiveregCommit();
    struct stat st;
    ASSERT_EQ(0, stat(hive.c_str(), &st));
    EXPECT_EQ(first, st.st_ino);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{}, subkeys(HKEY_LOCAL_MACHINE, "Area"));
    // Once the run is over, nothing is left beside the hive.
    hiveregDiscard();
    EXPECT_EQ("", newFilesBeside());
}

TEST_F(HiveReg, DefaultStoreHasOneFilePerRootKey)
{
    const char *oldData = getenv("XDG_DATA_HOME"), *oldHome = getenv("HOME");
    std::string keepData = oldData ? oldData : "", keepHome = oldHome ? oldHome : "";
    static const struct {
        bool xdg;
        const char *folder;
    } cases[] = {{true, "/data/regremove/"}, {false, "/home/.local/share/regremove/"}};
    for (const auto &c : cases) {
        if (c.xdg)
            setenv("XDG_DATA_HOME", (dir.path + "/data").c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        setenv("HOME", (dir.path + "/home").c_str(), 1);
        std::string user = dir.path + c.folder + "HKEY_CURRENT_USER.hive";
        std::string machine = dir.path + c.folder + "HKEY_LOCAL_MACHINE.hive";
        runTool("/bin/mkdir", {"-p", dir.path + c.folder});
        ASSERT_EQ("", makeHive(user, "K Software\\Tool\n"));
        ASSERT_EQ("", makeHive(machine, "K Software\\Tool\n"));
        std::string userBefore = readFile(user), machineBefore = readFile(machine);
        ASSERT_EQ("", configure(""));
        EXPECT_EQ(0, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Tool"));
        EXPECT_EQ(0, openStatus(HKEY_LOCAL_MACHINE, "Software\\Tool"));
        EXPECT_EQ(0, hiveregCommit());
        EXPECT_NE(userBefore, readFile(user)) << c.folder;
        EXPECT_EQ(machineBefore, readFile(machine)) << c.folder;
        EXPECT_EQ(0u, inode(dir.path + c.folder + "HKEY_USERS.hive"));
    }
    if (oldData) setenv("XDG_DATA_HOME", keepData.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    if (oldHome) setenv("HOME", keepHome.c_str(), 1); else unsetenv("HOME");
}

// Deletions in the middle and at the front must keep enumeration exact, before and after the hive is
// written.
TEST_F(HiveReg, EnumerationFollowsDeletions)
{
    ASSERT_EQ("", makeHive(hive, "K P\\a\nK P\\B\nK P\\c\nK P\\D\nK P\\e\nK P\\F\n"));
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
    HKEY p;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "P", 0, KEY_ALL_ACCESS, &p));
    EXPECT_EQ(0, RegDeleteKeyA(p, "C"));
    EXPECT_EQ(0, RegDeleteKeyA(p, "e"));
    EXPECT_EQ((std::vector<std::string>{"a", "B", "D", "F"}), subkeys(HKEY_LOCAL_MACHINE, "P"));
    EXPECT_EQ(0, RegDeleteKeyA(p, "a"));
    char name[512];
    DWORD len = sizeof name;
    EXPECT_EQ(0, RegEnumKeyExA(p, 0, name, &len, NULL, NULL, NULL, NULL));
    EXPECT_STREQ("B", name);
    DWORD count = 0;
    EXPECT_EQ(0, RegQueryInfoKeyA(p, NULL, NULL, NULL, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL));
    EXPECT_EQ(3u, count);
    RegCloseKey(p);
    EXPECT_EQ(0, hiveregCommit());
    EXPECT_EQ((std::vector<std::string>{"B", "D", "F"}), subkeys(HKEY_LOCAL_MACHINE, "P"));
}

TEST_F(HiveReg, KeyDeletedWhileOpen)
{
    ASSERT_EQ("", makeHive(hive, "K P\\Leaf\nV P\\Leaf|v|1\nK P\\Inner\\Deep\n"));
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
    HKEY leaf, inner;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "P\\Leaf", 0, KEY_ALL_ACCESS, &leaf));
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "P\\Inner", 0, KEY_ALL_ACCESS, &inner));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(inner, ""));
    EXPECT_EQ(0, RegDeleteKeyA(leaf, ""));
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteValueA(leaf, "v"));
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteKeyA(leaf, ""));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, openStatus(HKEY_LOCAL_MACHINE, "P\\Leaf"));
    EXPECT_EQ(0, RegCloseKey(leaf));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(leaf));
    EXPECT_EQ(0, RegDeleteKeyA(inner, "Deep"));
    EXPECT_EQ(0, RegDeleteKeyA(inner, ""));
    RegCloseKey(inner);
    hiveregCommit();
    EXPECT_EQ(std::vector<std::string>{}, subkeys(HKEY_LOCAL_MACHINE, "P"));
}

// Names stored one byte a character or in UTF-16, ASCII or not, side by side in one key: they come back
// whole and in Windows' order, and are reached by name with case folded as Windows folds it (each
// UTF-16 unit by itself: ß is not SS).
TEST_F(HiveReg, NamesBeyondAsciiSitBesidePlainOnes)
{
    ASSERT_EQ("", makeHive(hive, "K P\\alpha\nK P\\Zeta\nK P\\\xc3\xa9t\xc3\xa9\nK P\\\xe2\x82\xac uro\nK P\\Mid|wide\n"
                                 "K P\\\xd0\xbf\xd1\x80\xd0\xb8\nK P\\stra\xc3\x9f" "e\n"));
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
    std::vector<std::string> expected{"alpha", "Mid", "stra\xc3\x9f" "e", "Zeta", "\xc3\xa9t\xc3\xa9",
                                      "\xd0\xbf\xd1\x80\xd0\xb8", "\xe2\x82\xac uro"};
    EXPECT_EQ(expected, subkeys(HKEY_LOCAL_MACHINE, "P"));
    for (const std::string &name : expected) EXPECT_EQ(0, openStatus(HKEY_LOCAL_MACHINE, ("P\\" + name).c_str())) << name;
    static const struct {
        const char *path;
        LONG status;
    } lookups[] = {
        {"P\\\xc3\x89T\xc3\x89", 0},                 // ETE with capital accents
        {"P\\\xd0\x9f\xd0\xa0\xd0\x98", 0},         // Cyrillic in capitals
        {"P\\STRA\xc3\x9f" "E", 0},                    // ß has no single capital: it stays
        {"P\\STRASSE", ERROR_FILE_NOT_FOUND},           // and is never two letters
        {"P\\mid", 0},
        {"P\\\xe2\x82\xac", ERROR_FILE_NOT_FOUND},
        {"P\\\xff", ERROR_FILE_NOT_FOUND},              // not UTF-8: names nothing
    };
    for (const auto &l : lookups) EXPECT_EQ(l.status, openStatus(HKEY_LOCAL_MACHINE, l.path)) << l.path;
    EXPECT_EQ(0, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "P\\\xc3\xa9T\xc3\xa9"));
    EXPECT_EQ(0, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "P\\MID"));
    EXPECT_EQ(0, hiveregCommit());
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
    EXPECT_EQ((std::vector<std::string>{"alpha", "stra\xc3\x9f" "e", "Zeta", "\xd0\xbf\xd1\x80\xd0\xb8", "\xe2\x82\xac uro"}),
              subkeys(HKEY_LOCAL_MACHINE, "P"));
}

// A stored name is exactly as long as its stored length says: a NUL inside it is part of the name, and
// a request for the name up to the NUL finds nothing. Removing a sibling leaves such names as they were.
TEST_F(HiveReg, NamesHoldingNulAreMatchedWhole)
{
    ASSERT_EQ("", makeHive(hive, "K P\\testnu\\0l\nK P\\testnu\\0m\nV P|\\0\\0\\0|x\nV P|keep|y\n"));
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, openStatus(HKEY_LOCAL_MACHINE, "P\\testnu"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "P\\testnu"));
    HKEY p;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "P", 0, KEY_ALL_ACCESS, &p));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(p, ""));
    EXPECT_EQ(0, RegDeleteValueA(p, "keep"));
    RegCloseKey(p);
    EXPECT_EQ(0, hiveregCommit());
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
    EXPECT_EQ(2u, subkeys(HKEY_LOCAL_MACHINE, "P").size());
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "P", 0, KEY_READ, &p));
    char name[16];
    DWORD len = sizeof name;
    ASSERT_EQ(0, RegEnumValueA(p, 0, name, &len, NULL, NULL, NULL, NULL));
    EXPECT_EQ(std::string(3, '\0'), std::string(name, len));
    len = sizeof name;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(p, 1, name, &len, NULL, NULL, NULL, NULL));
    RegCloseKey(p);
}

// A key's subkeys are listed when it is first read, but each one is made only when reached: by
// opening, by creating an existing key, by a deeper path. Its changes must still reach the file,
// and its unreached siblings must stay as they were.
TEST_F(HiveReg, ListedKeysReachedLaterKeepTheirChanges)
{
    ASSERT_EQ("", makeHive(hive, "V P\\a|va|1\nV P\\Bee|vb|2\nV P\\Bee|vc|3\nK P\\c\\d\nK P\\e\n"));
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
    EXPECT_EQ((std::vector<std::string>{"a", "Bee", "c", "e"}), subkeys(HKEY_LOCAL_MACHINE, "P"));
    HKEY p;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "P", 0, KEY_ALL_ACCESS, &p));
    DWORD count = 0, longest = 0;
    EXPECT_EQ(0, RegQueryInfoKeyA(p, NULL, NULL, NULL, &count, &longest, NULL, NULL, NULL, NULL, NULL, NULL));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(3u, longest);
    HKEY k;
    DWORD disp = 0;
    ASSERT_EQ(0, RegCreateKeyExA(p, "BEE", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, &disp));
    EXPECT_EQ((DWORD)REG_OPENED_EXISTING_KEY, disp);
    EXPECT_EQ(0, RegDeleteValueA(k, "VB"));
    RegCloseKey(k);
    EXPECT_EQ(0, RegDeleteKeyA(p, "c\\d"));
    RegCloseKey(p);
    hiveregCommit();
    ASSERT_EQ("", configure("HKEY_LOCAL_MACHINE=" + hive));
    EXPECT_EQ((std::vector<std::string>{"a", "Bee", "c", "e"}), subkeys(HKEY_LOCAL_MACHINE, "P"));
    EXPECT_EQ(std::vector<std::string>{}, subkeys(HKEY_LOCAL_MACHINE, "P\\c"));
    const char *withValue[] = {"P\\a", "P\\Bee"};
    for (const char *path : withValue) {
        ASSERT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k)) << path;
        DWORD values = 0;
        EXPECT_EQ(0, RegQueryInfoKeyA(k, NULL, NULL, NULL, NULL, NULL, NULL, &values, NULL, NULL, NULL, NULL));
        EXPECT_EQ(1u, values) << path;
        RegCloseKey(k);
    }
}

// A removal that would stop halfway at something it can't take is refused before anything changes: a
// layered-key tombstone (key or value) anywhere in the subtree, or a key that no call can name. The
// rest of the hive stays usable.
TEST_F(HiveReg, SubtreesHoldingWhatCannotBeRemovedAreRefusedWhole)
{
    static const struct {
        const char *what;
        const char *description;
        const char *because;
        int status;
    } cases[] = {
        {"a tombstone key", "K P\\Top\\a\\b\nK P\\Top\\z\\gone|tombstone\n", "it holds a layered-key tombstone (in \"gone\")", 1015},
        {"a tombstone value", "K P\\Top\\a\nV P\\Top\\z|v|1\nT P\\Top\\z|old|0||tombstone\n", "it holds a tombstone value (in \"z\")", 1015},
        {"a name holding a NUL", "K P\\Top\\a\nK P\\Top\\z\\n\\0l\n", "no call can name", 1015},
        // Deleting it would fail with 5, after the keys before it had gone and the values of Top.
        {"a key not to be deleted", "K P\\Top\\a\\b\nV P\\Top|tv|1\nK P\\Top\\z\\keep|flags=8\n",
         "it holds a key marked as one not to delete (in \"keep\")", 5},
        {"the key itself not to be deleted", "K P\\Top|flags=8\nK P\\Top\\a\nV P\\Top|tv|1\n",
         "it holds a key marked as one not to delete (in \"Top\")", 5},
    };
    for (const auto &c : cases) {
        ASSERT_EQ("", makeHive(hive, std::string(c.description) + "K Other\\Leaf\n")) << c.what;
        std::string before = readFile(hive);
        std::vector<std::string> env = {"REGREMOVE_HIVES=HKEY_LOCAL_MACHINE=" + hive};
        ChildResult r = runTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", "P", "-key", "Top"}, env);
        EXPECT_EQ(0, r.exitCode) << c.what;
        EXPECT_EQ("*** Error performing recursive deletion of key Top [" + std::to_string(c.status) + "].\n", r.output) << c.what;
        EXPECT_NE(std::string::npos, r.error.find(c.because)) << c.what << ": " << r.error;
        EXPECT_TRUE(before == readFile(hive)) << c.what;
        r = runTool(REGREMOVE_EXE, {"-root", "HKEY_LOCAL_MACHINE", "-parent", "Other", "-key", "Leaf"}, env);
        EXPECT_EQ("", r.output + r.error) << c.what;
        EXPECT_FALSE(before == readFile(hive)) << c.what;
    }
}
