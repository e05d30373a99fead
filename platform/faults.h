// A layer in front of the registry calls, for tests only: whichever registry a test program links (the
// in-memory one or the hive files), the linker's symbol wrapping (link_registry_faults in CMake) sends
// every call the code makes through here first. The layer counts calls and open handles, and makes the
// calls a test names fail, as a failing disk or a refusing registry would. The products never hold it.
#ifndef PLATFORM_FAULTS_H
#define PLATFORM_FAULTS_H

#include "registry.h"

enum RegCall {
    RC_ANY,
    RC_OPEN,
    RC_CREATE,
    RC_QUERY_INFO,
    RC_QUERY_VALUE,
    RC_ENUM_VALUE,
    RC_SET_VALUE,
    RC_DELETE_VALUE,
    RC_ENUM_KEY,
    RC_DELETE_KEY,  // RegDeleteKeyA, and deleteOpenKey as a deletion of the empty name
    RC_CLOSE,
};

// The platform's name of a kind of call, without its A: "RegOpenKeyEx", ... ("any" for RC_ANY).
const char *regCallName(RegCall call);

// Drops the faults and forgets the calls and handles seen. Called with every reset of the registry
// behind (which forgets its handles too).
void faultsReset();

// From now on, the nth call (1-based) of the given kind fails with status; nth 0 makes every such call
// fail. With a name, only calls naming that subkey or value (case-insensitively) count. A failing call
// never reaches the registry and writes no result (an open's or create's handle is set to null), except
// that a failed close still closes its handle: the close is made, and its failure reported.
void faultsFail(RegCall call, int nth, LONG status, const char *name = nullptr);
void faultsClear();

// Registry calls made since the last reset, of any kind, and the kind of the index-th of them
// (0-based; RC_ANY past the last).
int faultsCalls();
RegCall faultsCallKind(int index);

// Handles that an open or create gave and no close has taken back (the predefined keys are not
// counted).
int faultsOpenHandles();

#endif
