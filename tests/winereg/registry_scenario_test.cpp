// The shared scenarios over the Wine registry stand-in: the sandbox lives in a fresh registry file bound
// to HKEY_LOCAL_MACHINE. The seed is written as the server writes a file (nothing is ever added to one
// through the registry calls), and read back through the calls after the run
// (tests/support/file_scenarios.h).
#include "../../platform/winereg.h"
#include "../support/capture.h"
#include "../support/file_scenarios.h"
#include "../support/hive_test_util.h"
#include "../support/wine_sandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace {

const FileRegistry wineFile = {"system.reg", writeSandboxRegistry, wineregConfigure, wineregCommit, wineregDiscard,
                               REGREMOVE_EXE};

class WineRegScenarios : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(WineRegScenarios, RunAsSpecified)
{
    const Scenario &sc = scenarios[GetParam()];
    EXPECT_EQ("", checkScenarioOnFile(sc, wineFile)) << sc.name;
}

INSTANTIATE_TEST_SUITE_P(Regremove, WineRegScenarios, testing::Range(0, scenarioCount),
                         [](const testing::TestParamInfo<int> &info) { return scenarioTestName(info.param); });

// Which registry the tool edits with no file named: WINEPREFIX, else ~/.wine; a list naming files wins
// over both, and may name Wine's files, but not with hive files in the same run.
TEST(WineRegTool, FindsThePrefixAndRefusesWhatItCantUse)
{
    TempDir dir;
    std::string prefix = dir.path + "/home/.wine", other = dir.path + "/other";
    ASSERT_EQ(0, system(("mkdir -p " + prefix + " " + other + " " + dir.path + "/empty").c_str()));
    State seed = stateFromText("K Area\nK Area\\Other\nK Area\\Tool\n");
    ASSERT_EQ("", writeSandboxRegistry(seed, prefix + "/system.reg"));
    ASSERT_EQ("", writeSandboxRegistry(seed, other + "/system.reg"));
    std::string hive = dir.path + "/SOFTWARE";
    FILE *f = fopen(hive.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("regf", f);
    fclose(f);
    const struct {
        const char *what, *wineprefix, *hives;
        int exitCode;
        const char *error;   // a part of standard error, or "" for none at all
        const char *gone;    // the file whose Area\Tool the run removes, or null
    } cases[] = {
        {"~/.wine without WINEPREFIX", nullptr, nullptr, 0, "", "/home/.wine/system.reg"},
        {"WINEPREFIX before ~/.wine", "/other", nullptr, 0, "", "/other/system.reg"},
        {"a list before WINEPREFIX", "/other", "HKEY_LOCAL_MACHINE=/home/.wine/system.reg", 0, "", "/home/.wine/system.reg"},
        {"a relative WINEPREFIX", "relative", nullptr, 1, "WINEPREFIX: not an absolute path", nullptr},
        {"a missing WINEPREFIX", "/missing", nullptr, 1, "WINEPREFIX: no such folder", nullptr},
        {"a folder that is no prefix", "/empty", nullptr, 1, "not a Wine prefix (no system.reg)", nullptr},
        {"Wine's files and a hive file", nullptr, "HKEY_LOCAL_MACHINE=/other/system.reg;HKEY_USERS=/SOFTWARE", 1,
         "a run edits one kind", nullptr},
    };
    std::vector<std::string> args = {"-root", "HKEY_LOCAL_MACHINE", "-parent", SANDBOX "\\Area", "-key", "Tool"};
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (dir.path + "/home").c_str(), 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *file : {"/home/.wine/system.reg", "/other/system.reg"})
            ASSERT_EQ("", writeSandboxRegistry(seed, dir.path + file));
        std::string wp = c.wineprefix ? (c.wineprefix[0] == '/' ? dir.path + c.wineprefix : c.wineprefix) : "";
        std::string hives;
        if (c.hives)
            for (const char *p = c.hives; *p; p++) hives += *p == '=' ? "=" + dir.path : std::string(1, *p);
        if (c.wineprefix) setenv("WINEPREFIX", wp.c_str(), 1); else unsetenv("WINEPREFIX");
        if (c.hives) setenv("REGREMOVE_HIVES", hives.c_str(), 1); else unsetenv("REGREMOVE_HIVES");
        ChildResult r = runTool(REGREMOVE_EXE, args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.output << r.error;
        if (*c.error)
            EXPECT_NE(std::string::npos, r.error.find(c.error)) << r.error;
        else
            EXPECT_EQ("", r.error);
        for (const char *file : {"/home/.wine/system.reg", "/other/system.reg"}) {
            char err[256];
            ASSERT_EQ(0, wineregConfigure(("HKEY_LOCAL_MACHINE=" + dir.path + file).c_str(), err, sizeof err));
            State left = dumpSandbox();
            bool removed = c.gone && strcmp(c.gone, file) == 0;
            EXPECT_EQ(removed ? stateFromText("K Area\nK Area\\Other\n") : seed, left) << file;
            wineregDiscard();
        }
    }
    unsetenv("WINEPREFIX");
    unsetenv("REGREMOVE_HIVES");
    setenv("HOME", oldHome.c_str(), 1);
}
