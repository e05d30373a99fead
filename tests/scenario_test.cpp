// The shared scenarios over the in-memory registry. Requests the tool must refuse run in a child process:
// one of them (an unknown root name) ends the process, and is seen here as a caller sees it. The others run
// in this process, where the registry they leave can be read back.
#include "../platform/faults.h"
#include "../platform/memreg.h"
#include "../regremove/regremove.h"
#include "support/capture.h"
#include "support/scenarios.h"

#include <gtest/gtest.h>
#include <stdio.h>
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

// argv points into words, so both live as long as the run.
struct ScenarioRun {
    const Scenario *sc;
    std::vector<std::string> words;
    std::vector<char *> argv;
};

static ScenarioRun requestFor(const Scenario &sc)
{
    ScenarioRun q{&sc, {}, {}};
    if (sc.vector) {
        q.words = vectorArgs(sc);
        q.argv.push_back(const_cast<char *>("regremove"));
        for (std::string &w : q.words) q.argv.push_back(&w[0]);
        q.argv.push_back(nullptr);
    }
    return q;
}

static int runEntry(ScenarioRun &q)
{
    if (!q.sc->vector) return cmdLineMain(q.sc->args);
    if (q.sc->env) putenv(const_cast<char *>(q.sc->env));
    return argvMain((int)q.argv.size() - 1, q.argv.data());
}

// The child's own account, given however it ends: a refused request makes no registry call and so
// holds no handle.
static int callsBefore;

static void reportCallsOnExit()
{
    if (faultsCalls() != callsBefore) fprintf(stderr, "a refused request made registry calls\n");
    if (faultsOpenHandles() != 0) fprintf(stderr, "%d handles left open\n", faultsOpenHandles());
}

static int runRefusedInChild(void *request)
{
    atexit(reportCallsOnExit);
    int code = runEntry(*static_cast<ScenarioRun *>(request));
    fflush(stdout);
    reportCallsOnExit();
    return code;
}

static RunResult runScenario(const Scenario &sc)
{
    RunResult r{0, "", ""};
    clearVerbose();
    ScenarioRun q = requestFor(sc);
    callsBefore = faultsCalls();
    if (sc.exitCode == 1) {
        ChildResult c = runInChild(runRefusedInChild, &q);
        r.exitCode = c.exitCode;
        r.output = c.output;
        r.error = c.error;
        return r;
    }
    captureBegin();
    r.exitCode = runEntry(q);
    r.output = captureEnd();
    clearVerbose();
    if (faultsOpenHandles() != 0) r.error += std::to_string(faultsOpenHandles()) + " handles left open\n";
    return r;
}

class Scenarios : public testing::TestWithParam<int> {};

TEST_P(Scenarios, RunAsSpecified)
{
    const Scenario &sc = scenarios[GetParam()];
    memregReset();
    faultsReset();
    EXPECT_EQ("", checkScenario(sc, runScenario)) << sc.name;
}

INSTANTIATE_TEST_SUITE_P(Regremove, Scenarios, testing::Range(0, scenarioCount),
                         [](const testing::TestParamInfo<int> &info) { return scenarioTestName(info.param); });
