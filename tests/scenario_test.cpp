// The shared scenarios over the in-memory registry, run in this process.
#include "../platform/memreg.h"
#include "../regremove/regremove.h"
#include "capture.h"
#include "exit_trap.h"
#include "scenarios.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

extern char **environ;

static void clearVerbose()
{
    for (char **e = environ; e && *e;) {
        if (strncasecmp(*e, "VERBOSE=", 8) == 0) {
            std::string name(*e, 7);
            unsetenv(name.c_str());
        } else {
            e++;
        }
    }
}

static RunResult runInProcess(const Scenario &sc)
{
    RunResult r{0, "", ""};
    clearVerbose();
    // argv points into words, so both live as long as the run.
    std::vector<std::string> words; // cppcheck-suppress variableScope
    std::vector<char *> argv;
    if (sc.vector) {
        if (sc.env) putenv(const_cast<char *>(sc.env));
        words = vectorArgs(sc);
        argv.push_back(const_cast<char *>("regremove"));
        for (std::string &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
    }
    int calls = memregCalls();
    captureBegin();
    if (sc.vector)
        CALL_TRAPPING_EXIT(r.exitCode, argvMain((int)argv.size() - 1, argv.data()));
    else
        CALL_TRAPPING_EXIT(r.exitCode, cmdLineMain(sc.args));
    r.output = captureEnd();
    clearVerbose();
    if (r.exitCode == 1 && memregCalls() != calls) r.error += "a refused request made registry calls\n";
    if (memregOpenHandles() != 0) r.error += std::to_string(memregOpenHandles()) + " handles left open\n";
    return r;
}

class Scenarios : public testing::TestWithParam<int> {};

TEST_P(Scenarios, RunAsSpecified)
{
    const Scenario &sc = scenarios[GetParam()];
    memregReset();
    EXPECT_EQ("", checkScenario(sc, runInProcess)) << sc.name;
}

INSTANTIATE_TEST_SUITE_P(Regremove, Scenarios, testing::Range(0, scenarioCount),
                         [](const testing::TestParamInfo<int> &info) { return scenarioTestName(info.param); });
