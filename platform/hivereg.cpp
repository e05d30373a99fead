// The registry kept in hive files, with the platform's rules (those of memreg.cpp, as measured):
// case-insensitive names in sorted order, the same status codes, no plain deletion of a key with
// subkeys, failure on the null handle, keys that may be deleted while open.
//
// A hive is read whole, recovered from its transaction logs when Windows left it dirty, and checked
// before anything in it is trusted (hive/). Keys are then reached lazily, and every removal is kept
// here until the end of the run: the subtree walk enumerates index 0 and deletes it over and over, so
// each key's subkeys are a sorted array with a moving head, and only the topmost deleted key of each
// removed subtree is taken out of the file, by the hive editor, in place. The file is then replaced
// whole or not at all.
//
// Hive files are only ever removed from: a key or value that does not exist can't be made here. A
// registry link stored in a hive is a key like any other here, opened as itself and never followed.
#include "hivereg.h"

#include "../hive/commit.h"
#include "../hive/lock.h"
#include "../hive/image.h"
#include "../hive/recover.h"
#include "bindings.h"
#include "controlset.h"
#include "keyinfo.h"
#include "../names/filetime.h"
#include "../names/regnames.h"
#include "registry.h"
#include "standin.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

int compareNoCase(const std::string &a, const char *b, size_t bLen)
{
    return compareNamesUtf8(a.data(), a.size(), b, bLen);
}

bool lessNoCase(const std::string &a, const std::string &b)
{
    return compareNoCase(a, b.data(), b.size()) < 0;
}

struct Value {
    std::string name;  // UTF-8
    uint32_t vk;
};

struct Hive;
struct Node;

// A subkey as its parent lists it. Its node is made only when the key is reached through a path, so
// that listing a wide key costs one small entry per subkey.
struct Sub {
    std::string name;  // UTF-8
    uint32_t nk;
    Node *node;        // null until reached
};

struct Node {
    Node *parent;
    Hive *hive;                   // null above the bindings
    uint32_t nk;                  // 0 above the bindings and in a missing hive
    std::vector<Sub> subkeys;     // sorted; deleted ones stay in place until skipped or compacted
    std::vector<Value> *values;   // null until loaded
    // Deleted subkeys and values still in the file: made when first needed, as most keys have none.
    std::unique_ptr<std::vector<uint32_t>> gone;
    std::unique_ptr<std::vector<uint32_t>> goneValues;
    uint32_t head;                // subkeys before it are gone
    uint32_t holes;               // deleted subkeys at or after head
    int refs;                     // open handles
    LONG refused;                 // a key that can't be handled here: every use of it fails so
    bool loaded, deleted, detached, fixed;
};

enum HiveState { UNOPENED, OPEN, MISSING, BAD };

struct Hive {
    std::string path;
    Node *root;
    HiveState state;
    LONG status;          // while BAD
    int lockFd;
    bool changed;
    uint32_t nextSequence;
    hive::Image image;
    hive::CommitPlan plan;  // how its commit goes, from its load
};

Node *roots[6];
std::vector<Hive *> hives;
std::vector<Node *> fixedNodes;  // the nodes made from the bindings, owned here
standin::Handles<Node *> handles;
bool acceptDirty;

// The subtree walk frees each key just before it reaches the next: one freed node is kept for it.
Node *spareNode;

Node *newNode(Node *parent, Hive *hive, uint32_t nk)
{
    Node *n = spareNode;
    if (n) {
        spareNode = nullptr;
        n->~Node();
        new (n) Node{parent, hive, nk, {}, nullptr, nullptr, nullptr, 0, 0, 0, 0, false, false, false, false};
        return n;
    }
    return new Node{parent, hive, nk, {}, nullptr, nullptr, nullptr, 0, 0, 0, 0, false, false, false, false};
}

// Only a reached key can be deleted, so an entry without a node is a live key.
inline bool isDeleted(const Sub &s) { return s.node && s.node->deleted; }

void destroy(Node *n);

