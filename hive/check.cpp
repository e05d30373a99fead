// The checks made before anything in a hive image is trusted: one pass over the bins, which finds every
// cell, and one over the key tree from the root, which follows every offset the reads and the editor
// will follow and vouches for what they will find there. The tree is walked with a stack of its own,
// since its depth is the file's to choose.
#include "image.h"

#include "../platform/regnames.h"

#include <stdio.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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
    Image *img;
    uint32_t cells;                // cells in the bins: the bound of every walk that follows links
    std::vector<uint64_t> used;    // a bit per 8 bytes: a cell the tree references
    std::unordered_map<uint32_t, uint32_t> security;  // descriptor cell: the key nodes that point at it
    std::unordered_set<uint32_t> holding;             // becomes Image::holding
};

struct Pending {
    uint32_t nk;
    uint32_t parent;  // the key whose list holds it; NO_CELL for the root
    uint32_t next;    // the entry after it in that list, NO_CELL for the last: checked before it
    uint32_t depth;
};

// "" when off is the start of a cell in use with room for `need` bytes of data, which `len` then
// receives; otherwise what is wrong, said of `owner`, the cell that holds the offset.
std::string cellFor(const Image &img, uint32_t off, uint64_t need, const char *what, Where owner,
                    uint32_t &len)
{
    if (off == NO_CELL) return str(owner) + ": no " + what;
    if (off >= img.binsSize)
        return str(owner) + ": its " + what + " " + hex(off) + " lies past the hive bins (" + hex(img.binsSize) + " bytes)";
    if (off % CELL_ALIGN != 0 || !cellBit(img.cellStarts, off))
        return str(owner) + ": its " + what + " " + hex(off) + " is not the start of a cell";
    uint32_t raw = get32(cellAt(img, off));
    if ((raw & 0x80000000u) == 0) return str(owner) + ": its " + what + " " + hex(off) + " is a free cell";
    len = (0u - raw) - CELL_HEADER;
    if (len < need)
        return str(owner) + ": its " + what + " " + hex(off) + " is too small (" + std::to_string(len) + " bytes, " +
               std::to_string(need) + " needed)";
    return "";
}

// Marks a cell as referenced; a second reference is a cross-link, a shared list or a cycle.
std::string claim(Walk &w, uint32_t off, const char *what, Where owner)
{
    if (cellBit(w.used, off))
        return "cell at " + hex(off) + " is referenced twice (again as the " + what + " of " + str(owner) + ")";
    setCellBit(w.used, off);
    return "";
}

// Checks the cell for a claim and claims it.
std::string takeCell(Walk &w, uint32_t off, uint64_t need, const char *what, Where owner, uint32_t &len)
{
    std::string err = cellFor(*w.img, off, need, what, owner, len);
    if (err.empty()) err = claim(w, off, what, owner);
    return err;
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

std::string checkBins(Image &img, uint32_t &cells)
{
    img.cellStarts.assign(((size_t)img.binsSize / CELL_ALIGN + 63) / 64, 0);
    cells = 0;
    uint32_t size = 0;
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
            uint32_t raw = get32(cellAt(img, c));
            cs = (raw & 0x80000000u) ? 0u - raw : raw;
            if (cs < CELL_ALIGN || cs % CELL_ALIGN != 0 || cs > end - c)
                return "cell at " + hex(c) + ": size " + hex(raw) + " does not fit its hive bin";
            setCellBit(img.cellStarts, c);
            cells++;
        }
    }
    return "";
}

std::string keyName(uint32_t nk) { return "key node at " + hex(nk); }

