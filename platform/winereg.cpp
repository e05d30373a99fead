// The registry kept in Wine's text registry files, with the platform's rules (those of memreg.cpp and
// hivereg.cpp): the same status codes, no plain deletion of a key with subkeys, failure on the null
// handle, keys that may be deleted while open. Names are compared as Wine's server compares them
// (winereg::compareWineNames), which is not quite Windows' fold: these are Wine's files.
//
// A file is read whole, under every lock a wineserver for its prefix would take (the folder holding it),
// and refused whole when Wine would not read it one way (winereg/). Removals are noted, not made: at the
// end of the run the topmost removed key of each subtree and the values removed from keys that stay go to
// the text editor at once, and the file is replaced whole or not at all.
//
// Files are only ever removed from: a key or value that does not exist can't be made here. A registry
// link ("#link") is a key like any other here, opened as itself and never followed, so a removal takes
// the link and never what it names.
#include "winereg.h"

#include "../names/filetime.h"
#include "../names/regnames.h"
#include "../winereg/commit.h"
#include "../winereg/edit.h"
#include "../winereg/text.h"
#include "bindings.h"
#include "keyinfo.h"
#include "registry.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

enum FileState { UNOPENED, OPEN, MISSING, BAD };

// A value as the calls see it: one name, whatever number of times the file writes it.
struct Value {
    std::u16string_view name;  // the file's own
    std::string text;  // UTF-8
    int last;          // the occurrence the server keeps
};

struct RegFile {
    std::string path, prefix;
    FileState state;
    LONG status;  // while BAD
    bool changed;
    winereg::File f;
    // Per key of f, made when the file is read.
    std::vector<char> deleted, bound, listed;
    std::vector<std::vector<int>> subkeys;  // the live subkeys, in Wine's order, once listed
    std::vector<std::unique_ptr<std::vector<Value>>> values;
    std::vector<winereg::ValueRemoval> goneValues;
};

// A key above the bindings, or a bound key (then its file's key).
struct Fixed {
    std::string name;  // UTF-8
    std::vector<int> kids;
    RegFile *file;
    std::vector<std::string> inside;  // the bound key's path in its file
};

// Where a handle stands: a fixed key, or a key of a file.
struct Place {
    int fixed;  // -1 inside a file
    RegFile *file;
    int key;
};

struct Handle {
    Place place;
    REGSAM access;
    bool open;
};

std::vector<Fixed> fixedKeys;  // the predefined keys first, by their index
std::vector<std::unique_ptr<RegFile>> files;
std::map<std::string, winereg::ServerLock> locks;  // by prefix folder
std::vector<Handle> handleSlots;
std::vector<uint32_t> freeSlots;
const uintptr_t SLOT_STEP = 16;

// ----- files -----

LONG refuse(RegFile *rf, LONG status, const std::string &why)
{
    rf->state = BAD;
    rf->status = status;
    fprintf(stderr, "regremove: %s: %s\n", rf->path.c_str(), why.c_str());
    return status;
}

void sized(RegFile *rf)
{
    size_t n = rf->f.keys.size();
    rf->deleted.assign(n, 0);
    rf->bound.assign(n, 0);
    rf->listed.assign(n, 0);
    rf->subkeys.assign(n, std::vector<int>());
    rf->values.clear();
    rf->values.resize(n);
}

