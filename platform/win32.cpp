// Windows calls that the system exposes only below its registry API. ntdll is mapped into every
// process, so looking it up loads no DLL and adds no import.
#include "registry.h"

typedef LONG(WINAPI *NtDeleteKeyFn)(HANDLE key);
typedef ULONG(WINAPI *NtStatusToErrorFn)(LONG status);

template <typename F> static F ntdllFunction(const char *name)
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll ? (F)(void (*)(void))GetProcAddress(ntdll, name) : (F)0;
}

LONG deleteOpenKey(HKEY key)
{
    NtDeleteKeyFn deleteKey = ntdllFunction<NtDeleteKeyFn>("NtDeleteKey");
    NtStatusToErrorFn toError = ntdllFunction<NtStatusToErrorFn>("RtlNtStatusToDosError");
    if (!deleteKey || !toError) return ERROR_CALL_NOT_IMPLEMENTED;
    if (!key) return ERROR_INVALID_HANDLE;
    return (LONG)toError(deleteKey(key));
}
