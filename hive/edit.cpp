// Changes to a checked image, made in place and in the hive's own format, as Windows makes them: a
// removed key leaves its parent's list in the form it had, every cell of the removed subtree is freed
// once and merged with its free neighbours, and no other byte changes. What the checker vouched for
// still holds afterwards, so changes may follow one another on the same image.
#include "image.h"

#include <string.h>

#include <algorithm>

namespace hive {

namespace {

// Every write goes through these, so that a mapped image knows which of its pages to write out.
inline void set16(Image &img, uint8_t *p, uint16_t v)
{
    put16(p, v);
    markWritten(img, p, 2);
}
inline void set32(Image &img, uint8_t *p, uint32_t v)
{
    put32(p, v);
    markWritten(img, p, 4);
}
inline void set64(Image &img, uint8_t *p, uint64_t v)
{
    put64(p, v);
    markWritten(img, p, 8);
}
void moveWithin(Image &img, uint8_t *to, const uint8_t *from, size_t n)
{
    memmove(to, from, n);
    markWritten(img, to, n);
}

// The start of the cell just before off, or NO_CELL when none is left in the bins. Cells tile their bin,
// so the nearest start below is that cell, or the last cell of the bin before when off is a bin's first.
uint32_t previousCellStart(const Image &img, uint32_t off)
{
    uint32_t i = off / CELL_ALIGN;
    if (i == 0) return NO_CELL;
    i--;
    uint32_t word = i / 64;
    uint64_t bits = img.cellStarts[word] & (~(uint64_t)0 >> (63 - i % 64));
    while (bits == 0) {
        if (word == 0) return NO_CELL;
        bits = img.cellStarts[--word];
    }
    uint32_t top = 63;
    while ((bits >> top & 1) == 0) top--;
    return (word * 64 + top) * CELL_ALIGN;
}

uint32_t sizeOf(const Image &img, uint32_t off)
{
    uint32_t raw = get32(cellAt(img, off));
    return (raw & 0x80000000u) ? 0u - raw : raw;
}

bool isFree(const Image &img, uint32_t off) { return (get32(cellAt(img, off)) & 0x80000000u) == 0; }

// Frees a cell in use; it merges with its free neighbours when the change ends (mergeFreed). The bytes
// of what it held stay as they are.
void freeCell(Image &img, uint32_t off)
{
    uint8_t *cell = cellAt(img, off);
    set32(img, cell, 0u - get32(cell));
    setCellBit(img.freed, off);
    uint32_t word = off / CELL_ALIGN / 64;
    img.freedFirst = std::min(img.freedFirst, word);
    img.freedLast = std::max(img.freedLast, word);
}

// Every change frees through freeCell, which then has its bitmap at hand.
void startChange(Image &img)
{
    if (img.freed.empty()) img.freed.assign(img.cellStarts.size(), 0);
}

// Merges every cell freed by the change with the free cells beside it in its bin, as freeing them one by
// one would have: two free cells merge when at least one of them was freed now, so runs of free cells
// the change did not touch stay as they were. Done once, in the order of the bins, so that a removal
// that frees a whole region costs one pass over it rather than a search back from every cell.
void mergeFreed(Image &img)
{
    if (img.freed.empty() || img.freedFirst > img.freedLast) return;
    for (uint32_t w = img.freedFirst; w <= img.freedLast; w++) {
        while (img.freed[w]) {
            uint32_t start = (w * 64 + (uint32_t)__builtin_ctzll(img.freed[w])) * CELL_ALIGN, size = sizeOf(img, start);
            img.freed[w] &= img.freed[w] - 1;
            uint32_t prev = previousCellStart(img, start);
            if (prev != NO_CELL && isFree(img, prev) && prev + sizeOf(img, prev) == start) {
                clearCellBit(img.cellStarts, start);
                size += sizeOf(img, prev);
                start = prev;
            }
            // Forward while the cell just reached, or the one before it, was freed now.
            bool lastFreed = true;
            for (uint32_t next = start + size; next < img.binsSize && cellBit(img.cellStarts, next) && isFree(img, next);
                 next = start + size) {
                bool nextFreed = cellBit(img.freed, next);
                if (!lastFreed && !nextFreed) break;
                if (nextFreed) clearCellBit(img.freed, next);
                size += sizeOf(img, next);
                clearCellBit(img.cellStarts, next);
                lastFreed = nextFreed;
            }
            set32(img, cellAt(img, start), size);
        }
    }
    img.freedFirst = UINT32_MAX;
    img.freedLast = 0;
}

// Frees a value's data wherever it is kept, then the value.
void freeValue(Image &img, uint32_t vk)
{
    const uint8_t *v = cellData(img, vk);
    uint32_t raw = get32(v + VK_DATA_SIZE), data = get32(v + VK_DATA);
    if ((raw & DATA_INLINE) == 0 && raw != 0) {
        if (img.minor >= BIG_DATA_MIN_MINOR && raw > BIG_DATA_SEGMENT) {
            const uint8_t *db = cellData(img, data);
            uint32_t n = get16(db + DB_SEGMENT_COUNT), list = get32(db + DB_SEGMENT_LIST);
            for (uint32_t i = 0; i < n; i++) freeCell(img, get32(cellData(img, list) + (size_t)4 * i));
            freeCell(img, list);
        }
        freeCell(img, data);
    }
    freeCell(img, vk);
}

// One key less uses the descriptor; the last one out unlinks it from the ring and frees it.
void releaseSecurity(Image &img, uint32_t sk)
{
    uint8_t *s = cellData(img, sk);
    uint32_t refs = get32(s + SK_REFERENCES) - 1;
    set32(img, s + SK_REFERENCES, refs);
    if (refs != 0) return;
    uint32_t next = get32(s + SK_FLINK), prev = get32(s + SK_BLINK);
    if (next != sk) {
        set32(img, cellData(img, prev) + SK_FLINK, next);
        set32(img, cellData(img, next) + SK_BLINK, prev);
    }
    freeCell(img, sk);
}

// Frees a subkey list: an index root with its leaves, or a single leaf.
void freeSubkeyList(Image &img, uint32_t list)
{
    const uint8_t *l = cellData(img, list);
    if (get16(l + LIST_SIGNATURE) == RI) {
        uint32_t n = get16(l + LIST_COUNT);
        for (uint32_t i = 0; i < n; i++) freeCell(img, get32(l + LIST_ITEMS + (size_t)4 * i));
    }
    freeCell(img, list);
}

// Takes the entry for nk out of a leaf, shifting the later entries (with their hints or hashes) down.
// Returns false when the leaf does not hold it; `emptied` tells whether the leaf holds nothing now.
bool takeFromLeaf(Image &img, uint32_t leaf, uint32_t nk, bool &emptied)
{
    uint8_t *l = cellData(img, leaf);
    uint32_t step = get16(l + LIST_SIGNATURE) == LI ? 4 : 8, n = get16(l + LIST_COUNT);
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *e = l + LIST_ITEMS + (size_t)step * i;
        if (get32(e) != nk) continue;
        moveWithin(img, e, e + step, (size_t)step * (n - 1 - i));
        set16(img, l + LIST_COUNT, (uint16_t)(n - 1));
        emptied = n == 1;
        return true;
    }
    return false;
}

// Takes nk out of its parent's subkey list in whatever form it has.
void unlinkSubkey(Image &img, uint32_t parent, uint32_t nk)
{
    uint8_t *p = cellData(img, parent);
    uint32_t list = get32(p + NK_SUBKEY_LIST);
    uint8_t *l = cellData(img, list);
    bool emptied = false;
    if (get16(l + LIST_SIGNATURE) != RI) {
        takeFromLeaf(img, list, nk, emptied);
    } else {
        uint32_t n = get16(l + LIST_COUNT);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t leaf = get32(l + LIST_ITEMS + (size_t)4 * i);
            if (!takeFromLeaf(img, leaf, nk, emptied)) continue;
            if (emptied) {
                freeCell(img, leaf);
                moveWithin(img, l + LIST_ITEMS + (size_t)4 * i, l + LIST_ITEMS + (size_t)4 * (i + 1), (size_t)4 * (n - 1 - i));
                set16(img, l + LIST_COUNT, (uint16_t)(n - 1));
                emptied = n == 1;
            }
            break;
        }
    }
    uint32_t count = get32(p + NK_SUBKEY_COUNT) - 1;
    set32(img, p + NK_SUBKEY_COUNT, count);
    if (count == 0) {
        // An index root may still hold empty leaves of its own; nothing else refers to them.
        if (!emptied) freeSubkeyList(img, list);
        else freeCell(img, list);
        set32(img, p + NK_SUBKEY_LIST, NO_CELL);
        set32(img, p + NK_MAX_SUBKEY_NAME, get32(p + NK_MAX_SUBKEY_NAME) & 0xFFFF0000u);
        set32(img, p + NK_MAX_CLASS, 0);
    }
}

}  // namespace

