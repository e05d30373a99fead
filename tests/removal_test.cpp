// The wrappers' exact output with tracing on and off, the trace switch, and key removal under
// injected registry failures, always checking that no handle is left open.
#include "../platform/faults.h"
#include "../platform/memreg.h"
#include "../regremove/regremove.h"
#include "support/capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Creates the key path under HKEY_CURRENT_USER, with any missing parents, and if asked adds a
// REG_SZ value of that name holding "d" and its terminator; an ASSERT failure here only leaves
// this helper, not the test.
void put(const char *path, const char *value = nullptr)
{
    HKEY k;
    DWORD disp;
    ASSERT_EQ(0, RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp));
    if (value) {
        ASSERT_EQ(0, RegSetValueExA(k, value, 0, REG_SZ, (const BYTE *)"d", 2));
    }
    RegCloseKey(k);
}

bool exists(const char *path)
{
    HKEY k;
    // Any nonzero return counts as missing; the handle is closed at once so the fixture's
    // open-handle check holds.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &k)) return false;
    RegCloseKey(k);
    return true;
}

// Every test starts from an empty in-memory registry, no injected faults and tracing off, and must
// end with no handle open, whether left by the test or by the code it drives.
struct Registry : testing::Test {
    void SetUp() override
    {
        memregReset();
        faultsReset();
        verbose = 0;
    }
    void TearDown() override
    {
        verbose = 0;
        EXPECT_EQ(0, faultsOpenHandles());
    }
};

} // namespace

TEST_F(Registry, WrapperOutputTracedAndNot)
{
    put("S\\K", "v");
    // none is the NULL handle the failing cases pass; both are handed by reference because the
    // case lambdas capture nothing and so convert to plain function pointers.
    HKEY root = HKEY_CURRENT_USER, none = NULL;
    struct Case {
        const char *what;
        void (*call)(HKEY &root, HKEY &none);
        const char *quiet, *traced;
    } const cases[] = {
        {"delValue ok", [](HKEY &, HKEY &) {
             HKEY k;
             RegOpenKeyExA(HKEY_CURRENT_USER, "S\\K", 0, KEY_ALL_ACCESS, &k);
             delValue(k, "v");
             RegCloseKey(k);
         },
         "", ">>> delValue(\"v\")\n>>>>> RegDeleteValue(v)\n<<<<< RegDeleteValue() [0]\n<<< delValue(\"v\")\n"},
        {"delValue on the no-key handle", [](HKEY &, HKEY &none) { delValue(none, "v"); },
         "*** Could not delete value v [rc=6].\n",
         ">>> delValue(\"v\")\n>>>>> RegDeleteValue(v)\n<<<<< RegDeleteValue() [6]\n"
         "*** Could not delete value v [rc=6].\n<<< delValue(\"v\")\n"},
        {"getNbrValues on the no-key handle", [](HKEY &, HKEY &none) { EXPECT_EQ(0u, getNbrValues(none)); },
         "*** ERROR on RegQueryInfoKey [6]\n",
         ">>> getNbrValues()\n>>>>> RegQueryInfoKey()\n<<<<< RegQueryInfoKey() [6]\n"
         "*** ERROR on RegQueryInfoKey [6]\n<<< getNbrValues() failed.\n"},
        {"openKey of a missing key", [](HKEY &root, HKEY &) { EXPECT_EQ(nullptr, openKey(root, "S\\Nope")); },
         "*** ERROR: RegOpenKeyEx() failed for key S\\Nope [2].\n",
         ">>>>> RegOpenKeyEx() S\\Nope\n<<<<< RegOpenKeyEx() [2]\n*** ERROR: RegOpenKeyEx() failed for key S\\Nope [2].\n"},
        {"getValueNameData past the end", [](HKEY &root, HKEY &) {
             // S holds only the subkey K, the value being on K, so index 0 is already past its
             // values: the name comes back empty and the error is printed even when quiet.
             HKEY k = openKey(root, "S");
             char name[NAME_BUF] = "x", data[NAME_BUF] = "x";
             getValueNameData(k, 0, name, data);
             EXPECT_STREQ("", name);
             RegCloseKey(k);
         },
         "***** Error: RegEnumValue() failed. [rc=259]\n",
         ">>>>> RegOpenKeyEx() S\n<<<<< RegOpenKeyEx() [0]\n>>> getValueNameData(index=0)\n>>>>> RegEnumValue()\n"
         "<<<<< RegEnumValue() [259]\n***** Error: RegEnumValue() failed. [rc=259]\n<<< getValueNameData(index=0) failed.\n"},
        {"linkState of a plain key", [](HKEY &root, HKEY &) {
             HKEY k;
             RegOpenKeyExA(root, "S\\K", 0, KEY_ALL_ACCESS, &k);
             EXPECT_EQ(NOT_A_LINK, linkState(k, "S\\K"));
             RegCloseKey(k);
         },
         "", ""},
        {"linkState on the no-key handle: maybe a link", [](HKEY &, HKEY &none) {
             // When the link value can't be read the answer is MAYBE_A_LINK, and the error line is
             // the same traced or not, with no call markers around it.
             EXPECT_EQ(MAYBE_A_LINK, linkState(none, "S\\K"));
         },
         "*** ERROR: RegQueryValueEx() failed for key S\\K [6].\n",
         "*** ERROR: RegQueryValueEx() failed for key S\\K [6].\n"},
    };
    for (const Case &c : cases) {
        for (int v = 0; v <= 1; v++) {
            // Recreated on every turn so the traced run of the delValue case finds the value the
            // quiet run removed.
            put("S\\K", "v");
            // Any nonzero level traces; -1 checks that a negative one does too.
            verbose = v ? -1 : 0;
            captureBegin();
            c.call(root, none);
            EXPECT_EQ(v ? c.traced : c.quiet, captureEnd()) << c.what << (v ? ", traced" : "");
        }
    }
}

