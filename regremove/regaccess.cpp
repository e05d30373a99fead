// Traced wrappers over the registry calls, and the table of root key names. Each wrapper prints its
// own failure and hands back a plain result, so that a removal goes on after a failed step.
#include "regremove.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int verbose = 0;

void trace(const char *fmt, ...)
{
    if (!verbose) return;
    va_list ap;
    va_start(ap, fmt);
    // The analyzer loses track of va_start when the va_list is an array type, as on x86-64.
    vprintf(fmt, ap); // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(ap);
}

static const struct {
    const char *name;
    HKEY key;
} roots[] = {
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

HKEY rootKeyFromName(const char *name)
{
    for (size_t i = 0; i < sizeof roots / sizeof roots[0]; i++)
        if (strcmp(name, roots[i].name) == 0) return roots[i].key;
    printf("Invalid key: %s\n", name);
    exit(1);
}

HKEY openKey(HKEY &parent, const char *path, DWORD options)
{
    HKEY key = NULL;
    trace(">>>>> RegOpenKeyEx() %s\n", path);
    int s = RegOpenKeyExA(parent, path, options, KEY_ALL_ACCESS, &key);
    trace("<<<<< RegOpenKeyEx() [%d]\n", s);
    if (s != 0) {
        printf("*** ERROR: RegOpenKeyEx() failed for key %s [%d].\n", path, s);
        return NULL;
    }
    return key;
}

DWORD getNbrValues(HKEY &key)
{
    char cls[NAME_BUF] = "";
    DWORD clsLen = NAME_BUF, subKeys, maxSubKey, maxClass, values = 0, maxName, maxData, secLen;
    FILETIME written;
    trace(">>> getNbrValues()\n");
    trace(">>>>> RegQueryInfoKey()\n");
    int s = RegQueryInfoKeyA(key, cls, &clsLen, NULL, &subKeys, &maxSubKey, &maxClass, &values, &maxName,
                             &maxData, &secLen, &written);
    trace("<<<<< RegQueryInfoKey() [%d]\n", s);
    if (s != 0) {
        printf("*** ERROR on RegQueryInfoKey [%d]\n", s);
        trace("<<< getNbrValues() failed.\n");
        return 0;
    }
    trace("<<< getNbrValues() returned %d\n", (int)values);
    return values;
}

void getValueNameData(HKEY &key, int index, char *name, char *data)
{
    DWORD nameLen = NAME_BUF, dataLen = NAME_BUF, type = 0;
    trace(">>> getValueNameData(index=%d)\n", index);
    name[0] = '\0';
    data[0] = '\0';
    trace(">>>>> RegEnumValue()\n");
    int s = RegEnumValueA(key, index, name, &nameLen, NULL, &type, (BYTE *)data, &dataLen);
    // A name too long for the buffer may come back cut and filling it; keep it a string.
    name[NAME_BUF - 1] = '\0';
    trace("<<<<< RegEnumValue() [%d]\n", s);
    if (s != 0) {
        printf("***** Error: RegEnumValue() failed. [rc=%d]\n", s);
        trace("<<< getValueNameData(index=%d) failed.\n", index);
    } else {
        trace("<<< getValueNameData(index=%d): name=%s; datatype=%d\n", index, name, (int)type);
    }
}

// A key opened as itself is a registry link when it holds a SymbolicLinkValue of the link type. When
// the registry cannot say, the caller is to treat the key as a link: that is the safe side. The look
// is no step of the removal and is not traced; its failure is a failed call like any other, printed
// always, since the values it keeps would otherwise stay without a word.
int linkState(HKEY &key, const char *keyPath)
{
    DWORD type = REG_NONE;
    int s = RegQueryValueExA(key, "SymbolicLinkValue", NULL, &type, NULL, NULL);
    if (s == ERROR_FILE_NOT_FOUND) return NOT_A_LINK;
    if (s != 0) {
        printf("*** ERROR: RegQueryValueEx() failed for key %s [%d].\n", keyPath, s);
        return MAYBE_A_LINK;
    }
    return type == REG_LINK ? A_LINK : NOT_A_LINK;
}

void delValue(HKEY key, const char *name)
{
    trace(">>> delValue(\"%s\")\n", name);
    trace(">>>>> RegDeleteValue(%s)\n", name);
    int s = RegDeleteValueA(key, name);
    trace("<<<<< RegDeleteValue() [%d]\n", s);
    if (s != 0) printf("*** Could not delete value %s [rc=%d].\n", name, s);
    trace("<<< delValue(\"%s\")\n", name);
}
