#include "logs.h"

#include "format.h"
#include "recover.h"

#include <string.h>

#include <algorithm>

namespace hive {

namespace {

// Small pieces (page references, padding) are gathered into runs of this size for the sink; the pages
// themselves go to it straight from the image, so that a log of many pages needs no copy of them.
const size_t RUN = (size_t)64 << 10;

uint64_t roundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

uint64_t entrySize(size_t pages) { return roundUp(LE_PAGE_REFS + (uint64_t)pages * (8 + PAGE), SECTOR); }

// Old format: where the dirty pages start, after the base block's sector and the dirty vector.
uint64_t oldPagesAt(uint32_t binsSize) { return roundUp(SECTOR + 4 + binsSize / (SECTOR * 8), SECTOR); }

// The log's copy of the base block: its first sector, made a log's.
void logBaseBlock(uint8_t *out, const uint8_t *image, uint32_t type, uint32_t seq)
{
    memcpy(out, image, SECTOR);
    put32(out + BB_TYPE, type);
    put32(out + BB_SEQ1, seq);
    put32(out + BB_SEQ2, seq);
    // Old-format logs are laid out in sectors of the clustering factor; ours are of 512 bytes.
    if (type == TYPE_LOG_OLD) put32(out + BB_CLUSTER, 1);
    put32(out + BB_CHECKSUM, baseBlockChecksum(out));
}

// Gathers bytes into runs for the sink, hashing them on the way when asked.
struct Run {
    const LogSink &sink;
    Marvin *hash;
    std::vector<uint8_t> buf;
    uint64_t at;  // where buf goes
    bool ok = true;

    Run(const LogSink &s, Marvin *h, uint64_t start) : sink(s), hash(h), at(start) {}
    void add(const uint8_t *p, size_t n)
    {
        if (hash) marvinWords(*hash, p, n);
        if (n >= RUN) {
            flush();
            if (ok) ok = sink(p, n, at);
            at += n;
            return;
        }
        if (buf.size() + n > RUN) flush();
        buf.insert(buf.end(), p, p + n);
    }
    void flush()
    {
        if (ok && !buf.empty()) ok = sink(buf.data(), buf.size(), at);
        at += buf.size();
        buf.clear();
    }
    // The pages, each run of neighbours in one piece.
    void addPages(const uint8_t *image, const std::vector<uint32_t> &pages)
    {
        for (size_t i = 0; i < pages.size();) {
            size_t j = i + 1;
            while (j < pages.size() && pages[j] == pages[j - 1] + PAGE) j++;
            add(image + BASE_BLOCK_SIZE + pages[i], (j - i) * PAGE);
            i = j;
        }
    }
};

bool writeNew(const uint8_t *image, const std::vector<uint32_t> &pages, uint32_t seq, const LogSink &sink)
{
    uint64_t size = entrySize(pages.size());
    Marvin hash1;
    marvinStart(hash1, LOG_HASH_SEED);
    // The entry's body first (its page references, its pages, zeros to its end), hashed on the way; then
    // its header, which holds the hash.
    Run run(sink, &hash1, SECTOR + LE_PAGE_REFS);
    uint8_t ref[8];
    for (uint32_t off : pages) {
        put32(ref, off);
        put32(ref + 4, PAGE);
        run.add(ref, sizeof ref);
    }
    run.addPages(image, pages);
    static const uint8_t zeros[SECTOR] = {};
    run.add(zeros, (size_t)(size - LE_PAGE_REFS - pages.size() * (8 + (uint64_t)PAGE)));
    run.flush();
    if (!run.ok) return false;

    uint8_t head[SECTOR + LE_PAGE_REFS] = {};
    logBaseBlock(head, image, TYPE_LOG_NEW, seq);
    uint8_t *e = head + SECTOR;
    put32(e + LE_SIGNATURE, HVLE);
    put32(e + LE_SIZE, (uint32_t)size);
    put32(e + LE_FLAGS, get32(image + BB_FLAGS) & 1u);
    put32(e + LE_SEQUENCE, seq);
    put32(e + LE_BINS_SIZE, get32(image + BB_BINS_SIZE));
    put32(e + LE_PAGE_COUNT, (uint32_t)pages.size());
    put64(e + LE_HASH1, marvinEnd(hash1, nullptr, 0));
    put64(e + LE_HASH2, logHash(e, LE_HASH2));
    return sink(head, sizeof head, 0);
}

bool writeOld(const uint8_t *image, const std::vector<uint32_t> &pages, uint32_t seq, const LogSink &sink)
{
    uint32_t bins = get32(image + BB_BINS_SIZE);
    std::vector<uint8_t> head((size_t)oldPagesAt(bins), 0);
    logBaseBlock(head.data(), image, TYPE_LOG_OLD, seq);
    put32(head.data() + SECTOR, DIRT);
    uint8_t *bitmap = head.data() + SECTOR + 4;
    // A page is eight sectors: one whole byte of the bitmap, as Windows marks them.
    for (uint32_t off : pages) bitmap[off / PAGE] = 0xFF;
    Run run(sink, nullptr, head.size());
    run.addPages(image, pages);
    run.flush();
    return run.ok && sink(head.data(), head.size(), 0);
}

}  // namespace

uint64_t logSize(uint32_t format, size_t pages, uint32_t binsSize)
{
    if (format == TYPE_LOG_OLD) return oldPagesAt(binsSize) + (uint64_t)pages * PAGE;
    return SECTOR + entrySize(pages);
}

bool writeLog(uint32_t format, const uint8_t *image, const std::vector<uint32_t> &pages, uint32_t seq,
              const LogSink &sink)
{
    return format == TYPE_LOG_OLD ? writeOld(image, pages, seq, sink) : writeNew(image, pages, seq, sink);
}

}  // namespace hive
