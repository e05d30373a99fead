// The registry kept in hive files, with the platform's rules (those of memreg.cpp, as measured):
// case-insensitive names in sorted order, the same status codes, no plain deletion of a key with
// subkeys, failure on the null handle, keys that may be deleted while open.
//
// A hive is read through hivex, but keys are only loaded when first reached, and every change is kept
// here until the end of the run. The subtree walk of a removal enumerates index 0 and deletes it over
// and over; each key's subkeys are therefore a sorted array with a moving head, so that enumeration,
// lookup and deletion at the front cost no more than constant time each, and a deleted key is freed as
// soon as nothing refers to it. At the end only the topmost deleted key of each removed subtree is
// deleted in the file, in one hivex call, which keeps the whole removal linear in the subtree's size.
//
// Registry links are not supported: hivex cannot mark a key as a link, so creating one is refused,
// and a link key already in a hive is an ordinary key here (never followed, so never its target).
#include "hivereg.h"

#include "hiveimage.h"
#include "keyinfo.h"
#include "registry.h"

#include <hivex.h>

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The platform folds names to upper case; the tool never changes locale, so ASCII is all there is.
inline int fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

int compareNoCase(const std::string &a, const char *b, size_t bLen)
{
    size_t n = a.size() < bLen ? a.size() : bLen;
    // Names are mostly compared with their own spelling: equal bytes need no folding.
    for (size_t i = 0; i < n; i++) {
        if (a[i] == b[i]) continue;
        int x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < bLen ? -1 : a.size() > bLen ? 1 : 0;
}

bool lessNoCase(const std::string &a, const std::string &b)
{
    return compareNoCase(a, b.data(), b.size()) < 0;
}

struct Value {
    std::string name;
    DWORD type;
    std::string data;  // as in the file: strings in UTF-16LE
};

struct Hive;
struct Node;

// A subkey as its parent lists it. Its node is made only when the key is reached through a path, so
// that listing a wide key costs one small entry per subkey and no allocation for a short name.
struct Sub {
    std::string name;
    hive_node_h hn;  // 0 for a key that exists only here
    Node *node;      // null until reached
};

struct Node {
    Node *parent;
    Hive *hive;            // null above the bindings
    hive_node_h hn;        // 0 while the key exists only here
    std::vector<Sub> subkeys;     // sorted; deleted ones stay in place until skipped or compacted
    std::vector<Value> *values;   // in file order; null until loaded
    // Deleted subkeys that exist in the file; made when first needed, as most keys are leaves and a
    // wide key holds a node for each of its subkeys at once.
    std::unique_ptr<std::vector<hive_node_h>> gone;
    uint32_t head;                // subkeys before it are gone
    uint32_t holes;               // deleted subkeys at or after head
    int refs;                     // open handles
    bool loaded, deleted, detached, fixed, valuesChanged;
};

enum HiveState { UNOPENED, OPEN, MISSING, BAD };

struct Hive {
    std::string path;
    bool makeDir;         // the per-user store: its folder is made when first needed
    Node *root;
    HiveState state;
    LONG status;          // while BAD
    hive_h *h;
    int lockFd;
    bool changed;
    const unsigned char *map;  // the file as hivex read it (held under the lock), for key names
    size_t mapLen;
    unsigned reads;            // names read from the map since its pages were last let go
};

struct Handle {
    Node *node;
    REGSAM access;
};

const char *const rootNames[6] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                                  nullptr, "HKEY_CURRENT_CONFIG"};

Node *roots[6];
std::vector<Hive *> hives;
std::vector<Node *> fixedNodes;  // the nodes made from the bindings, owned here
// Open handles: a handle is its slot's number, so that checking one costs no search and opening one
// no allocation. Slots stay far below the predefined keys' values.
std::vector<Handle> handleSlots;  // a free slot has no node
std::vector<uint32_t> freeSlots;
std::map<std::string, std::pair<int, int>> dirLocks;  // folder -> descriptor, users

// The subtree walk frees each key just before it reaches the next: one freed node is kept for it.
Node *spareNode;

