// An in-memory registry with the platform's rules, as measured: case-insensitive names kept in sorted
// order, the same status codes, no plain deletion of a key with subkeys, failure on the null handle,
// keys that may be deleted while open, and registry links followed on open unless asked not to.
#include "memreg.h"

#include "keyinfo.h"
#include "../names/regnames.h"

#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The platform's order of names, the one the hive code follows too.
struct NoCase {
    // Names are ordered by compareNamesUtf8, so the maps below sort and find keys and values by
    // that comparison. Two names it calls equal are one entry.
    bool operator()(const std::string &a, const std::string &b) const
    {
        return compareNamesUtf8(a.data(), a.size(), b.data(), b.size()) < 0;
    }
};

struct Value {
    DWORD type;
    std::vector<BYTE> data;
};

// A key owns nothing: subkeys points at keys held in the global list, parent is null only for a
// root, and deleted marks a key cut from its parent while handles may still point at it.
struct Key {
    std::string name;
    Key *parent = nullptr;
    bool link = false;
    bool deleted = false;
    std::map<std::string, Key *, NoCase> subkeys;
    std::map<std::string, Value, NoCase> values;
};

// An open handle: the HKEY given out is this object's address, and access is what was asked for at
// open, which needAccess checks later.
struct Handle {
    Key *key;
    REGSAM access;
};

// Every key ever made stays here until memregReset, deleted ones too, so a Key pointer in a handle
// stays valid until a reset.
std::vector<std::unique_ptr<Key>> keys;
// Lets handleOf tell the handles made here apart from any other pointer value.
std::set<Handle *> handles;
Key *roots[6];
Handle rootHandles[6];

// The new key is owned by keys; linking it into the parent's subkeys is left to the caller.
Key *newKey(const std::string &name, Key *parent)
{
    keys.emplace_back(new Key);
    Key *k = keys.back().get();
    k->name = name;
    k->parent = parent;
    return k;
}

// Allocates before main; running out of memory that early ends any test run just the same.
struct Init {
    Init() { memregReset(); }
} init; // NOLINT(cert-err58-cpp)

bool sameName(const std::string &a, const char *b)
{
    return compareNamesUtf8(a.data(), a.size(), b, strlen(b)) == 0;
}

// A predefined value whose root exists maps to that root's handle; any other value must be a
// handle still in handles. A handle on a deleted key is found but reported as ERROR_KEY_DELETED,
// so callers stop before using it.
LONG handleOf(HKEY h, Handle **out)
{
    int root = predefinedIndex((uintptr_t)h);
    if (root >= 0 && roots[root]) {
        *out = &rootHandles[root];
        return 0;
    }
    Handle *p = (Handle *)h;
    if (!h || !handles.count(p)) return ERROR_INVALID_HANDLE;
    *out = p;
    return p->key->deleted ? ERROR_KEY_DELETED : 0;
}

LONG needAccess(HKEY h, REGSAM access, Key **key)
{
    Handle *p;
    LONG s = handleOf(h, &p);
    if (s) return s;
    // Every bit asked for must be held: a handle opened with KEY_READ (0x20019) and asked for
    // KEY_SET_VALUE (0x2) gets ERROR_ACCESS_DENIED.
    if ((p->access & access) != access) return ERROR_ACCESS_DENIED;
    *key = p->key;
    return 0;
}

std::string linkTarget(const Key *k)
{
    // Only a SymbolicLinkValue of type REG_LINK counts; without one the target is empty and follow
    // matches no prefix.
    auto v = k->values.find("SymbolicLinkValue");
    if (v == k->values.end() || v->second.type != REG_LINK) return "";
    std::string s;
    // Keeps the first byte of each two-byte unit, so the bytes 'A',0,'B',0 give "AB"; an odd last
    // byte is dropped.
    for (size_t i = 0; i + 1 < v->second.data.size(); i += 2) s += (char)v->second.data[i];
    return s;
}

LONG walk(Key *from, const char *path, bool openLink, bool create, Key **out, bool *created, int depth);