// A deleted key leaves its parent's array; it is freed now, or when its last handle closes.
void detach(Node *n)
{
    n->detached = true;
    if (n->refs == 0) destroy(n);
}

void destroy(Node *n)
{
    for (size_t i = n->head; i < n->subkeys.size(); i++) {
        Node *k = n->subkeys[i].node;
        if (!k) continue;
        if (k->deleted)
            detach(k);
        else
            destroy(k);
    }
    delete n->values;
    n->values = nullptr;
    if (spareNode || !n->subkeys.empty() || n->gone || n->goneValues)
        delete n;
    else
        spareNode = n;
}

size_t liveCount(const Node *n) { return n->subkeys.size() - n->head - n->holes; }

void skipDeletedHead(Node *n)
{
    while (n->head < n->subkeys.size() && isDeleted(n->subkeys[n->head])) {
        detach(n->subkeys[n->head].node);
        n->head++;
        n->holes--;
    }
    if (n->head == n->subkeys.size() && n->head) {
        n->subkeys.clear();
        n->head = 0;
    }
}

void compact(Node *n)
{
    skipDeletedHead(n);
    if (!n->holes && !n->head) return;
    std::vector<Sub> live;
    live.reserve(liveCount(n));
    for (size_t i = n->head; i < n->subkeys.size(); i++) {
        if (isDeleted(n->subkeys[i]))
            detach(n->subkeys[i].node);
        else
            live.push_back(std::move(n->subkeys[i]));
    }
    n->subkeys.swap(live);
    n->head = n->holes = 0;
}

// Position of the name among the subkeys (deleted ones included), or where it would go.
size_t position(const Node *n, const char *name, size_t len, bool *found)
{
    size_t lo = n->head, hi = n->subkeys.size();
    // The subtree walk asks for the first subkey over and over: no search for it.
    if (lo < hi && compareNoCase(n->subkeys[lo].name, name, len) == 0) {
        *found = true;
        return lo;
    }
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = compareNoCase(n->subkeys[mid].name, name, len);
        if (c == 0) {
            *found = true;
            return mid;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = false;
    return lo;
}

// ----- files -----

// The hive can't be used: every call on a key in it fails with status from now on, and the user is told
// once, on standard error, why (standard output is the program's own). The load's reasons name the file
// already; the others are given it here.
LONG refuseHive(Hive *hv, LONG status, const std::string &line)
{
    hv->state = BAD;
    hv->status = status;
    fprintf(stderr, "regremove: %s\n", line.c_str());
    return status;
}

LONG fail(Hive *hv, LONG status, const std::string &why) { return refuseHive(hv, status, hv->path + ": " + why); }

// A clean hive is used as the file holds it, through a private mapping: nothing is read that the run
// does not touch, and only the pages it changes need writing.
bool mapFile(Hive *hv)
{
    struct stat st;
    if (fstat(hv->lockFd, &st) != 0) return false;
    size_t size = (size_t)st.st_size;
    void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, hv->lockFd, 0);
    if (m == MAP_FAILED) return false;
    hv->image.mapped = (uint8_t *)m;
    hv->image.mappedSize = size;
    hv->image.dirtyPages.assign((size + hive::PAGE - 1) / hive::PAGE / 64 + 1, 0);
    return true;
}

void forgetImage(Hive *hv)
{
    if (hv->image.mapped) munmap(hv->image.mapped, hv->image.mappedSize);
    hv->image = hive::Image();
}