Node *newNode(Node *parent, Hive *hive, hive_node_h hn)
{
    if (Node *n = spareNode) {
        spareNode = nullptr;
        *n = Node{parent, hive, hn, {}, nullptr, nullptr, 0, 0, 0, false, false, false, false, false};
        return n;
    }
    return new Node{parent, hive, hn, {}, nullptr, nullptr, 0, 0, 0, false, false, false, false, false};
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
    if (spareNode || !n->subkeys.empty() || n->gone)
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

// ----- files and locks -----

LONG fail(Hive *hv, LONG status)
{
    hv->state = BAD;
    hv->status = status;
    return status;
}

std::string folderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void makeFolders(const std::string &dir)
{
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0700);
}

int lockFolder(const std::string &dir)
{
    auto it = dirLocks.find(dir);
    if (it != dirLocks.end()) {
        it->second.second++;
        return 0;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    flock(fd, LOCK_EX);
    dirLocks[dir] = std::make_pair(fd, 1);
    return 0;
}

void unlockFolder(const std::string &dir)
{
    auto it = dirLocks.find(dir);
    if (it == dirLocks.end()) return;
    if (--it->second.second == 0) {
        close(it->second.first);
        dirLocks.erase(it);
    }
}

// Takes the lock that serialises runs on this hive: the file's own lock, or, while the file does not
// exist, its folder's. A run that renames a new file in releases a lock on the old one; the waiter then
// sees another file under the name and starts again.
LONG lockHive(Hive *hv)
{
    if (hv->makeDir) makeFolders(folderOf(hv->path));
    for (;;) {
        int fd = open(hv->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            flock(fd, LOCK_EX);
            struct stat held, named;
            if (fstat(fd, &held) == 0 && stat(hv->path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev) {
                hv->lockFd = fd;
                return 0;
            }
            close(fd);
            continue;
        }
        if (errno != ENOENT) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_CORRUPT;
        if (lockFolder(folderOf(hv->path)) != 0) {
            // Nowhere to lock, nothing to read: an empty registry that can't be written either.
            hv->lockFd = -1;
            return 0;
        }
        if (access(hv->path.c_str(), F_OK) != 0) {
            hv->lockFd = -2;  // holds the folder's lock
            return 0;
        }
        unlockFolder(folderOf(hv->path));
    }
}

void unlockHive(Hive *hv)
{
    if (hv->lockFd >= 0) close(hv->lockFd);
    if (hv->lockFd == -2) unlockFolder(folderOf(hv->path));
    hv->lockFd = -1;
}

LONG openHive(Hive *hv)
{
    if (hv->state == OPEN || hv->state == MISSING) return 0;
    if (hv->state == BAD) return hv->status;
    LONG s = lockHive(hv);
    if (s) return fail(hv, s);
    if (hv->lockFd < 0) {
        hv->state = MISSING;
        hv->root->loaded = true;
        hv->root->values = new std::vector<Value>;
        return 0;
    }
    hv->h = hivex_open(hv->path.c_str(), HIVEX_OPEN_WRITE);
    if (!hv->h) return fail(hv, errno == ENOTSUP ? ERROR_BADDB : ERROR_REGISTRY_CORRUPT);
    hv->root->hn = hivex_root(hv->h);
    if (!hv->root->hn) return fail(hv, ERROR_REGISTRY_CORRUPT);
    // Without the map every name comes through hivex, only more slowly.
    struct stat st;
    if (fstat(hv->lockFd, &st) == 0 && st.st_size > 0) {
        void *m = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, hv->lockFd, 0);
        if (m != MAP_FAILED) {
            hv->map = (const unsigned char *)m;
            hv->mapLen = (size_t)st.st_size;
        }
    }
    hv->state = OPEN;
    return 0;
}

// Whether a key can be used at all: its hive must be readable.
// Asked on every call and every path step, so the common answer costs no call.
inline LONG ready(const Node *n)
{
    if (!n->hive || n->hive->state == OPEN || n->hive->state == MISSING) return 0;
    return openHive(n->hive);
}

// A key's name read straight from the file when it is plain ASCII stored in single bytes, which
// hivex would hand back unchanged; false for anything else, which then goes through hivex (its
// conversion, its checks, its errors). hivex has vetted the handle as a key's cell in its copy of the
// file, and no other run can change the file while this one holds the lock.
bool plainName(const Hive *hv, hive_node_h hn, std::string &out)
{
    const size_t NAME = 0x50;
    if (!hv->map || hn > hv->mapLen || hv->mapLen - hn < NAME) return false;
    const unsigned char *c = hv->map + hn;
    int32_t size = (int32_t)((uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24);
    if (size >= 0 || c[4] != 'n' || c[5] != 'k' || !(c[6] & 0x20)) return false;
    size_t len = c[0x4C] | (size_t)c[0x4D] << 8;
    if (NAME + len > (size_t)-(int64_t)size || NAME + len > hv->mapLen - hn) return false;
    for (size_t i = 0; i < len; i++)
        if (c[NAME + i] == 0 || c[NAME + i] >= 0x80) return false;
    out.assign((const char *)c + NAME, len);
    return true;
}

// hivex holds its own copy of the file, so the map's pages are let go every so often: a removal that
// reads a whole large hive then needs no more memory than hivex does.
// (The whole map: a fault maps the pages around the one read as well.)
bool mappedName(Hive *hv, hive_node_h hn, std::string &out)
{
    if (!plainName(hv, hn, out)) return false;
    if (++hv->reads == 256) {
        madvise((void *)hv->map, hv->mapLen, MADV_DONTNEED);
        hv->reads = 0;
    }
    return true;
}

LONG readSubkeys(Node *n)
{
    if (LONG s = ready(n)) return s;
    if (n->loaded) return 0;
    Hive *hv = n->hive;
    if (n->hn) {
        // Most keys of a large subtree are leaves: their count alone says so, without a list to make.
        errno = 0;
        if (hivex_node_nr_children(hv->h, n->hn) == 0) {
            if (errno) return fail(hv, ERROR_REGISTRY_CORRUPT);
            n->loaded = true;
            return 0;
        }
        hive_node_h *kids = hivex_node_children(hv->h, n->hn);
        if (!kids) return fail(hv, ERROR_REGISTRY_CORRUPT);
        size_t count = 0;
        while (kids[count]) count++;
        n->subkeys.reserve(count);
        for (size_t i = 0; i < count; i++) {
            n->subkeys.push_back(Sub{std::string(), kids[i], nullptr});
            if (mappedName(hv, kids[i], n->subkeys.back().name)) continue;
            char *name = hivex_node_name(hv->h, kids[i]);
            if (!name) {
                free(kids);
                n->subkeys.clear();
                return fail(hv, ERROR_REGISTRY_CORRUPT);
            }
            n->subkeys.back().name = name;
            free(name);
        }
        free(kids);
        auto byName = [](const Sub &a, const Sub &b) { return lessNoCase(a.name, b.name); };
        if (!std::is_sorted(n->subkeys.begin(), n->subkeys.end(), byName))
            std::sort(n->subkeys.begin(), n->subkeys.end(), byName);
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
    if (!n->hive || !n->hn) return 0;
    hive_h *h = n->hive->h;
    hive_value_h *vals = hivex_node_values(h, n->hn);
    if (!vals) return fail(n->hive, ERROR_REGISTRY_CORRUPT);
    for (size_t i = 0; vals[i]; i++) {
        char *key = hivex_value_key(h, vals[i]);
        hive_type t;
        size_t len;
        char *data = key ? hivex_value_value(h, vals[i], &t, &len) : nullptr;
        if (!data) {
            free(key);
            free(vals);
            return fail(n->hive, ERROR_REGISTRY_CORRUPT);
        }
        n->values->push_back(Value{key, (DWORD)t, std::string(data, len)});
        free(key);
        free(data);
    }
    free(vals);
    return 0;
}

void changed(Node *n)
{
    n->hive->changed = true;
}

// ----- text of string values: the calls take bytes (UTF-8 here), the file keeps UTF-16LE -----

bool isText(DWORD type) { return type == 1 || type == 2 || type == 7; }

std::string toUtf16(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        uint32_t cp = c;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (n > 1 && i + n <= s.size()) {
            cp = c & (0xFF >> (n + 1));
            for (size_t j = 1; j < n; j++) cp = cp << 6 | (s[i + j] & 0x3F);
        } else {
            n = 1;
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            uint32_t hi = 0xD800 + (cp >> 10), lo = 0xDC00 + (cp & 0x3FF);
            out += (char)hi;
            out += (char)(hi >> 8);
            cp = lo;
        }
        out += (char)cp;
        out += (char)(cp >> 8);
    }
    return out;
}

std::string fromUtf16(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        uint32_t cp = (unsigned char)s[i] | (unsigned char)s[i + 1] << 8;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < s.size()) {
            uint32_t lo = (unsigned char)s[i + 2] | (unsigned char)s[i + 3] << 8;
            if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | cp >> 6);
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | cp >> 12);
            out += (char)(0x80 | (cp >> 6 & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | cp >> 18);
            out += (char)(0x80 | (cp >> 12 & 0x3F));
            out += (char)(0x80 | (cp >> 6 & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// ----- handles and paths -----

const uintptr_t SLOT_STEP = 16;

Handle *slotOf(HKEY h)
{
    uintptr_t v = (uintptr_t)h;
    if (!v || v % SLOT_STEP || v / SLOT_STEP > handleSlots.size()) return nullptr;
    Handle *p = &handleSlots[v / SLOT_STEP - 1];
    return p->node ? p : nullptr;
}

LONG handleOf(HKEY h, Node **out)
{
    uintptr_t v = (uintptr_t)h;
    if (v >= 0x80000000u && v <= 0x80000005u) {
        if (!roots[v - 0x80000000u]) return ERROR_INVALID_HANDLE;
        *out = roots[v - 0x80000000u];
        return 0;
    }
    Handle *p = slotOf(h);
    if (!p) return ERROR_INVALID_HANDLE;
    *out = p->node;
    return p->node->deleted ? ERROR_KEY_DELETED : 0;
}

LONG needAccess(HKEY h, REGSAM access, Node **node)
{
    LONG s = handleOf(h, node);
    if (s) return s;
    uintptr_t v = (uintptr_t)h;
    bool predefined = v >= 0x80000000u && v <= 0x80000005u;
    if (!predefined && (slotOf(h)->access & access) != access) return ERROR_ACCESS_DENIED;
    return ready(*node);
}

LONG walk(Node *from, const char *path, bool create, Node **out, bool *created)
{
    if (!path) path = "";
    if (path[0] == '\\') return ERROR_BAD_PATHNAME;
    if (created) *created = false;
    Node *cur = from;
    if (LONG s = ready(cur)) return s;
    const char *p = path;
    while (*p) {
        const char *end = strchr(p, '\\');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        const char *part = p;
        p = end ? end + 1 : p + len;
        if (len == 0) continue;
        if (LONG s = loadSubkeys(cur)) return s;
        bool found;
        size_t at = position(cur, part, len, &found);
        Node *next = nullptr;
        if (found && !isDeleted(cur->subkeys[at])) {
            Sub &s = cur->subkeys[at];
            // Entries without a node are only listed by keys of a hive.
            if (!s.node) s.node = newNode(cur, cur->hive, s.hn);
            next = s.node;
        }
        if (!next) {
            if (!create) return ERROR_FILE_NOT_FOUND;
            if (!cur->hive) return ERROR_ACCESS_DENIED;  // above the bindings nothing new can be made
            next = newNode(cur, cur->hive, 0);
            next->loaded = true;
            next->values = new std::vector<Value>;
            if (found) {
                Sub &s = cur->subkeys[at];
                detach(s.node);
                s = Sub{std::string(part, len), 0, next};
                cur->holes--;
            } else {
                cur->subkeys.insert(cur->subkeys.begin() + (std::ptrdiff_t)at, Sub{std::string(part, len), 0, next});
            }
            changed(next);
            if (created) *created = true;
        }
        cur = next;
        if (LONG s = ready(cur)) return s;
    }
    *out = cur;
    return 0;
}

HKEY newHandle(Node *n, REGSAM access)
{
    size_t slot;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
        handleSlots[slot] = Handle{n, access};
    } else {
        slot = handleSlots.size();
        handleSlots.push_back(Handle{n, access});
    }
    n->refs++;
    return (HKEY)((slot + 1) * SLOT_STEP);
}

void deleteKey(Node *k)
{
    Node *p = k->parent;
    k->deleted = true;
    if (k->hn) {
        if (!p->gone) p->gone.reset(new std::vector<hive_node_h>);
        p->gone->push_back(k->hn);
    }
    k->gone.reset();  // the file's deletion of k takes them along
    changed(k);
    p->holes++;
    skipDeletedHead(p);
}

// ----- the end of a run -----

LONG applyChanges(hive_h *h, Node *n)
{
    if (n->gone)
        for (hive_node_h g : *n->gone)
            if (hivex_node_delete_child(h, g) != 0) return -1;
    if (n->valuesChanged) {
        std::vector<hive_set_value> vals;
        for (Value &v : *n->values)
            vals.push_back(hive_set_value{&v.name[0], (hive_type)v.type, v.data.size(), &v.data[0]});
        if (hivex_node_set_values(h, n->hn, vals.size(), vals.data(), 0) != 0) return -1;
    }
    if (!n->loaded) return 0;
    for (size_t i = n->head; i < n->subkeys.size(); i++) {
        Node *k = n->subkeys[i].node;
        if (!k || k->deleted) continue;  // a key never reached has nothing to write
        if (!k->hn) {
            k->hn = hivex_node_add_child(h, n->hn, n->subkeys[i].name.c_str());
            if (!k->hn) return -1;
            if (!k->values->empty()) k->valuesChanged = true;
        }
        if (applyChanges(h, k) != 0) return -1;
    }
    return 0;
}

bool syncFile(const char *path, int flags)
{
    int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

const char TMP_SUFFIX[] = ".regremove-XXXXXX";

// New files left by runs killed while writing. Only the holder of the hive's lock writes one, so under
// the lock every such file is a leftover.
void removeLeftovers(Hive *hv)
{
    std::string dir = folderOf(hv->path), base = hv->path.substr(hv->path.rfind('/') + 1);
    std::string prefix = base + ".regremove-";
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() == base.size() + sizeof TMP_SUFFIX - 1 && name.compare(0, prefix.size(), prefix) == 0)
            unlink((dir + "/" + name).c_str());
    }
    closedir(d);
}

// Writes the changed hive to a new file beside it and renames that over the old one, so that a run
// stopped at any moment leaves either the old file or the new one.
void writeHive(Hive *hv)
{
    removeLeftovers(hv);
    std::string tmp = hv->path + TMP_SUFFIX;
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        fprintf(stderr, "regremove: cannot write %s: %s\n", hv->path.c_str(), strerror(errno));
        return;
    }
    const char *why = nullptr;
    struct stat old;
    bool existed = hv->state == OPEN && fstat(hv->lockFd, &old) == 0;
    if (hv->state == MISSING) {
        std::string image = emptyHiveImage();
        if (write(fd, image.data(), image.size()) != (ssize_t)image.size()) why = strerror(errno);
        if (!why && !(hv->h = hivex_open(tmp.c_str(), HIVEX_OPEN_WRITE))) why = strerror(errno);
        if (!why) hv->root->hn = hivex_root(hv->h);
    }
    if (!why && applyChanges(hv->h, hv->root) != 0) why = strerror(errno);
    if (!why && hivex_commit(hv->h, tmp.c_str(), 0) != 0) why = strerror(errno);
    if (!why) {
        if (existed) {
            if (fchown(fd, old.st_uid, old.st_gid) != 0) { /* keeping the owner is best effort */ }
            fchmod(fd, old.st_mode & 07777);
        } else {
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
        if (!syncFile(tmp.c_str(), O_RDONLY)) why = strerror(errno);
    }
    close(fd);
    if (!why && rename(tmp.c_str(), hv->path.c_str()) != 0) why = strerror(errno);
    if (why) {
        unlink(tmp.c_str());
        fprintf(stderr, "regremove: cannot write %s: %s\n", hv->path.c_str(), why);
        return;
    }
    syncFile(folderOf(hv->path).c_str(), O_RDONLY | O_DIRECTORY);
}

void forgetAll(bool write)
{
    for (Hive *hv : hives)
        if (write && hv->changed && (hv->state == OPEN || hv->state == MISSING)) writeHive(hv);
    for (Handle &h : handleSlots) {
        Node *n = h.node;
        if (n && --n->refs == 0 && n->detached) destroy(n);
    }
    handleSlots.clear();
    freeSlots.clear();
    for (Hive *hv : hives) {
        Node *r = hv->root;
        for (size_t i = r->head; i < r->subkeys.size(); i++)
            if (r->subkeys[i].node) destroy(r->subkeys[i].node);
        r->subkeys.clear();
        r->head = r->holes = 0;
        r->gone.reset();
        delete r->values;
        r->values = nullptr;
        r->loaded = r->valuesChanged = false;
        r->hn = 0;
        if (hv->h) hivex_close(hv->h);
        hv->h = nullptr;
        if (hv->map) munmap((void *)hv->map, hv->mapLen);
        hv->map = nullptr;
        hv->mapLen = 0;
        hv->reads = 0;
        unlockHive(hv);
        hv->state = UNOPENED;
        hv->changed = false;
    }
    delete spareNode;
    spareNode = nullptr;
}

// ----- bindings -----

struct Binding {
    int root;
    std::vector<std::string> path;
    std::string file;
};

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
    Node *n = newNode(parent, nullptr, 0);
    n->fixed = true;
    n->loaded = true;
    n->values = new std::vector<Value>;
    fixedNodes.push_back(n);
    return n;
}

std::string parseBinding(const std::string &item, Binding &b)
{
    size_t eq = item.find('=');
    if (eq == std::string::npos) return "binding without '=': " + item;
    std::string keyPath = item.substr(0, eq);
    b.file = item.substr(eq + 1);
    if (b.file.empty() || b.file[0] != '/') return "file path is not absolute: " + item;
    size_t bs = keyPath.find('\\');
    std::string root = keyPath.substr(0, bs);
    b.root = -1;
    for (int i = 0; i < 6; i++)
        if (rootNames[i] && root == rootNames[i]) b.root = i;
    if (b.root < 0) return "not a root key name: " + root;
    while (bs != std::string::npos) {
        size_t next = keyPath.find('\\', bs + 1);
        std::string part = keyPath.substr(bs + 1, next == std::string::npos ? std::string::npos : next - bs - 1);
        if (part.empty()) return "empty key name in " + keyPath;
        b.path.push_back(part);
        bs = next;
    }
    return "";
}

bool sameKey(const std::string &a, const std::string &b) { return a.size() == b.size() && compareNoCase(a, b.data(), b.size()) == 0; }

// True when a's key path is b's or lies below it.
bool within(const Binding &a, const Binding &b)
{
    if (a.root != b.root || a.path.size() < b.path.size()) return false;
    for (size_t i = 0; i < b.path.size(); i++)
        if (!sameKey(a.path[i], b.path[i])) return false;
    return true;
}

std::string keyPathText(const Binding &b)
{
    std::string s = rootNames[b.root];
    for (const std::string &p : b.path) s += "\\" + p;
    return s;
}

std::string defaultBindings()
{
    std::string dir;
    const char *data = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (data && data[0] == '/')
        dir = data;
    else if (home && home[0] == '/')
        dir = std::string(home) + "/.local/share";
    else
        return "";
    std::string list;
    for (const char *r : rootNames)
        if (r) list += std::string(r) + "=" + dir + "/regremove/" + r + ".hive;";
    return list;
}

std::string configure(const char *text)
{
    bool byDefault = !text || !*text;
    std::string list = byDefault ? defaultBindings() : text;
    if (list.empty()) return "neither REGREMOVE_HIVES nor HOME is set: no place for the registry";
    std::vector<Binding> bindings;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        Binding b;
        std::string err = parseBinding(item, b);
        if (!err.empty()) return err;
        for (const Binding &o : bindings) {
            if (within(b, o) && within(o, b)) return "two bindings on " + keyPathText(b);
            if (within(b, o) || within(o, b))
                return "binding inside another binding: " + keyPathText(within(b, o) ? b : o);
        }
        bindings.push_back(b);
    }
    for (int i = 0; i < 6; i++)
        if (rootNames[i]) roots[i] = fixedNode(nullptr);
    for (const Binding &b : bindings) {
        Hive *hv = new Hive{b.file, byDefault, nullptr, UNOPENED, 0, nullptr, -1, false, nullptr, 0, 0};
        hives.push_back(hv);
        Node *n = roots[b.root];
        for (size_t i = 0; i < b.path.size(); i++) {
            bool found;
            size_t at = position(n, b.path[i].data(), b.path[i].size(), &found);
            if (!found) n->subkeys.insert(n->subkeys.begin() + (std::ptrdiff_t)at, Sub{b.path[i], 0, fixedNode(n)});
            n = n->subkeys[at].node;
        }
        // The bound key: the root of the hive, which can't be deleted either.
        delete n->values;
        n->values = nullptr;
        n->loaded = false;
        n->hive = hv;
        hv->root = n;
    }
    return "";
}

} // namespace

