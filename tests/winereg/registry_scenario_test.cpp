// The shared scenarios over the Wine registry stand-in: the sandbox lives in a fresh registry file bound
// to HKEY_LOCAL_MACHINE. The seed is written as the server writes a file (nothing is ever added to one
// through the registry calls), and read back through the calls after the run. String-form requests run
// in a child process and end with the tool's own end-of-run write; vector-form requests run the real
// native executable, which knows the file for Wine's by its first line.
#include "../../platform/winereg.h"
#include "../../regremove/regremove.h"
#include "../support/capture.h"
#include "../support/hive_test_util.h"
#include "../support/scenarios.h"
#include "../support/wine_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

static std::string regPath;

static std::string bindings() { return "HKEY_LOCAL_MACHINE=" + regPath; }

static std::string seedFile(const State &state)
{
    wineregDiscard();
    std::string err = writeSandboxRegistry(state, regPath);
    if (!err.empty()) return err;
    char msg[256];
    return wineregConfigure(bindings().c_str(), msg, sizeof msg) == 0 ? "" : msg;
}

static int runStringForm(void *scenario)
{
    int code = cmdLineMain(static_cast<const Scenario *>(scenario)->args);
    fflush(stdout);
    return wineregCommit() != 0 ? 2 : code;
}

static RunResult runOnFile(const Scenario &sc)
{
    RunResult r{0, "", ""};
    wineregCommit();
    struct stat before, after;
    stat(regPath.c_str(), &before);
    ChildResult c;
    if (sc.vector) {
        std::vector<std::string> env = {"REGREMOVE_HIVES=" + bindings()};
        if (sc.env) env.push_back(sc.env);
        c = runTool(REGREMOVE_EXE, vectorArgs(sc), env);
    } else {
        c = runInChild(runStringForm, const_cast<Scenario *>(&sc));
    }
    r.exitCode = c.exitCode;
    r.output = c.output;
    if (!c.error.empty()) r.error += "standard error: " + c.error + "\n";
    stat(regPath.c_str(), &after);
    bool rewritten = before.st_ino != after.st_ino;
    if (r.exitCode == 1 && rewritten) r.error += "a refused request rewrote the file\n";
    if (sc.gone[0] == '\0' && rewritten) r.error += "a run that changed nothing rewrote the file\n";
    // This process still holds the file as seeded; the run's result is read from the file.
    char err[256];
    wineregConfigure(bindings().c_str(), err, sizeof err);
    return r;
}

class WineRegScenarios : public testing::TestWithParam<int> {};

TEST_P(WineRegScenarios, RunAsSpecified)
{
    const Scenario &sc = scenarios[GetParam()];
    TempDir dir;
    regPath = dir.path + "/system.reg";
    EXPECT_EQ("", checkScenario(sc, runOnFile, seedFile)) << sc.name;
    wineregDiscard();
}

INSTANTIATE_TEST_SUITE_P(Regremove, WineRegScenarios, testing::Range(0, scenarioCount),
                         [](const testing::TestParamInfo<int> &info) { return scenarioTestName(info.param); });
