// Removals from hive files of any shape. Whatever the checker accepts has keys (with their subtrees)
// and values removed, each on its own and two chosen ones one after the other, and after each removal
// the image must still be accepted, hold exactly what it held less what was removed, have freed exactly
// the removed cells, keep a right record of where cells start, differ from before only in the fields a
// removal writes, and, over a mapping, have noted every page it changed. Any departure traps, so that
// libFuzzer keeps the input.
//
// An input is compact, so that mutations land where they matter: CHOICE_BYTES choosing the two
// removals (each: kind, pick as 16 bits little-endian, mask; CHAIN_MAPPED in the first kind), then the base block's first
// BASE_BLOCK_READ bytes (all of it that is read; the rest of the block is zeros), then the hive bins and
// whatever follows them. fuzz/hive_seed.py turns hive files into inputs and inputs back into files.
#include "../hive/image.h"
#include "../hive/recover.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace hive;

const size_t OP_BYTES = 4, CHOICE_BYTES = 2 * OP_BYTES;
const uint8_t CHAIN_MAPPED = 0x80;  // in the first kind byte: the chosen removals are made over a mapping
const size_t BASE_BLOCK_READ = 512;
const size_t EACH = 8;  // removals tried on their own on every image accepted, of keys and of values
const uint64_t NOW = 0x01DA000000000000ull;

void require(bool ok, const char *what)
{
    if (ok) return;
    fprintf(stderr, "hive_fuzz: %s\n", what);
    __builtin_trap();
}

struct ValueInfo {
    uint32_t vk;
    std::string name;
    uint32_t type;
    std::string data;
};

struct KeyInfo {
    uint32_t nk;
    uint32_t parent;   // NO_CELL for the root
    uint32_t subtree;  // keys in its subtree, itself included
    std::string name;
    uint16_t flags;
    bool tombstone;
    uint64_t time;
    std::vector<uint32_t> subkeys;
    std::vector<ValueInfo> values;
};

bool sameValue(const ValueInfo &a, const ValueInfo &b)
{
    return a.vk == b.vk && a.name == b.name && a.type == b.type && a.data == b.data;
}

// The whole tree as the readers give it, in preorder: a subtree is the run of keys from its root on.
struct Tree {
    std::vector<KeyInfo> keys;
    std::map<uint32_t, size_t> index;  // nk -> position in keys
};

std::string nameOf(const Name &n) { return std::string((const char *)n.bytes, n.length) + (n.compressed ? "c" : "w"); }

void readTree(const Image &img, Tree &t)
{
    t.keys.clear();
    t.index.clear();
    std::vector<std::pair<uint32_t, uint32_t>> stack(1, std::make_pair(img.root, NO_CELL));
    std::vector<uint32_t> vks;
    while (!stack.empty()) {
        KeyInfo k;
        k.nk = stack.back().first;
        k.parent = stack.back().second;
        stack.pop_back();
        k.subtree = 1;
        k.name = nameOf(keyName(img, k.nk));
        k.flags = keyFlags(img, k.nk);
        k.tombstone = isTombstone(img, k.nk);
        k.time = keyTimestamp(img, k.nk);
        subkeysOf(img, k.nk, k.subkeys);
        require(k.subkeys.size() == subkeyCount(img, k.nk), "a key's subkey count is not what its list holds");
        valuesOf(img, k.nk, vks);
        require(vks.size() == valueCount(img, k.nk), "a key's value count is not what its list holds");
        for (uint32_t vk : vks) {
            ValueInfo v{vk, nameOf(valueName(img, vk)), valueType(img, vk), std::string()};
            valueData(img, vk, v.data);
            require(v.data.size() == valueSize(img, vk), "a value's data is not of its size");
            k.values.push_back(v);
        }
        require(t.index.emplace(k.nk, t.keys.size()).second, "an accepted tree reaches a key twice");
        for (size_t i = k.subkeys.size(); i-- > 0;) stack.emplace_back(k.subkeys[i], k.nk);
        t.keys.push_back(k);
    }
    for (size_t i = t.keys.size(); i-- > 1;) t.keys[t.index[t.keys[i].parent]].subtree += t.keys[i].subtree;
}

