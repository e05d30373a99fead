// Both stand-ins are built into the tool with their calls renamed (hive_..., wine_...: CMake's
// rename_registry_calls), and each call here goes to the one the run chose. A run binds files of one
// format only, so a single choice serves every key it reaches.
#include "eitherreg.h"

#include "registry.h"

// Declares hive_X and wine_X with exactly X's type, so a signature in registry.h reaches both
// renamed copies and the forwarder below without being written out again.
#define BOTH(call) extern "C" decltype(call) hive_##call, wine_##call;
BOTH(RegOpenKeyExA)
BOTH(RegCreateKeyExA)
BOTH(RegQueryInfoKeyA)
BOTH(RegEnumValueA)
BOTH(RegQueryValueExA)
BOTH(RegSetValueExA)
BOTH(RegDeleteValueA)
BOTH(RegEnumKeyExA)
BOTH(RegDeleteKeyA)
BOTH(RegCloseKey)
BOTH(lstrlenA)
BOTH(RegEnumValueW)
BOTH(deleteOpenKey)
decltype(checkKeyRemovable) hive_checkKeyRemovable, wine_checkKeyRemovable;

namespace {
bool wineChosen;
}

#define PICK(call, ...) (wineChosen ? wine_##call(__VA_ARGS__) : hive_##call(__VA_ARGS__))

void useWineRegistry(bool wine) { wineChosen = wine; }

LONG RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM access, PHKEY result)
{
    return PICK(RegOpenKeyExA, key, subKey, options, access, result);
}

LONG RegCreateKeyExA(HKEY key, const char *subKey, DWORD reserved, char *cls, DWORD options, REGSAM access,
                     void *security, PHKEY result, LPDWORD disposition)
{
    return PICK(RegCreateKeyExA, key, subKey, reserved, cls, options, access, security, result, disposition);
}

LONG RegQueryInfoKeyA(HKEY key, char *cls, LPDWORD clsLen, LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                      LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                      LPDWORD securityLen, PFILETIME lastWrite)
{
    return PICK(RegQueryInfoKeyA, key, cls, clsLen, reserved, subKeys, maxSubKeyLen, maxClassLen, values,
                maxValueNameLen, maxValueLen, securityLen, lastWrite);
}

LONG RegEnumValueA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD dataLen)
{
    return PICK(RegEnumValueA, key, index, name, nameLen, reserved, type, data, dataLen);
}

LONG RegEnumValueW(HKEY key, DWORD index, char16_t *name, LPDWORD nameLen, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataLen)
{
    return PICK(RegEnumValueW, key, index, name, nameLen, reserved, type, data, dataLen);
}

LONG RegQueryValueExA(HKEY key, const char *name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataLen)
{
    return PICK(RegQueryValueExA, key, name, reserved, type, data, dataLen);
}

LONG RegSetValueExA(HKEY key, const char *name, DWORD reserved, DWORD type, const BYTE *data, DWORD size)
{
    return PICK(RegSetValueExA, key, name, reserved, type, data, size);
}

LONG RegDeleteValueA(HKEY key, const char *name) { return PICK(RegDeleteValueA, key, name); }

LONG RegEnumKeyExA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD reserved, char *cls, LPDWORD clsLen,
                   PFILETIME lastWrite)
{
    return PICK(RegEnumKeyExA, key, index, name, nameLen, reserved, cls, clsLen, lastWrite);
}

LONG RegDeleteKeyA(HKEY key, const char *subKey) { return PICK(RegDeleteKeyA, key, subKey); }
LONG RegCloseKey(HKEY key) { return PICK(RegCloseKey, key); }
int lstrlenA(const char *s) { return PICK(lstrlenA, s); }
LONG deleteOpenKey(HKEY key) { return PICK(deleteOpenKey, key); }
LONG checkKeyRemovable(HKEY root, const char *parent, const char *key)
{
    return PICK(checkKeyRemovable, root, parent, key);
}
