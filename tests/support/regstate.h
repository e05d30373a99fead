// The test sandbox in the registry, written and read through the registry API alone, so that the
// same code serves the stand-in and the real platform.
//
// A state is a sorted list of lines below HKEY_LOCAL_MACHINE\Software\RegremoveTest:
//   K Area\Tool                 a key
//   V Area\Tool|name|data       a string value (data "*600" stands for 600 letters x)
//   L Area\Link|Outside\Target  a registry link to another key of the sandbox
#ifndef TESTS_SUPPORT_REGSTATE_H
#define TESTS_SUPPORT_REGSTATE_H

#include <string>
#include <vector>

#define SANDBOX "Software\\RegremoveTest"

typedef std::vector<std::string> State;

State stateFromText(const char *text);
// A line's fields after its kind letter (0: the path, 1 and 2: the value's name and data, or 1: the
// link's target), and a value's data with "*N" spelled out.
std::string stateField(const std::string &line, int n);
std::string stateData(const std::string &text);
// Removes the sandbox and writes the given state into it; returns an error text or "".
std::string seedSandbox(const State &state);
State dumpSandbox();
// True for a 32-bit program on 64-bit Windows, which sees the registry's 32-bit view.
bool underWow64();
// Creates HKEY_LOCAL_MACHINE\path as a registry link to target, a name from the top of the registry.
int createLink(const std::string &path, const std::string &target);
std::string wipeSandbox();
std::string joinLines(const State &state);

#endif