// The cells in use, offset -> size, by a scan of the bins of a checked image.
void cellsInUse(const Image &img, std::map<uint32_t, uint32_t> &out)
{
    out.clear();
    for (uint32_t bin = 0; bin < img.binsSize; bin += get32(cellAt(img, bin) + HBIN_SIZE)) {
        uint32_t end = bin + get32(cellAt(img, bin) + HBIN_SIZE), size = 0;
        for (uint32_t c = bin + HBIN_HEADER_SIZE; c < end; c += size) {
            uint32_t raw = get32(cellAt(img, c));
            size = (raw & 0x80000000u) ? 0u - raw : raw;
            if (raw & 0x80000000u) out[c] = size;
        }
    }
}

// The cells a key's subkey list takes: an index root and its leaves, or one leaf.
void subkeyListCells(const Image &img, uint32_t nk, std::vector<uint32_t> &out)
{
    if (subkeyCount(img, nk) == 0) return;
    uint32_t list = get32(cellData(img, nk) + NK_SUBKEY_LIST);
    out.push_back(list);
    const uint8_t *l = cellData(img, list);
    if (get16(l + LIST_SIGNATURE) != RI) return;
    for (size_t i = 0; i < get16(l + LIST_COUNT); i++) out.push_back(get32(l + LIST_ITEMS + 4 * i));
}

// The cells a value takes: itself, and its data in one cell or as big data (record, list, segments).
void valueCells(const Image &img, uint32_t vk, std::vector<uint32_t> &out)
{
    out.push_back(vk);
    const uint8_t *v = cellData(img, vk);
    uint32_t raw = get32(v + VK_DATA_SIZE);
    if ((raw & DATA_INLINE) || raw == 0) return;
    uint32_t data = get32(v + VK_DATA);
    out.push_back(data);
    if (img.minor < BIG_DATA_MIN_MINOR || raw <= BIG_DATA_SEGMENT) return;
    const uint8_t *db = cellData(img, data);
    uint32_t list = get32(db + DB_SEGMENT_LIST);
    out.push_back(list);
    for (size_t i = 0; i < get16(db + DB_SEGMENT_COUNT); i++) out.push_back(get32(cellData(img, list) + 4 * i));
}

// A leaf's entries as stored, hint or hash included: what stays of a parent's list must stay as it was.
void leafEntries(const Image &img, uint32_t nk, std::vector<uint64_t> &out)
{
    out.clear();
    std::vector<uint32_t> lists;
    subkeyListCells(img, nk, lists);
    for (uint32_t list : lists) {
        const uint8_t *l = cellData(img, list);
        uint16_t sig = get16(l + LIST_SIGNATURE);
        if (sig == RI) continue;
        for (size_t i = 0; i < get16(l + LIST_COUNT); i++)
            out.push_back(sig == LI ? get32(l + LIST_ITEMS + 4 * i) : get64(l + LIST_ITEMS + 8 * i));
    }
}

// Which bytes a removal may write: set by the caller for the fields and lists it names, and here for
// every cell's size (freeing and merging rewrite them) and the links and counts of every descriptor on
// the ring (a descriptor freed is unlinked from its neighbours).
void markCommon(const Image &img, const std::map<uint32_t, uint32_t> &cells, std::vector<bool> &may)
{
    may.assign(imageSize(img), false);
    for (uint32_t bin = 0; bin < img.binsSize; bin += get32(cellAt(img, bin) + HBIN_SIZE)) {
        uint32_t end = bin + get32(cellAt(img, bin) + HBIN_SIZE), size = 0;
        for (uint32_t c = bin + HBIN_HEADER_SIZE; c < end; c += size) {
            uint32_t raw = get32(cellAt(img, c));
            size = (raw & 0x80000000u) ? 0u - raw : raw;
            for (uint32_t i = 0; i < CELL_HEADER; i++) may[BASE_BLOCK_SIZE + c + i] = true;
        }
    }
    uint32_t start = get32(cellData(img, img.root) + NK_SECURITY), sk = start;
    for (size_t steps = 0; steps <= cells.size(); steps++) {
        for (uint32_t i = SK_FLINK; i < SK_REFERENCES + 4; i++) may[BASE_BLOCK_SIZE + CELL_HEADER + sk + i] = true;
        sk = get32(cellData(img, sk) + SK_FLINK);
        if (sk == start) return;
    }
    require(false, "an accepted descriptor ring does not close");
}

// An image to change, copied from a checked one: held in memory, or as the tool holds a large clean
// hive, in a mapping whose changed pages the editor notes.
struct Held {
    std::vector<uint8_t> mapping;
    Image img;
};