LONG openFile(RegFile *rf)
{
    if (rf->state == OPEN || rf->state == MISSING) return 0;
    if (rf->state == BAD) return rf->status;
    // A wineserver owns the files while it runs and writes them back from memory: nothing is read
    // until none can start.
    auto held = locks.find(rf->prefix);
    if (held == locks.end()) {
        winereg::ServerLock lock;
        std::string why;
        int r = winereg::lockPrefix(rf->prefix, lock, why);
        if (r == 1) return refuse(rf, ERROR_SHARING_VIOLATION, why + "; stop it first (wineserver -k)");
        if (r != 0) return refuse(rf, ERROR_REGISTRY_IO_FAILED, why);
        locks[rf->prefix] = lock;
    }
    struct stat st;
    if (stat(rf->path.c_str(), &st) != 0 && errno == ENOENT) {
        // Nothing there: an empty registry, and removals from it never write a file.
        rf->state = MISSING;
        rf->f = winereg::File();
        winereg::readRegistry(std::string(winereg::HEADER) + "\n", rf->f);
        sized(rf);
        return 0;
    }
    std::string text;
    std::string why = winereg::readWholeFile(rf->path, text);
    if (!why.empty()) return refuse(rf, errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED, why);
    why = winereg::readRegistry(std::move(text), rf->f);
    if (!why.empty()) return refuse(rf, ERROR_REGISTRY_CORRUPT, why);
    sized(rf);
    rf->state = OPEN;
    return 0;
}

// UTF-16LE bytes as the calls give text: UTF-8.
std::string utf16leText(const std::vector<uint8_t> &bytes)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); i++) units[i] = (char16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    std::string out;
    utf16ToUtf8(units.data(), units.size(), out);
    return out;
}

bool isText(DWORD type) { return type == 1 || type == 2 || type == 7; }

bool lessWine(std::u16string_view a, std::u16string_view b) { return winereg::compareWineNames(a, b) < 0; }

bool live(const RegFile *rf, int key) { return !rf->deleted[key] && winereg::keyExists(rf->f, key); }

std::vector<int> &subkeysOf(RegFile *rf, int key)
{
    std::vector<int> &subs = rf->subkeys[key];
    if (rf->listed[key]) return subs;
    const winereg::File &f = rf->f;
    for (int s : f.keys[key].subkeys)
        if (live(rf, s)) subs.push_back(s);
    std::sort(subs.begin(), subs.end(), [&](int a, int b) { return lessWine(f.keys[a].name, f.keys[b].name); });
    rf->listed[key] = 1;
    return subs;
}

std::vector<Value> &valuesOf(RegFile *rf, int key)
{
    if (rf->values[key]) return *rf->values[key];
    std::unique_ptr<std::vector<Value>> vals(new std::vector<Value>);
    const winereg::File &f = rf->f;
    for (int v : f.keys[key].values) {
        std::u16string_view name = f.values[v].name;
        auto it = std::find_if(vals->begin(), vals->end(),
                               [&](const Value &x) { return winereg::compareWineNames(x.name, name) == 0; });
        if (it != vals->end()) {
            it->last = v;
            continue;
        }
        std::string text;
        utf16ToUtf8(name.data(), name.size(), text);
        vals->push_back(Value{name, text, v});
    }
    std::sort(vals->begin(), vals->end(), [](const Value &a, const Value &b) { return lessWine(a.name, b.name); });
    rf->values[key] = std::move(vals);
    return *rf->values[key];
}

// A value's data as the calls hand it out: strings in UTF-8, anything else as stored.
void valueBytes(const RegFile *rf, const Value &v, DWORD &type, std::vector<uint8_t> &bytes)
{
    uint32_t t;
    winereg::valueData(rf->f, v.last, t, bytes);
    type = t;
    if (!isText(type)) return;
    std::string text = utf16leText(bytes);
    bytes.assign(text.begin(), text.end());
}

// ----- handles and paths -----

Handle *slotOf(HKEY h)
{
    uintptr_t v = (uintptr_t)h;
    if (!v || v % SLOT_STEP || v / SLOT_STEP > handleSlots.size()) return nullptr;
    Handle *p = &handleSlots[v / SLOT_STEP - 1];
    return p->open ? p : nullptr;
}

bool isDeleted(const Place &p) { return p.fixed < 0 && p.file->deleted[p.key]; }