// A link names its target from the top of the registry: \Registry\Machine\... or \Registry\User\...
LONG follow(Key *link, Key **out, int depth)
{
    static const struct {
        const char *prefix;
        int root;
    } tops[] = {{"\\Registry\\Machine", 2}, {"\\Registry\\User", 3}};
    std::string target = linkTarget(link);
    // Links within links are followed through walk, one level deeper each time; past depth 16 the
    // chain ends as not found, so a loop of links can't recurse forever.
    if (depth > 16) return ERROR_FILE_NOT_FOUND;
    for (auto &t : tops) {
        size_t n = strlen(t.prefix);
        if (target.size() < n || !sameName(target.substr(0, n), t.prefix)) continue;
        // The prefix must end at a separator or at the end of the target. For
        // \Registry\Machine\Software (prefix length 17) the rest is Software, walked from
        // roots[2], while \Registry\MachineX matches neither prefix.
        if (target.size() > n && target[n] != '\\') continue;
        std::string rest = target.substr(target.size() > n ? n + 1 : n);
        // openLink is false here, so a link that is the target's last name is followed too.
        return walk(roots[t.root], rest.c_str(), false, false, out, nullptr, depth + 1);
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG walk(Key *from, const char *path, bool openLink, bool create, Key **out, bool *created, int depth)
{
    if (LONG s = checkPath(path)) return s;
    Key *cur = from;
    if (created) *created = false;
    size_t len;
    while (const char *name = nextName(path, &len)) {
        std::string part(name, len);
        // When nothing of path remains after this name, it is the last one.
        bool last = !*path;
        auto it = cur->subkeys.find(part);
        if (it == cur->subkeys.end()) {
            // Once a name is missing and create is set, every later name is made too, since a new
            // key has no subkeys; created then reports that something was added.
            if (!create) return ERROR_FILE_NOT_FOUND;
            Key *k = newKey(part, cur);
            cur->subkeys[part] = k;
            if (created) *created = true;
            cur = k;
            continue;
        }
        Key *next = it->second;
        // A link is followed wherever it stands on the path, except at the last name when the
        // caller asks for the link key itself.
        if (next->link && !(last && openLink)) {
            LONG s = follow(next, &next, depth);
            if (s) return s;
        }
        cur = next;
    }
    *out = cur;
    return 0;
}

HKEY newHandle(Key *k, REGSAM access)
{
    // The Handle lives until RegCloseKey or memregReset deletes it.
    Handle *h = new Handle{k, access};
    handles.insert(h);
    return (HKEY)h;
}

bool isRoot(const Key *k)
{
    for (const Key *r : roots)
        if (r == k) return true;
    return false;
}

} // namespace

void memregReset()
{
    // Every handle and key is freed before fresh roots are made, so an HKEY from before a reset is
    // no longer found.
    for (Handle *h : handles) delete h;
    handles.clear();
    keys.clear();
    for (int i = 0; i < 6; i++) {
        // Root 4 is left null, so handleOf rejects that index as an invalid handle; every root
        // handle gets KEY_ALL_ACCESS.
        roots[i] = i == 4 ? nullptr : newKey("", nullptr);
        rootHandles[i] = Handle{roots[i], KEY_ALL_ACCESS};
    }
}


LONG RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM access, PHKEY result)
{
    if (LONG s = clearResult(result, true)) return s;
    Handle *h;
    if (LONG s = handleOf(key, &h)) return s;
    Key *k;
    // Only the parent handle's validity is checked, not its access; the new handle gets the access
    // asked for.
    if (LONG s = walk(h->key, subKey, options & REG_OPTION_OPEN_LINK, false, &k, nullptr, 0)) return s;
    *result = newHandle(k, access);
    return 0;
}

LONG RegCreateKeyExA(HKEY key, const char *subKey, DWORD, char *, DWORD options, REGSAM access, void *,
                     PHKEY result, LPDWORD disposition)
{
    if (LONG s = clearResult(result, subKey != nullptr)) return s;
    Handle *h;
    if (LONG s = handleOf(key, &h)) return s;
    Key *k;
    bool created;
    // With REG_OPTION_CREATE_LINK the last name is not followed, so an existing link key is opened
    // itself. Only a key this call made becomes a link, and only the last one made.
    if (LONG s = walk(h->key, subKey, options & REG_OPTION_CREATE_LINK, true, &k, &created, 0)) return s;
    if (created && (options & REG_OPTION_CREATE_LINK)) k->link = true;
    // An existing key gives REG_OPENED_EXISTING_KEY even when the path ran through a link.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(k, access);
    return 0;
}

LONG RegQueryInfoKeyA(HKEY key, char *cls, LPDWORD clsLen, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                      LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                      LPDWORD securityLen, PFILETIME lastWrite)
{
    Key *k;
    if (LONG s = needAccess(key, KEY_QUERY_VALUE, &k)) return s;
    DWORD maxSub = 0, maxName = 0, maxData = 0;
    // Lengths are bytes of the stored UTF-8 names and data: a subkey named "Ab" and a value of 4
    // bytes give 2 and 4.
    for (auto &e : k->subkeys)
        if (e.first.size() > maxSub) maxSub = (DWORD)e.first.size();
    for (auto &e : k->values) {
        if (e.first.size() > maxName) maxName = (DWORD)e.first.size();
        if (e.second.data.size() > maxData) maxData = (DWORD)e.second.data.size();
    }
    KeyInfo info = {(DWORD)k->subkeys.size(), maxSub, (DWORD)k->values.size(), maxName, maxData};
    reportKeyInfo(info, cls, clsLen, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen, maxValueLen,
                  securityLen, lastWrite);
    return 0;
}

