// How every stand-in (memreg, hivereg, winereg) takes the caller's arguments and fills its buffers, as
// the platform does: a path below a key, the handle a call would hand out, and once they have found
// what was asked for, a key's counts, a subkey's name, a value's name and data. They keep no class,
// security descriptor or write time, so those come back empty.
#ifndef PLATFORM_KEYINFO_H
#define PLATFORM_KEYINFO_H

#include "registry.h"

#include <string.h>

#include <string>

// A path below a key: null names the key itself, and a path may not start with a backslash.
inline LONG checkPath(const char *&path)
{
    if (!path) path = "";
    return path[0] == '\\' ? ERROR_BAD_PATHNAME : 0;
}

// The next key name of a checked path, its length in len, the path moved past it; null at the end.
// Empty names (a doubled or trailing backslash) are passed over.
inline const char *nextName(const char *&path, size_t *len)
{
    while (*path) {
        const char *end = strchr(path, '\\');
        const char *name = path;
        *len = end ? (size_t)(end - path) : strlen(path);
        path = end ? end + 1 : path + *len;
        if (*len) return name;
    }
    return nullptr;
}

// The calls that hand out a handle clear the caller's first, whatever comes after; without a place
// for it, or without the other arguments the call needs (given), nothing is done.
inline LONG clearResult(PHKEY result, bool given)
{
    if (result) *result = NULL;
    return result && given ? 0 : ERROR_INVALID_PARAMETER;
}

struct KeyInfo {
    DWORD subKeys, maxSubKeyLen, values, maxValueNameLen, maxValueLen;
};

inline void reportKeyInfo(const KeyInfo &info, char *cls, LPDWORD clsLen, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                          LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                          LPDWORD securityLen, PFILETIME lastWrite)
{
    if (cls && clsLen && *clsLen) cls[0] = '\0';
    if (clsLen) *clsLen = 0;
    if (subKeys) *subKeys = info.subKeys;
    if (maxSubKeyLen) *maxSubKeyLen = info.maxSubKeyLen;
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = info.values;
    if (maxValueNameLen) *maxValueNameLen = info.maxValueNameLen;
    if (maxValueLen) *maxValueLen = info.maxValueLen;
    if (securityLen) *securityLen = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
}

// RegEnumKeyExA: a name that does not fit is not written at all.
inline LONG reportSubkey(const std::string &sub, char *name, LPDWORD nameLen, char *cls, LPDWORD clsLen,
                         PFILETIME lastWrite)
{
    if (sub.size() + 1 > *nameLen) return ERROR_MORE_DATA;
    memcpy(name, sub.c_str(), sub.size() + 1);
    *nameLen = (DWORD)sub.size();
    if (cls && clsLen && *clsLen) cls[0] = '\0';
    if (clsLen) *clsLen = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return 0;
}

// RegEnumValueA. Measured order: data that does not fit leaves the name alone; a name that does not fit
// is cut.
inline LONG reportValue(const std::string &valueName, DWORD valueType, const BYTE *bytes, size_t size, char *name,
                        LPDWORD nameLen, LPDWORD type, LPBYTE data, LPDWORD dataLen)
{
    if (data && dataLen && size > *dataLen) {
        *dataLen = (DWORD)size;
        return ERROR_MORE_DATA;
    }
    if (valueName.size() + 1 > *nameLen) {
        if (*nameLen) {
            memcpy(name, valueName.data(), *nameLen - 1);
            name[*nameLen - 1] = '\0';
        }
        return ERROR_MORE_DATA;
    }
    memcpy(name, valueName.c_str(), valueName.size() + 1);
    *nameLen = (DWORD)valueName.size();
    if (type) *type = valueType;
    // Value data is bytes, not a string.
    if (data && dataLen) memcpy(data, bytes, size);  // NOLINT(bugprone-not-null-terminated-result)
    if (dataLen) *dataLen = (DWORD)size;
    return 0;
}

// RegEnumValueW, as the undo file reads values: the name in UTF-16 units and the data as stored. A name
// that does not fit is refused whole.
inline LONG reportValueW(const std::u16string &valueName, DWORD valueType, const BYTE *bytes, size_t size,
                         char16_t *name, LPDWORD nameLen, LPDWORD type, LPBYTE data, LPDWORD dataLen)
{
    if (data && dataLen && size > *dataLen) {
        *dataLen = (DWORD)size;
        return ERROR_MORE_DATA;
    }
    if (valueName.size() + 1 > *nameLen) return ERROR_MORE_DATA;
    memcpy(name, valueName.data(), valueName.size() * 2);
    name[valueName.size()] = 0;
    *nameLen = (DWORD)valueName.size();
    if (type) *type = valueType;
    if (data && dataLen) memcpy(data, bytes, size);  // NOLINT(bugprone-not-null-terminated-result)
    if (dataLen) *dataLen = (DWORD)size;
    return 0;
}

// RegQueryValueExA: the type and the size are given even when the data does not fit.
inline LONG reportValueData(DWORD valueType, const BYTE *bytes, size_t size, LPDWORD type, LPBYTE data,
                            LPDWORD dataLen)
{
    if (type) *type = valueType;
    LONG s = 0;
    if (data && size > *dataLen) s = ERROR_MORE_DATA;
    // Value data is bytes, not a string.
    else if (data) memcpy(data, bytes, size);  // NOLINT(bugprone-not-null-terminated-result)
    if (dataLen) *dataLen = (DWORD)size;
    return s;
}

#endif