int hiveregConfigure(const char *bindings, char *err, size_t errLen)
{
    forgetAll(false);
    clearBindings();
    std::string e = configure(bindings);
    if (e.empty()) return 0;
    clearBindings();
    snprintf(err, errLen, "REGREMOVE_HIVES: %s", e.c_str());
    return -1;
}

void hiveregCommit() { forgetAll(true); }
void hiveregDiscard() { forgetAll(false); }

LONG RegOpenKeyExA(HKEY key, const char *subKey, DWORD, REGSAM access, PHKEY result)
{
    if (result) *result = NULL;
    if (!result) return ERROR_INVALID_PARAMETER;
    Node *n;
    if (LONG s = handleOf(key, &n)) return s;
    Node *k;
    if (LONG s = walk(n, subKey, false, &k, nullptr)) return s;
    *result = newHandle(k, access);
    return 0;
}

LONG RegCreateKeyExA(HKEY key, const char *subKey, DWORD, char *, DWORD options, REGSAM access, void *,
                     PHKEY result, LPDWORD disposition)
{
    if (result) *result = NULL;
    if (!result || !subKey) return ERROR_INVALID_PARAMETER;
    Node *n;
    if (LONG s = handleOf(key, &n)) return s;
    if (options & REG_OPTION_CREATE_LINK) return ERROR_ACCESS_DENIED;
    Node *k;
    bool created;
    if (LONG s = walk(n, subKey, true, &k, &created)) return s;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(k, access);
    return 0;
}