LONG handleOf(HKEY h, Place *out)
{
    int root = predefinedIndex((uintptr_t)h);
    if (root >= 0) {
        if (!rootKeyNames[root] || fixedKeys.empty()) return ERROR_INVALID_HANDLE;
        *out = Place{root, nullptr, 0};
        return 0;
    }
    Handle *p = slotOf(h);
    if (!p) return ERROR_INVALID_HANDLE;
    *out = p->place;
    return isDeleted(p->place) ? ERROR_KEY_DELETED : 0;
}

LONG needAccess(HKEY h, REGSAM access, Place *place)
{
    if (LONG s = handleOf(h, place)) return s;
    if (predefinedIndex((uintptr_t)h) < 0 && (slotOf(h)->access & access) != access) return ERROR_ACCESS_DENIED;
    return 0;
}

// A fixed key that is bound stands for its key in the file, reached through the bound path (links on
// the way are not followed: a binding names keys as the file holds them).
LONG enter(Place &p)
{
    if (p.fixed < 0 || !fixedKeys[p.fixed].file) return 0;
    const Fixed &fx = fixedKeys[p.fixed];
    RegFile *rf = fx.file;
    if (LONG s = openFile(rf)) return s;
    int key = 0;
    for (const std::string &name : fx.inside) {
        std::u16string units;
        utf8ToUtf16(name.data(), name.size(), units);
        key = winereg::findSubkey(rf->f, key, units);
        if (key < 0 || !live(rf, key)) {
            fprintf(stderr, "regremove: %s: the key %s it is bound at is not there\n", rf->path.c_str(),
                    fx.name.c_str());
            return ERROR_FILE_NOT_FOUND;
        }
    }
    rf->bound[key] = 1;
    p = Place{-1, rf, key};
    return 0;
}

LONG walk(Place from, const char *path, Place *out)
{
    if (!path) path = "";
    if (path[0] == '\\') return ERROR_BAD_PATHNAME;
    Place cur = from;
    if (LONG s = enter(cur)) return s;
    const char *p = path;
    while (*p) {
        const char *end = strchr(p, '\\');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        const char *part = p;
        p = end ? end + 1 : p + len;
        if (len == 0) continue;
        if (cur.fixed >= 0) {
            int next = -1;
            for (int k : fixedKeys[cur.fixed].kids)
                if (compareNamesUtf8(fixedKeys[k].name.data(), fixedKeys[k].name.size(), part, len) == 0) next = k;
            if (next < 0) return ERROR_FILE_NOT_FOUND;
            cur = Place{next, nullptr, 0};
            if (LONG s = enter(cur)) return s;
            continue;
        }
        std::u16string units;
        if (!utf8ToUtf16(part, len, units)) return ERROR_FILE_NOT_FOUND;
        int next = winereg::findSubkey(cur.file->f, cur.key, units);
        if (next < 0 || !live(cur.file, next)) return ERROR_FILE_NOT_FOUND;
        cur.key = next;
    }
    *out = cur;
    return 0;
}

HKEY newHandle(const Place &place, REGSAM access)
{
    size_t slot;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
        handleSlots[slot] = Handle{place, access, true};
    } else {
        slot = handleSlots.size();
        handleSlots.push_back(Handle{place, access, true});
    }
    return (HKEY)((slot + 1) * SLOT_STEP);
}

// ----- the end of a run -----

int writeFile(RegFile *rf)
{
    const winereg::File &f = rf->f;
    std::vector<int> keys;
    for (size_t k = 1; k < f.keys.size(); k++)
        if (rf->deleted[k] && !rf->deleted[f.keys[k].parent]) keys.push_back((int)k);
    std::vector<winereg::ValueRemoval> values;
    for (const winereg::ValueRemoval &v : rf->goneValues)
        if (!rf->deleted[v.key]) values.push_back(v);
    std::vector<winereg::Patch> patches = winereg::removeAll(f, keys, values, fileTimeNow());
    std::string why = winereg::replaceFile(rf->path, winereg::patchedPieces(f.text, patches));
    if (why.empty()) return 0;
    fprintf(stderr, "regremove: cannot write %s: %s\n", rf->path.c_str(), why.c_str());
    return -1;
}