void hold(const Image &from, bool mapped, Held &h)
{
    h.img = from;
    if (!mapped) return;
    h.mapping.swap(h.img.file);
    h.img.mapped = h.mapping.data();
    h.img.mappedSize = h.mapping.size();
    h.img.dirtyPages.assign((h.mapping.size() + PAGE - 1) / PAGE / 64 + 1, 0);
}

void markField(std::vector<bool> &may, uint32_t cell, uint32_t field, uint32_t width)
{
    for (uint32_t i = 0; i < width; i++) may[BASE_BLOCK_SIZE + CELL_HEADER + cell + field + i] = true;
}

void markCell(const std::map<uint32_t, uint32_t> &cells, std::vector<bool> &may, uint32_t cell)
{
    for (uint32_t i = 0; i < cells.at(cell); i++) may[BASE_BLOCK_SIZE + cell + i] = true;
}

// What every removal must leave: an image the checker accepts, nothing written outside `may`, exactly
// the cells `freed` no longer in use, and the tree as before but for the keys and values removed and
// the entries of the changed key, which the caller checks.
void checkAfter(Image &img, const std::vector<uint8_t> &before, const std::vector<bool> &may,
                const std::map<uint32_t, uint32_t> &cellsBefore, const std::vector<uint32_t> &freed,
                const Tree &treeAfterExpected, uint32_t changed, uint64_t now, Tree &after)
{
    // Checked afresh on a copy: the editor keeps the image's own record of the cells, and the next
    // removal relies on it without a check in between.
    const uint8_t *bytes = imageBytes(img);
    Image fresh;
    fresh.file.assign(bytes, bytes + imageSize(img));
    require(checkImage(fresh).empty(), "the image after a removal is refused by the checker");
    require(fresh.cellStarts == img.cellStarts, "the editor's record of where cells start is wrong");
    require(imageSize(img) == before.size(), "a removal changed the file's size");
    for (size_t i = 0; i < before.size(); i++) {
        if (bytes[i] == before[i]) continue;
        require(may[i], "a removal wrote outside the fields it may change");
        // A mapped image is written back page by page: a page changed but not noted would be lost.
        require(img.mapped == nullptr || (img.dirtyPages[i / PAGE / 64] >> (i / PAGE % 64) & 1) != 0,
                "a page changed by a removal is not noted as written");
    }

    std::map<uint32_t, uint32_t> expected(cellsBefore), cells;
    for (uint32_t c : freed) require(expected.erase(c) == 1, "a cell to be freed is not in use, or freed twice");
    cellsInUse(img, cells);
    require(cells == expected, "the cells in use after a removal are not those before less the removed ones");

    readTree(img, after);
    require(after.keys.size() == treeAfterExpected.keys.size(), "the key count did not drop by the removed subtree");
    for (size_t i = 0; i < after.keys.size(); i++) {
        const KeyInfo &a = after.keys[i], &e = treeAfterExpected.keys[i];
        require(a.nk == e.nk && a.parent == e.parent && a.subtree == e.subtree, "a kept key moved in the tree");
        require(a.name == e.name && a.flags == e.flags && a.tombstone == e.tombstone, "a kept key changed");
        require(a.subkeys == e.subkeys, "a key's subkeys are not those it had less the removed one");
        require(a.values.size() == e.values.size(), "a key's values are not those it had less the removed ones");
        for (size_t j = 0; j < a.values.size(); j++)
            require(sameValue(a.values[j], e.values[j]), "a kept value changed");
        require(a.time == (a.nk == changed ? now : e.time), "a last-written time is wrong");
    }
}

