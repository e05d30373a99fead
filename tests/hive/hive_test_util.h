// Helpers of the hive tests: temporary folders, child processes, hivex's own tools.
#ifndef TESTS_HIVE_TEST_UTIL_H
#define TESTS_HIVE_TEST_UTIL_H

#include <string>
#include <vector>

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};

struct ChildResult {
    int exitCode;       // -signal when killed
    std::string output; // standard output
    std::string error;  // standard error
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
// Runs hivexsh with a script over a hive; returns its exit code.
int hivexsh(const std::string &path, const std::string &script, bool write);

#endif
