// The kernel calls drivetype makes. On Windows they are the system's own; elsewhere a stand-in
// answers them from the mount table, with the same drive-type codes.
#ifndef DRIVETYPE_DRIVES_H
#define DRIVETYPE_DRIVES_H

#ifdef _WIN32
#include <windows.h>
#else
typedef unsigned int UINT;
typedef unsigned int DWORD;
typedef void *HMODULE;

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// root NULL means the current directory; any other path is looked up as it is.
UINT GetDriveTypeA(const char *root);
// Only the program itself (module NULL); truncates to size - 1 and terminates, like current Windows.
DWORD GetModuleFileNameA(HMODULE module, char *path, DWORD size);
#endif

#endif
