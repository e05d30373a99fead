// The registry and kernel calls the tools make. On Windows they are the system's own; elsewhere these
// declarations are served by a stand-in that follows the same rules and status codes.
#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#ifdef _WIN32
#include <windows.h>
#else
#define WINAPI
#include <stdint.h>

typedef int LONG;
typedef unsigned int DWORD;
typedef DWORD *LPDWORD;
typedef unsigned char BYTE;
typedef BYTE *LPBYTE;
typedef DWORD REGSAM;
typedef struct RegHandle *HKEY;
typedef HKEY *PHKEY;
typedef struct { DWORD dwLowDateTime, dwHighDateTime; } FILETIME;
typedef FILETIME *PFILETIME;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(uintptr_t)0x80000005u)

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_SHARING_VIOLATION 32
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BAD_PATHNAME 161
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_BADDB 1009
#define ERROR_BADKEY 1010
#define ERROR_REGISTRY_CORRUPT 1015
#define ERROR_REGISTRY_IO_FAILED 1016
#define ERROR_KEY_DELETED 1018

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define DELETE 0x00010000
#define KEY_READ 0x00020019
#define KEY_ALL_ACCESS 0x000F003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_OPTION_CREATE_LINK 2
#define REG_OPTION_OPEN_LINK 8
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define REG_NONE 0
#define REG_SZ 1
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_LINK 6

// C names, as the platform's own calls have: a test program can then put a layer in front of whichever
// stand-in it links (platform/faults.h) by the linker's symbol wrapping.
extern "C" {
LONG RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExA(HKEY key, const char *subKey, DWORD reserved, char *cls, DWORD options,
                     REGSAM access, void *security, PHKEY result, LPDWORD disposition);
LONG RegQueryInfoKeyA(HKEY key, char *cls, LPDWORD clsLen, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                      LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityLen,
                      PFILETIME lastWrite);
LONG RegEnumValueA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataLen);
LONG RegQueryValueExA(HKEY key, const char *name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataLen);
LONG RegSetValueExA(HKEY key, const char *name, DWORD reserved, DWORD type, const BYTE *data,
                    DWORD size);
LONG RegDeleteValueA(HKEY key, const char *name);
LONG RegEnumKeyExA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD reserved,
                   char *cls, LPDWORD clsLen, PFILETIME lastWrite);
LONG RegDeleteKeyA(HKEY key, const char *subKey);
LONG RegCloseKey(HKEY key);
int lstrlenA(const char *s);
// A value as stored: its name in UTF-16 code units, its data as the bytes it holds, strings included
// (the A call gives strings converted, and an odd last byte can't come through that). Lengths and
// statuses as RegEnumValueA's; nameLen counts code units.
LONG RegEnumValueW(HKEY key, DWORD index, char16_t *name, LPDWORD nameLen, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataLen);
}
#endif

// Whether the key named key below parent (a path below root) can be removed whole: 0, or the status that refuses the removal
// before anything is changed. The platform's registry has nothing a removal can't take (0 always); a
// hive file edited offline may hold keys that can't be removed here, and a walk that met one halfway
// would leave half a removal behind.
#ifdef _WIN32
inline LONG checkKeyRemovable(HKEY, const char *, const char *) { return 0; }
#else
LONG checkKeyRemovable(HKEY root, const char *parent, const char *key);
#endif

// Deletes the key that an open handle stands for, and nothing else. Every registry call that names a
// key, even by the empty name relative to its own handle, may follow a registry link to its target;
// this one does not. The key must have no subkeys.
extern "C" LONG deleteOpenKey(HKEY key);

#endif
