// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet offline. On a running Windows it is a link the system
// makes at boot to ControlSet00N, N being SYSTEM\Select's Current value; a SYSTEM hive in a file has
// no such key, and a path copied from a Windows guide would find nothing. These rules let every
// registry kept in files resolve it the same way, where the key is not there itself.
#ifndef PLATFORM_CONTROLSET_H
#define PLATFORM_CONTROLSET_H

#include <stddef.h>

#include <string>

// Whether a key of that name, below a root's key of the given name, is one a link stands for: the
// root HKEY_LOCAL_MACHINE (index 2), the key SYSTEM, the name CurrentControlSet, in any letter case.
bool isCurrentControlSet(int root, const std::string &systemName, const char *name, size_t len);

// The control set that Select\Current names ("ControlSet001"), from that value's type and data
// (found false when there is no such value); "" with the reason in why when it names none.
std::string currentControlSetName(bool found, unsigned type, const std::string &data, std::string &why);

#endif
