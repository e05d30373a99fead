// What the stand-ins answer to RegQueryInfoKeyA, given the counts of a key: each output the caller
// asked for, with no class, no security descriptor and no write time, as they keep none.
#ifndef PLATFORM_KEYINFO_H
#define PLATFORM_KEYINFO_H

#include "registry.h"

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

#endif
