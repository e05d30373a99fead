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
#include "standin.h"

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

// Where a handle stands: a fixed key, or a key of a file.
struct Place {
    int fixed;  // -1 inside a file
    RegFile *file;
    int key;
};

std::vector<standin::FixedKey> fixedKeys;  // the predefined keys first, by their index
std::vector<Binding> bindingList;           // the bindings fixedKeys names
std::vector<RegFile *> boundFiles;          // the file of each binding
std::vector<std::unique_ptr<RegFile>> files;
std::map<std::string, winereg::ServerLock> locks;  // by prefix folder
standin::Handles<Place> handles;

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
    if (!standin::isText(type)) return;
    std::string text;
    standin::utf16leText(bytes.data(), bytes.size(), text);
    bytes.assign(text.begin(), text.end());
}

// ----- handles and paths -----

// A fixed key that is bound stands for its key in the file, reached through the bound path (links on
// the way are not followed: a binding names keys as the file holds them).
LONG enter(Place &p)
{
    if (p.fixed < 0 || fixedKeys[p.fixed].binding < 0) return 0;
    const standin::FixedKey &fx = fixedKeys[p.fixed];
    RegFile *rf = boundFiles[fx.binding];
    if (LONG s = openFile(rf)) return s;
    int key = 0;
    for (const std::string &name : bindingList[fx.binding].inside) {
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

LONG walk(const Place &from, const char *path, Place *out)
{
    if (LONG s = checkPath(path)) return s;
    Place cur = from;
    if (LONG s = enter(cur)) return s;
    size_t len;
    while (const char *part = nextName(path, &len)) {
        if (cur.fixed >= 0) {
            int next = standin::fixedChild(fixedKeys, cur.fixed, part, len);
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

// What the calls this stand-in shares with the other one kept in files need of it (standin.h). Links
// are never followed, and no key needs a path resolved, so a walk's last key is always itself.
struct Files {
    typedef ::Place Place;
    typedef ::Value Value;
    typedef std::vector<uint8_t> Bytes;
    static standin::Handles<Place> &handles() { return ::handles; }
    static bool root(int index, Place *out)
    {
        *out = Place{index, nullptr, 0};
        return rootKeyNames[index] && !fixedKeys.empty();
    }
    static bool gone(const Place &p) { return p.fixed < 0 && p.file->deleted[p.key]; }
    static LONG ready(const Place &) { return 0; }
    static LONG keyInfo(Place &p, KeyInfo &info)
    {
        if (LONG s = enter(p)) return s;
        if (p.fixed >= 0) {
            for (int k : fixedKeys[p.fixed].kids)
                info.maxSubKeyLen = std::max(info.maxSubKeyLen, (DWORD)fixedKeys[k].name.size());
            info.subKeys = (DWORD)fixedKeys[p.fixed].kids.size();
            return 0;
        }
        std::string name;
        for (int k : subkeysOf(p.file, p.key)) {
            const auto &units = p.file->f.keys[k].name;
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
        return 0;
    }
    static LONG walk(const Place &from, const char *path, Place *out, bool) { return ::walk(from, path, out); }
    static void opened(const Place &) {}
    static void closed(const Place &) {}
    static LONG valueAt(HKEY key, DWORD index, bool buffers, Place *p, const Value **v)
    {
        if (LONG s = standin::needAccess<Files>(key, KEY_QUERY_VALUE, p)) return s;
        if (!buffers) return ERROR_INVALID_PARAMETER;
        if (LONG s = enter(*p)) return s;
        if (p->fixed >= 0) return ERROR_NO_MORE_ITEMS;
        std::vector<Value> &vals = valuesOf(p->file, p->key);
        if (index >= vals.size()) return ERROR_NO_MORE_ITEMS;
        *v = &vals[index];
        return 0;
    }
    static const std::string &valueName(const Value &v) { return v.text; }
    static void valueData(const Place &p, const Value &v, DWORD &type, Bytes &bytes)
    {
        valueBytes(p.file, v, type, bytes);
    }
    static void storedValue(const Place &p, const Value &v, std::u16string &name, DWORD &type, Bytes &bytes)
    {
        uint32_t t;
        winereg::valueData(p.file->f, v.last, t, bytes);
        type = t;
        name = v.name;
    }
};

// ----- the end of a run -----

int writeFile(RegFile *rf)
{
    const winereg::File &f = rf->f;
    std::vector<int> keys;
    for (size_t k = 1; k < f.keys.size(); k++)
        if (rf->deleted[k] && !rf->deleted[f.keys[k].parent]) keys.push_back((int)k);
    // A value of a key that goes with its subtree is left to the key's removal.
    std::vector<winereg::Patch> patches = winereg::removeAll(f, keys, rf->goneValues, fileTimeNow());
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
    handles.slots.clear();
    handles.freeSlots.clear();
    return result;
}

// One file for each path the bindings name, however many keys it backs.
void bind(const std::vector<Binding> &bindings)
{
    standin::fixedKeys(bindings, fixedKeys);
    bindingList = bindings;
    for (const Binding &b : bindings) {
        RegFile *rf = nullptr;
        for (const std::unique_ptr<RegFile> &x : files)
            if (x->path == b.file) rf = x.get();
        if (!rf) {
            std::string dir = b.file.substr(0, b.file.rfind('/'));
            rf = new RegFile{b.file, dir.empty() ? "/" : dir, UNOPENED, 0, false, winereg::File(), {}, {}, {}, {}, {}, {}};
            files.emplace_back(rf);
        }
        boundFiles.push_back(rf);
    }
}

void unbind()
{
    forgetAll(false);
    files.clear();
    fixedKeys.clear();
    bindingList.clear();
    boundFiles.clear();
}

}  // namespace

void wineregBind(const std::vector<Binding> &bindings)
{
    unbind();
    bind(bindings);
}

int wineregConfigure(const char *bindings, char *err, size_t errLen)
{
    return standin::configure(bindings, err, errLen, wineregBind, unbind);
}

int wineregCommit() { return forgetAll(true); }
void wineregDiscard() { forgetAll(false); }

STANDIN_CALLS(Files)

LONG RegQueryValueExA(HKEY key, const char *name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataLen)
{
    Place p;
    if (LONG s = standin::needAccess<Files>(key, KEY_QUERY_VALUE, &p)) return s;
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

LONG RegDeleteValueA(HKEY key, const char *name)
{
    Place p;
    if (LONG s = standin::needAccess<Files>(key, KEY_SET_VALUE, &p)) return s;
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
    if (LONG s = standin::needAccess<Files>(key, KEY_ENUMERATE_SUB_KEYS, &p)) return s;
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
    if (LONG s = standin::handleOf<Files>(key, &from)) return s;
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