LONG openHive(Hive *hv)
{
    if (hv->state == OPEN || hv->state == MISSING) return 0;
    if (hv->state == BAD) return hv->status;
    std::string file;
    hv->lockFd = hive::lockHiveFile(hv->path, file);
    if (hv->lockFd < 0) {
        if (errno == ENOENT) {
            // Nothing there: an empty registry, and removals from it never write a file.
            hv->state = MISSING;
            hv->root->loaded = true;
            hv->root->values = new std::vector<Value>;
            return 0;
        }
        LONG s = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
        return fail(hv, s, std::string("cannot open: ") + strerror(errno));
    }
    hive::LoadResult r = hive::loadHive(hv->lockFd, file, acceptDirty, hv->image.file, false);
    switch (r.status) {
    case hive::LOAD_CLEAN:
    case hive::LOAD_RECOVERED:
        break;
    case hive::LOAD_STALE:
        fprintf(stderr, "regremove: %s (REGREMOVE_ACCEPT_DIRTY)\n", r.why.c_str());
        break;
    case hive::LOAD_DIRTY:
        return refuseHive(hv, ERROR_REGISTRY_CORRUPT,
                        r.why + " (REGREMOVE_ACCEPT_DIRTY=1 edits the primary as it stands, losing what only the logs hold)");
    case hive::LOAD_IO:
        return refuseHive(hv, ERROR_REGISTRY_IO_FAILED, r.why);
    case hive::LOAD_CORRUPT:
        return refuseHive(hv, ERROR_REGISTRY_CORRUPT, r.why);
    }
    if (hv->image.file.empty()) {
        if (!mapFile(hv)) return fail(hv, ERROR_REGISTRY_IO_FAILED, std::string("cannot map: ") + strerror(errno));
    } else {
        hv->image.dirtyPages.assign((hv->image.file.size() + hive::PAGE - 1) / hive::PAGE / 64 + 1, 0);
    }
    hive::planCommit(hv->plan, file, r);
    std::string why = hive::checkImage(hv->image);
    if (!why.empty()) {
        forgetImage(hv);
        return fail(hv, ERROR_REGISTRY_CORRUPT, why);
    }
    hv->nextSequence = r.nextSequence;
    hv->root->nk = hv->image.root;
    hv->state = OPEN;
    return 0;
}

// Whether a key can be used at all: its hive must be readable, and the key one that can be handled.
// Asked on every call and every path step, so the common answer costs no call.
inline LONG ready(const Node *n)
{
    if (n->refused) return n->refused;
    if (!n->hive || n->hive->state == OPEN || n->hive->state == MISSING) return 0;
    return openHive(n->hive);
}

// A name as the calls give it: UTF-8, from the file's Latin-1 or UTF-16.
void nameText(const hive::Name &name, std::string &out)
{
    if (!name.compressed) {
        standin::utf16leText(name.bytes, name.length, out);
        return;
    }
    bool ascii = true;
    for (uint32_t i = 0; i < name.length && ascii; i++) ascii = name.bytes[i] < 0x80;
    if (ascii) {
        out.assign((const char *)name.bytes, name.length);
        return;
    }
    std::u16string units(name.bytes, name.bytes + name.length);
    out.clear();
    utf16ToUtf8(units.data(), units.size(), out);
}

LONG readSubkeys(Node *n)
{
    if (LONG s = ready(n)) return s;
    if (n->loaded) return 0;
    Hive *hv = n->hive;
    if (n->nk && hive::subkeyCount(hv->image, n->nk)) {
        std::vector<uint32_t> kids;
        hive::subkeysOf(hv->image, n->nk, kids);
        n->subkeys.reserve(kids.size());
        for (uint32_t nk : kids) {
            n->subkeys.push_back(Sub{std::string(), nk, nullptr});
            nameText(hive::keyName(hv->image, nk), n->subkeys.back().name);
        }
        // The file's order is Windows' order, which is nearly always this one: one pass finds out.
        std::vector<Sub> &subs = n->subkeys;
        size_t i = 1;
        while (i < subs.size() && lessNoCase(subs[i - 1].name, subs[i].name)) i++;
        if (i < subs.size()) {
            std::stable_sort(subs.begin(), subs.end(), [](const Sub &a, const Sub &b) { return lessNoCase(a.name, b.name); });
            i = 1;
        }
        // Two subkeys that compare equal: a name would stand for either, so neither is used by name.
        for (; i < subs.size(); i++) {
            if (lessNoCase(subs[i - 1].name, subs[i].name)) continue;
            fprintf(stderr, "regremove: %s: two subkeys of one key are both named \"%s\"\n", hv->path.c_str(),
                    subs[i].name.c_str());
            subs.clear();
            n->refused = ERROR_REGISTRY_CORRUPT;
            return n->refused;
        }
    }
    n->loaded = true;
    return 0;
}