int forgetAll(bool write)
{
    int result = 0;
    for (const std::unique_ptr<RegFile> &owned : files) {
        RegFile *rf = owned.get();
        if (write && rf->changed && rf->state == OPEN && writeFile(rf) != 0) result = -1;
        rf->values.clear();
        rf->deleted.clear();
        rf->bound.clear();
        rf->listed.clear();
        rf->subkeys.clear();
        rf->goneValues.clear();
        rf->f = winereg::File();
        rf->state = UNOPENED;
        rf->changed = false;
    }
    for (auto &l : locks) winereg::unlockPrefix(l.second);
    locks.clear();
    handleSlots.clear();
    freeSlots.clear();
    return result;
}

void bind(const std::vector<Binding> &bindings)
{
    for (int i = 0; i < 6; i++) fixedKeys.push_back(Fixed{rootKeyNames[i] ? rootKeyNames[i] : "", {}, nullptr, {}});
    for (const Binding &b : bindings) {
        RegFile *rf = nullptr;
        for (const std::unique_ptr<RegFile> &x : files)
            if (x->path == b.file) rf = x.get();
        if (!rf) {
            std::string dir = b.file.substr(0, b.file.rfind('/'));
            rf = new RegFile{b.file, dir.empty() ? "/" : dir, UNOPENED, 0, false, winereg::File(), {}, {}, {}, {}, {}, {}};
            files.emplace_back(rf);
        }
        int n = b.root;
        for (const std::string &name : b.path) {
            int next = -1;
            for (int k : fixedKeys[n].kids)
                if (compareNamesUtf8(fixedKeys[k].name.data(), fixedKeys[k].name.size(), name.data(), name.size()) == 0)
                    next = k;
            if (next < 0) {
                next = (int)fixedKeys.size();
                fixedKeys.push_back(Fixed{name, {}, nullptr, {}});
                fixedKeys[n].kids.push_back(next);
            }
            n = next;
        }
        fixedKeys[n].file = rf;
        fixedKeys[n].inside = b.inside;
    }
}

void clearBindings()
{
    files.clear();
    fixedKeys.clear();
}

}  // namespace

void wineregBind(const std::vector<Binding> &bindings)
{
    forgetAll(false);
    clearBindings();
    bind(bindings);
}

int wineregConfigure(const char *bindings, char *err, size_t errLen)
{
    std::vector<Binding> list;
    std::string e = readBindings(BindingSettings{bindings, nullptr, nullptr, false}, list);
    if (!e.empty()) {
        forgetAll(false);
        clearBindings();
        snprintf(err, errLen, "%s", e.c_str());
        return -1;
    }
    wineregBind(list);
    return 0;
}

int wineregCommit() { return forgetAll(true); }
void wineregDiscard() { forgetAll(false); }

LONG RegOpenKeyExA(HKEY key, const char *subKey, DWORD, REGSAM access, PHKEY result)
{
    if (result) *result = NULL;
    if (!result) return ERROR_INVALID_PARAMETER;
    Place from, k;
    if (LONG s = handleOf(key, &from)) return s;
    if (LONG s = walk(from, subKey, &k)) return s;
    *result = newHandle(k, access);
    return 0;
}

// Opens existing keys only: nothing is ever added to a registry file.
LONG RegCreateKeyExA(HKEY key, const char *subKey, DWORD, char *, DWORD options, REGSAM access, void *,
                     PHKEY result, LPDWORD disposition)
{
    if (result) *result = NULL;
    if (!result || !subKey) return ERROR_INVALID_PARAMETER;
    Place from, k;
    if (LONG s = handleOf(key, &from)) return s;
    if (options & REG_OPTION_CREATE_LINK) return ERROR_ACCESS_DENIED;
    LONG s = walk(from, subKey, &k);
    if (s) return s == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : s;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *result = newHandle(k, access);
    return 0;
}

