// What every registry stand-in kept in files shares, whatever the files' format (hivereg.cpp over hive
// files, winereg.cpp over Wine's text files): the keys above the bindings, the reading of a list of
// bindings, the handle table, and the calls that only check their arguments and pass on.
//
// Both stand-ins are built into one program, each with its calls renamed (eitherreg.cpp), so nothing
// here holds state or defines a registry call by its own name: the handle table is a value each
// stand-in owns, and the calls are templates over what a stand-in gives them, as static members of
// a struct S:
//   Place                          where a handle stands
//   Handles<Place> &handles()      its open handles
//   bool root(int index, Place *)  a predefined key's place; false when the bindings leave it out
//   bool gone(const Place &)       whether the key is deleted
//   LONG ready(const Place &)      0, or why the key can't be used (its file refused)
//   LONG walk(const Place &from, const char *path, Place *out, bool lastAsItself)
//   void opened(const Place &), void closed(const Place &)   a handle on the key made, closed
//   LONG keyInfo(Place &, KeyInfo &)                         the key's counts
//   Value, Bytes (with data() and size()), and for the value at an index of an enumeration:
//   LONG valueAt(HKEY, DWORD index, bool buffers, Place *, const Value **)
//   const std::string &valueName(const Value &)                                 UTF-8
//   void valueData(const Place &, const Value &, DWORD &type, Bytes &)          as the calls hand it out
//   void storedValue(const Place &, const Value &, std::u16string &, DWORD &type, Bytes &)   as stored
#ifndef PLATFORM_STANDIN_H
#define PLATFORM_STANDIN_H

#include "bindings.h"
#include "keyinfo.h"
#include "registry.h"
#include "../names/regnames.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace standin {

// ----- the bindings -----

// A key from the root table down to a bound key: the keys no file holds, and the bound keys themselves.
struct FixedKey {
    std::string name;       // UTF-8; a root key's from the root table, "" for an index it leaves empty
    int parent;             // -1 for a root key
    std::vector<int> kids;  // in the order the bindings name them
    int binding;            // the index of the binding that binds this key, or -1
};

// The fixed keys of a list of bindings: a root key for each index of the root table first, then each
// key on a binding's path once, its name compared as the platform compares names.
void fixedKeys(const std::vector<Binding> &bindings, std::vector<FixedKey> &out);

// The fixed key of that name below parent, or -1.
int fixedChild(const std::vector<FixedKey> &keys, int parent, const char *name, size_t len);

// A list "KEYPATH=FILE;KEYPATH=FILE..." (REGREMOVE_HIVES) read and handed to bind. A list that can't be
// used unbinds the stand-in (no key can be reached then) and gives -1, with a one-line reason in err.
int configure(const char *list, char *err, size_t errLen, void (*bind)(const std::vector<Binding> &),
              void (*unbind)());

// ----- values -----

// The types whose data the calls hand out as text, converted from the UTF-16LE stored.
inline bool isText(DWORD type) { return type == 1 || type == 2 || type == 7; }

// UTF-16LE bytes as the calls give text: UTF-8.
void utf16leText(const uint8_t *bytes, size_t length, std::string &out);

// ----- handles -----

// A handle is its slot's number, so that checking one costs no search and opening one no allocation.
// Slots stay far below the predefined keys' values.
const uintptr_t SLOT_STEP = 16;

template <class Place> struct Slot {
    Place place;
    REGSAM access;
    bool open;
};

template <class Place> struct Handles {
    std::vector<Slot<Place>> slots;
    std::vector<uint32_t> freeSlots;
};

template <class Place> Slot<Place> *slotOf(Handles<Place> &table, HKEY h)
{
    uintptr_t v = (uintptr_t)h;
    if (!v || v % SLOT_STEP || v / SLOT_STEP > table.slots.size()) return nullptr;
    Slot<Place> *p = &table.slots[v / SLOT_STEP - 1];
    return p->open ? p : nullptr;
}

template <class S> HKEY newHandle(const typename S::Place &place, REGSAM access)
{
    Handles<typename S::Place> &table = S::handles();
    size_t slot;
    if (!table.freeSlots.empty()) {
        slot = table.freeSlots.back();
        table.freeSlots.pop_back();
        table.slots[slot] = Slot<typename S::Place>{place, access, true};
    } else {
        slot = table.slots.size();
        table.slots.push_back(Slot<typename S::Place>{place, access, true});
    }
    S::opened(place);
    return (HKEY)((slot + 1) * SLOT_STEP);
}

template <class S> LONG handleOf(HKEY h, typename S::Place *out)
{
    int root = predefinedIndex((uintptr_t)h);
    if (root >= 0) return S::root(root, out) ? 0 : ERROR_INVALID_HANDLE;
    Slot<typename S::Place> *p = slotOf(S::handles(), h);
    if (!p) return ERROR_INVALID_HANDLE;
    *out = p->place;
    return S::gone(p->place) ? ERROR_KEY_DELETED : 0;
}

// The key of a handle that holds the access asked for, ready to use. The predefined keys hold any.
template <class S> LONG needAccess(HKEY h, REGSAM access, typename S::Place *out)
{
    if (LONG s = handleOf<S>(h, out)) return s;
    if (predefinedIndex((uintptr_t)h) < 0 && (slotOf(S::handles(), h)->access & access) != access)
        return ERROR_ACCESS_DENIED;
    return S::ready(*out);
}

// ----- the calls -----

