/*
 * Builds hive images and transaction logs byte by byte for the recovery tests. image lays out a
 * base block and bins, and grow, touch, withSequence and badChecksum each return an altered copy.
 * changedPages compares two images page by page, and entry with newLog, or oldLog, packs those
 * pages of the later image into a log in the new or old format. A test that edits an entry's bytes
 * calls rehash afterwards, since the stored hashes are computed over the entry's bytes. save
 * writes any result to a file.
 */
#include "logwrite.h"

#include "../../hive/format.h"
#include "../../hive/recover.h"

#include <stdio.h>
#include <string.h>

#include <stdexcept>

namespace logwrite {

using namespace hive;

namespace {

// The checksum is computed from the block and then stored, so every change to a base block field
// must be followed by this call.
void fixChecksum(uint8_t *bb) { put32(bb + BB_CHECKSUM, baseBlockChecksum(bb)); }

void fillBin(uint8_t *bin, uint32_t offset, uint32_t size, uint8_t fill)
{
    memset(bin, 0, HBIN_HEADER_SIZE);
    put32(bin + HBIN_SIGNATURE, HBIN);
    put32(bin + HBIN_OFFSET, offset);
    put32(bin + HBIN_SIZE, size);
    // Each byte depends on fill and its position in the bins, so a page copied to the wrong place
    // shows up. With fill 0, the byte at bins offset 300 is 300*7 + 300/251 = 2101, which is 53
    // once cast to uint8_t.
    for (uint32_t i = HBIN_HEADER_SIZE; i < size; i++) bin[i] = (uint8_t)(fill + (offset + i) * 7 + (offset + i) / 251);
}

}  // namespace

Bytes image(const std::vector<uint32_t> &binSizes, uint8_t fill, uint64_t stamp)
{
    uint32_t total = 0;
    for (uint32_t s : binSizes) total += s;
    // The base block comes first and the bins follow. Every byte starts at zero, including those
    // that no field sets.
    Bytes img(BASE_BLOCK_SIZE + total, 0);
    uint8_t *bb = img.data();
    put32(bb + BB_SIGNATURE, REGF);
    put32(bb + BB_SEQ1, 1);
    put32(bb + BB_SEQ2, 1);
    put64(bb + BB_TIMESTAMP, stamp);
    put32(bb + BB_MAJOR, 1);
    put32(bb + BB_MINOR, 5);
    put32(bb + BB_TYPE, TYPE_PRIMARY);
    put32(bb + BB_FORMAT, 1);
    put32(bb + BB_ROOT, HBIN_HEADER_SIZE);
    put32(bb + BB_BINS_SIZE, total);
    put32(bb + BB_CLUSTER, 1);
    const char *name = "logwrite fixture";
    // The name is stored as UTF-16LE: each ASCII character goes in every second byte, and the high
    // bytes stay zero from the vector's fill.
    for (size_t i = 0; name[i] != 0; i++) bb[BB_FILE_NAME + 2 * i] = (uint8_t)name[i];
    fixChecksum(bb);
    uint32_t at = 0;
    for (uint32_t s : binSizes) {
        fillBin(img.data() + BASE_BLOCK_SIZE + at, at, s, fill);
        at += s;
    }
    // This runs after fillBin, because fillBin zeroes the bin header.
    put64(img.data() + BASE_BLOCK_SIZE + HBIN_TIMESTAMP, stamp);
    return img;
}

Bytes grow(const Bytes &img, uint32_t size, uint8_t fill)
{
    Bytes out = img;
    uint32_t bins = get32(out.data() + BB_BINS_SIZE);
    // The new bin starts at the old bins size, and that value is also passed as its offset field.
    out.resize(BASE_BLOCK_SIZE + (size_t)bins + size);
    fillBin(out.data() + BASE_BLOCK_SIZE + bins, bins, size, fill);
    put32(out.data() + BB_BINS_SIZE, bins + size);
    fixChecksum(out.data());
    return out;
}

Bytes touch(const Bytes &img, uint32_t binsOffset, uint8_t v)
{
    Bytes out = img;
    // No checksum fix is needed because only the bins change, not the base block.
    memset(out.data() + BASE_BLOCK_SIZE + binsOffset, v, 64);
    return out;
}

Bytes withSequence(const Bytes &img, uint32_t seq1, uint32_t seq2)
{
    Bytes out = img;
    put32(out.data() + BB_SEQ1, seq1);
    put32(out.data() + BB_SEQ2, seq2);
    fixChecksum(out.data());
    return out;
}

Bytes badChecksum(const Bytes &img)
{
    Bytes out = img;
    // XOR with a nonzero constant always changes the stored value.
    put32(out.data() + BB_CHECKSUM, get32(out.data() + BB_CHECKSUM) ^ 0x5A5A5A5Au);
    return out;
}

std::vector<uint32_t> changedPages(const Bytes &before, const Bytes &after)
{
    std::vector<uint32_t> pages;
    uint32_t bins = get32(after.data() + BB_BINS_SIZE);
    for (uint32_t off = 0; off < bins; off += PAGE) {
        size_t at = BASE_BLOCK_SIZE + (size_t)off;
        // Pages that lie past before's end count as changed, so a bin added by grow is always
        // included.
        if (at + PAGE > before.size() || memcmp(before.data() + at, after.data() + at, PAGE) != 0) pages.push_back(off);
    }
    return pages;
}

Bytes entry(const Bytes &after, const std::vector<uint32_t> &pages, uint32_t seq, uint32_t flags)
{
    // The layout is the header up to the page references, then 8 bytes of reference per page
    // (offset, size), then the page data, rounded up to whole sectors.
    size_t size = LE_PAGE_REFS + pages.size() * 8 + pages.size() * PAGE;
    size = (size + SECTOR - 1) / SECTOR * SECTOR;
    Bytes e(size, 0);
    put32(e.data() + LE_SIGNATURE, HVLE);
    put32(e.data() + LE_SIZE, (uint32_t)size);
    put32(e.data() + LE_FLAGS, flags);
    put32(e.data() + LE_SEQUENCE, seq);
    put32(e.data() + LE_BINS_SIZE, get32(after.data() + BB_BINS_SIZE));
    put32(e.data() + LE_PAGE_COUNT, (uint32_t)pages.size());
    uint8_t *data = e.data() + LE_PAGE_REFS + pages.size() * 8;
    for (size_t i = 0; i < pages.size(); i++) {
        put32(e.data() + LE_PAGE_REFS + i * 8, pages[i]);
        put32(e.data() + LE_PAGE_REFS + i * 8 + 4, PAGE);
        memcpy(data + i * PAGE, after.data() + BASE_BLOCK_SIZE + pages[i], PAGE);
    }
    rehash(e);
    return e;
}

void rehash(Bytes &e)
{
    put64(e.data() + LE_HASH1, logHash(e.data() + LE_PAGE_REFS, e.size() - LE_PAGE_REFS));
    // This hash is written second, so its range includes hash1 if hash1 lies before LE_HASH2.
    put64(e.data() + LE_HASH2, logHash(e.data(), LE_HASH2));
}

Bytes newLog(const Bytes &img, uint32_t seq, const std::vector<Bytes> &entries)
{
    Bytes log(img.begin(), img.begin() + SECTOR);
    put32(log.data() + BB_TYPE, TYPE_LOG_NEW);
    put32(log.data() + BB_SEQ1, seq);
    put32(log.data() + BB_SEQ2, seq);
    fixChecksum(log.data());
    for (const Bytes &e : entries) log.insert(log.end(), e.begin(), e.end());
    return log;
}

size_t entryOffset(const Bytes &log, size_t n)
{
    size_t at = SECTOR;
    // Each entry's size field leads to the next one, and n = 0 gives the first entry, right after
    // the base block sector.
    for (size_t i = 0; i < n; i++) at += get32(log.data() + at + LE_SIZE);
    return at;
}

namespace {

size_t oldPagesStart(const Bytes &log)
{
    uint32_t bins = get32(log.data() + BB_BINS_SIZE);
    // The dirty vector is a 4-byte signature plus one bit per sector of bins, rounded up to a
    // sector. With 512-byte sectors and bins of 8192 bytes, that is 512 + 4 + 2 = 518, which
    // rounds to 1024.
    return (SECTOR + 4 + bins / (SECTOR * 8) + SECTOR - 1) / SECTOR * SECTOR;
}

}  // namespace

Bytes oldLog(const Bytes &after, const std::vector<uint32_t> &pages, uint32_t seq, uint64_t stamp)
{
    Bytes log(after.begin(), after.begin() + SECTOR);
    put32(log.data() + BB_TYPE, TYPE_LOG_OLD);
    put32(log.data() + BB_SEQ1, seq);
    put32(log.data() + BB_SEQ2, seq);
    put64(log.data() + BB_TIMESTAMP, stamp);
    fixChecksum(log.data());
    uint32_t bins = get32(after.data() + BB_BINS_SIZE);
    size_t start = oldPagesStart(log);
    log.resize(start, 0);
    put32(log.data() + SECTOR, DIRT);
    uint8_t *bitmap = log.data() + SECTOR + 4;
    // A page sets the bits of its sectors, stopping at the bins' end. With 4096-byte pages, page
    // 4096 sets bits 8 through 15.
    for (uint32_t page : pages)
        for (uint32_t s = page / SECTOR; s < (page + PAGE) / SECTOR && s < bins / SECTOR; s++) bitmap[s / 8] |= (uint8_t)(1u << (s % 8));
    // The sectors go in the order of their bits, whatever order the pages were given in.
    for (uint32_t s = 0; s < bins / SECTOR; s++) {
        if ((log[SECTOR + 4 + s / 8] >> (s % 8) & 1) == 0) continue;
        const uint8_t *src = after.data() + BASE_BLOCK_SIZE + (size_t)s * SECTOR;
        log.insert(log.end(), src, src + SECTOR);
    }
    return log;
}

size_t oldLogSector(const Bytes &log, uint32_t binsOffset)
{
    size_t index = 0;
    // Counting the set bits before the offset's sector gives its place among the stored sectors.
    // With bits 8 to 15 set, offset 4608 is sector 9, which is index 1.
    for (uint32_t s = 0; s < binsOffset / SECTOR; s++)
        if ((log[SECTOR + 4 + s / 8] >> (s % 8) & 1) != 0) index++;
    return oldPagesStart(log) + index * SECTOR;
}

void save(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + path);
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even after a failed write, and its own failure also counts.
    ok = fclose(f) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace logwrite
