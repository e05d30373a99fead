// Requests to regremove and what they must do, shared by the stand-in tests and the Wine tests so
// that the stand-in cannot drift from the real platform.
#ifndef TESTS_SUPPORT_SCENARIOS_H
#define TESTS_SUPPORT_SCENARIOS_H

#include "regstate.h"

#include <string>
#include <vector>

struct Scenario {
    const char *name;
    const char *seed;    // the sandbox before the run (regstate.h)
    bool vector;         // false: the command-line string form; true: the argument-vector form
    const char *args;    // string form: the command line after the program name; vector form: the
                         // arguments after the program name, one per line ("" for an empty one)
    const char *env;     // vector form: an environment entry such as "VERBOSE=1", or nullptr
    int exitCode;
    const char *output;  // standard output, with \n line ends
    const char *gone;    // lines of the seed that the run removes; the rest must stay
};

struct RunResult {
    int exitCode;
    std::string output;
    std::string error;   // set when the program could not be run or its output is malformed
};

typedef RunResult (*Runner)(const Scenario &);

extern const Scenario scenarios[];
extern const int scenarioCount;

std::vector<std::string> vectorArgs(const Scenario &sc);
// A case's name as a test name (GoogleTest's, CTest's): letters and digits, the rest turned into '_'.
std::string testName(const char *name);
std::string scenarioTestName(int index);
typedef std::string (*Seeder)(const State &);

// Seeds (through the registry API unless told otherwise), runs and checks one scenario; returns "" or
// what went wrong.
std::string checkScenario(const Scenario &sc, Runner run, Seeder seed = seedSandbox);

#endif
