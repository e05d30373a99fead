// Runs a program under test with an exact command line, as Windows programs start one another.
#ifndef TESTS_SUPPORT_RUNCOMMAND_H
#define TESTS_SUPPORT_RUNCOMMAND_H

#include "scenarios.h"

#include <string>

struct Launch {
    const char *directory; // the program's current directory, or NULL for ours
    bool handles;          // false: no standard handles at all, as when an installer starts it bare
    const char *program;   // the file to run, or NULL to take it from the command line
};

// environment: a complete environment block, or "" to inherit ours.
RunResult runCommand(const std::string &commandLine, const std::string &environment,
                     const Launch &how = Launch{NULL, true, NULL});

#endif
