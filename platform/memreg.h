// Control of the in-memory registry that stands in for the platform's in the tests: start empty, make
// any call fail with a chosen status, and count calls and open handles.
#ifndef PLATFORM_MEMREG_H
#define PLATFORM_MEMREG_H

#include "registry.h"

enum MemRegCall {
    MR_ANY,
    MR_OPEN,
    MR_CREATE,
    MR_QUERY_INFO,
    MR_QUERY_VALUE,
    MR_ENUM_VALUE,
    MR_SET_VALUE,
    MR_DELETE_VALUE,
    MR_ENUM_KEY,
    MR_DELETE_KEY,
    MR_CLOSE,
};

// Empties every root key, closes all handles, drops the faults and zeroes the call count.
void memregReset();

// From now on, the nth call (1-based) of the given kind fails with status; nth 0 makes every such call
// fail. With a name, only calls naming that subkey or value (case-insensitively) count. A failing call
// changes nothing and writes no result, except that a failed close still closes its handle.
void memregFail(MemRegCall call, int nth, LONG status, const char *name = nullptr);
void memregClearFaults();

// Registry calls made since the last reset, of any kind.
int memregCalls();
// Handles opened or created and not yet closed (the predefined keys are not counted).
int memregOpenHandles();

#endif