LONG RegQueryInfoKeyA(HKEY key, char *cls, LPDWORD clsLen, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                      LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                      LPDWORD securityLen, PFILETIME lastWrite)
{
    Node *k;
    if (LONG s = needAccess(key, KEY_QUERY_VALUE, &k)) return s;
    if (LONG s = loadSubkeys(k)) return s;
    if (LONG s = loadValues(k)) return s;
    DWORD maxSub = 0, maxName = 0, maxData = 0;
    for (size_t i = k->head; i < k->subkeys.size(); i++)
        if (!isDeleted(k->subkeys[i]) && k->subkeys[i].name.size() > maxSub) maxSub = (DWORD)k->subkeys[i].name.size();
    for (const Value &v : *k->values) {
        DWORD size = (DWORD)(isText(v.type) ? fromUtf16(v.data).size() : v.data.size());
        if (v.name.size() > maxName) maxName = (DWORD)v.name.size();
        if (size > maxData) maxData = size;
    }
    KeyInfo info = {(DWORD)liveCount(k), maxSub, (DWORD)k->values->size(), maxName, maxData};
    reportKeyInfo(info, cls, clsLen, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen, maxValueLen,
                  securityLen, lastWrite);
    return 0;
}

LONG RegEnumValueA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataLen)
{
    Node *k;
    if (LONG s = needAccess(key, KEY_QUERY_VALUE, &k)) return s;
    if (!name || !nameLen) return ERROR_INVALID_PARAMETER;
    if (LONG s = loadValues(k)) return s;
    if (index >= k->values->size()) return ERROR_NO_MORE_ITEMS;
    // Enumerated in name order, as the platform does; values are few, so the order is made each time.
    std::vector<const Value *> order;
    for (const Value &v : *k->values) order.push_back(&v);
    std::nth_element(order.begin(), order.begin() + index, order.end(),
                     [](const Value *a, const Value *b) { return lessNoCase(a->name, b->name); });
    const Value &v = *order[index];
    std::string bytes = isText(v.type) ? fromUtf16(v.data) : v.data;
    // Measured order: data that does not fit leaves the name alone; a name that does not fit is cut.
    if (data && dataLen && bytes.size() > *dataLen) {
        *dataLen = (DWORD)bytes.size();
        return ERROR_MORE_DATA;
    }
    if (v.name.size() + 1 > *nameLen) {
        if (*nameLen) {
            memcpy(name, v.name.data(), *nameLen - 1);
            name[*nameLen - 1] = '\0';
        }
        return ERROR_MORE_DATA;
    }
    memcpy(name, v.name.c_str(), v.name.size() + 1);
    *nameLen = (DWORD)v.name.size();
    if (type) *type = v.type;
    // Value data is bytes, not a string.
    if (data && dataLen) memcpy(data, bytes.data(), bytes.size());  // NOLINT(bugprone-not-null-terminated-result)
    if (dataLen) *dataLen = (DWORD)bytes.size();
    return 0;
}