// Two key names in the order Windows keeps a subkey list in: unit by unit after upcasing, then by
// length. A compressed name's bytes are its units.
int compareKeyNames(const Image &img, uint32_t a, uint32_t b)
{
    const uint8_t *x = cellData(img, a), *y = cellData(img, b);
    bool xc = (get16(x + NK_FLAGS) & KEY_COMP_NAME) != 0, yc = (get16(y + NK_FLAGS) & KEY_COMP_NAME) != 0;
    uint32_t xn = get16(x + NK_NAME_LENGTH) / (xc ? 1 : 2), yn = get16(y + NK_NAME_LENGTH) / (yc ? 1 : 2);
    x += NK_NAME;
    y += NK_NAME;
    for (uint32_t i = 0; i < xn && i < yn; i++) {
        uint16_t u = xc ? x[i] : get16(x + (size_t)2 * i), v = yc ? y[i] : get16(y + (size_t)2 * i);
        if (u == v) continue;
        u = upcaseUnit(u);
        v = upcaseUnit(v);
        if (u != v) return u < v ? -1 : 1;
    }
    return xn < yn ? -1 : xn > yn ? 1 : 0;
}

std::string checkSecurity(Walk &w, uint32_t nk, Where owner)
{
    uint32_t sk = get32(cellData(*w.img, nk) + NK_SECURITY);
    if (sk != NO_CELL && sk < w.img->binsSize && sk % CELL_ALIGN == 0 && cellBit(w.used, sk)) {
        auto it = w.security.find(sk);
        if (it == w.security.end())
            return "cell at " + hex(sk) + " is referenced twice (again as the security descriptor of " + str(owner) + ")";
        it->second++;
        return "";
    }
    uint32_t len = 0;
    std::string err = cellFor(*w.img, sk, SK_DESCRIPTOR, "security descriptor", owner, len);
    if (!err.empty()) return err;
    const uint8_t *d = cellData(*w.img, sk);
    if (get16(d + SK_SIGNATURE) != SK) return str(owner) + ": its security descriptor " + hex(sk) + " has no sk signature";
    if (get32(d + SK_DESCRIPTOR_SIZE) > len - SK_DESCRIPTOR)
        return "security descriptor at " + hex(sk) + ": descriptor size " + hex(get32(d + SK_DESCRIPTOR_SIZE)) +
               " goes past its cell";
    setCellBit(w.used, sk);
    w.security[sk] = 1;
    return "";
}

std::string checkData(Walk &w, uint32_t vk, Where owner)
{
    const uint8_t *d = cellData(*w.img, vk);
    uint32_t raw = get32(d + VK_DATA_SIZE);
    if (raw & DATA_INLINE) {
        if ((raw & ~DATA_INLINE) > 4)
            return str(owner) + ": " + std::to_string(raw & ~DATA_INLINE) + " bytes of data said to be held inline";
        return "";
    }
    if (raw == 0) return "";
    uint32_t data = get32(d + VK_DATA), len = 0;
    if (w.img->minor < BIG_DATA_MIN_MINOR || raw <= BIG_DATA_SEGMENT)
        return takeCell(w, data, raw, "data", owner, len);
    std::string err = takeCell(w, data, DB_SEGMENT_LIST + 4, "big data record", owner, len);
    if (!err.empty()) return err;
    const uint8_t *db = cellData(*w.img, data);
    Where dbName{"big data record", data};
    if (get16(db + DB_SIGNATURE) != DB) return str(dbName) + ": no db signature";
    uint32_t n = get16(db + DB_SEGMENT_COUNT), want = (raw + BIG_DATA_SEGMENT - 1) / BIG_DATA_SEGMENT;
    if (n != want)
        return str(dbName) + ": " + std::to_string(n) + " segments for " + std::to_string(raw) + " bytes, which take " +
               std::to_string(want);
    uint32_t list = get32(db + DB_SEGMENT_LIST);
    if (!(err = takeCell(w, list, 4 * (uint64_t)n, "segment list", dbName, len)).empty()) return err;
    Where listName{"segment list", list};
    for (uint32_t i = 0; i < n; i++) {
        uint32_t seg = get32(cellData(*w.img, list) + (size_t)4 * i);
        uint32_t need = i + 1 < n ? BIG_DATA_SEGMENT : raw - BIG_DATA_SEGMENT * (n - 1);
        if (!(err = takeCell(w, seg, need, "data segment", listName, len)).empty()) return err;
    }
    return "";
}

