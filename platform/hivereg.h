// Control of the registry stand-in that keeps its keys in hive files. Which file backs which key is set
// once, from a list of bindings; files are opened (and locked) when a key in them is first used, and
// all changes are written at the end of the run.
#ifndef PLATFORM_HIVEREG_H
#define PLATFORM_HIVEREG_H

#include <stddef.h>

// Bindings: "KEYPATH=FILE;KEYPATH=FILE..." where KEYPATH is a root name, optionally followed by a
// backslash and a key path below it, and FILE an absolute path. Null or empty: one file per root key
// in the per-user store ($XDG_DATA_HOME/regremove/ or ~/.local/share/regremove/). Drops any earlier
// state without writing it. Returns 0, or -1 with a one-line reason in err; opens no file either way.
int hiveregConfigure(const char *bindings, char *err, size_t errLen);

// The end of a run: writes every hive that changed (each to a new file beside it, flushed, then
// renamed over it), releases the locks and forgets all keys and handles. Safe to call more than once.
void hiveregCommit();

// Forgets all keys and handles and releases the locks, writing nothing.
void hiveregDiscard();

#endif