inline LONG loadSubkeys(Node *n) { return n->loaded ? 0 : readSubkeys(n); }

LONG loadValues(Node *n)
{
    if (n->values) return 0;
    if (LONG s = ready(n)) return s;
    if (n->values) return 0;
    n->values = new std::vector<Value>;
    if (!n->hive || !n->nk) return 0;
    const hive::Image &img = n->hive->image;
    std::vector<uint32_t> vks;
    hive::valuesOf(img, n->nk, vks);
    n->values->reserve(vks.size());
    for (uint32_t vk : vks) {
        n->values->push_back(Value{std::string(), vk});
        nameText(hive::valueName(img, vk), n->values->back().name);
    }
    return 0;
}

void changed(Node *n)
{
    n->hive->changed = true;
}

// A value's data as the calls hand it out: strings in UTF-8, anything else as stored.
void valueBytes(const hive::Image &img, uint32_t vk, std::string &out)
{
    std::string raw;
    hive::valueData(img, vk, raw);
    if (!standin::isText(hive::valueType(img, vk))) {
        out.swap(raw);
        return;
    }
    standin::utf16leText((const uint8_t *)raw.data(), raw.size(), out);
}

// ----- handles and paths -----

// The node of a listed subkey, made when first reached. A key that can't be handled here is refused
// as it is reached, and only it: its siblings and the rest of the hive stay usable.
Node *reach(Node *parent, Sub &s)
{
    if (s.node) return s.node;
    s.node = newNode(parent, parent->hive, s.nk);
    if (hive::isTombstone(parent->hive->image, s.nk)) {
        s.node->refused = ERROR_REGISTRY_CORRUPT;
        fprintf(stderr, "regremove: %s: \"%s\" is a layered-key tombstone, which is not removed here\n",
                parent->hive->path.c_str(), s.name.c_str());
    }
    return s.node;
}

// The live subkey of that name, reached; null when there is none.
Node *child(Node *n, const char *name, size_t len)
{
    bool found;
    size_t at = position(n, name, len, &found);
    return found && !isDeleted(n->subkeys[at]) ? reach(n, n->subkeys[at]) : nullptr;
}

// The control set that HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet stands for in a hive that has no such
// key (platform/controlset.h). A hive that can't say which is refused with a line on standard error,
// given once however often the run asks.
LONG currentControlSet(Node *system, Node **out)
{
    static std::string told;
    Node *select = child(system, "Select", 6);
    bool found = false;
    DWORD type = 0;
    std::string data, why;
    if (select && loadValues(select) == 0 && select->hive)
        for (const Value &v : *select->values)
            if (compareNoCase(v.name, "Current", 7) == 0) {
                found = true;
                type = hive::valueType(select->hive->image, v.vk);
                valueBytes(select->hive->image, v.vk, data);
            }
    std::string name = currentControlSetName(found, type, data, why);
    if (!name.empty() && loadSubkeys(system) == 0) *out = child(system, name.data(), name.size());
    if (!name.empty() && !*out) why = "CurrentControlSet is not in the hive, and SYSTEM\\Select\\Current names " + name + ", which is not there either";
    if (*out) return 0;
    std::string line = "regremove: " + (system->hive ? system->hive->path : std::string("HKEY_LOCAL_MACHINE\\SYSTEM")) + ": " + why + "\n";
    if (line != told) fputs(line.c_str(), stderr);
    told = line;
    return ERROR_FILE_NOT_FOUND;
}

// The name its parent lists a key by.
std::string nameOf(const Node *n)
{
    for (const Sub &s : n->parent->subkeys)
        if (s.node == n) return s.name;
    return "";
}

