// Key removal: the values first, then the key; when the registry refuses the plain deletion, the
// subtree depth-first. Keys are always opened as themselves, never through a registry link, so a
// link inside the subtree (or the named key, when it is one) goes as a link and its target stays.
// A named key that is a link keeps its values until it goes: its SymbolicLinkValue is the link
// itself, and stripping it first would leave a link pointing nowhere whenever the deletion then
// fails.
#include "regremove.h"

#include <stdio.h>
#include <string.h>

// "parent\key", refused rather than cut when it does not fit.
int buildKeyPath(char *out, const char *parent, const char *key)
{
    size_t p = strlen(parent), k = strlen(key);
    if (p + 1 + k >= NAME_BUF) {
        out[0] = '\0';
        return 0;
    }
    memcpy(out, parent, p);
    out[p] = '\\';
    memcpy(out + p + 1, key, k + 1);
    return 1;
}

// Opens parent\name itself. An empty name is refused: the platform would open the parent instead.
static LONG openKeyItself(HKEY parent, const char *name, REGSAM access, HKEY *key)
{
    *key = NULL;
    if (!name || lstrlenA(name) == 0) return ERROR_BADKEY;
    return RegOpenKeyExA(parent, name, REG_OPTION_OPEN_LINK, access, key);
}

// The plain deletion, made through the key's own handle: deleting by name (RegDeleteKey) would follow
// a link and delete its target. It is traced as the deletion it stands for, whatever calls carry it
// out; NtDeleteKey's status shows as the error code it stands for, as every other status does.
static LONG deleteKeyItself(HKEY parent, const char *name)
{
    HKEY key;
    trace(">>>>> RegDeleteKey() [%s]\n", name);
    LONG s = openKeyItself(parent, name, DELETE, &key);
    if (s == 0) {
        s = deleteOpenKey(key);
        RegCloseKey(key);
    }
    trace("<<<<< RegDeleteKey() [%d]\n", (int)s);
    return s;
}

void delKeyValues(HKEY &root, const char *keyPath)
{
    char name[NAME_BUF], data[NAME_BUF];
    trace("Delete Values within key %s\n", keyPath);
    HKEY key = openKey(root, keyPath, REG_OPTION_OPEN_LINK);
    int link = key ? linkState(key, keyPath) : NOT_A_LINK;
    if (link != NOT_A_LINK) {
        trace(link == A_LINK ? "Values kept: %s is a registry link, removed as one\n"
                             : "Values kept: %s may be a registry link\n",
              keyPath);
        RegCloseKey(key);
        return;
    }
    DWORD n = getNbrValues(key);
    for (DWORD i = 0; i < n; i++) {
        getValueNameData(key, 0, name, data);
        delValue(key, name);
    }
    RegCloseKey(key);
}

void delKey(HKEY &root, const char *parent, const char *key)
{
    char path[NAME_BUF];
    if (!buildKeyPath(path, parent, key)) return;
    // Refused before anything changes, rather than stopped halfway by a key the walk can't take.
    LONG removable = checkKeyRemovable(root, parent, key);
    if (removable != 0) {
        printf("*** Error performing recursive deletion of key %s [%d].\n", key, (int)removable);
        return;
    }
    delKeyValues(root, path);
    HKEY p = openKey(root, parent);
    int s = deleteKeyItself(p, key);
    if (s != 0) {
        trace("*** Error deleting key %s [%d].\n", key, s);
        trace("Will try recursive deletion of registry key");
        trace(">>>>> RegDeleteKeyNT(%s)\n", key);
        int r = RegDeleteKeyNT(p, key);
        trace("<<<<< RegDeleteKeyNT() [%d]\n", r);
        if (r != 0)
            printf("*** Error performing recursive deletion of key %s [%d].\n", key, r);
        else
            trace("successfully deleted registry key");
    }
    RegCloseKey(p);
}

LONG RegDeleteKeyNT(HKEY parent, const char *name)
{
    HKEY key;
    LONG s = openKeyItself(parent, name, DELETE | KEY_ENUMERATE_SUB_KEYS, &key);
    if (s != 0) return s;
    char sub[NAME_BUF];
    while (s == 0) {
        DWORD len = NAME_BUF;
        s = RegEnumKeyExA(key, 0, sub, &len, NULL, NULL, NULL, NULL);
        if (s == ERROR_NO_MORE_ITEMS) {
            s = deleteOpenKey(key);
            break;
        }
        if (s == 0) s = RegDeleteKeyNT(key, sub);
    }
    RegCloseKey(key);
    return s;
}
