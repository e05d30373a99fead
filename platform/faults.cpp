// The fault layer: __wrap_X is what the code's calls of X reach once the test program is linked with
// --wrap=X, and __real_X is the registry's own X. The layer decides before the registry is asked, so a
// failing call changes nothing there; only a close is always made, as the platform frees a handle
// whatever a close reports.
#include "faults.h"

#include "../names/regnames.h"

#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

// One requested failure. call may be RC_ANY to match every kind; nth is 1-based, with 0 meaning
// every match. named tells a null name from an empty one, so a fault named "" still filters. seen
// counts only the calls that matched.
struct Fault {
    RegCall call;
    int nth;
    LONG status;
    std::string name;
    bool named;
    int seen;
};

// State shared by every wrapper. Only faultsReset empties all three; faultsClear drops the faults
// but keeps the call log and the handle set.
std::vector<Fault> faults;
std::vector<RegCall> calls;
// Handles from successful opens and creates, taken out again by a successful close.
std::set<HKEY> handles;

bool sameName(const std::string &a, const char *b)
{
    // Letter case and UTF-8 are left to compareNamesUtf8; b must end in a NUL.
    return compareNamesUtf8(a.data(), a.size(), b, strlen(b)) == 0;
}

// Counts the call and tells whether a fault makes it fail.
LONG injected(RegCall call, const char *name)
{
    // Logged before any fault is checked, so a call that is made to fail still shows in
    // faultsCalls and faultsCallKind.
    calls.push_back(call);
    for (Fault &f : faults) {
        if (f.call != RC_ANY && f.call != call) continue;
        // A named fault skips calls that carry no name. Key-info queries and enumerations pass
        // nullptr, so no named fault ever makes them fail.
        if (f.named && !(name && sameName(f.name, name))) continue;
        f.seen++;
        // Faults are tried in the order they were added, and the first that fires decides; faults
        // after it don't count that call. Example: nth 2 on RC_OPEN lets the first open through
        // and fails the second; with seen then at 3, it lets the third through.
        if (f.nth == 0 || f.seen == f.nth) return f.status;
    }
    return 0;
}

LONG opened(LONG status, const PHKEY result)
{
    // Only a successful call that produced a non-null handle is recorded, so a failed open never
    // counts as an open handle.
    if (status == 0 && result && *result) handles.insert(*result);
    return status;
}

} // namespace

const char *regCallName(RegCall call)
{
    static const char *const names[] = {"any",           "RegOpenKeyEx",   "RegCreateKeyEx", "RegQueryInfoKey",
                                        "RegQueryValueEx", "RegEnumValue", "RegSetValueEx",  "RegDeleteValue",
                                        "RegEnumKeyEx",  "RegDeleteKey",   "RegCloseKey"};
    // The array follows RegCall's order, RC_ANY first. The unsigned cast turns a negative value
    // into a large one, so it also gets "?".
    return (unsigned)call < sizeof names / sizeof names[0] ? names[call] : "?";
}

void faultsReset()
{
    faults.clear();
    calls.clear();
    handles.clear();
}

void faultsFail(RegCall call, int nth, LONG status, const char *name)
{
    // The name is copied into the Fault, so the caller's string need not outlive this call.
    faults.push_back(Fault{call, nth, status, name ? name : "", name != nullptr, 0});
}

void faultsClear() { faults.clear(); }
int faultsCalls() { return (int)calls.size(); }
// An index out of range on either side gives RC_ANY, which no logged call carries.
RegCall faultsCallKind(int index) { return index >= 0 && index < (int)calls.size() ? calls[index] : RC_ANY; }
int faultsOpenHandles() { return (int)handles.size(); }

// The linker makes these names; they are no one's to take.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {

LONG __real_RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM access, PHKEY result);
LONG __real_RegCreateKeyExA(HKEY key, const char *subKey, DWORD reserved, char *cls, DWORD options, REGSAM access,
                            void *security, PHKEY result, LPDWORD disposition);
LONG __real_RegQueryInfoKeyA(HKEY key, char *cls, LPDWORD clsLen, LPDWORD reserved, LPDWORD subKeys,
                             LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                             LPDWORD maxValueLen, LPDWORD securityLen, PFILETIME lastWrite);
LONG __real_RegEnumValueA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD reserved, LPDWORD type,
                          LPBYTE data, LPDWORD dataLen);
