// The sandbox of regstate.h as a fresh Wine registry file (system.reg's form), for the tests over Wine's
// text registries: nothing is ever added to one through the registry calls, so the file is written here.
// A link line becomes a "#link" key naming the key of the sandbox.
#ifndef TESTS_SUPPORT_WINE_SANDBOX_H
#define TESTS_SUPPORT_WINE_SANDBOX_H

#include "regstate.h"

#include <string>

// Writes a registry file holding the state below SANDBOX at path; returns "" or what went wrong.
std::string writeSandboxRegistry(const State &state, const std::string &path);

#endif
