// Control of the in-memory registry that stands in for the platform's in the tests. Calls are counted,
// and made to fail, in front of it by the fault layer (faults.h), as in front of any registry.
#ifndef PLATFORM_MEMREG_H
#define PLATFORM_MEMREG_H

#include "registry.h"

// Empties every root key and closes all handles.
void memregReset();

#endif
