// The shared scenarios over a registry kept in files (hive files, Wine's text files): the sandbox lives
// in a fresh file bound to HKEY_LOCAL_MACHINE, written by the file format's sandbox writer (nothing is
// ever added to such a file through the registry calls), and read back from the file after the run.
// String-form requests run in a child process and end with the tool's own end-of-run write;
// vector-form requests run the real native executable, which reads REGREMOVE_HIVES and VERBOSE itself
// and knows the file's format by its first bytes.
#ifndef TESTS_SUPPORT_FILE_SCENARIOS_H
#define TESTS_SUPPORT_FILE_SCENARIOS_H

#include "scenarios.h"

#include <stddef.h>

#include <string>

// A stand-in over files: its file, the writer of its sandbox, and its calls.
struct FileRegistry {
    const char *fileName;  // in the scenario's own folder
    std::string (*writeSandbox)(const State &state, const std::string &path);
    int (*configure)(const char *bindings, char *err, size_t errLen);
    int (*commit)();
    void (*discard)();
    const char *exe;  // the native executable
};

// Plays a scenario over a fresh file in a folder of its own; returns "" or what went wrong.
std::string checkScenarioOnFile(const Scenario &sc, const FileRegistry &registry);

#endif
