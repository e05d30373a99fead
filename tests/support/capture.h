// Captures what the code under test prints on standard output, in this process or in a child of it.
#ifndef TESTS_SUPPORT_CAPTURE_H
#define TESTS_SUPPORT_CAPTURE_H

#include <string>

void captureBegin();
std::string captureEnd();

// What a child process printed and ended with (here, and in the hive tests' runTool).
struct ChildResult {
    int exitCode;       // -signal when killed, -1000 when no child could be started or waited for
    std::string output; // standard output
    std::string error;  // standard error
};

// Runs call(arg) in a forked copy of this process and waits for it. The child ends as a process does:
// with what call returns, or however call itself ends it (exit, a signal). Nothing the child changes
// in memory comes back; what it leaves on disk does.
ChildResult runInChild(int (*call)(void *), void *arg);

#endif