// The level is read from the leading number like atoi: leading blanks and a sign are taken,
// trailing text is ignored, text without digits and -0 read as off, and the name matches in any
// case. 4294967296 is 2^32, whose low 32 bits are all zero, yet it must read as on.
TEST_F(Registry, TraceSwitchReadsTheNumberLikeAtoi)
{
    struct Case {
        const char *env;
        bool on;
    } const cases[] = {
        {"VERBOSE=1", true},   {"VERBOSE=0", false},   {"VERBOSE=", false},          {"VERBOSE=yes", false},
        {"VERBOSE= -3", true}, {"VERBOSE=+2x", true},  {"VERBOSE=99999999999", true}, {"VERBOSE=4294967296", true},
        {"Verbose=7", true},   {"VERBOSE=-0", false},
    };
    char prog[] = "regremove";
    char *argv[] = {prog, nullptr};
    for (const Case &c : cases) {
        putenv(const_cast<char *>(c.env));
        captureBegin();
        EXPECT_EQ(1, argvMain(1, argv));
        std::string out = captureEnd();
        // Every row expects the same two lines, off rows included, so the printed line does not
        // show the level; verbose is checked on its own next.
        EXPECT_EQ("Verbose=On\nArgument \"-root\" must be defined.\n", out) << c.env;
        EXPECT_EQ(c.on, verbose != 0) << c.env;
        // The name is cut at '=' so each row removes the spelling it set, Verbose included.
        unsetenv(std::string(c.env, strchr(c.env, '=') - c.env).c_str());
        verbose = 0;
    }
}

TEST_F(Registry, FirstVerboseInTheEnvironmentCounts)
{
    char prog[] = "regremove";
    char *argv[] = {prog, nullptr};
    // With both spellings present, the entry put first is the one read, leaving verbose at 0.
    putenv(const_cast<char *>("verbose=0"));
    putenv(const_cast<char *>("VERBOSE=1"));
    captureBegin();
    argvMain(1, argv);
    captureEnd();
    EXPECT_EQ(0, verbose);
    unsetenv("verbose");
    unsetenv("VERBOSE");
}

TEST_F(Registry, ValueThatCannotBeDeletedIsTriedOnEveryTurn)
{
    put("S\\Tool", "a");
    put("S\\Tool", "b");
    put("S\\Tool", "c");
    faultsFail(RC_DELETE_VALUE, 0, ERROR_ACCESS_DENIED, "a");
    HKEY root = HKEY_CURRENT_USER;
    captureBegin();
    // Each of the three turns reports a, and the value count afterwards is still 3, so b and c are
    // left in place as well.
    delKeyValues(root, "S\\Tool");
    EXPECT_EQ("*** Could not delete value a [rc=5].\n"
              "*** Could not delete value a [rc=5].\n"
              "*** Could not delete value a [rc=5].\n",
              captureEnd());
    HKEY k;
    DWORD n = 0;
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_CURRENT_USER, "S\\Tool", 0, KEY_READ, &k));
    // The seventh out-parameter of RegQueryInfoKey is the key's value count.
    RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(k);
    EXPECT_EQ(3u, n);
}

TEST_F(Registry, FailingEnumerationStopsTheWalkWhereItIs)
{
    put("S\\Tool\\A\\A1");
    put("S\\Tool\\B");
    // Enumerations: Tool gives A, A gives A1, A1 has none (A1 deleted), then A is asked again: fail.
    faultsFail(RC_ENUM_KEY, 4, ERROR_BADDB);
    HKEY root = HKEY_CURRENT_USER;
    captureBegin();
    // Only the deletion already done, A1, stands: A and its sibling B are left, and the failure is
    // reported once with the enumeration's code.
    delKey(root, "S", "Tool");
    EXPECT_EQ("*** Error performing recursive deletion of key Tool [1009].\n", captureEnd());
    EXPECT_FALSE(exists("S\\Tool\\A\\A1"));
    EXPECT_TRUE(exists("S\\Tool\\A"));
    EXPECT_TRUE(exists("S\\Tool\\B"));
}

