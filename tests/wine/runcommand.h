// Runs a program under test with an exact command line, as Windows programs start one another.
#ifndef TESTS_WINE_RUNCOMMAND_H
#define TESTS_WINE_RUNCOMMAND_H

#include "../scenarios.h"

#include <string>

// environment: a complete environment block, or "" to inherit ours. directory: the current
// directory of the program, or NULL for ours.
RunResult runCommand(const std::string &commandLine, const std::string &environment,
                     const char *directory = NULL);

#endif
