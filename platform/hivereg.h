// Control of the registry stand-in that keeps its keys in hive files. Which file backs which key is set
// once, from a list of bindings; files are opened (and locked) when a key in them is first used, and
// all removals are written at the end of the run.
#ifndef PLATFORM_HIVEREG_H
#define PLATFORM_HIVEREG_H

#include "bindings.h"

#include <stddef.h>

// Binds each key to its hive file (bindings.h), dropping any earlier state without writing it. Opens no
// file: each is opened when a key in it is first used.
void hiveregBind(const std::vector<Binding> &bindings);
// The same from a list "KEYPATH=FILE;KEYPATH=FILE..." (REGREMOVE_HIVES; null or empty: the per-user
// store). Returns 0, or -1 with a one-line reason in err.
int hiveregConfigure(const char *bindings, char *err, size_t errLen);

// A hive left dirty by Windows whose logs can't bring it up to date is refused; with this set, its
// primary file is used as it stands instead (what only the logs held is then lost).
void hiveregAcceptDirty(bool accept);

// The end of a run: writes every hive that changed (in place, through its transaction log), releases
// the locks and forgets all keys and handles. Returns 0; or, when a changed hive could not be written
// (standard error says why), HIVEREG_WRITE_FAILED when every hive is as it was, HIVEREG_WRITE_PENDING
// when a removal stands in a hive's log, which completes it when the hive is next loaded. Safe to call
// more than once.
enum { HIVEREG_WRITE_FAILED = -1, HIVEREG_WRITE_PENDING = -2 };
int hiveregCommit();

// Forgets all keys and handles and releases the locks, writing nothing.
void hiveregDiscard();

#endif