// Removes the key picked (not the root) with its subtree.
void removeOneKey(Image &img, Tree &tree, uint16_t pick, uint64_t now)
{
    if (tree.keys.size() < 2) return;
    size_t at = 1 + pick % (tree.keys.size() - 1);
    const KeyInfo victim = tree.keys[at];
    uint32_t parent = victim.parent;
    const uint8_t *p = cellData(img, parent);
    uint32_t parentCount = get32(p + NK_SUBKEY_COUNT), parentList = get32(p + NK_SUBKEY_LIST);

    std::map<uint32_t, uint32_t> cells;
    cellsInUse(img, cells);
    std::vector<bool> may;
    markCommon(img, cells, may);
    markField(may, parent, NK_TIMESTAMP, 8);
    markField(may, parent, NK_SUBKEY_COUNT, 4);
    markField(may, parent, NK_SUBKEY_LIST, 4);
    markField(may, parent, NK_MAX_SUBKEY_NAME, 4);
    markField(may, parent, NK_MAX_CLASS, 4);
    std::vector<uint32_t> parentLists, freed;
    subkeyListCells(img, parent, parentLists);
    for (uint32_t list : parentLists) markCell(cells, may, list);

    // The subtree's cells, and each descriptor whose last user goes with it.
    std::map<uint32_t, uint32_t> skUses;
    std::vector<uint32_t> vks;
    for (size_t i = at; i < at + victim.subtree; i++) {
        uint32_t nk = tree.keys[i].nk;
        const uint8_t *k = cellData(img, nk);
        freed.push_back(nk);
        subkeyListCells(img, nk, freed);
        valuesOf(img, nk, vks);
        if (!vks.empty()) freed.push_back(get32(k + NK_VALUE_LIST));
        for (uint32_t vk : vks) valueCells(img, vk, freed);
        if (get16(k + NK_CLASS_LENGTH) != 0) freed.push_back(get32(k + NK_CLASS));
        skUses[get32(k + NK_SECURITY)]++;
    }
    std::map<uint32_t, uint32_t> skRefsAfter;
    for (const auto &u : skUses) {
        uint32_t refs = get32(cellData(img, u.first) + SK_REFERENCES);
        if (refs == u.second) freed.push_back(u.first);
        else skRefsAfter[u.first] = refs - u.second;
    }
    // The parent's list goes with its last entry; an index root's leaf with its own last entry.
    std::vector<uint64_t> entries, entriesAfter;
    leafEntries(img, parent, entries);
    if (parentCount == 1) {
        freed.insert(freed.end(), parentLists.begin(), parentLists.end());
    } else if (get16(cellData(img, parentList) + LIST_SIGNATURE) == RI) {
        for (size_t i = 1; i < parentLists.size(); i++) {
            const uint8_t *l = cellData(img, parentLists[i]);
            if (get16(l + LIST_COUNT) == 1 && get32(l + LIST_ITEMS) == victim.nk) freed.push_back(parentLists[i]);
        }
    }
    for (size_t i = 0; i < entries.size(); i++) {
        if ((uint32_t)entries[i] == victim.nk) {
            entries.erase(entries.begin() + (long)i);
            break;
        }
    }

    Tree expected;
    for (size_t i = 0; i < tree.keys.size(); i++) {
        if (i >= at && i < at + victim.subtree) continue;
        KeyInfo k = tree.keys[i];
        if (i < at && at < i + k.subtree) k.subtree -= victim.subtree;
        if (k.nk == parent) {
            for (size_t j = 0; j < k.subkeys.size(); j++) {
                if (k.subkeys[j] == victim.nk) {
                    k.subkeys.erase(k.subkeys.begin() + (long)j);
                    break;
                }
            }
        }
        expected.keys.push_back(k);
    }

    std::vector<uint8_t> before(imageBytes(img), imageBytes(img) + imageSize(img));
    removeKey(img, victim.nk, now);
    Tree after;
    checkAfter(img, before, may, cells, freed, expected, parent, now, after);

    p = cellData(img, parent);
    require(get32(p + NK_SUBKEY_COUNT) == parentCount - 1, "the parent's subkey count did not drop by one");
    require(parentCount > 1 || get32(p + NK_SUBKEY_LIST) == NO_CELL, "an emptied parent still names a subkey list");
    leafEntries(img, parent, entriesAfter);
    require(entriesAfter == entries, "the parent's list entries are not those it had less the removed one");
    for (const auto &r : skRefsAfter)
        require(get32(cellData(img, r.first) + SK_REFERENCES) == r.second, "a descriptor's reference count is wrong");
    tree = after;
}

