// Control of the registry stand-in that keeps its keys in hive files. Which file backs which key is set
// once, from a list of bindings; files are opened (and locked) when a key in them is first used, and
// all removals are written at the end of the run.
#ifndef PLATFORM_HIVEREG_H
#define PLATFORM_HIVEREG_H

#include <stddef.h>

// Bindings: "KEYPATH=FILE;KEYPATH=FILE..." where KEYPATH is a root name, optionally followed by a
// backslash and a key path below it, and FILE an absolute path. Null or empty: one file per root key
// in the per-user store ($XDG_DATA_HOME/regremove/ or ~/.local/share/regremove/). Drops any earlier
// state without writing it. Returns 0, or -1 with a one-line reason in err; opens no file either way.
int hiveregConfigure(const char *bindings, char *err, size_t errLen);

// A hive left dirty by Windows whose logs can't bring it up to date is refused; with this set, its
// primary file is used as it stands instead (what only the logs held is then lost).
void hiveregAcceptDirty(bool accept);

// The end of a run: writes every hive that changed (each to a new file beside it, flushed, then
// renamed over it), releases the locks and forgets all keys and handles. Returns 0, or -1 when a
// changed hive could not be written (it is then as it was, and standard error says why). Safe to
// call more than once.
int hiveregCommit();

// Forgets all keys and handles and releases the locks, writing nothing.
void hiveregDiscard();

#endif