template <class S> LONG openKey(HKEY key, const char *subKey, DWORD options, REGSAM access, PHKEY result)
{
    if (LONG s = clearResult(result, true)) return s;
    typename S::Place from, k;
    if (LONG s = handleOf<S>(key, &from)) return s;
    if (LONG s = S::walk(from, subKey, &k, (options & REG_OPTION_OPEN_LINK) != 0)) return s;
    *result = newHandle<S>(k, access);
    return 0;
}

// Opens existing keys only: nothing is ever added to a file here.
template <class S>
LONG createKey(HKEY key, const char *subKey, DWORD options, REGSAM access, PHKEY result, LPDWORD disposition)
{
    if (LONG s = clearResult(result, subKey != nullptr)) return s;
    typename S::Place from, k;
    if (LONG s = handleOf<S>(key, &from)) return s;
    if (options & REG_OPTION_CREATE_LINK) return ERROR_ACCESS_DENIED;
    LONG s = S::walk(from, subKey, &k, true);
    if (s) return s == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : s;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *result = newHandle<S>(k, access);
    return 0;
}

template <class S>
LONG queryInfo(HKEY key, char *cls, LPDWORD clsLen, LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
               LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityLen,
               PFILETIME lastWrite)
{
    typename S::Place k;
    if (LONG s = needAccess<S>(key, KEY_QUERY_VALUE, &k)) return s;
    KeyInfo info = {0, 0, 0, 0, 0};
    if (LONG s = S::keyInfo(k, info)) return s;
    reportKeyInfo(info, cls, clsLen, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen, maxValueLen,
                  securityLen, lastWrite);
    return 0;
}

// Nothing is ever added to a file here.
template <class S> LONG setValue(HKEY key)
{
    typename S::Place k;
    if (LONG s = needAccess<S>(key, KEY_SET_VALUE, &k)) return s;
    return ERROR_ACCESS_DENIED;
}

// RegEnumValueA (name) and RegEnumValueW (wide): the value at the index, as the calls hand it out or
// as stored.
template <class S>
LONG enumValue(HKEY key, DWORD index, char *name, char16_t *wide, LPDWORD nameLen, LPDWORD type, LPBYTE data,
               LPDWORD dataLen)
{
    typename S::Place k;
    const typename S::Value *v;
    if (LONG s = S::valueAt(key, index, (name || wide) && nameLen, &k, &v)) return s;
    DWORD t;
    typename S::Bytes bytes;
    if (wide) {
        std::u16string units;
        S::storedValue(k, *v, units, t, bytes);
        return reportValueW(units, t, (const BYTE *)bytes.data(), bytes.size(), wide, nameLen, type, data, dataLen);
    }
    S::valueData(k, *v, t, bytes);
    return reportValue(S::valueName(*v), t, (const BYTE *)bytes.data(), bytes.size(), name, nameLen, type, data,
                       dataLen);
}

template <class S> LONG closeKey(HKEY key)
{
    if (predefinedIndex((uintptr_t)key) >= 0) return 0;
    Handles<typename S::Place> &table = S::handles();
    Slot<typename S::Place> *p = slotOf(table, key);
    if (!p) return ERROR_INVALID_HANDLE;
    p->open = false;
    table.freeSlots.push_back((uint32_t)(p - table.slots.data()));
    S::closed(p->place);
    return 0;
}

}  // namespace standin

// The calls whose bodies are the same in every stand-in kept in files, defined by this in the stand-in's
// own file (after its S), so that each takes the name its build gives it. Links are never followed
// there, so the empty name names the handle's own key.
#define STANDIN_CALLS(S)                                                                                       \
    LONG RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM access, PHKEY result)               \
    {                                                                                                          \
        return standin::openKey<S>(key, subKey, options, access, result);                                      \
    }                                                                                                          \
    LONG RegCreateKeyExA(HKEY key, const char *subKey, DWORD, char *, DWORD options, REGSAM access, void *,    \
                         PHKEY result, LPDWORD disposition)                                                    \
    {                                                                                                          \
        return standin::createKey<S>(key, subKey, options, access, result, disposition);                       \
    }                                                                                                          \
    LONG RegQueryInfoKeyA(HKEY key, char *cls, LPDWORD clsLen, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,   \
                          LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,      \
                          LPDWORD securityLen, PFILETIME lastWrite)                                               \
    {                                                                                                          \
        return standin::queryInfo<S>(key, cls, clsLen, subKeys, maxSubKeyLen, maxClassLen, values,            \
                                     maxValueNameLen, maxValueLen, securityLen, lastWrite);                    \
    }                                                                                                          \
    LONG RegSetValueExA(HKEY key, const char *, DWORD, DWORD, const BYTE *, DWORD)                             \
    {                                                                                                          \
        return standin::setValue<S>(key);                                                                      \
    }                                                                                                          \
    LONG RegEnumValueA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD, LPDWORD type, LPBYTE data, \
                       LPDWORD dataLen)                                                                        \
    {                                                                                                          \
        return standin::enumValue<S>(key, index, name, nullptr, nameLen, type, data, dataLen);                 \
    }                                                                                                          \
    LONG RegEnumValueW(HKEY key, DWORD index, char16_t *name, LPDWORD nameLen, LPDWORD, LPDWORD type,          \
                       LPBYTE data, LPDWORD dataLen)                                                           \
    {                                                                                                          \
        return standin::enumValue<S>(key, index, nullptr, name, nameLen, type, data, dataLen);                 \
    }                                                                                                          \
    LONG RegCloseKey(HKEY key) { return standin::closeKey<S>(key); }                                           \
    LONG deleteOpenKey(HKEY key) { return RegDeleteKeyA(key, ""); }                                            \
    int lstrlenA(const char *s) { return s ? (int)strlen(s) : 0; }

#endif