LONG __real_RegQueryValueExA(HKEY key, const char *name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataLen);
LONG __real_RegSetValueExA(HKEY key, const char *name, DWORD reserved, DWORD type, const BYTE *data, DWORD size);
LONG __real_RegDeleteValueA(HKEY key, const char *name);
LONG __real_RegEnumKeyExA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD reserved, char *cls,
                          LPDWORD clsLen, PFILETIME lastWrite);
LONG __real_RegDeleteKeyA(HKEY key, const char *subKey);
LONG __real_deleteOpenKey(HKEY key);
LONG __real_RegCloseKey(HKEY key);

LONG __wrap_RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM access, PHKEY result)
{
    // A fault stops the call before the registry sees it and nulls the result, so the caller is
    // never left holding a handle from an earlier call.
    if (LONG f = injected(RC_OPEN, subKey)) {
        if (result) *result = NULL;
        return f;
    }
    return opened(__real_RegOpenKeyExA(key, subKey, options, access, result), result);
}

LONG __wrap_RegCreateKeyExA(HKEY key, const char *subKey, DWORD reserved, char *cls, DWORD options, REGSAM access,
                            void *security, PHKEY result, LPDWORD disposition)
{
    if (LONG f = injected(RC_CREATE, subKey)) {
        if (result) *result = NULL;
        return f;
    }
    return opened(__real_RegCreateKeyExA(key, subKey, reserved, cls, options, access, security, result, disposition),
                  result);
}

LONG __wrap_RegQueryInfoKeyA(HKEY key, char *cls, LPDWORD clsLen, LPDWORD reserved, LPDWORD subKeys,
                             LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                             LPDWORD maxValueLen, LPDWORD securityLen, PFILETIME lastWrite)
{
    // Passed no name, so only unnamed faults can make this call fail.
    if (LONG f = injected(RC_QUERY_INFO, nullptr)) return f;
    return __real_RegQueryInfoKeyA(key, cls, clsLen, reserved, subKeys, maxSubKeyLen, maxClassLen, values,
                                   maxValueNameLen, maxValueLen, securityLen, lastWrite);
}

LONG __wrap_RegEnumValueA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD reserved, LPDWORD type,
                          LPBYTE data, LPDWORD dataLen)
{
    if (LONG f = injected(RC_ENUM_VALUE, nullptr)) return f;
    return __real_RegEnumValueA(key, index, name, nameLen, reserved, type, data, dataLen);
}

LONG __wrap_RegQueryValueExA(HKEY key, const char *name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataLen)
{
    if (LONG f = injected(RC_QUERY_VALUE, name)) return f;
    return __real_RegQueryValueExA(key, name, reserved, type, data, dataLen);
}

LONG __wrap_RegSetValueExA(HKEY key, const char *name, DWORD reserved, DWORD type, const BYTE *data, DWORD size)
{
    if (LONG f = injected(RC_SET_VALUE, name)) return f;
    return __real_RegSetValueExA(key, name, reserved, type, data, size);
}

LONG __wrap_RegDeleteValueA(HKEY key, const char *name)
{
    if (LONG f = injected(RC_DELETE_VALUE, name)) return f;
    return __real_RegDeleteValueA(key, name);
}

LONG __wrap_RegEnumKeyExA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD reserved, char *cls,
                          LPDWORD clsLen, PFILETIME lastWrite)
{
    if (LONG f = injected(RC_ENUM_KEY, nullptr)) return f;
    return __real_RegEnumKeyExA(key, index, name, nameLen, reserved, cls, clsLen, lastWrite);
}

LONG __wrap_RegDeleteKeyA(HKEY key, const char *subKey)
{
    if (LONG f = injected(RC_DELETE_KEY, subKey)) return f;
    return __real_RegDeleteKeyA(key, subKey);
}

LONG __wrap_deleteOpenKey(HKEY key)
{
    // Counted as RC_DELETE_KEY with an empty name: a fault named "" makes it fail, while one
    // naming a subkey never does.
    if (LONG f = injected(RC_DELETE_KEY, "")) return f;
    return __real_deleteOpenKey(key);
}

LONG __wrap_RegCloseKey(HKEY key)
{
    // The fault is looked up first, but the real close runs either way. The handle leaves the set
    // only if the close itself succeeded, and an injected status is returned in place of the real
    // one.
    LONG f = injected(RC_CLOSE, nullptr);
    LONG s = __real_RegCloseKey(key);
    if (s == 0) handles.erase(key);
    return f ? f : s;
}

} // extern "C"
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