TEST_F(Registry, FailingDeletionInsideTheWalkIsReportedOnce)
{
    put("S\\Tool\\A");
    put("S\\Tool\\B", "v");
    // Every key deletion is refused, so the plain delete fails, the recursive attempt that follows
    // fails with the same code, and both children remain.
    faultsFail(RC_DELETE_KEY, 0, ERROR_ACCESS_DENIED);
    HKEY root = HKEY_CURRENT_USER;
    verbose = 1;
    captureBegin();
    delKey(root, "S", "Tool");
    std::string out = captureEnd();
    EXPECT_NE(std::string::npos, out.find(">>>>> RegDeleteKey() [Tool]\n<<<<< RegDeleteKey() [5]\n*** Error deleting key Tool [5].\n"
                                          "Will try recursive deletion of registry key>>>>> RegDeleteKeyNT(Tool)\n"
                                          "<<<<< RegDeleteKeyNT() [5]\n"
                                          "*** Error performing recursive deletion of key Tool [5].\n"))
        << out;
    EXPECT_TRUE(exists("S\\Tool\\A"));
    EXPECT_TRUE(exists("S\\Tool\\B"));
}

TEST_F(Registry, DeepSubtreeGoesDeepestFirst)
{
    put("S\\Tool\\A\\A1\\A11", "v");
    put("S\\Tool\\A\\A2");
    put("S\\Tool\\B");
    put("S\\Keep");
    HKEY root = HKEY_CURRENT_USER;
    captureBegin();
    delKey(root, "S", "Tool");
    // A subtree four levels deep, with a value at the bottom, goes without a word while its
    // sibling Keep stays.
    EXPECT_EQ("", captureEnd());
    EXPECT_FALSE(exists("S\\Tool"));
    EXPECT_TRUE(exists("S\\Keep"));
}

TEST_F(Registry, RecursiveDeletionRefusesAnEmptyNameWithoutACall)
{
    HKEY parent = HKEY_CURRENT_USER;
    int before = faultsCalls();
    // Both the empty and the null name are refused with ERROR_BADKEY before any registry call is
    // counted.
    EXPECT_EQ(ERROR_BADKEY, RegDeleteKeyNT(parent, ""));
    EXPECT_EQ(ERROR_BADKEY, RegDeleteKeyNT(parent, nullptr));
    EXPECT_EQ(before, faultsCalls());
}

// A link named by the request whose deletion is refused stays a working link: its values are not
// stripped first. A value named like the link value but of another type makes no link.
TEST_F(Registry, NamedLinkWhoseDeletionIsRefusedStaysWhole)
{
    HKEY k;
    DWORD disp;
    ASSERT_EQ(0, RegCreateKeyExA(HKEY_USERS, "S\\Target\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp));
    RegCloseKey(k);
    const char target[] = "\\Registry\\User\\S\\Target";
    std::string wide;
    // Each ASCII character followed by a zero byte gives the little-endian UTF-16 form of the
    // target path, stored without a terminator.
    for (const char *c = target; *c; c++) wide += std::string(1, *c) + '\0';
    ASSERT_EQ(0, RegCreateKeyExA(HKEY_CURRENT_USER, "S\\Lnk", 0, nullptr, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS,
                                 nullptr, &k, &disp));
    ASSERT_EQ(0, RegSetValueExA(k, "SymbolicLinkValue", 0, REG_LINK, (const BYTE *)wide.data(), (DWORD)wide.size()));
    ASSERT_EQ(0, RegSetValueExA(k, "Other", 0, REG_SZ, (const BYTE *)"o", 2));
    RegCloseKey(k);
    // Fake carries a value named like the link value but of type REG_SZ, so it is a plain key.
    put("S\\Fake", "SymbolicLinkValue");
    faultsFail(RC_DELETE_KEY, 0, ERROR_ACCESS_DENIED);
    HKEY root = HKEY_CURRENT_USER;
    captureBegin();
    delKey(root, "S", "Lnk");
    delKey(root, "S", "Fake");
    EXPECT_EQ("*** Error performing recursive deletion of key Lnk [5].\n"
              "*** Error performing recursive deletion of key Fake [5].\n",
              captureEnd());
    // Faults are cleared so the checks below read the registry without injected failures.
    faultsClear();

    DWORD type = 0, n = 0;
    // REG_OPTION_OPEN_LINK opens the link key itself rather than its target, so its own two values
    // are counted: the link value and Other.
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_CURRENT_USER, "S\\Lnk", REG_OPTION_OPEN_LINK, KEY_READ, &k));
    EXPECT_EQ(0, RegQueryValueExA(k, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr));
    EXPECT_EQ((DWORD)REG_LINK, type);
    RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(2u, n);
    RegCloseKey(k);
    EXPECT_TRUE(exists("S\\Lnk\\Child"));  // still followed to its target
    ASSERT_EQ(0, RegOpenKeyExA(HKEY_CURRENT_USER, "S\\Fake", 0, KEY_READ, &k));
    RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0u, n);  // a plain key: its values went first, as before
    RegCloseKey(k);
}