// Follows a path from a key. CurrentControlSet, missing from an offline SYSTEM hive, is resolved on the
// way and at the end, but a path's last key opened as itself (as a link is) is never resolved: a
// removal of CurrentControlSet must not take the control set it would stand for.
LONG walk(Node *from, const char *path, Node **out, bool lastAsItself = true)
{
    if (LONG s = checkPath(path)) return s;
    Node *cur = from;
    if (LONG s = ready(cur)) return s;
    size_t len;
    while (const char *part = nextName(path, &len)) {
        if (LONG s = loadSubkeys(cur)) return s;
        Node *next = child(cur, part, len);
        if (!next) {
            bool last = !*path;
            if (last && lastAsItself) return ERROR_FILE_NOT_FOUND;
            if (!cur->parent || cur->parent != roots[2] || !isCurrentControlSet(2, nameOf(cur), part, len))
                return ERROR_FILE_NOT_FOUND;
            if (LONG s = currentControlSet(cur, &next)) return s;
        }
        cur = next;
        if (LONG s = ready(cur)) return s;
    }
    *out = cur;
    return 0;
}

// Values are enumerated in name order, as the platform does; they are few, so the order is made each time.
const Value *inNameOrder(const Node *k, DWORD index)
{
    std::vector<const Value *> order;
    for (const Value &v : *k->values) order.push_back(&v);
    std::nth_element(order.begin(), order.begin() + index, order.end(),
                     [](const Value *a, const Value *b) { return lessNoCase(a->name, b->name); });
    return order[index];
}

// What the calls this stand-in shares with the other one kept in files need of it (standin.h).
struct Hives {
    typedef Node *Place;
    typedef ::Value Value;
    typedef std::string Bytes;
    static standin::Handles<Node *> &handles() { return ::handles; }
    static bool root(int index, Node **out)
    {
        *out = roots[index];
        return *out != nullptr;
    }
    static bool gone(const Place &n) { return n->deleted; }
    static LONG ready(const Place &n) { return ::ready(n); }
    static LONG keyInfo(const Place &k, KeyInfo &info)
    {
        if (LONG s = loadSubkeys(k)) return s;
        if (LONG s = loadValues(k)) return s;
        for (size_t i = k->head; i < k->subkeys.size(); i++)
            if (!isDeleted(k->subkeys[i]))
                info.maxSubKeyLen = std::max(info.maxSubKeyLen, (DWORD)k->subkeys[i].name.size());
        std::string bytes;
        for (const Value &v : *k->values) {
            valueBytes(k->hive->image, v.vk, bytes);
            info.maxValueNameLen = std::max(info.maxValueNameLen, (DWORD)v.name.size());
            info.maxValueLen = std::max(info.maxValueLen, (DWORD)bytes.size());
        }
        info.subKeys = (DWORD)liveCount(k);
        info.values = (DWORD)k->values->size();
        return 0;
    }
    static LONG walk(const Place &from, const char *path, Node **out, bool lastAsItself)
    {
        return ::walk(from, path, out, lastAsItself);
    }
    static void opened(const Place &n) { n->refs++; }
    static void closed(const Place &n)
    {
        if (--n->refs == 0 && n->detached) destroy(n);
    }
    static LONG valueAt(HKEY key, DWORD index, bool buffers, Node **k, const Value **v)
    {
        if (LONG s = standin::needAccess<Hives>(key, KEY_QUERY_VALUE, k)) return s;
        if (!buffers) return ERROR_INVALID_PARAMETER;
        if (LONG s = loadValues(*k)) return s;
        if (index >= (*k)->values->size()) return ERROR_NO_MORE_ITEMS;
        *v = inNameOrder(*k, index);
        return 0;
    }
    static const std::string &valueName(const Value &v) { return v.name; }
    static void valueData(const Place &k, const Value &v, DWORD &type, std::string &bytes)
    {
        type = hive::valueType(k->hive->image, v.vk);
        valueBytes(k->hive->image, v.vk, bytes);
    }
    static void storedValue(const Place &k, const Value &v, std::u16string &units, DWORD &type, std::string &bytes)
    {
        const hive::Image &img = k->hive->image;
        hive::Name stored = hive::valueName(img, v.vk);
        units.assign(stored.compressed ? stored.length : stored.length / 2, u'\0');
        for (size_t i = 0; i < units.size(); i++)
            units[i] = stored.compressed ? stored.bytes[i] : (char16_t)hive::get16(stored.bytes + 2 * i);
        type = hive::valueType(img, v.vk);
        hive::valueData(img, v.vk, bytes);
    }
};

