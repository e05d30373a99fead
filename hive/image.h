// A hive file held in memory, the checks made before any of it is trusted, and the reads and in-place
// changes that a checked image allows.
//
// Nothing in an image is used before checkImage has accepted it: every offset, size, count and name
// length is then known to lie inside the bins, every cell other than a security descriptor is
// referenced exactly once, the key tree from the root has no cycle and no depth beyond Windows' limit,
// every subkey list is in Windows' order with no name twice, and the security descriptors keys use lie
// on one consistent ring with reference counts no lower than their users. The readers and the editor
// below rely on that and check nothing again.
#ifndef HIVE_IMAGE_H
#define HIVE_IMAGE_H

#include "format.h"

#include <string>
#include <vector>

namespace hive {

struct Image {
    // The whole file: base block, bins, and whatever follows them. Held here (a recovered hive, a test's
    // image), or, for a clean hive read as it is, a private mapping of the file: changes then stay in
    // this process until the commit writes them.
    std::vector<uint8_t> file;
    uint8_t *mapped = nullptr;
    size_t mappedSize = 0;
    // When sized by the caller: a bit for every 4096-byte page of the file changed, the pages a commit
    // logs and writes.
    std::vector<uint64_t> dirtyPages;
    // The editor's: a bit per 8 bytes for each cell freed by the change under way (merged at its end),
    // and the words of it that may hold one.
    std::vector<uint64_t> freed;
    uint32_t freedFirst = UINT32_MAX, freedLast = 0;
    // Set by checkImage:
    uint32_t binsSize = 0;
    uint32_t minor = 0;
    uint32_t root = NO_CELL;
    std::vector<uint64_t> cellStarts;  // a bit for every 8 bytes of the bins: a cell starts there
    // The keys whose subtree, the key included, holds a key that keyHold finds held, sorted: any other
    // subtree is known to hold none without a look at it. Usually just the root, which is flagged.
    std::vector<uint32_t> holding;
};

// The bitmaps kept over the bins (cell starts, cells referenced, cells freed): a bit per 8 bytes.
inline bool cellBit(const std::vector<uint64_t> &bits, uint32_t off)
{
    uint32_t i = off / CELL_ALIGN;
    return (bits[i / 64] >> (i % 64) & 1) != 0;
}
inline void setCellBit(std::vector<uint64_t> &bits, uint32_t off)
{
    uint32_t i = off / CELL_ALIGN;
    bits[i / 64] |= (uint64_t)1 << (i % 64);
}
inline void clearCellBit(std::vector<uint64_t> &bits, uint32_t off)
{
    uint32_t i = off / CELL_ALIGN;
    bits[i / 64] &= ~((uint64_t)1 << (i % 64));
}

inline uint8_t *imageBytes(Image &img) { return img.mapped ? img.mapped : img.file.data(); }
inline const uint8_t *imageBytes(const Image &img) { return img.mapped ? img.mapped : img.file.data(); }
inline size_t imageSize(const Image &img) { return img.mapped ? img.mappedSize : img.file.size(); }

// Notes that the bytes at a file offset were changed (when the image keeps such notes).
inline void markWritten(Image &img, size_t offset, size_t length)
{
    if (img.dirtyPages.empty() || length == 0) return;
    size_t p = offset / PAGE, last = (offset + length - 1) / PAGE;
    img.dirtyPages[p / 64] |= (uint64_t)1 << (p % 64);
    while (p < last) {
        p++;
        img.dirtyPages[p / 64] |= (uint64_t)1 << (p % 64);
    }
}
inline void markWritten(Image &img, const uint8_t *at, size_t length)
{
    markWritten(img, (size_t)(at - imageBytes(img)), length);
}

// The cell at a cell offset: its size field, and its data just after it.
inline uint8_t *cellAt(Image &img, uint32_t off) { return imageBytes(img) + BASE_BLOCK_SIZE + off; }
inline const uint8_t *cellAt(const Image &img, uint32_t off) { return imageBytes(img) + BASE_BLOCK_SIZE + off; }
inline uint8_t *cellData(Image &img, uint32_t off) { return cellAt(img, off) + CELL_HEADER; }
inline const uint8_t *cellData(const Image &img, uint32_t off) { return cellAt(img, off) + CELL_HEADER; }

// Checks the base block, the bins, the cells and the whole key tree. Returns "" when the image may be
// used, or one line saying what is wrong (for the user: where, and what was found).
std::string checkImage(Image &img);

// ----- reads of a checked image -----

// A name as stored: Latin-1 bytes when compressed, UTF-16LE otherwise; length in bytes.
struct Name {
    const uint8_t *bytes;
    uint32_t length;
    bool compressed;
};

Name keyName(const Image &img, uint32_t nk);
uint16_t keyFlags(const Image &img, uint32_t nk);
// A layered-key tombstone: it stands for a key deleted in a lower layer, and is not a key of its own.
bool isTombstone(const Image &img, uint32_t nk);
uint64_t keyTimestamp(const Image &img, uint32_t nk);

// What in a key keeps a removal of a subtree holding it from being done whole: a layered-key tombstone
// (the key, or one of its values), a name holding a NUL, or the flags Windows gives keys that may not
// be deleted (a hive's root).
enum Hold { HOLD_NONE, HOLD_TOMBSTONE, HOLD_TOMBSTONE_VALUE, HOLD_NUL_NAME, HOLD_NO_DELETE };
Hold keyHold(const Image &img, uint32_t nk);
// Whether the subtree of nk, nk included, holds a key with a hold (from the checker's note, no walk).
bool subtreeHolds(const Image &img, uint32_t nk);
uint32_t subkeyCount(const Image &img, uint32_t nk);
// The key's subkeys as its list holds them (an index root's leaves one after another).
void subkeysOf(const Image &img, uint32_t nk, std::vector<uint32_t> &out);
uint32_t valueCount(const Image &img, uint32_t nk);
void valuesOf(const Image &img, uint32_t nk, std::vector<uint32_t> &out);

Name valueName(const Image &img, uint32_t vk);
// A layered-key tombstone value: it stands for a value deleted in a lower layer.
bool isTombstoneValue(const Image &img, uint32_t vk);
uint32_t valueType(const Image &img, uint32_t vk);
uint32_t valueSize(const Image &img, uint32_t vk);  // without the inline bit
// The value's data, gathered from wherever it is kept (in the value, one cell, or big data segments).
void valueData(const Image &img, uint32_t vk, std::string &out);

// ----- changes to a checked image, in place -----
// Each leaves a checked image: the same guarantees hold after it, so changes may follow one another.
// `now` is a FILETIME.

// Removes a key that is not the root, with its whole subtree: takes it out of its parent's subkey list
// in whatever form that list has, frees every cell of the subtree exactly once (security descriptors by
// reference count), and updates the parent's counts and last-written time.
void removeKey(Image &img, uint32_t nk, uint64_t now);

// Removes the given values (offsets of value cells listed by the key) from the key: takes them out of
// its value list, keeping the others' order, frees them and their data, updates the key's count and
// last-written time.
void removeValues(Image &img, uint32_t nk, const std::vector<uint32_t> &vks, uint64_t now);

// Makes the base block that of a clean hive written at `now`: both sequence numbers seq, the
// timestamp, a valid checksum.
void sealBaseBlock(Image &img, uint32_t seq, uint64_t now);

}  // namespace hive

#endif