std::string checkValues(Walk &w, uint32_t nk, Where owner)
{
    const uint8_t *k = cellData(*w.img, nk);
    uint32_t count = get32(k + NK_VALUE_COUNT);
    if (count == 0) return "";
    uint32_t list = get32(k + NK_VALUE_LIST), len = 0;
    std::string err = takeCell(w, list, 4 * (uint64_t)count, "value list", owner, len);
    if (!err.empty()) return err;
    Where listName{"value list", list};
    for (uint32_t i = 0; i < count; i++) {
        uint32_t vk = get32(cellData(*w.img, list) + (size_t)4 * i);
        if (!(err = takeCell(w, vk, VK_NAME, "value", listName, len)).empty()) return err;
        const uint8_t *v = cellData(*w.img, vk);
        Where vkName{"value", vk};
        if (get16(v + VK_SIGNATURE) != VK) return str(vkName) + ": no vk signature";
        if (get16(v + VK_NAME_LENGTH) > len - VK_NAME)
            return str(vkName) + ": name of " + std::to_string(get16(v + VK_NAME_LENGTH)) + " bytes goes past its cell";
        if (!(err = checkData(w, vk, vkName)).empty()) return err;
    }
    return "";
}

// Notes a key with a hold, and the keys above it; the climb stops at a key noted before. The parent
// fields on the way have all been checked, since every key is checked before its subkeys.
void noteHold(Walk &w, uint32_t nk)
{
    for (uint32_t cur = nk; w.holding.insert(cur).second && cur != w.img->root;)
        cur = get32(cellData(*w.img, cur) + NK_PARENT);
}

// Checks one leaf (li, lf or lh) and queues the keys it holds.
std::string checkLeaf(Walk &w, uint32_t list, uint32_t len, const Pending &p, std::vector<Pending> &stack,
                      uint64_t &held)
{
    const uint8_t *l = cellData(*w.img, list);
    uint16_t sig = get16(l + LIST_SIGNATURE);
    uint32_t step = sig == LI ? 4 : 8, n = get16(l + LIST_COUNT);
    if ((uint64_t)LIST_ITEMS + (uint64_t)step * n > len)
        return "subkey list at " + hex(list) + ": " + std::to_string(n) + " entries go past its cell";
    for (uint32_t i = 0; i < n; i++) {
        // The entry after the last one of a leaf is the first of the next leaf, queued before it.
        if (!stack.empty() && held + i > 0) stack.back().next = get32(l + LIST_ITEMS + (size_t)step * i);
        stack.push_back(Pending{get32(l + LIST_ITEMS + (size_t)step * i), p.nk, NO_CELL, p.depth + 1});
    }
    held += n;
    return "";
}

std::string checkSubkeys(Walk &w, const Pending &p, Where owner, std::vector<Pending> &stack)
{
    const uint8_t *k = cellData(*w.img, p.nk);
    uint32_t count = get32(k + NK_SUBKEY_COUNT);
    if (count == 0) return "";
    uint32_t list = get32(k + NK_SUBKEY_LIST), len = 0;
    std::string err = takeCell(w, list, LIST_ITEMS, "subkey list", owner, len);
    if (!err.empty()) return err;
    uint16_t sig = get16(cellData(*w.img, list) + LIST_SIGNATURE);
    uint64_t held = 0;
    if (sig == LI || sig == LF || sig == LH) {
        if (!(err = checkLeaf(w, list, len, p, stack, held)).empty()) return err;
    } else if (sig == RI) {
        Where riName{"index root", list};
        uint32_t n = get16(cellData(*w.img, list) + LIST_COUNT);
        if ((uint64_t)LIST_ITEMS + 4 * (uint64_t)n > len)
            return str(riName) + ": " + std::to_string(n) + " entries go past its cell";
        for (uint32_t i = 0; i < n; i++) {
            uint32_t leaf = get32(cellData(*w.img, list) + LIST_ITEMS + (size_t)4 * i), leafLen = 0;
            if (!(err = takeCell(w, leaf, LIST_ITEMS, "subkey list", riName, leafLen)).empty()) return err;
            uint16_t ls = get16(cellData(*w.img, leaf) + LIST_SIGNATURE);
            if (ls == RI) return str(riName) + ": holds another index root, " + hex(leaf);
            if (ls != LI && ls != LF && ls != LH) return str(riName) + ": its subkey list " + hex(leaf) + " has no li, lf or lh signature";
            if (!(err = checkLeaf(w, leaf, leafLen, p, stack, held)).empty()) return err;
        }
    } else {
        return str(owner) + ": its subkey list " + hex(list) + " has no li, lf, lh or ri signature";
    }
    if (held != count)
        return str(owner) + ": " + std::to_string(count) + " subkeys counted, " + std::to_string(held) + " listed";
    return "";
}