void deleteKey(Node *k)
{
    Node *p = k->parent;
    k->deleted = true;
    if (!p->gone) {
        // A subtree's walk deletes every subkey of a key, one after the other.
        p->gone.reset(new std::vector<uint32_t>);
        p->gone->reserve(p->subkeys.size() - p->head);
    }
    p->gone->push_back(k->nk);
    k->gone.reset();  // the file's removal of k takes them along
    k->goneValues.reset();
    changed(k);
    p->holes++;
    skipDeletedHead(p);
}

// ----- the end of a run -----

// Takes this run's removals out of the hive's image: the values removed from keys that stay, and the
// topmost key of each removed subtree. Only keys reached by the run have nodes, so the walk is as deep
// as the paths it took, which the checker has bounded.
void applyRemovals(Hive *hv, uint64_t now)
{
    std::vector<Node *> todo{hv->root};
    while (!todo.empty()) {
        Node *n = todo.back();
        todo.pop_back();
        if (n->goneValues) hive::removeValues(hv->image, n->nk, *n->goneValues, now);
        if (n->gone)
            for (uint32_t nk : *n->gone) hive::removeKey(hv->image, nk, now);
        for (size_t i = n->head; i < n->subkeys.size(); i++) {
            Node *k = n->subkeys[i].node;
            if (k && !k->deleted) todo.push_back(k);
        }
    }
}

int writeHive(Hive *hv)
{
    uint64_t now = fileTimeNow();
    std::string why;
    bool completes = false;
    if (hv->plan.primaryBehind) why = hive::notePagesBehind(hv->plan, hv->lockFd, hv->image);
    if (why.empty()) {
        applyRemovals(hv, now);
        why = hive::commitHive(hv->plan, hv->lockFd, hv->image, now, &completes);
    }
    if (why.empty()) return 0;
    fprintf(stderr, "regremove: cannot write %s: %s\n", hv->path.c_str(), why.c_str());
    return completes ? HIVEREG_WRITE_PENDING : HIVEREG_WRITE_FAILED;
}

int forgetAll(bool write)
{
    int result = 0;
    for (Hive *hv : hives)
        if (write && hv->changed && hv->state == OPEN) {
            int r = writeHive(hv);
            if (r == HIVEREG_WRITE_PENDING || (r != 0 && result == 0)) result = r;
        }
    for (const standin::Slot<Node *> &h : handles.slots)
        if (h.open) Hives::closed(h.place);
    handles.slots.clear();
    handles.freeSlots.clear();
    for (Hive *hv : hives) {
        Node *r = hv->root;
        for (size_t i = r->head; i < r->subkeys.size(); i++)
            if (r->subkeys[i].node) destroy(r->subkeys[i].node);
        r->subkeys.clear();
        r->head = r->holes = 0;
        r->gone.reset();
        r->goneValues.reset();
        delete r->values;
        r->values = nullptr;
        r->loaded = false;
        r->refused = 0;
        r->nk = 0;
        forgetImage(hv);
        if (hv->lockFd >= 0) close(hv->lockFd);
        hv->lockFd = -1;
        hv->state = UNOPENED;
        hv->changed = false;
    }
    delete spareNode;
    spareNode = nullptr;
    return result;
}

// ----- bindings -----

void clearBindings()
{
    for (Hive *hv : hives) delete hv;
    hives.clear();
    for (Node *n : fixedNodes) {
        delete n->values;
        delete n;
    }
    fixedNodes.clear();
    for (Node *&r : roots) r = nullptr;
}

Node *fixedNode(Node *parent)
{
    Node *n = new Node{parent, nullptr, 0, {}, nullptr, nullptr, nullptr, 0, 0, 0, 0, false, false, false, false};
    n->fixed = true;
    n->loaded = true;
    n->values = new std::vector<Value>;
    fixedNodes.push_back(n);
    return n;
}