void removeKey(Image &img, uint32_t nk, uint64_t now)
{
    startChange(img);
    uint32_t parent = get32(cellData(img, nk) + NK_PARENT);
    unlinkSubkey(img, parent, nk);
    set64(img, cellData(img, parent) + NK_TIMESTAMP, now);

    std::vector<uint32_t> stack(1, nk), subkeys, values;
    while (!stack.empty()) {
        uint32_t key = stack.back();
        stack.pop_back();
        subkeysOf(img, key, subkeys);
        stack.insert(stack.end(), subkeys.begin(), subkeys.end());
        const uint8_t *k = cellData(img, key);
        if (get32(k + NK_SUBKEY_COUNT) != 0) freeSubkeyList(img, get32(k + NK_SUBKEY_LIST));
        valuesOf(img, key, values);
        for (uint32_t vk : values) freeValue(img, vk);
        if (!values.empty()) freeCell(img, get32(k + NK_VALUE_LIST));
        if (get16(k + NK_CLASS_LENGTH) != 0) freeCell(img, get32(k + NK_CLASS));
        releaseSecurity(img, get32(k + NK_SECURITY));
        freeCell(img, key);
    }
    mergeFreed(img);
}

void removeValues(Image &img, uint32_t nk, const std::vector<uint32_t> &vks, uint64_t now)
{
    startChange(img);
    std::vector<uint32_t> gone(vks);
    std::sort(gone.begin(), gone.end());
    uint8_t *k = cellData(img, nk);
    uint32_t n = get32(k + NK_VALUE_COUNT);
    if (n == 0) return;
    uint32_t list = get32(k + NK_VALUE_LIST), kept = 0;
    uint8_t *l = cellData(img, list);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t vk = get32(l + (size_t)4 * i);
        if (std::binary_search(gone.begin(), gone.end(), vk)) {
            freeValue(img, vk);
            continue;
        }
        if (kept != i) set32(img, l + (size_t)4 * kept, vk);
        kept++;
    }
    if (kept == n) return;
    set32(img, k + NK_VALUE_COUNT, kept);
    set64(img, k + NK_TIMESTAMP, now);
    if (kept == 0) {
        freeCell(img, list);
        set32(img, k + NK_VALUE_LIST, NO_CELL);
        set32(img, k + NK_MAX_VALUE_NAME, 0);
        set32(img, k + NK_MAX_VALUE_DATA, 0);
    }
    mergeFreed(img);
}

void sealBaseBlock(Image &img, uint32_t seq, uint64_t now)
{
    uint8_t *bb = imageBytes(img);
    set32(img, bb + BB_SEQ1, seq);
    set32(img, bb + BB_SEQ2, seq);
    set64(img, bb + BB_TIMESTAMP, now);
    set32(img, bb + BB_CHECKSUM, baseBlockChecksum(bb));
}

}  // namespace hive
