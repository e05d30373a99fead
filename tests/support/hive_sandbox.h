// The sandbox of regstate.h as a fresh hive file, for the tests over hive files: nothing is ever added
// to a hive through the registry calls, so the fixture writer makes the file. A link line becomes a
// registry link to the named key of the sandbox.
#ifndef TESTS_SUPPORT_HIVE_SANDBOX_H
#define TESTS_SUPPORT_HIVE_SANDBOX_H

#include "regstate.h"

#include <string>

// Writes a hive holding the state below SANDBOX at path; returns "" or what went wrong.
std::string writeSandboxHive(const State &state, const std::string &path);

#endif