static std::vector<Value>::iterator findValue(std::vector<Value> &vals, const char *name)
{
    size_t len = strlen(name);
    for (auto it = vals.begin(); it != vals.end(); ++it)
        if (compareNoCase(it->name, name, len) == 0) return it;
    return vals.end();
}

LONG RegSetValueExA(HKEY key, const char *name, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    Node *k;
    if (LONG s = needAccess(key, KEY_SET_VALUE, &k)) return s;
    if (!k->hive) return ERROR_ACCESS_DENIED;  // keys above the bindings hold no values
    if (LONG s = loadValues(k)) return s;
    if (!name) name = "";
    std::string bytes(data ? (const char *)data : "", data ? size : 0);
    Value v{name, type, isText(type) ? toUtf16(bytes) : bytes};
    auto it = findValue(*k->values, name);
    if (it != k->values->end())
        *it = v;
    else
        k->values->push_back(v);
    k->valuesChanged = true;
    changed(k);
    return 0;
}

LONG RegDeleteValueA(HKEY key, const char *name)
{
    Node *k;
    if (LONG s = needAccess(key, KEY_SET_VALUE, &k)) return s;
    if (LONG s = loadValues(k)) return s;
    auto it = findValue(*k->values, name ? name : "");
    if (it == k->values->end()) return ERROR_FILE_NOT_FOUND;
    k->values->erase(it);
    k->valuesChanged = true;
    changed(k);
    return 0;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char *name, LPDWORD nameLen, LPDWORD, char *cls, LPDWORD clsLen,
                   PFILETIME lastWrite)
{
    Node *k;
    if (LONG s = needAccess(key, KEY_ENUMERATE_SUB_KEYS, &k)) return s;
    if (!name || !nameLen) return ERROR_INVALID_PARAMETER;
    if (LONG s = loadSubkeys(k)) return s;
    if (index >= liveCount(k)) return ERROR_NO_MORE_ITEMS;
    skipDeletedHead(k);
    if (k->holes && index > 0) compact(k);
    const std::string &sub = k->subkeys[k->head + index].name;
    if (sub.size() + 1 > *nameLen) return ERROR_MORE_DATA;
    memcpy(name, sub.c_str(), sub.size() + 1);
    *nameLen = (DWORD)sub.size();
    if (cls && clsLen && *clsLen) cls[0] = '\0';
    if (clsLen) *clsLen = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return 0;
}