LONG RegQueryInfoKeyA(HKEY key, char *cls, LPDWORD clsLen, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                      LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                      LPDWORD securityLen, PFILETIME lastWrite)
{
    Place p;
    if (LONG s = needAccess(key, KEY_QUERY_VALUE, &p)) return s;
    if (LONG s = enter(p)) return s;
    KeyInfo info = {0, 0, 0, 0, 0};
    if (p.fixed >= 0) {
        for (int k : fixedKeys[p.fixed].kids) info.maxSubKeyLen = std::max(info.maxSubKeyLen, (DWORD)fixedKeys[k].name.size());
        info.subKeys = (DWORD)fixedKeys[p.fixed].kids.size();
    } else {
        std::string name;
        for (int k : subkeysOf(p.file, p.key)) {
            std::u16string_view units = p.file->f.keys[k].name;
            name.clear();
            utf16ToUtf8(units.data(), units.size(), name);
            info.maxSubKeyLen = std::max(info.maxSubKeyLen, (DWORD)name.size());
            info.subKeys++;
        }
        std::vector<uint8_t> bytes;
        for (const Value &v : valuesOf(p.file, p.key)) {
            DWORD type;
            valueBytes(p.file, v, type, bytes);
            info.maxValueNameLen = std::max(info.maxValueNameLen, (DWORD)v.text.size());
            info.maxValueLen = std::max(info.maxValueLen, (DWORD)bytes.size());
            info.values++;
        }
    }
    reportKeyInfo(info, cls, clsLen, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen, maxValueLen,
                  securityLen, lastWrite);
    return 0;
}

namespace {

// What both enumerations of values check first, and the value at the index.
LONG enumerated(HKEY key, DWORD index, bool buffers, Place *p, const Value **v)
{
    if (LONG s = needAccess(key, KEY_QUERY_VALUE, p)) return s;
    if (!buffers) return ERROR_INVALID_PARAMETER;
    if (LONG s = enter(*p)) return s;
    if (p->fixed >= 0) return ERROR_NO_MORE_ITEMS;
    std::vector<Value> &vals = valuesOf(p->file, p->key);
    if (index >= vals.size()) return ERROR_NO_MORE_ITEMS;
    *v = &vals[index];
    return 0;
}

// A value of the key by its name, or null.
Value *valueNamed(RegFile *rf, int key, const char *name)
{
    std::u16string units;
    if (!name) name = "";
    if (!utf8ToUtf16(name, strlen(name), units)) return nullptr;
    for (Value &v : valuesOf(rf, key))
        if (winereg::compareWineNames(v.name, units) == 0) return &v;
    return nullptr;
}

}  // namespace

LONG RegEnumValueA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataLen)
{
    Place p;
    const Value *v;
    if (LONG s = enumerated(key, index, name && nameLen, &p, &v)) return s;
    DWORD t;
    std::vector<uint8_t> bytes;
    valueBytes(p.file, *v, t, bytes);
    return reportValue(v->text, t, bytes.data(), bytes.size(), name, nameLen, type, data, dataLen);
}

LONG RegEnumValueW(HKEY key, DWORD index, char16_t *name, LPDWORD nameLen, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataLen)
{
    Place p;
    const Value *v;
    if (LONG s = enumerated(key, index, name && nameLen, &p, &v)) return s;
    uint32_t t;
    std::vector<uint8_t> bytes;
    winereg::valueData(p.file->f, v->last, t, bytes);
    return reportValueW(std::u16string(v->name), t, bytes.data(), bytes.size(), name, nameLen, type, data, dataLen);
}

