// Helpers of the hive tests: temporary folders, child processes, and the outside readers (hivex's own
// tools, libregf through pyregf).
#ifndef TESTS_SUPPORT_HIVE_TEST_UTIL_H
#define TESTS_SUPPORT_HIVE_TEST_UTIL_H

#include "capture.h"

#include <string>
#include <vector>

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};

// Runs a program with this process's environment, less any VERBOSE (whatever its case), plus env.
ChildResult runTool(const std::string &exe, const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {});
// Starts it without waiting; standard output and error are dropped.
int startTool(const std::string &exe, const std::vector<std::string> &args, const std::vector<std::string> &env = {});
// Waits for a started program; returns its exit code, or -signal.
int waitTool(int pid);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);
void copyFile(const std::string &from, const std::string &to);

// Builds a hive with the fixture tool from a description; returns "" or its complaint.
std::string makeHive(const std::string &path, const std::string &description);
// hivexregedit's export of the whole hive, or "" when hivex can't read it.
std::string exportHive(const std::string &path);
// The same of the hive as loaded (its logs applied when it is dirty), as Windows would load it.
std::string exportLoaded(const std::string &path);
// Runs hivexsh with a script over a hive; returns its exit code.
int hivexsh(const std::string &path, const std::string &script, bool write);
// libregf's view of a hive, through pyregf: every key depth first in list order with its subkey count
// and class name, then its values in list order; names as UTF-16LE in hex (libregf cuts a name at a NUL),
// data in hex, or its size and FNV-1a hash when longer than 32 bytes. "pyregf failed: ..." when libregf
// cannot read the hive. Writes its script beside the hive.
std::string pyregfDump(const std::string &hivePath);

#endif
