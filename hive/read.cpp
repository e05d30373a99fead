// Reads of a checked image. checkImage has vouched for every offset, count and length used here, so
// nothing is checked again.
#include "image.h"

#include <string.h>

#include <algorithm>

namespace hive {

Name keyName(const Image &img, uint32_t nk)
{
    const uint8_t *k = cellData(img, nk);
    return Name{k + NK_NAME, get16(k + NK_NAME_LENGTH), (get16(k + NK_FLAGS) & KEY_COMP_NAME) != 0};
}

// Reads the flag word at NK_FLAGS as stored; keyName and keyHold test bits of this same word.
uint16_t keyFlags(const Image &img, uint32_t nk) { return get16(cellData(img, nk) + NK_FLAGS); }

bool isTombstone(const Image &img, uint32_t nk)
{
    return (cellData(img, nk)[NK_LAYER_BYTE] & LAYER_SEMANTICS_MASK) == LAYER_TOMBSTONE;
}

uint64_t keyTimestamp(const Image &img, uint32_t nk) { return get64(cellData(img, nk) + NK_TIMESTAMP); }

// Checks run in a fixed order, and the first that applies decides the result: tombstone, a NUL in
// the name, a tombstone value, then the no-delete or hive-entry flags.
Hold keyHold(const Image &img, uint32_t nk)
{
    const uint8_t *k = cellData(img, nk);
    if (isTombstone(img, nk)) return HOLD_TOMBSTONE;
    Name name = keyName(img, nk);
    bool nul = false;
    // A compressed name has one byte per character. Otherwise the name is read in 16-bit units,
    // and an odd last byte is never tested because of the i + 1 bound.
    if (name.compressed)
        nul = memchr(name.bytes, 0, name.length) != nullptr;
    else
        for (uint32_t i = 0; i + 1 < name.length && !nul; i += 2) nul = get16(name.bytes + i) == 0;
    if (nul) return HOLD_NUL_NAME;
    uint32_t count = get32(k + NK_VALUE_COUNT);
    // The value list's cell is looked up only when the key has values; with none, the loop below
    // does not run.
    const uint8_t *list = count ? cellData(img, get32(k + NK_VALUE_LIST)) : nullptr;
    for (uint32_t i = 0; i < count; i++)
        if (isTombstoneValue(img, get32(list + (size_t)4 * i))) return HOLD_TOMBSTONE_VALUE;
    if (get16(k + NK_FLAGS) & (KEY_NO_DELETE | KEY_HIVE_ENTRY)) return HOLD_NO_DELETE;
    return HOLD_NONE;
}

// binary_search needs img.holding sorted in ascending order.
bool subtreeHolds(const Image &img, uint32_t nk) { return std::binary_search(img.holding.begin(), img.holding.end(), nk); }

uint32_t subkeyCount(const Image &img, uint32_t nk) { return get32(cellData(img, nk) + NK_SUBKEY_COUNT); }

namespace {

// Entries in an LI list are 4 bytes wide, and in any other leaf list 8 bytes wide. Only the first
// four bytes of each entry, the subkey's cell offset, are appended.
void leafEntries(const Image &img, uint32_t list, std::vector<uint32_t> &out)
{
    const uint8_t *l = cellData(img, list);
    uint32_t step = get16(l + LIST_SIGNATURE) == LI ? 4 : 8, n = get16(l + LIST_COUNT);
    for (uint32_t i = 0; i < n; i++) out.push_back(get32(l + LIST_ITEMS + (size_t)step * i));
}

}  // namespace

// Gathers subkey offsets in list order into out, clearing out first so a reused vector holds only
// this key's subkeys.
void subkeysOf(const Image &img, uint32_t nk, std::vector<uint32_t> &out)
{
    out.clear();
    uint32_t count = subkeyCount(img, nk);
    if (count == 0) return;
    out.reserve(count);
    uint32_t list = get32(cellData(img, nk) + NK_SUBKEY_LIST);
    const uint8_t *l = cellData(img, list);
    // Any list that is not RI is itself a leaf. An RI list instead holds offsets of leaf lists,
    // whose entries are appended one list after another.
    if (get16(l + LIST_SIGNATURE) != RI) {
        leafEntries(img, list, out);
        return;
    }
    uint32_t n = get16(l + LIST_COUNT);
    for (uint32_t i = 0; i < n; i++) leafEntries(img, get32(l + LIST_ITEMS + (size_t)4 * i), out);
}

uint32_t valueCount(const Image &img, uint32_t nk) { return get32(cellData(img, nk) + NK_VALUE_COUNT); }

void valuesOf(const Image &img, uint32_t nk, std::vector<uint32_t> &out)
{
    out.clear();
    uint32_t n = valueCount(img, nk);
    if (n == 0) return;
    out.reserve(n);
    const uint8_t *l = cellData(img, get32(cellData(img, nk) + NK_VALUE_LIST));
    for (uint32_t i = 0; i < n; i++) out.push_back(get32(l + (size_t)4 * i));
}

Name valueName(const Image &img, uint32_t vk)
{
    const uint8_t *v = cellData(img, vk);
    return Name{v + VK_NAME, get16(v + VK_NAME_LENGTH), (get16(v + VK_FLAGS) & VALUE_COMP_NAME) != 0};
}

bool isTombstoneValue(const Image &img, uint32_t vk) { return (get16(cellData(img, vk) + VK_FLAGS) & VALUE_TOMBSTONE) != 0; }

uint32_t valueType(const Image &img, uint32_t vk) { return get32(cellData(img, vk) + VK_TYPE); }

// Masks off DATA_INLINE so that only the byte count is returned.
uint32_t valueSize(const Image &img, uint32_t vk) { return get32(cellData(img, vk) + VK_DATA_SIZE) & ~DATA_INLINE; }

void valueData(const Image &img, uint32_t vk, std::string &out)
{
    out.clear();
    const uint8_t *v = cellData(img, vk);
    uint32_t raw = get32(v + VK_DATA_SIZE), size = raw & ~DATA_INLINE;
    // With DATA_INLINE set, the bytes sit in the VK_DATA field itself rather than in a separate
    // cell.
    if (raw & DATA_INLINE) {
        out.assign((const char *)v + VK_DATA, size);
        return;
    }
    if (size == 0) return;
    uint32_t data = get32(v + VK_DATA);
    // Before BIG_DATA_MIN_MINOR, or when the data fits in one segment, it is one ordinary cell
    // holding all size bytes.
    if (img.minor < BIG_DATA_MIN_MINOR || size <= BIG_DATA_SEGMENT) {
        out.assign((const char *)cellData(img, data), size);
        return;
    }
    const uint8_t *db = cellData(img, data);
    const uint8_t *segments = cellData(img, get32(db + DB_SEGMENT_LIST));
    uint32_t n = get16(db + DB_SEGMENT_COUNT);
    out.reserve(size);
    for (uint32_t i = 0; i < n; i++) {
        // Every segment but the last is a full BIG_DATA_SEGMENT. For example, with size = 2 ×
        // BIG_DATA_SEGMENT + 100 and n = 3, the parts are BIG_DATA_SEGMENT, BIG_DATA_SEGMENT and
        // 100.
        uint32_t part = i + 1 < n ? BIG_DATA_SEGMENT : size - BIG_DATA_SEGMENT * i;
        out.append((const char *)cellData(img, get32(segments + (size_t)4 * i)), part);
    }
}

}  // namespace hive