// A node for each fixed key (standin.h), listed by its parent in the platform's order.
void bind(const std::vector<Binding> &bindings)
{
    std::vector<standin::FixedKey> keys;
    standin::fixedKeys(bindings, keys);
    std::vector<Node *> nodes(keys.size(), nullptr);
    std::vector<Node *> bound(bindings.size(), nullptr);
    for (size_t i = 0; i < keys.size(); i++) {
        const standin::FixedKey &fk = keys[i];
        if (fk.parent < 0) {
            if (rootKeyNames[i]) roots[i] = nodes[i] = fixedNode(nullptr);
        } else {
            Node *p = nodes[fk.parent];
            bool found;
            size_t at = position(p, fk.name.data(), fk.name.size(), &found);
            nodes[i] = fixedNode(p);
            p->subkeys.insert(p->subkeys.begin() + (std::ptrdiff_t)at, Sub{fk.name, 0, nodes[i]});
        }
        if (fk.binding >= 0) bound[fk.binding] = nodes[i];
    }
    for (size_t b = 0; b < bindings.size(); b++) {
        Hive *hv = new Hive{bindings[b].file, nullptr, UNOPENED, 0, -1, false, 0, hive::Image(), hive::CommitPlan()};
        hives.push_back(hv);
        // The bound key: the root of the hive, which can't be deleted either.
        Node *n = bound[b];
        delete n->values;
        n->values = nullptr;
        n->loaded = false;
        n->hive = hv;
        hv->root = n;
    }
}

void unbind()
{
    forgetAll(false);
    clearBindings();
}

} // namespace

int hiveregConfigure(const char *bindings, char *err, size_t errLen)
{
    return standin::configure(bindings, err, errLen, hiveregBind, unbind);
}

void hiveregBind(const std::vector<Binding> &bindings)
{
    unbind();
    bind(bindings);
}

void hiveregAcceptDirty(bool accept) { acceptDirty = accept; }
int hiveregCommit() { return forgetAll(true); }
void hiveregDiscard() { forgetAll(false); }

STANDIN_CALLS(Hives)

LONG RegQueryValueExA(HKEY key, const char *name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataLen)
{
    Node *k;
    if (LONG s = standin::needAccess<Hives>(key, KEY_QUERY_VALUE, &k)) return s;
    if (data && !dataLen) return ERROR_INVALID_PARAMETER;
    if (LONG s = loadValues(k)) return s;
    if (!name) name = "";
    size_t len = strlen(name);
    auto it = std::find_if(k->values->begin(), k->values->end(),
                           [&](const Value &v) { return compareNoCase(v.name, name, len) == 0; });
    if (it == k->values->end()) return ERROR_FILE_NOT_FOUND;
    std::string bytes;
    valueBytes(k->hive->image, it->vk, bytes);
    return reportValueData(hive::valueType(k->hive->image, it->vk), (const BYTE *)bytes.data(), bytes.size(), type,
                           data, dataLen);
}

LONG RegDeleteValueA(HKEY key, const char *name)
{
    Node *k;
    if (LONG s = standin::needAccess<Hives>(key, KEY_SET_VALUE, &k)) return s;
    if (LONG s = loadValues(k)) return s;
    if (!name) name = "";
    size_t len = strlen(name);
    std::vector<Value> &vals = *k->values;
    auto it = vals.begin();
    while (it != vals.end() && compareNoCase(it->name, name, len) != 0) ++it;
    if (it == vals.end()) return ERROR_FILE_NOT_FOUND;
    // A tombstone value stands for a value deleted in a lower layer: taking it out would bring that back.
    if (hive::isTombstoneValue(k->hive->image, it->vk)) {
        fprintf(stderr, "regremove: %s: value \"%s\" is a layered-key tombstone, which is not removed here\n",
                k->hive->path.c_str(), it->name.c_str());
        return ERROR_REGISTRY_CORRUPT;
    }
    if (!k->goneValues) k->goneValues.reset(new std::vector<uint32_t>);
    k->goneValues->push_back(it->vk);
    vals.erase(it);
    changed(k);
    return 0;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD, char *cls, LPDWORD clsLen,
                   PFILETIME lastWrite)
{
    Node *k;
    if (LONG s = standin::needAccess<Hives>(key, KEY_ENUMERATE_SUB_KEYS, &k)) return s;
    if (!name || !nameLen) return ERROR_INVALID_PARAMETER;
    if (LONG s = loadSubkeys(k)) return s;
    if (index >= liveCount(k)) return ERROR_NO_MORE_ITEMS;
    skipDeletedHead(k);
    if (k->holes && index > 0) compact(k);
    return reportSubkey(k->subkeys[k->head + index].name, name, nameLen, cls, clsLen, lastWrite);
}

