// The shared scenarios over the hive stand-in: the sandbox lives in a fresh hive file bound to
// HKEY_LOCAL_MACHINE. The seed is written by the fixture writer (nothing is ever added to a hive through
// the registry calls), and read back from the file after the run. String-form requests run in this
// process and end with the tool's own end-of-run write; vector-form requests run the real native
// executable, which reads REGREMOVE_HIVES and VERBOSE itself.
#include "../../platform/hivereg.h"
#include "../../regremove/regremove.h"
#include "../support/capture.h"
#include "../support/scenarios.h"
#include "../support/hive_sandbox.h"
#include "../support/hive_test_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

static std::string hivePath;

static std::string bindings() { return "HKEY_LOCAL_MACHINE=" + hivePath; }

static std::string seedHive(const State &state)
{
    hiveregDiscard();
    std::string err = writeSandboxHive(state, hivePath);
    if (!err.empty()) return err;
    char msg[256];
    return hiveregConfigure(bindings().c_str(), msg, sizeof msg) == 0 ? "" : msg;
}

static int runStringForm(void *scenario)
{
    int code = cmdLineMain(static_cast<const Scenario *>(scenario)->args);
    fflush(stdout);
    return hiveregCommit() != 0 ? 2 : code;
}

static RunResult runOnHive(const Scenario &sc)
{
    RunResult r{0, "", ""};
    hiveregCommit();
    struct stat before, after;
    stat(hivePath.c_str(), &before);
    if (sc.vector) {
        std::vector<std::string> args = vectorArgs(sc);
        std::vector<std::string> env = {"REGREMOVE_HIVES=" + bindings()};
        if (sc.env) env.push_back(sc.env);
        ChildResult c = runTool(REGREMOVE_EXE, args, env);
        r.exitCode = c.exitCode;
        r.output = c.output;
        if (!c.error.empty()) r.error += "standard error: " + c.error + "\n";
    } else {
        ChildResult c = runInChild(runStringForm, const_cast<Scenario *>(&sc));
        r.exitCode = c.exitCode;
        r.output = c.output;
        if (!c.error.empty()) r.error += "standard error: " + c.error + "\n";
    }
    stat(hivePath.c_str(), &after);
    bool rewritten = before.st_ino != after.st_ino;
    if (r.exitCode == 1 && rewritten) r.error += "a refused request rewrote the hive\n";
    if (sc.gone[0] == '\0' && rewritten) r.error += "a run that changed nothing rewrote the hive\n";
    // This process still holds the hive as seeded; the run's result is read from the file.
    char err[256];
    hiveregConfigure(bindings().c_str(), err, sizeof err);
    return r;
}

class HiveScenarios : public testing::TestWithParam<int> {};

TEST_P(HiveScenarios, RunAsSpecified)
{
    const Scenario &sc = scenarios[GetParam()];
    TempDir dir;
    hivePath = dir.path + "/machine.hive";
    EXPECT_EQ("", checkScenario(sc, runOnHive, seedHive)) << sc.name;
    hiveregDiscard();
}

INSTANTIATE_TEST_SUITE_P(Regremove, HiveScenarios, testing::Range(0, scenarioCount),
                         [](const testing::TestParamInfo<int> &info) { return scenarioTestName(info.param); });
