// The checks made before anything in a hive image is trusted: one pass over the bins, which finds every
// cell, and one over the key tree from the root, which follows every offset the reads and the editor
// will follow and vouches for what they will find there. The tree is walked with a stack of its own,
// since its depth is the file's to choose.
#include "image.h"

#include "../names/regnames.h"

#include <stdio.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace hive {

namespace {

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// Where a fault is found: a kind of cell and its offset, put into words only when there is a fault.
struct Where {
    const char *kind;
    uint32_t off;  // NO_CELL: the base block, which has none
};

std::string str(Where w) { return w.off == NO_CELL ? std::string(w.kind) : std::string(w.kind) + " at " + hex(w.off); }

struct Walk {
    Image *img = nullptr;
    const uint8_t *bins = nullptr;  // the first bin: cell offsets count from it
    uint32_t cells = 0;             // cells in the bins: the bound of every walk that follows links
    std::vector<uint64_t> used;     // a bit per 8 bytes: a cell the tree references
    std::unordered_map<uint32_t, uint32_t> security;  // descriptor cell: the key nodes that point at it
    // The descriptor the key before used and its count in `security`: most keys share their neighbours'.
    uint32_t lastSecurity = NO_CELL;
    uint32_t *lastUsers = nullptr;
    std::string fault;  // what is wrong, once a check has said no
    std::unordered_set<uint32_t> holding;  // becomes Image::holding
};

bool fail(Walk &w, std::string fault)
{
    w.fault = std::move(fault);
    return false;
}

const uint8_t *dataAt(const Walk &w, uint32_t off) { return w.bins + off + CELL_HEADER; }

struct Pending {
    uint32_t nk;
    uint32_t parent;  // the key whose list holds it; NO_CELL for the root
    uint32_t next;    // the entry after it in that list, NO_CELL for the last: checked before it
    uint32_t depth;
};

// Whether off is the start of a cell in use with room for `need` bytes of data, whose length `len`
// then receives; cellFault says why not. Every offset the tree holds passes here, so it builds no text.
bool cellFits(const Image &img, const uint8_t *bins, uint32_t off, uint64_t need, uint32_t &len)
{
    // NO_CELL lies past any bins.
    if (off >= img.binsSize || off % CELL_ALIGN != 0 || !cellBit(img.cellStarts, off)) return false;
    uint32_t raw = get32(bins + off);
    if ((raw & 0x80000000u) == 0 || (0u - raw) - CELL_HEADER < need) return false;
    len = (0u - raw) - CELL_HEADER;
    return true;
}

// Why cellFits refused off, said of `owner`, the cell that holds the offset.
std::string cellFault(const Image &img, uint32_t off, uint64_t need, const char *what, Where owner)
{
    if (off == NO_CELL) return str(owner) + ": no " + what;
    if (off >= img.binsSize)
        return str(owner) + ": its " + what + " " + hex(off) + " lies past the hive bins (" + hex(img.binsSize) + " bytes)";
    if (off % CELL_ALIGN != 0 || !cellBit(img.cellStarts, off))
        return str(owner) + ": its " + what + " " + hex(off) + " is not the start of a cell";
    uint32_t raw = get32(cellAt(img, off));
    if ((raw & 0x80000000u) == 0) return str(owner) + ": its " + what + " " + hex(off) + " is a free cell";
    uint32_t len = (0u - raw) - CELL_HEADER;
    return str(owner) + ": its " + what + " " + hex(off) + " is too small (" + std::to_string(len) + " bytes, " +
           std::to_string(need) + " needed)";
}

// Notes why takeCell refuses off. Out of line and kept apart, so that the cells that pass (all of them,
// in a hive that will be used) take none of the registers and stack that building the text needs.
[[gnu::noinline, gnu::cold]] void refuseCell(Walk &w, uint32_t off, uint64_t need, const char *what, Where owner)
{
    uint32_t len = 0;
    if (!cellFits(*w.img, w.bins, off, need, len)) fail(w, cellFault(*w.img, off, need, what, owner));
    else fail(w, "cell at " + hex(off) + " is referenced twice (again as the " + what + " of " + str(owner) + ")");
}

// The data of the cell for a claim, which it then claims: a second reference is a cross-link, a shared
// list or a cycle. Null when the cell may not be claimed, with the fault noted.
[[gnu::always_inline]] inline const uint8_t *takeCell(Walk &w, uint32_t off, uint64_t need, const char *what,
                                                      Where owner, uint32_t &len)
{
    if (!cellFits(*w.img, w.bins, off, need, len) || cellBit(w.used, off)) {
        refuseCell(w, off, need, what, owner);
        return nullptr;
    }
    setCellBit(w.used, off);
    return dataAt(w, off);
}

std::string checkBaseBlock(Image &img)
{
    const size_t fileSize = imageSize(img);
    if (fileSize < BASE_BLOCK_SIZE) return "file of " + std::to_string(fileSize) + " bytes is shorter than a base block";
    const uint8_t *bb = imageBytes(img);
    if (get32(bb + BB_SIGNATURE) != REGF) return "base block: no regf signature";
    uint32_t major = get32(bb + BB_MAJOR), minor = get32(bb + BB_MINOR);
    if (major != 1 || minor < 3 || minor > 6)
        return "base block: version " + std::to_string(major) + "." + std::to_string(minor) + " is not 1.3 to 1.6";
    if (get32(bb + BB_FORMAT) != 1) return "base block: file format " + std::to_string(get32(bb + BB_FORMAT)) + ", not 1";
    uint32_t bins = get32(bb + BB_BINS_SIZE);
    if (bins == 0 || bins % PAGE != 0) return "base block: hive bins size " + hex(bins) + " is not a multiple of 4096";
    if ((uint64_t)bins > fileSize - BASE_BLOCK_SIZE)
        return "base block: hive bins size " + hex(bins) + " goes past the end of the file (" +
               std::to_string(fileSize) + " bytes)";
    img.binsSize = bins;
    img.minor = minor;
    img.root = get32(bb + BB_ROOT);
    return "";
}

// How far ahead of the cell it reads the pass over the bins asks for memory, in bytes.
const uint32_t PREFETCH_AHEAD = 1024;

std::string checkBins(Image &img, uint32_t &cells)
{
    img.cellStarts.assign(((size_t)img.binsSize / CELL_ALIGN + 63) / 64, 0);
    const uint8_t *bins = cellAt(img, 0);
    uint32_t size = 0, found = 0;
    for (uint32_t pos = 0; pos < img.binsSize; pos += size) {
        const uint8_t *hb = cellAt(img, pos);
        if (get32(hb + HBIN_SIGNATURE) != HBIN) return "hive bin at " + hex(pos) + ": no hbin signature";
        if (get32(hb + HBIN_OFFSET) != pos)
            return "hive bin at " + hex(pos) + ": says it is at " + hex(get32(hb + HBIN_OFFSET));
        size = get32(hb + HBIN_SIZE);
        if (size == 0 || size % PAGE != 0) return "hive bin at " + hex(pos) + ": size " + hex(size) + " is not a multiple of 4096";
        if (size > img.binsSize - pos) return "hive bin at " + hex(pos) + ": size " + hex(size) + " goes past the hive bins";
        uint32_t end = pos + size, cs = 0;
        for (uint32_t c = pos + HBIN_HEADER_SIZE; c < end; c += cs) {
            // Each cell is found from the size of the one before, so the reads cannot overlap by
            // themselves; fetching ahead spares a large hive part of the wait for memory.
            if (img.binsSize - c > PREFETCH_AHEAD) __builtin_prefetch(bins + c + PREFETCH_AHEAD);
            uint32_t raw = get32(bins + c);
            cs = (raw & 0x80000000u) ? 0u - raw : raw;
            if (cs < CELL_ALIGN || cs % CELL_ALIGN != 0 || cs > end - c)
                return "cell at " + hex(c) + ": size " + hex(raw) + " does not fit its hive bin";
            setCellBit(img.cellStarts, c);
            found++;
        }
    }
    cells = found;
    return "";
}

std::string keyName(uint32_t nk) { return "key node at " + hex(nk); }

// Two key names, of key nodes' data, in the order Windows keeps a subkey list in: unit by unit after
// upcasing, then by length. A compressed name's bytes are its units.
int compareKeyNames(const uint8_t *x, const uint8_t *y)
{
    bool xc = (get16(x + NK_FLAGS) & KEY_COMP_NAME) != 0, yc = (get16(y + NK_FLAGS) & KEY_COMP_NAME) != 0;
    uint32_t xn = get16(x + NK_NAME_LENGTH) / (xc ? 1 : 2), yn = get16(y + NK_NAME_LENGTH) / (yc ? 1 : 2);
    uint32_t n = xn < yn ? xn : yn;
    x += NK_NAME;
    y += NK_NAME;
    if (xc && yc) {
        // Most names are compressed: a byte a unit.
        for (uint32_t i = 0; i < n; i++) {
            uint16_t u = x[i], v = y[i];
            if (u == v) continue;
            u = upcaseUnit(u);
            v = upcaseUnit(v);
            if (u != v) return u < v ? -1 : 1;
        }
    } else {
        for (uint32_t i = 0; i < n; i++) {
            uint16_t u = xc ? x[i] : get16(x + (size_t)2 * i), v = yc ? y[i] : get16(y + (size_t)2 * i);
            if (u == v) continue;
            u = upcaseUnit(u);
            v = upcaseUnit(v);
            if (u != v) return u < v ? -1 : 1;
        }
    }
    return xn < yn ? -1 : xn > yn ? 1 : 0;
}

bool checkSecurity(Walk &w, const uint8_t *k, Where owner)
{
    uint32_t sk = get32(k + NK_SECURITY);
    if (w.lastUsers != nullptr && sk == w.lastSecurity) {
        ++*w.lastUsers;
        return true;
    }
    if (sk != NO_CELL && sk < w.img->binsSize && sk % CELL_ALIGN == 0 && cellBit(w.used, sk)) {
        auto it = w.security.find(sk);
        if (it == w.security.end())
            return fail(w, "cell at " + hex(sk) + " is referenced twice (again as the security descriptor of " +
                               str(owner) + ")");
        it->second++;
        w.lastSecurity = sk;
        w.lastUsers = &it->second;
        return true;
    }
    uint32_t len = 0;
    if (!cellFits(*w.img, w.bins, sk, SK_DESCRIPTOR, len))
        return fail(w, cellFault(*w.img, sk, SK_DESCRIPTOR, "security descriptor", owner));
    const uint8_t *d = dataAt(w, sk);
    if (get16(d + SK_SIGNATURE) != SK)
        return fail(w, str(owner) + ": its security descriptor " + hex(sk) + " has no sk signature");
    if (get32(d + SK_DESCRIPTOR_SIZE) > len - SK_DESCRIPTOR)
        return fail(w, "security descriptor at " + hex(sk) + ": descriptor size " + hex(get32(d + SK_DESCRIPTOR_SIZE)) +
                           " goes past its cell");
    setCellBit(w.used, sk);
    uint32_t &users = w.security[sk];
    users = 1;
    w.lastSecurity = sk;
    w.lastUsers = &users;  // an unordered_map's entries stay where they are as it grows
    return true;
}

// The data of a value, whose cell holds `v`.
bool checkData(Walk &w, const uint8_t *v, Where owner)
{
    uint32_t raw = get32(v + VK_DATA_SIZE);
    if (raw & DATA_INLINE) {
        if ((raw & ~DATA_INLINE) > 4)
            return fail(w, str(owner) + ": " + std::to_string(raw & ~DATA_INLINE) +
                               " bytes of data said to be held inline");
        return true;
    }
    if (raw == 0) return true;
    uint32_t data = get32(v + VK_DATA), len = 0;
    if (w.img->minor < BIG_DATA_MIN_MINOR || raw <= BIG_DATA_SEGMENT)
        return takeCell(w, data, raw, "data", owner, len) != nullptr;
    const uint8_t *db = takeCell(w, data, DB_SEGMENT_LIST + 4, "big data record", owner, len);
    if (db == nullptr) return false;
    Where dbName{"big data record", data};
    if (get16(db + DB_SIGNATURE) != DB) return fail(w, str(dbName) + ": no db signature");
    uint32_t n = get16(db + DB_SEGMENT_COUNT), want = (raw + BIG_DATA_SEGMENT - 1) / BIG_DATA_SEGMENT;
    if (n != want)
        return fail(w, str(dbName) + ": " + std::to_string(n) + " segments for " + std::to_string(raw) +
                           " bytes, which take " + std::to_string(want));
    uint32_t list = get32(db + DB_SEGMENT_LIST);
    const uint8_t *segments = takeCell(w, list, 4 * (uint64_t)n, "segment list", dbName, len);
    if (segments == nullptr) return false;
    Where listName{"segment list", list};
    for (uint32_t i = 0; i < n; i++) {
        uint32_t seg = get32(segments + (size_t)4 * i);
        uint32_t need = i + 1 < n ? BIG_DATA_SEGMENT : raw - BIG_DATA_SEGMENT * (n - 1);
        if (takeCell(w, seg, need, "data segment", listName, len) == nullptr) return false;
    }
    return true;
}

bool checkValues(Walk &w, const uint8_t *k, Where owner)
{
    uint32_t count = get32(k + NK_VALUE_COUNT);
    if (count == 0) return true;
    uint32_t list = get32(k + NK_VALUE_LIST), len = 0;
    const uint8_t *l = takeCell(w, list, 4 * (uint64_t)count, "value list", owner, len);
    if (l == nullptr) return false;
    Where listName{"value list", list};
    for (uint32_t i = 0; i < count; i++) {
        uint32_t vk = get32(l + (size_t)4 * i);
        const uint8_t *v = takeCell(w, vk, VK_NAME, "value", listName, len);
        if (v == nullptr) return false;
        Where vkName{"value", vk};
        if (get16(v + VK_SIGNATURE) != VK) return fail(w, str(vkName) + ": no vk signature");
        if (get16(v + VK_NAME_LENGTH) > len - VK_NAME)
            return fail(w, str(vkName) + ": name of " + std::to_string(get16(v + VK_NAME_LENGTH)) +
                               " bytes goes past its cell");
        if (!checkData(w, v, vkName)) return false;
    }
    return true;
}

// Checks one leaf (li, lf or lh; its cell `list` holds `l`) and queues the keys it holds.
bool checkLeaf(Walk &w, const uint8_t *l, uint32_t list, uint32_t len, const Pending &p, std::vector<Pending> &stack,
               uint64_t &held)
{
    uint16_t sig = get16(l + LIST_SIGNATURE);
    uint32_t step = sig == LI ? 4 : 8, n = get16(l + LIST_COUNT);
    if ((uint64_t)LIST_ITEMS + (uint64_t)step * n > len)
        return fail(w, "subkey list at " + hex(list) + ": " + std::to_string(n) + " entries go past its cell");
    for (uint32_t i = 0; i < n; i++) {
        // The entry after the last one of a leaf is the first of the next leaf, queued before it.
        if (!stack.empty() && held + i > 0) stack.back().next = get32(l + LIST_ITEMS + (size_t)step * i);
        stack.push_back(Pending{get32(l + LIST_ITEMS + (size_t)step * i), p.nk, NO_CELL, p.depth + 1});
    }
    held += n;
    return true;
}

bool checkSubkeys(Walk &w, const uint8_t *k, const Pending &p, Where owner, std::vector<Pending> &stack)
{
    uint32_t count = get32(k + NK_SUBKEY_COUNT);
    if (count == 0) return true;
    uint32_t list = get32(k + NK_SUBKEY_LIST), len = 0;
    const uint8_t *l = takeCell(w, list, LIST_ITEMS, "subkey list", owner, len);
    if (l == nullptr) return false;
    uint16_t sig = get16(l + LIST_SIGNATURE);
    uint64_t held = 0;
    if (sig == LI || sig == LF || sig == LH) {
        if (!checkLeaf(w, l, list, len, p, stack, held)) return false;
    } else if (sig == RI) {
        Where riName{"index root", list};
        uint32_t n = get16(l + LIST_COUNT);
        if ((uint64_t)LIST_ITEMS + 4 * (uint64_t)n > len)
            return fail(w, str(riName) + ": " + std::to_string(n) + " entries go past its cell");
        for (uint32_t i = 0; i < n; i++) {
            uint32_t leaf = get32(l + LIST_ITEMS + (size_t)4 * i), leafLen = 0;
            const uint8_t *lf = takeCell(w, leaf, LIST_ITEMS, "subkey list", riName, leafLen);
            if (lf == nullptr) return false;
            uint16_t ls = get16(lf + LIST_SIGNATURE);
            if (ls == RI) return fail(w, str(riName) + ": holds another index root, " + hex(leaf));
            if (ls != LI && ls != LF && ls != LH)
                return fail(w, str(riName) + ": its subkey list " + hex(leaf) + " has no li, lf or lh signature");
            if (!checkLeaf(w, lf, leaf, leafLen, p, stack, held)) return false;
        }
    } else {
        return fail(w, str(owner) + ": its subkey list " + hex(list) + " has no li, lf, lh or ri signature");
    }
    if (held != count)
        return fail(w, str(owner) + ": " + std::to_string(count) + " subkeys counted, " + std::to_string(held) +
                           " listed");
    return true;
}

// Notes a key with a hold, and the keys above it; the climb stops at a key noted before. The parent
// fields on the way have all been checked, since every key is checked before its subkeys.
void noteHold(Walk &w, uint32_t nk)
{
    for (uint32_t cur = nk; w.holding.insert(cur).second && cur != w.img->root;)
        cur = get32(dataAt(w, cur) + NK_PARENT);
}

bool checkKey(Walk &w, const Pending &p, std::vector<Pending> &stack)
{
    Where owner = p.parent == NO_CELL ? Where{"base block", NO_CELL} : Where{"key node", p.parent};
    uint32_t len = 0;
    const uint8_t *k = takeCell(w, p.nk, NK_NAME, p.parent == NO_CELL ? "root key" : "subkey", owner, len);
    if (k == nullptr) return false;
    Where name{"key node", p.nk};
    if (get16(k + NK_SIGNATURE) != NK) return fail(w, str(name) + ": no nk signature");
    uint32_t nameLength = get16(k + NK_NAME_LENGTH);
    if (nameLength == 0) return fail(w, str(name) + ": empty name");
    if (nameLength > len - NK_NAME)
        return fail(w, str(name) + ": name of " + std::to_string(nameLength) + " bytes goes past its cell");
    if ((get16(k + NK_FLAGS) & KEY_COMP_NAME) == 0 && nameLength % 2 != 0)
        return fail(w, str(name) + ": UTF-16 name of an odd number of bytes (" + std::to_string(nameLength) + ")");
    // Windows finds a subkey by a binary search over its parent's list: a list out of order hides keys,
    // and two entries of the same name make a removal by name ambiguous.
    if (p.next != NO_CELL) {
        int order = compareKeyNames(k, dataAt(w, p.next));
        if (order == 0)
            return fail(w, keyName(p.parent) + ": two subkeys of the same name, " + hex(p.nk) + " and " + hex(p.next));
        if (order > 0)
            return fail(w, keyName(p.parent) + ": subkeys out of order, " + hex(p.nk) + " listed before " +
                               hex(p.next));
    }
    if (p.parent != NO_CELL && get32(k + NK_PARENT) != p.parent)
        return fail(w, str(name) + ": parent field " + hex(get32(k + NK_PARENT)) + ", but it is listed by " +
                           keyName(p.parent));
    if (p.depth > MAX_KEY_DEPTH)
        return fail(w, str(name) + ": nested deeper than " + std::to_string(MAX_KEY_DEPTH) + " levels");
    uint32_t classLength = get16(k + NK_CLASS_LENGTH);
    if (classLength > 0 && takeCell(w, get32(k + NK_CLASS), classLength, "class name", name, len) == nullptr)
        return false;
    if (!checkSecurity(w, k, name) || !checkValues(w, k, name)) return false;
    if (keyHold(*w.img, p.nk) != HOLD_NONE) noteHold(w, p.nk);
    return checkSubkeys(w, k, p, name, stack);
}

// The descriptors form one ring from the root's: each link's partner points back, and every descriptor a
// key uses is on it, so that unlinking any of them is safe. The stored counts may exceed the uses found
// (a reference leaked only keeps a descriptor), never fall short of them.
std::string checkSecurityRing(Walk &w)
{
    const Image &img = *w.img;
    uint32_t start = get32(cellData(img, img.root) + NK_SECURITY), cur = start, len = 0;
    std::unordered_set<uint32_t> ring;
    for (;;) {
        if (!ring.insert(cur).second || ring.size() > w.cells)
            return "security descriptor ring from " + hex(start) + " does not close";
        Where owner{"security descriptor", cur};
        uint32_t next = get32(cellData(img, cur) + SK_FLINK);
        if (!cellFits(img, w.bins, next, SK_DESCRIPTOR, len))
            return cellFault(img, next, SK_DESCRIPTOR, "next descriptor", owner);
        if (cellBit(w.used, next) && w.security.find(next) == w.security.end())
            return str(owner) + ": its next descriptor " + hex(next) + " is a cell used for something else";
        const uint8_t *n = cellData(img, next);
        if (get16(n + SK_SIGNATURE) != SK) return str(owner) + ": its next descriptor " + hex(next) + " has no sk signature";
        if (get32(n + SK_BLINK) != cur)
            return "security descriptor at " + hex(next) + ": previous link " + hex(get32(n + SK_BLINK)) +
                   ", but it follows " + hex(cur);
        cur = next;
        if (cur == start) break;
    }
    for (const auto &e : w.security) {
        if (ring.find(e.first) == ring.end())
            return "security descriptor at " + hex(e.first) + " is not on the ring of " + hex(start);
        uint32_t stored = get32(cellData(img, e.first) + SK_REFERENCES);
        if (stored < e.second)
            return "security descriptor at " + hex(e.first) + ": reference count " + std::to_string(stored) + ", but " +
                   std::to_string(e.second) + " keys use it";
    }
    return "";
}

}  // namespace

std::string checkImage(Image &img)
{
    std::string err = checkBaseBlock(img);
    if (!err.empty()) return err;
    Walk w;
    w.img = &img;
    w.bins = cellAt(img, 0);
    err = checkBins(img, w.cells);
    if (!err.empty()) return err;
    w.used.assign(img.cellStarts.size(), 0);
    std::vector<Pending> stack;
    stack.push_back(Pending{img.root, NO_CELL, NO_CELL, 0});
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        if (!checkKey(w, p, stack)) return w.fault;
    }
    if (!(err = checkSecurityRing(w)).empty()) return err;
    img.holding.assign(w.holding.begin(), w.holding.end());
    std::sort(img.holding.begin(), img.holding.end());
    return "";
}

}  // namespace hive