// As on the platform: an empty name deletes the key of the handle itself.
LONG RegDeleteKeyA(HKEY key, const char *subKey)
{
    if (!subKey) return ERROR_INVALID_PARAMETER;
    Node *n;
    if (LONG s = handleOf(key, &n)) return s;
    Node *k;
    if (LONG s = walk(n, subKey, false, &k, nullptr)) return s;
    if (k->fixed || !k->parent || !k->hive) return ERROR_ACCESS_DENIED;
    if (LONG s = loadSubkeys(k)) return s;
    if (liveCount(k)) return ERROR_ACCESS_DENIED;
    deleteKey(k);
    return 0;
}

// Hive files hold no followed links here, so the empty name names the handle's own key.
LONG deleteOpenKey(HKEY key)
{
    return RegDeleteKeyA(key, "");
}

LONG RegCloseKey(HKEY key)
{
    uintptr_t v = (uintptr_t)key;
    if (v >= 0x80000000u && v <= 0x80000005u) return 0;
    Handle *p = slotOf(key);
    if (!p) return ERROR_INVALID_HANDLE;
    Node *n = p->node;
    p->node = nullptr;
    freeSlots.push_back((uint32_t)(p - handleSlots.data()));
    if (--n->refs == 0 && n->detached) destroy(n);
    return 0;
}

int lstrlenA(const char *s)
{
    return s ? (int)strlen(s) : 0;
}
