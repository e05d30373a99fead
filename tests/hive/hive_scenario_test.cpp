// The shared scenarios over the hive stand-in: the sandbox lives in a fresh hive file bound to
// HKEY_LOCAL_MACHINE. The seed is written to the file before the run, and read back from the file after
// it. String-form requests run in this process and end with the tool's own end-of-run write;
// vector-form requests run the real native executable, which reads REGREMOVE_HIVES and VERBOSE itself.
#include "../../platform/hivereg.h"
#include "../../regremove/regremove.h"
#include "../capture.h"
#include "../exit_trap.h"
#include "../scenarios.h"
#include "hive_test_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <set>

// hivex cannot mark a key as a registry link, so links can't be made in a hive here.
static const std::set<std::string> unsupported = {
    "links inside the subtree go as links",
    "the named key is a link",
    "the named key links to a key without subkeys",
};

static std::string hivePath;

static RunResult runOnHive(const Scenario &sc)
{
    RunResult r{0, "", ""};
    hiveregCommit();
    struct stat before, after;
    stat(hivePath.c_str(), &before);
    std::string bindings = "HKEY_LOCAL_MACHINE=" + hivePath;
    if (sc.vector) {
        std::vector<std::string> args = vectorArgs(sc);
        std::vector<std::string> env = {"REGREMOVE_HIVES=" + bindings};
        if (sc.env) env.push_back(sc.env);
        ChildResult c = runTool(REGREMOVE_EXE, args, env);
        r.exitCode = c.exitCode;
        r.output = c.output;
        if (!c.error.empty()) r.error += "standard error: " + c.error + "\n";
    } else {
        captureBegin();
        CALL_TRAPPING_EXIT(r.exitCode, cmdLineMain(sc.args));
        hiveregCommit();
        r.output = captureEnd();
    }
    stat(hivePath.c_str(), &after);
    bool rewritten = before.st_ino != after.st_ino;
    if (r.exitCode == 1 && rewritten) r.error += "a refused request rewrote the hive\n";
    if (sc.gone[0] == '\0' && rewritten) r.error += "a run that changed nothing rewrote the hive\n";
    if (!sc.vector) {
        char err[256];
        hiveregConfigure(bindings.c_str(), err, sizeof err);
    }
    return r;
}

class HiveScenarios : public testing::TestWithParam<int> {};

TEST_P(HiveScenarios, RunAsSpecified)
{
    const Scenario &sc = scenarios[GetParam()];
    if (unsupported.count(sc.name)) GTEST_SKIP() << "registry links are not supported in hive files";
    TempDir dir;
    hivePath = dir.path + "/machine.hive";
    std::string bindings = "HKEY_LOCAL_MACHINE=" + hivePath;
    char err[256];
    ASSERT_EQ(0, hiveregConfigure(bindings.c_str(), err, sizeof err)) << err;
    EXPECT_EQ("", checkScenario(sc, runOnHive)) << sc.name;
    hiveregDiscard();
}

INSTANTIATE_TEST_SUITE_P(Regremove, HiveScenarios, testing::Range(0, scenarioCount),
                         [](const testing::TestParamInfo<int> &info) { return scenarioTestName(info.param); });