LONG RegEnumValueA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataLen)
{
    Key *k;
    if (LONG s = needAccess(key, KEY_QUERY_VALUE, &k)) return s;
    if (!name || !nameLen) return ERROR_INVALID_PARAMETER;
    // The index counts positions in the map's name order, reached by stepping from the start, so
    // enumeration follows NoCase order rather than insertion order.
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->values.begin();
    std::advance(it, index);
    const Value &v = it->second;
    return reportValue(it->first, v.type, v.data.data(), v.data.size(), name, nameLen, type, data, dataLen);
}

LONG RegQueryValueExA(HKEY key, const char *name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataLen)
{
    Key *k;
    if (LONG s = needAccess(key, KEY_QUERY_VALUE, &k)) return s;
    if (data && !dataLen) return ERROR_INVALID_PARAMETER;
    // A null name reads the unnamed value, stored under the empty name.
    auto it = k->values.find(name ? name : "");
    if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
    const Value &v = it->second;
    return reportValueData(v.type, v.data.data(), v.data.size(), type, data, dataLen);
}

LONG RegSetValueExA(HKEY key, const char *name, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    Key *k;
    if (LONG s = needAccess(key, KEY_SET_VALUE, &k)) return s;
    // When a value of an equal name exists, its entry is overwritten in place and keeps its first
    // spelling; size bytes are copied from data.
    k->values[name ? name : ""] = Value{type, std::vector<BYTE>(data, data + size)};
    return 0;
}

LONG RegDeleteValueA(HKEY key, const char *name)
{
    Key *k;
    if (LONG s = needAccess(key, KEY_SET_VALUE, &k)) return s;
    return k->values.erase(name ? name : "") ? 0 : ERROR_FILE_NOT_FOUND;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD, char *cls, LPDWORD clsLen,
                   PFILETIME lastWrite)
{
    Key *k;
    if (LONG s = needAccess(key, KEY_ENUMERATE_SUB_KEYS, &k)) return s;
    if (!name || !nameLen) return ERROR_INVALID_PARAMETER;
    if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->subkeys.begin();
    std::advance(it, index);
    return reportSubkey(it->first, name, nameLen, cls, clsLen, lastWrite);
}

// As on the platform: the subkey is opened the plain way (a link is followed), and an empty name
// deletes the key of the handle itself.
LONG RegDeleteKeyA(HKEY key, const char *subKey)
{
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Handle *h;
    if (LONG s = handleOf(key, &h)) return s;
    Key *k;
    // The handle's access is not checked here, unlike in deleteOpenKey, which needs DELETE.
    if (LONG s = walk(h->key, subKey, false, false, &k, nullptr, 0)) return s;
    if (isRoot(k) || !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
    // The key is only cut from its parent and marked; it stays in keys, so handles on it still
    // resolve but get ERROR_KEY_DELETED. A root has no parent, which is why roots are refused
    // first.
    k->parent->subkeys.erase(k->name);
    k->deleted = true;
    return 0;
}

// In memory no key refuses a removal, so every key passes.
LONG checkKeyRemovable(HKEY, const char *, const char *) { return 0; }

LONG deleteOpenKey(HKEY key)
{
    Handle *h;
    if (LONG s = handleOf(key, &h)) return s;
    Key *k = h->key;
    // No walk is made, so a link key open by its own handle is deleted itself rather than its
    // target.
    if (!(h->access & DELETE)) return ERROR_ACCESS_DENIED;
    if (isRoot(k) || !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
    k->parent->subkeys.erase(k->name);
    k->deleted = true;
    return 0;
}

LONG RegCloseKey(HKEY key)
{
    // Predefined values always close with 0, whether or not their root exists.
    if (predefinedIndex((uintptr_t)key) >= 0) return 0;
    auto it = handles.find((Handle *)key);
    if (!key || it == handles.end()) return ERROR_INVALID_HANDLE;
    // Only the Handle is freed; its key stays where it was, deleted or not.
    delete *it;
    handles.erase(it);
    return 0;
}

int lstrlenA(const char *s)
{
    return s ? (int)strlen(s) : 0;
}