std::string checkKey(Walk &w, const Pending &p, std::vector<Pending> &stack)
{
    Where owner = p.parent == NO_CELL ? Where{"base block", NO_CELL} : Where{"key node", p.parent};
    uint32_t len = 0;
    std::string err = takeCell(w, p.nk, NK_NAME, p.parent == NO_CELL ? "root key" : "subkey", owner, len);
    if (!err.empty()) return err;
    Where name{"key node", p.nk};
    const uint8_t *k = cellData(*w.img, p.nk);
    if (get16(k + NK_SIGNATURE) != NK) return str(name) + ": no nk signature";
    uint32_t nameLength = get16(k + NK_NAME_LENGTH);
    if (nameLength == 0) return str(name) + ": empty name";
    if (nameLength > len - NK_NAME) return str(name) + ": name of " + std::to_string(nameLength) + " bytes goes past its cell";
    if ((get16(k + NK_FLAGS) & KEY_COMP_NAME) == 0 && nameLength % 2 != 0)
        return str(name) + ": UTF-16 name of an odd number of bytes (" + std::to_string(nameLength) + ")";
    // Windows finds a subkey by a binary search over its parent's list: a list out of order hides keys,
    // and two entries of the same name make a removal by name ambiguous.
    if (p.next != NO_CELL) {
        int order = compareKeyNames(*w.img, p.nk, p.next);
        if (order == 0) return keyName(p.parent) + ": two subkeys of the same name, " + hex(p.nk) + " and " + hex(p.next);
        if (order > 0)
            return keyName(p.parent) + ": subkeys out of order, " + hex(p.nk) + " listed before " + hex(p.next);
    }
    if (p.parent != NO_CELL && get32(k + NK_PARENT) != p.parent)
        return str(name) + ": parent field " + hex(get32(k + NK_PARENT)) + ", but it is listed by " + keyName(p.parent);
    if (p.depth > MAX_KEY_DEPTH) return str(name) + ": nested deeper than " + std::to_string(MAX_KEY_DEPTH) + " levels";
    uint32_t classLength = get16(k + NK_CLASS_LENGTH);
    if (classLength > 0 && !(err = takeCell(w, get32(k + NK_CLASS), classLength, "class name", name, len)).empty())
        return err;
    if (!(err = checkSecurity(w, p.nk, name)).empty()) return err;
    if (!(err = checkValues(w, p.nk, name)).empty()) return err;
    if (keyHold(*w.img, p.nk) != HOLD_NONE) noteHold(w, p.nk);
    return checkSubkeys(w, p, name, stack);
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
        std::string err = cellFor(img, next, SK_DESCRIPTOR, "next descriptor", owner, len);
        if (!err.empty()) return err;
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
    Walk w{&img, 0, {}, {}, {}};
    if (err.empty()) err = checkBins(img, w.cells);
    if (!err.empty()) return err;
    w.used.assign(img.cellStarts.size(), 0);
    std::vector<Pending> stack;
    stack.push_back(Pending{img.root, NO_CELL, NO_CELL, 0});
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        if (!(err = checkKey(w, p, stack)).empty()) return err;
    }
    if (!(err = checkSecurityRing(w)).empty()) return err;
    img.holding.assign(w.holding.begin(), w.holding.end());
    std::sort(img.holding.begin(), img.holding.end());
    return "";
}

}  // namespace hive
