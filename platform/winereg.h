// Control of the registry stand-in that keeps its keys in Wine's text registry files (system.reg,
// user.reg, userdef.reg). Which file backs which key is set once, from a list of bindings; a file is read
// when a key in it is first used, under the lock a wineserver for its prefix would take, and all
// removals are written at the end of the run.
#ifndef PLATFORM_WINEREG_H
#define PLATFORM_WINEREG_H

#include "bindings.h"

#include <stddef.h>

// Binds each key to its registry file (bindings.h), dropping any earlier state without writing it.
// Opens no file.
void wineregBind(const std::vector<Binding> &bindings);
// The same from a list "KEYPATH=FILE;KEYPATH=FILE..." (REGREMOVE_HIVES). Returns 0, or -1 with a
// one-line reason in err.
int wineregConfigure(const char *bindings, char *err, size_t errLen);

// The end of a run: writes every file that changed (a new file beside it, flushed, renamed over it),
// releases the prefixes' locks and forgets all keys and handles. Returns 0, or -1 when a changed file
// could not be written (it is then as it was, and standard error says why). Safe to call more than once.
int wineregCommit();

// Forgets all keys and handles and releases the locks, writing nothing.
void wineregDiscard();

#endif