// Removes values of the key picked: those whose index (modulo 8) has its bit set in mask, the last one
// when none has, or all of them.
void removeSomeValues(Image &img, Tree &tree, uint16_t pick, uint8_t mask, bool all, uint64_t now)
{
    std::vector<size_t> withValues;
    for (size_t i = 0; i < tree.keys.size(); i++)
        if (!tree.keys[i].values.empty()) withValues.push_back(i);
    if (withValues.empty()) return;
    const KeyInfo &key = tree.keys[withValues[pick % withValues.size()]];
    uint32_t nk = key.nk, n = (uint32_t)key.values.size();
    std::vector<uint32_t> gone;
    std::vector<ValueInfo> kept;
    for (uint32_t i = 0; i < n; i++) {
        if (all || (mask >> (i % 8) & 1)) gone.push_back(key.values[i].vk);
        else kept.push_back(key.values[i]);
    }
    if (gone.empty()) {
        gone.push_back(key.values[n - 1].vk);
        kept.pop_back();
    }

    std::map<uint32_t, uint32_t> cells;
    cellsInUse(img, cells);
    std::vector<bool> may;
    markCommon(img, cells, may);
    markField(may, nk, NK_TIMESTAMP, 8);
    markField(may, nk, NK_VALUE_COUNT, 4);
    markField(may, nk, NK_VALUE_LIST, 4);
    markField(may, nk, NK_MAX_VALUE_NAME, 4);
    markField(may, nk, NK_MAX_VALUE_DATA, 4);
    uint32_t list = get32(cellData(img, nk) + NK_VALUE_LIST);
    markCell(cells, may, list);
    std::vector<uint32_t> freed;
    for (uint32_t vk : gone) valueCells(img, vk, freed);
    if (kept.empty()) freed.push_back(list);

    Tree expected(tree);
    expected.keys[tree.index.at(nk)].values = kept;

    std::vector<uint8_t> before(imageBytes(img), imageBytes(img) + imageSize(img));
    removeValues(img, nk, gone, now);
    Tree after;
    checkAfter(img, before, may, cells, freed, expected, nk, now, after);
    const uint8_t *k = cellData(img, nk);
    require(get32(k + NK_VALUE_COUNT) == kept.size(), "the key's value count is wrong");
    require(!kept.empty() || get32(k + NK_VALUE_LIST) == NO_CELL, "a key without values still names a value list");
    tree = after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < CHOICE_BYTES + BASE_BLOCK_READ) return 0;
    Image img;
    img.file.assign(BASE_BLOCK_SIZE + size - CHOICE_BYTES - BASE_BLOCK_READ, 0);
    memcpy(img.file.data(), data + CHOICE_BYTES, BASE_BLOCK_READ);
    memcpy(img.file.data() + BASE_BLOCK_SIZE, data + CHOICE_BYTES + BASE_BLOCK_READ,
           size - CHOICE_BYTES - BASE_BLOCK_READ);
    if (!checkImage(img).empty()) return 0;

    Tree tree;
    readTree(img, tree);
    // A mutation rarely lands on the choice bytes, so every image accepted also has each of a few keys,
    // and the values of each of a few keys, removed on its own from a copy, held in turn in memory and
    // as a mapping; the chosen removals then follow one another on one copy.
    uint16_t from = (uint16_t)(data[1] | data[2] << 8);
    for (size_t i = 0; i < EACH && i + 1 < tree.keys.size(); i++) {
        Held h;
        hold(img, i % 2 != 0, h);
        Tree t(tree);
        removeOneKey(h.img, t, (uint16_t)(from + i), NOW);
    }
    size_t withValues = 0;
    for (const KeyInfo &k : tree.keys) withValues += !k.values.empty();
    for (size_t i = 0; i < EACH && i < withValues; i++) {
        Held h;
        hold(img, i % 2 == 0, h);
        Tree t(tree);
        removeSomeValues(h.img, t, (uint16_t)(from + i), data[3], i % 2 != 0, NOW);
    }
    Held h;
    hold(img, (data[0] & CHAIN_MAPPED) != 0, h);
    for (size_t op = 0; op < 2; op++) {
        const uint8_t *o = data + OP_BYTES * op;
        uint16_t pick = (uint16_t)(o[1] | o[2] << 8);
        uint64_t now = NOW + op + 1;
        switch (o[0] % 4) {
        case 1: removeOneKey(h.img, tree, pick, now); break;
        case 2: removeSomeValues(h.img, tree, pick, o[3], false, now); break;
        case 3: removeSomeValues(h.img, tree, pick, o[3], true, now); break;
        default: break;
        }
    }
    sealBaseBlock(h.img, 7, NOW + 9);
    const uint8_t *bb = imageBytes(h.img);
    require(get32(bb + BB_CHECKSUM) == baseBlockChecksum(bb), "a sealed base block's checksum is wrong");
    require(h.img.mapped == nullptr || (h.img.dirtyPages[0] & 1) != 0, "a sealed base block is not noted as written");
    Image fresh;
    fresh.file.assign(bb, bb + imageSize(h.img));
    require(checkImage(fresh).empty(), "a sealed image is refused by the checker");
    return 0;
}