// As on the platform: an empty name deletes the key of the handle itself.
LONG RegDeleteKeyA(HKEY key, const char *subKey)
{
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Node *n;
    if (LONG s = standin::handleOf<Hives>(key, &n)) return s;
    Node *k;
    if (LONG s = walk(n, subKey, &k)) return s;
    if (k->fixed || !k->parent || !k->hive || k == k->hive->root) return ERROR_ACCESS_DENIED;
    if (hive::keyFlags(k->hive->image, k->nk) & (hive::KEY_NO_DELETE | hive::KEY_HIVE_ENTRY)) return ERROR_ACCESS_DENIED;
    if (LONG s = loadSubkeys(k)) return s;
    if (liveCount(k)) return ERROR_ACCESS_DENIED;
    deleteKey(k);
    return 0;
}

namespace {

// Why a key keeps a removal of a subtree holding it from being done whole, or null; `status` is what the
// removal would have stopped with.
const char *cannotRemove(const hive::Image &img, uint32_t nk, LONG &status)
{
    status = ERROR_REGISTRY_CORRUPT;
    switch (hive::keyHold(img, nk)) {
    case hive::HOLD_NONE:
        return nullptr;
    case hive::HOLD_TOMBSTONE:
        return "a layered-key tombstone";
    case hive::HOLD_TOMBSTONE_VALUE:
        return "a tombstone value";
    case hive::HOLD_NUL_NAME:
        return "a key whose name holds a NUL, which no call can name";
    case hive::HOLD_NO_DELETE:
        status = ERROR_ACCESS_DENIED;
        return "a key marked as one not to delete";
    }
    return nullptr;
}

}  // namespace

// A removal that would stop halfway is refused before it starts: the subtree holds a key or value that
// can't be removed here (layered-key tombstones stand for things deleted in a lower layer; taking them
// out would bring those back), a key no call can name, or one whose flags forbid deleting it. A key that can't be reached is left to the
// removal, which reports it.
LONG checkKeyRemovable(HKEY root, const char *parent, const char *key)
{
    // Reached as the removal reaches it: the parent by its path, then the key by its name.
    Node *n, *p, *k;
    if (standin::handleOf<Hives>(root, &n) != 0 || walk(n, parent, &p, false) != 0 || !key || !*key || walk(p, key, &k) != 0) return 0;
    if (!k->hive || k->hive->state != OPEN || !k->nk) return 0;
    const hive::Image &img = k->hive->image;
    if (!hive::subtreeHolds(img, k->nk)) return 0;
    std::vector<uint32_t> todo{k->nk}, subkeys;
    while (!todo.empty()) {
        uint32_t nk = todo.back();
        todo.pop_back();
        LONG status;
        if (const char *why = cannotRemove(img, nk, status)) {
            std::string name;
            nameText(hive::keyName(img, nk), name);
            fprintf(stderr, "regremove: %s: %s is not removed: it holds %s (in \"%s\")\n", k->hive->path.c_str(), key,
                    why, name.c_str());
            return status;
        }
        hive::subkeysOf(img, nk, subkeys);
        for (uint32_t sub : subkeys)
            if (hive::subtreeHolds(img, sub)) todo.push_back(sub);
    }
    return 0;
}