LONG RegQueryValueExA(HKEY key, const char *name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataLen)
{
    Place p;
    if (LONG s = needAccess(key, KEY_QUERY_VALUE, &p)) return s;
    if (data && !dataLen) return ERROR_INVALID_PARAMETER;
    if (LONG s = enter(p)) return s;
    if (p.fixed >= 0) return ERROR_FILE_NOT_FOUND;
    const Value *v = valueNamed(p.file, p.key, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    DWORD t;
    std::vector<uint8_t> bytes;
    valueBytes(p.file, *v, t, bytes);
    return reportValueData(t, bytes.data(), bytes.size(), type, data, dataLen);
}

// Nothing is ever added to a registry file.
LONG RegSetValueExA(HKEY key, const char *, DWORD, DWORD, const BYTE *, DWORD)
{
    Place p;
    if (LONG s = needAccess(key, KEY_SET_VALUE, &p)) return s;
    return ERROR_ACCESS_DENIED;
}

LONG RegDeleteValueA(HKEY key, const char *name)
{
    Place p;
    if (LONG s = needAccess(key, KEY_SET_VALUE, &p)) return s;
    if (LONG s = enter(p)) return s;
    if (p.fixed >= 0) return ERROR_FILE_NOT_FOUND;
    Value *v = valueNamed(p.file, p.key, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    p.file->goneValues.push_back(winereg::ValueRemoval{p.key, std::u16string(v->name)});
    std::vector<Value> &vals = valuesOf(p.file, p.key);
    vals.erase(vals.begin() + (v - vals.data()));
    p.file->changed = true;
    return 0;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD, char *cls, LPDWORD clsLen,
                   PFILETIME lastWrite)
{
    Place p;
    if (LONG s = needAccess(key, KEY_ENUMERATE_SUB_KEYS, &p)) return s;
    if (!name || !nameLen) return ERROR_INVALID_PARAMETER;
    if (LONG s = enter(p)) return s;
    if (p.fixed >= 0) {
        const std::vector<int> &kids = fixedKeys[p.fixed].kids;
        if (index >= kids.size()) return ERROR_NO_MORE_ITEMS;
        return reportSubkey(fixedKeys[kids[index]].name, name, nameLen, cls, clsLen, lastWrite);
    }
    const std::vector<int> &subs = subkeysOf(p.file, p.key);
    if (index >= subs.size()) return ERROR_NO_MORE_ITEMS;
    std::u16string_view units = p.file->f.keys[subs[index]].name;
    std::string text;
    utf16ToUtf8(units.data(), units.size(), text);
    return reportSubkey(text, name, nameLen, cls, clsLen, lastWrite);
}

// As on the platform: an empty name deletes the key of the handle itself.
LONG RegDeleteKeyA(HKEY key, const char *subKey)
{
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Place from, k;
    if (LONG s = handleOf(key, &from)) return s;
    if (LONG s = walk(from, subKey, &k)) return s;
    if (k.fixed >= 0 || k.key == 0 || k.file->bound[k.key]) return ERROR_ACCESS_DENIED;
    RegFile *rf = k.file;
    if (!subkeysOf(rf, k.key).empty()) return ERROR_ACCESS_DENIED;
    rf->deleted[k.key] = 1;
    int parent = rf->f.keys[k.key].parent;
    if (rf->listed[parent]) {
        std::vector<int> &subs = rf->subkeys[parent];
        subs.erase(std::find(subs.begin(), subs.end(), k.key));
    }
    rf->changed = true;
    return 0;
}

// Every key of a registry file can be removed whole.
LONG checkKeyRemovable(HKEY, const char *, const char *) { return 0; }

// Links are never followed here, so the empty name names the handle's own key.
LONG deleteOpenKey(HKEY key) { return RegDeleteKeyA(key, ""); }

LONG RegCloseKey(HKEY key)
{
    if (predefinedIndex((uintptr_t)key) >= 0) return 0;
    Handle *p = slotOf(key);
    if (!p) return ERROR_INVALID_HANDLE;
    p->open = false;
    freeSlots.push_back((uint32_t)(p - handleSlots.data()));
    return 0;
}

int lstrlenA(const char *s) { return s ? (int)strlen(s) : 0; }
