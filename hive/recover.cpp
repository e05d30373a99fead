// Loading a hive as Windows loads it: a clean primary as it is; a dirty one brought up to date from its
// transaction logs, in the new format (log entries) or the old (dirty vector and pages).
//
// Everything read from a file is untrusted: every size and offset is checked against the bytes actually
// read before it is used, in 64-bit arithmetic where a sum could pass 32 bits.
#include "recover.h"

#include "format.h"
#include "paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace hive {

namespace {

uint32_t rotl(uint32_t x, unsigned n) { return x << n | x >> (32 - n); }

void marvinMix(uint32_t &lo, uint32_t &hi)
{
    hi ^= lo;
    lo = rotl(lo, 20) + hi;
    hi = rotl(hi, 9) ^ lo;
    lo = rotl(lo, 27) + hi;
    hi = rotl(hi, 19);
}

}  // namespace

void marvinStart(Marvin &m, uint64_t seed)
{
    m.lo = (uint32_t)seed;
    m.hi = (uint32_t)(seed >> 32);
}

void marvinWords(Marvin &m, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i + 4 <= length; i += 4) {
        m.lo += get32(data + i);
        marvinMix(m.lo, m.hi);
    }
}

uint64_t marvinEnd(Marvin &m, const uint8_t *tail, size_t rest)
{
    // The tail, then a 0x80 byte, padded with zeros to a whole word; then one word of zeros.
    uint32_t last = 0x80u << (8 * rest);
    for (size_t k = 0; k < rest; k++) last |= (uint32_t)tail[k] << (8 * k);
    m.lo += last;
    marvinMix(m.lo, m.hi);
    marvinMix(m.lo, m.hi);
    return (uint64_t)m.hi << 32 | m.lo;
}

uint64_t marvin32(const uint8_t *data, size_t length, uint64_t seed)
{
    Marvin m;
    marvinStart(m, seed);
    size_t whole = length / 4 * 4;
    marvinWords(m, data, whole);
    return marvinEnd(m, data + whole, length - whole);
}

// The seed bytes 82 EF 4D 88 7A 4E 55 C5 are the number written in that order: its low half, 0x7A4E55C5,
// starts the first lane.
uint64_t logHash(const uint8_t *data, size_t length) { return marvin32(data, length, LOG_HASH_SEED); }

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t HIGH_BIT = 0x80000000u;
// Sequence numbers wrap; a is at or after b when it is less than half the circle ahead.
bool seqAtOrAfter(uint32_t a, uint32_t b) { return a - b < HIGH_BIT; }

std::string num(uint64_t v) { return std::to_string(v); }
std::string hex(uint64_t v)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v != 0);
    return "0x" + s;
}

bool binsSizeSound(uint32_t size) { return size != 0 && size % PAGE == 0 && size <= MAX_BINS_SIZE; }

struct Base {
    bool regf = false, checksumOk = false;
    uint32_t seq1 = 0, seq2 = 0, major = 0, minor = 0, type = 0, format = 0, root = 0, binsSize = 0, cluster = 0,
             flags = 0;
    uint64_t stamp = 0;
};

// p holds at least SECTOR bytes: everything a base block's checks and a log's copy of it need.
Base readBase(const uint8_t *p)
{
    Base b;
    b.regf = get32(p + BB_SIGNATURE) == REGF;
    b.checksumOk = baseBlockChecksum(p) == get32(p + BB_CHECKSUM);
    b.seq1 = get32(p + BB_SEQ1);
    b.seq2 = get32(p + BB_SEQ2);
    b.stamp = get64(p + BB_TIMESTAMP);
    b.major = get32(p + BB_MAJOR);
    b.minor = get32(p + BB_MINOR);
    b.type = get32(p + BB_TYPE);
    b.format = get32(p + BB_FORMAT);
    b.root = get32(p + BB_ROOT);
    b.binsSize = get32(p + BB_BINS_SIZE);
    b.cluster = get32(p + BB_CLUSTER);
    b.flags = get32(p + BB_FLAGS);
    return b;
}

// Why a base block with a good checksum still is not one this code can use ("" when it is).
std::string baseFieldsProblem(const Base &b)
{
    if (b.major != 1 || b.minor < 3 || b.minor > 6) return "version " + num(b.major) + "." + num(b.minor) + " is not supported";
    if (b.format != 1) return "file format " + num(b.format) + " is not supported";
    if (!binsSizeSound(b.binsSize)) return "hive bins size " + hex(b.binsSize) + " is not a multiple of 4096 below 2 GiB";
    return "";
}

std::string readWhole(int fd, Bytes &out, size_t limit = SIZE_MAX)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    out.clear();
    out.reserve(std::min((size_t)st.st_size, limit));
    uint8_t chunk[65536];
    while (out.size() < limit) {
        ssize_t got = pread(fd, chunk, std::min(sizeof chunk, limit - out.size()), (off_t)out.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return strerror(errno);
        }
        if (got == 0) return "";
        out.insert(out.end(), chunk, chunk + got);
    }
    return "";
}

// ----- the logs beside the primary -----

enum LogSlot { SLOT_LOG1, SLOT_LOG2, SLOT_LOG, SLOTS };
const char *const SUFFIX[SLOTS] = {".LOG1", ".LOG2", ".LOG"};

struct Log {
    std::string name;     // as found in the folder; "" when there is none
    Bytes bytes;
    Base base;
    uint32_t kind = 0;    // TYPE_LOG_OLD or TYPE_LOG_NEW when usable; 0 otherwise
    std::string problem;  // why it is not usable
    // Old format: where its dirty vector's bitmap and its pages start.
    size_t bitmapAt = 0, pagesAt = 0;
};

bool sameNameFolded(const char *a, const std::string &b)
{
    size_t n = strlen(a);
    if (n != b.size()) return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Finds NAME.LOG1, NAME.LOG2 and NAME.LOG in the primary's folder, in any letter case. Where a
// case-sensitive file system holds more than one spelling, the exact upper-case one is taken, else the
// first in byte order, so that the same folder always gives the same choice.
std::string findLogs(const std::string &path, Log logs[SLOTS])
{
    std::string dir = folderOf(path), base = fileNameOf(path);
    std::string wanted[SLOTS];
    for (int s = 0; s < SLOTS; s++) wanted[s] = base + SUFFIX[s];

    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return "cannot list " + dir + ": " + strerror(errno);
    for (;;) {
        errno = 0;
        const struct dirent *ent = readdir(d);
        if (ent == nullptr) {
            int err = errno;
            closedir(d);
            if (err != 0) return "cannot list " + dir + ": " + strerror(err);
            break;
        }
        for (int s = 0; s < SLOTS; s++) {
            if (!sameNameFolded(ent->d_name, wanted[s])) continue;
            std::string exact = base + SUFFIX[s];
            std::string &have = logs[s].name;
            if (have.empty() || (have != exact && (ent->d_name == exact || strcmp(ent->d_name, have.c_str()) < 0)))
                have = ent->d_name;
        }
    }
    for (int s = 0; s < SLOTS; s++) {
        if (logs[s].name.empty()) continue;
        std::string full = dir + "/" + logs[s].name;
        // Not blocking: a FIFO of that name must not hang the load; it is no log anyway.
        int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return "cannot open " + full + ": " + strerror(errno);
        struct stat st;
        std::string err;
        if (fstat(fd, &st) != 0)
            err = strerror(errno);
        else if (!S_ISREG(st.st_mode))
            logs[s].problem = "not a regular file";
        else
            err = readWhole(fd, logs[s].bytes);
        close(fd);
        if (!err.empty()) return "cannot read " + full + ": " + err;
    }
    return "";
}

// Decides whether a log can be used at all, and in which format, from its copy of the base block (and,
// in the old format, its dirty vector).
void classifyLog(Log &log)
{
    const Bytes &b = log.bytes;
    if (!log.problem.empty()) return;
    if (b.empty()) {
        log.problem = "empty";
        return;
    }
    if (b.size() < SECTOR) {
        log.problem = "shorter than a base block";
        return;
    }
    log.base = readBase(b.data());
    const Base &bb = log.base;
    if (!bb.regf) {
        log.problem = "no base block";
        return;
    }
    if (!bb.checksumOk) {
        log.problem = "base block checksum wrong";
        return;
    }
    if (bb.seq1 != bb.seq2) {
        log.problem = "its base block's sequence numbers differ (" + num(bb.seq1) + ", " + num(bb.seq2) + ")";
        return;
    }
    if (bb.type != TYPE_LOG_OLD && bb.type != TYPE_LOG_NEW) {
        log.problem = "file type " + num(bb.type) + " is not a log's";
        return;
    }
    if (!binsSizeSound(bb.binsSize)) {
        log.problem = "hive bins size " + hex(bb.binsSize) + " is not a multiple of 4096 below 2 GiB";
        return;
    }
    if (bb.type == TYPE_LOG_OLD) {
        // The dirty vector starts in the second sector, sectors being the clustering factor times 512.
        if (bb.cluster == 0 || bb.cluster > 8) {
            log.problem = "clustering factor " + num(bb.cluster) + " is not supported";
            return;
        }
        size_t sector = (size_t)SECTOR * bb.cluster;
        size_t bitmapBytes = bb.binsSize / (SECTOR * 8);
        if (b.size() < sector + 4 + bitmapBytes) {
            log.problem = "ends inside its dirty vector";
            return;
        }
        if (get32(b.data() + sector) != DIRT) {
            log.problem = "no dirty vector (DIRT) in its second sector";
            return;
        }
        log.bitmapAt = sector + 4;
        log.pagesAt = (log.bitmapAt + bitmapBytes + sector - 1) / sector * sector;
    }
    log.kind = bb.type;
}

// ----- the image being recovered -----

struct Work {
    Bytes img;                  // base block, bins, and whatever followed them in the primary
    uint32_t binsSize = 0;
    uint32_t flags = 0;
    uint32_t seq = 0;
    std::vector<bool> covered;  // for each 512 bytes of the bins: read from the primary or a log
    // The most bins the primary and its logs could fill between them: a bins size beyond it can only be
    // refused, so the image is never grown to it (a log's word would otherwise cost that much memory).
    uint64_t fillable = 0;
    uint32_t unfillable = 0;    // a bins size a log asked for beyond that: the recovery can only fail
};

bool canFill(const Work &w, uint32_t binsSize) { return binsSize <= w.fillable; }

void growTo(Work &w, uint32_t binsSize)
{
    size_t want = (size_t)BASE_BLOCK_SIZE + binsSize;
    if (w.img.size() < want) w.img.resize(want, 0);
    if (w.covered.size() < binsSize / SECTOR) w.covered.resize(binsSize / SECTOR, false);
}

// Copies size bytes to the bins at off (both multiples of 512, inside the grown image).
void putPage(Work &w, uint32_t off, const uint8_t *src, uint32_t size)
{
    memcpy(w.img.data() + BASE_BLOCK_SIZE + off, src, size);
    for (uint32_t s = off / SECTOR; s < (off + size) / SECTOR; s++) w.covered[s] = true;
}

// ----- new format: log entries -----

struct Entry {
    uint32_t size = 0, flags = 0, seq = 0, binsSize = 0, pageCount = 0;
};

const char *const NO_ENTRY = "no entry";

// Checks the log entry at `at`: "" when it is whole and intact, NO_ENTRY when nothing there even looks
// like one, or what is wrong with it.
std::string readEntry(const Bytes &log, size_t at, Entry &e)
{
    if (at >= log.size() || log.size() - at < LE_PAGE_REFS) return NO_ENTRY;
    const uint8_t *p = log.data() + at;
    if (get32(p + LE_SIGNATURE) != HVLE) return NO_ENTRY;
    e.size = get32(p + LE_SIZE);
    e.flags = get32(p + LE_FLAGS);
    e.seq = get32(p + LE_SEQUENCE);
    e.binsSize = get32(p + LE_BINS_SIZE);
    e.pageCount = get32(p + LE_PAGE_COUNT);
    if (e.size == 0 || e.size % SECTOR != 0) return "size " + hex(e.size) + " is not a multiple of 512";
    if (e.size > log.size() - at) return "size " + hex(e.size) + " runs past the end of the file";
    if (logHash(p, LE_HASH2) != get64(p + LE_HASH2)) return "hash of its header wrong";
    if (logHash(p + LE_PAGE_REFS, e.size - LE_PAGE_REFS) != get64(p + LE_HASH1)) return "hash of its pages wrong";
    if (!binsSizeSound(e.binsSize)) return "hive bins size " + hex(e.binsSize) + " is not a multiple of 4096 below 2 GiB";
    uint64_t data = LE_PAGE_REFS + (uint64_t)e.pageCount * 8;
    if (data > e.size) return "page count " + num(e.pageCount) + " too large for its size";
    for (uint32_t i = 0; i < e.pageCount; i++) {
        uint32_t off = get32(p + LE_PAGE_REFS + (size_t)i * 8), size = get32(p + LE_PAGE_REFS + (size_t)i * 8 + 4);
        if (size == 0 || off % SECTOR != 0 || size % SECTOR != 0 || (uint64_t)off + size > e.binsSize)
            return "page at " + hex(off) + " of size " + hex(size) + " does not lie in its hive bins";
        data += size;
        if (data > e.size) return "its pages run past its end";
    }
    return "";
}

// Applies the log's entries one after another from its first, which must be numbered `expected`, each
// next one numbered one more. Returns how many it applied; `stop` says why it stopped when what
// followed looked like a later entry that could not be used.
uint32_t applyEntries(const Log &log, uint32_t expected, Work &w, std::string &stop)
{
    uint32_t applied = 0;
    for (size_t at = SECTOR;;) {
        Entry e;
        std::string bad = readEntry(log.bytes, at, e);
        if (bad.empty() && e.seq != expected) bad = "sequence number " + num(e.seq) + " where " + num(expected) + " was due";
        if (!bad.empty()) {
            if (bad != NO_ENTRY && seqAtOrAfter(e.seq, expected))
                stop = log.name + ": the entry at offset " + hex(at) + " is not used: " + bad;
            return applied;
        }
        if (!canFill(w, e.binsSize)) {
            w.unfillable = e.binsSize;
            stop = log.name + ": the entry at offset " + hex(at) + " is not used: its bins size " + hex(e.binsSize) +
                   " is more than the primary and its logs hold";
            return applied;
        }
        const uint8_t *p = log.bytes.data() + at;
        growTo(w, e.binsSize);
        const uint8_t *data = p + LE_PAGE_REFS + (size_t)e.pageCount * 8;
        for (uint32_t i = 0; i < e.pageCount; i++) {
            uint32_t off = get32(p + LE_PAGE_REFS + (size_t)i * 8), size = get32(p + LE_PAGE_REFS + (size_t)i * 8 + 4);
            putPage(w, off, data, size);
            data += size;
        }
        w.binsSize = e.binsSize;
        w.seq = e.seq;
        w.flags = (w.flags & ~1u) | (e.flags & 1u);
        applied++;
        expected = e.seq + 1;
        at += e.size;
    }
}

// The highest sequence number of the intact entries a log holds, one after another from its start.
void noteEntrySeqs(const Log &log, uint32_t &top)
{
    for (size_t at = SECTOR;;) {
        Entry e;
        if (!readEntry(log.bytes, at, e).empty()) return;
        if (e.seq > top) top = e.seq;
        at += e.size;
    }
}

std::string entryRange(const Log &log, uint32_t first, uint32_t count)
{
    if (count == 1) return log.name + " (entry " + num(first) + ")";
    return log.name + " (entries " + num(first) + " to " + num(first + count - 1) + ")";
}

// Recovery from new-format logs. With the primary's base block valid, the log holding the earlier entries
// goes first, provided it starts at or after the primary's secondary sequence number (else only the
// other is used), and the other continues where it ends; with it invalid, only the log with the latest
// entries is used, and the base block comes from it. Returns how many entries were applied.
uint32_t recoverNew(const Base &primary, bool primaryValid, Log *a, Log *b, Work &w, const Log *&baseFrom,
                    std::string &done, std::string &stop)
{
    if (a == nullptr) std::swap(a, b);
    if (a == nullptr) return 0;
    // a holds the earlier entries; on a tie the first slot (LOG1) stays first.
    if (b != nullptr && b->base.seq1 != a->base.seq1 && seqAtOrAfter(a->base.seq1, b->base.seq1)) std::swap(a, b);
    Log *first = a, *next = b;
    if (!primaryValid) {
        first = b != nullptr ? b : a;
        next = nullptr;
        baseFrom = first;
    } else if (!seqAtOrAfter(a->base.seq1, primary.seq2)) {
        if (b == nullptr || !seqAtOrAfter(b->base.seq1, primary.seq2)) return 0;
        first = b;
        next = nullptr;
    }
    if (baseFrom != nullptr) {
        if (!canFill(w, first->base.binsSize)) {
            w.unfillable = first->base.binsSize;
            stop = first->name + ": its bins size " + hex(first->base.binsSize) + " is more than the primary and its logs hold";
            return 0;
        }
        w.binsSize = first->base.binsSize;
        w.flags = first->base.flags;
        growTo(w, w.binsSize);
    }
    uint32_t start = first->base.seq1;
    uint32_t n = applyEntries(*first, start, w, stop);
    if (n == 0) return 0;
    done = entryRange(*first, start, n);
    if (next != nullptr && next->base.seq1 == w.seq + 1) {
        std::string stop2;
        uint32_t from = w.seq + 1;
        uint32_t m = applyEntries(*next, from, w, stop2);
        if (m > 0) {
            done += " and " + entryRange(*next, from, m);
            stop = stop2;
        }
        n += m;
    }
    return n;
}

// ----- old format: dirty vector and pages -----

bool dirtyBit(const Log &log, uint32_t sector)
{
    return (log.bytes[log.bitmapAt + sector / 8] >> (sector % 8) & 1) != 0;
}

// Applies an old-format log: walks the bins as they will be, hive bin by hive bin; the header of each
// comes from the log when its first page is dirty, else from the primary. A bin's dirty pages are
// applied together once its header is found sound (signature, its own offset, at least 4096 bytes, a
// whole number of pages, inside the bins); recovery stops at the first bin that is not. Returns whether
// it could apply anything, or had nothing to apply.
bool applyOldLog(const Log &log, Work &w, std::string &stop, uint32_t &pagesApplied)
{
    const Bytes &b = log.bytes;
    uint32_t bins = log.base.binsSize, sectors = bins / SECTOR;
    uint32_t dirtyCount = 0;
    for (uint32_t s = 0; s < sectors; s++)
        if (dirtyBit(log, s)) dirtyCount++;
    if (!canFill(w, bins)) {
        w.unfillable = bins;
        stop = log.name + ": its bins size " + hex(bins) + " is more than the primary and its logs hold";
        return false;
    }
    growTo(w, bins);
    pagesApplied = 0;
    size_t index = 0;  // the number of the next dirty page in the log
    for (uint32_t off = 0; off < bins;) {
        uint32_t s0 = off / SECTOR;
        const uint8_t *hdr = nullptr;
        if (dirtyBit(log, s0)) {
            size_t at = log.pagesAt + index * SECTOR;
            if (at + SECTOR <= b.size()) hdr = b.data() + at;
        } else if (w.covered[s0]) {
            hdr = w.img.data() + BASE_BLOCK_SIZE + off;
        }
        uint32_t size = hdr != nullptr ? get32(hdr + HBIN_SIZE) : 0;
        if (hdr == nullptr || get32(hdr + HBIN_SIGNATURE) != HBIN || get32(hdr + HBIN_OFFSET) != off || size < PAGE ||
            size % PAGE != 0 || size > bins - off) {
            if (pagesApplied < dirtyCount)
                stop = log.name + ": recovery stops at the hive bin at " + hex(off) + ", which is not sound" +
                       (hdr == nullptr ? " (its page is missing)" : "");
            return pagesApplied > 0 || dirtyCount == 0;
        }
        size_t firstIndex = index;
        uint32_t sEnd = (off + size) / SECTOR;
        for (uint32_t s = s0; s < sEnd; s++)
            if (dirtyBit(log, s)) index++;
        if (log.pagesAt + index * SECTOR > b.size()) {
            stop = log.name + ": recovery stops at the hive bin at " + hex(off) + ": the log ends before its pages";
            return pagesApplied > 0;
        }
        size_t k = firstIndex;
        for (uint32_t s = s0; s < sEnd; s++) {
            if (!dirtyBit(log, s)) continue;
            putPage(w, s * SECTOR, b.data() + log.pagesAt + k * SECTOR, SECTOR);
            k++;
            pagesApplied++;
        }
        off += size;
    }
    return true;
}

// Picks the old-format log Windows 8 and later would use. LOG1 when it is valid and its timestamp is
// the primary's; otherwise LOG2 when it is valid and more recent than LOG1 (or LOG1 is not valid);
// without either, a single NAME.LOG whose timestamp is the primary's. One check is added: a LOG2 older
// than the primary's own timestamp belongs to an earlier write and is not used.
// A torn base block: the first bin's time is then that of the write before the one the log holds, which
// wrote the log at that time or later; an exact match could never be found, so the log may be later.
const Log *pickOldLog(const Log logs[SLOTS], bool haveStamp, uint64_t stamp, bool orLater, const char *whose,
                      std::string &why)
{
    auto matches = [&](const Log &log) { return haveStamp && (log.base.stamp == stamp || (orLater && log.base.stamp > stamp)); };
    std::string mismatch = haveStamp ? std::string(": its timestamp is not ") + whose + " (" + hex(stamp) + ")"
                                     : ": no timestamp to match it against (no base block, no first hive bin)";
    const Log &l1 = logs[SLOT_LOG1], &l2 = logs[SLOT_LOG2], &l = logs[SLOT_LOG];
    bool v1 = l1.kind == TYPE_LOG_OLD, v2 = l2.kind == TYPE_LOG_OLD;
    bool m1 = v1 && matches(l1);
    if (v2 && !m1 && (!v1 || l2.base.stamp > l1.base.stamp)) {
        if (haveStamp && l2.base.stamp >= stamp) return &l2;
        why += "; " + l2.name + (haveStamp ? ": older than the primary" : mismatch);
    }
    if (m1) return &l1;
    if (v1) why += "; " + l1.name + mismatch;
    if (!v1 && !v2 && l.kind == TYPE_LOG_OLD) {
        if (matches(l)) return &l;
        why += "; " + l.name + mismatch;
    }
    return nullptr;
}

// ----- the whole load -----

LoadResult makeResult(LoadStatus status, uint32_t next, const std::string &why)
{
    LoadResult r;
    r.status = status;
    r.nextSequence = next;
    r.why = why;
    return r;
}

// The log a commit writes (see LoadResult).
void chooseLog(const Log logs[SLOTS], const std::string &path, LoadResult &r)
{
    const Log &l1 = logs[SLOT_LOG1], &l2 = logs[SLOT_LOG2], &l = logs[SLOT_LOG];
    uint32_t dual = l1.kind == TYPE_LOG_NEW || l2.kind == TYPE_LOG_NEW ? TYPE_LOG_NEW
                    : l1.kind != 0 || l2.kind != 0                     ? TYPE_LOG_OLD
                                                                       : 0;
    int slot = dual == 0 && l.kind != 0 ? SLOT_LOG : SLOT_LOG1;
    r.logFormat = dual != 0 ? dual : l.kind != 0 ? l.kind : TYPE_LOG_NEW;
    r.logName = logs[slot].name;
    r.logWanted = fileNameOf(path) + SUFFIX[slot];
}

std::string slotName(const std::string &path, int s) { return fileNameOf(path) + SUFFIX[s]; }

LoadResult fail(LoadStatus status, const std::string &path, const std::string &why, uint32_t next,
                std::vector<uint8_t> &file)
{
    file.clear();
    return makeResult(status, next, path + ": " + why);
}

}  // namespace

LoadResult loadHive(int fd, const std::string &path, bool useStalePrimary, std::vector<uint8_t> &file, bool readClean)
{
    Work w;
    // A caller that maps a clean file needs only its base block read here.
    std::string err = readWhole(fd, w.img, readClean ? SIZE_MAX : BASE_BLOCK_SIZE);
    struct stat st;
    if (err.empty() && fstat(fd, &st) != 0) err = strerror(errno);
    if (!err.empty()) return fail(LOAD_IO, path, "cannot read: " + err, 1, file);
    if (w.img.size() < BASE_BLOCK_SIZE)
        return fail(LOAD_CORRUPT, path, "not a hive: " + num(w.img.size()) + " bytes, shorter than a base block", 1, file);
    const Base primary = readBase(w.img.data());
    if (!primary.regf) return fail(LOAD_CORRUPT, path, "not a hive: no regf signature", 1, file);
    bool primaryValid = primary.checksumOk;
    if (primaryValid) {
        std::string bad = baseFieldsProblem(primary);
        if (bad.empty() && primary.type != TYPE_PRIMARY) bad = "file type " + num(primary.type) + " is not a primary's";
        if (!bad.empty()) return fail(LOAD_CORRUPT, path, "not a hive this program reads: " + bad, 1, file);
    }

    // The logs count for the next sequence number even when the primary is clean: a log entry left
    // beside a file written with a lower number could otherwise apply to it after a later crash.
    Log logs[SLOTS];
    err = findLogs(path, logs);
    uint32_t top = primary.seq1 > primary.seq2 ? primary.seq1 : primary.seq2;
    // Intact entries count even in a log whose base block is not: they are whole, and numbered.
    for (Log &log : logs) {
        if (log.name.empty()) continue;
        classifyLog(log);
        if (log.kind != 0 && log.base.seq1 > top) top = log.base.seq1;
        noteEntrySeqs(log, top);
    }
    // Past 0xFFFFFFFF the numbers wrap; zero is skipped, as a fresh hive's numbers start at one.
    uint32_t next = top == 0xFFFFFFFFu ? 1 : top + 1;
    if (!err.empty()) return fail(LOAD_IO, path, err, next, file);

    size_t fileSize = readClean ? w.img.size() : (size_t)st.st_size;
    if (primaryValid && primary.seq1 == primary.seq2) {
        if (fileSize - BASE_BLOCK_SIZE < primary.binsSize)
            return fail(LOAD_CORRUPT, path,
                        "the file is " + num(fileSize) + " bytes, shorter than its base block says (" +
                            num((uint64_t)BASE_BLOCK_SIZE + primary.binsSize) + ")",
                        next, file);
        if (readClean)
            file.swap(w.img);
        else
            file.clear();
        LoadResult r = makeResult(LOAD_CLEAN, next, "");
        chooseLog(logs, path, r);
        return r;
    }
    if (!readClean) {
        err = readWhole(fd, w.img);
        if (!err.empty()) return fail(LOAD_IO, path, "cannot read: " + err, next, file);
        fileSize = w.img.size();
    }

    // Dirty. Whatever the primary holds counts as read; the logs add to it.
    w.covered.assign(fileSize > BASE_BLOCK_SIZE ? (fileSize - BASE_BLOCK_SIZE) / SECTOR : 0, true);
    w.fillable = fileSize > BASE_BLOCK_SIZE ? fileSize - BASE_BLOCK_SIZE : 0;
    for (const Log &log : logs) w.fillable += log.bytes.size();
    w.binsSize = primary.binsSize;
    w.flags = primary.flags;
    w.seq = primary.seq1;

    std::string done, stop, why;
    const Log *baseFrom = nullptr;
    bool recovered = false;

    // The new format first: LOG1 and LOG2 together, else a single NAME.LOG.
    Log *n1 = logs[SLOT_LOG1].kind == TYPE_LOG_NEW ? &logs[SLOT_LOG1] : nullptr;
    Log *n2 = logs[SLOT_LOG2].kind == TYPE_LOG_NEW ? &logs[SLOT_LOG2] : nullptr;
    Log *n0 = logs[SLOT_LOG].kind == TYPE_LOG_NEW ? &logs[SLOT_LOG] : nullptr;
    if (n1 != nullptr || n2 != nullptr) {
        recovered = recoverNew(primary, primaryValid, n1, n2, w, baseFrom, done, stop) > 0;
        if (!recovered) {
            std::string names = n1 == nullptr ? n2->name : n2 == nullptr ? n1->name : n1->name + " and " + n2->name;
            why += "; " + names + ": no entry that follows the primary" + (stop.empty() ? "" : " (" + stop + ")");
        }
    }
    if (!recovered && n0 != nullptr && n1 == nullptr && n2 == nullptr) {
        recovered = recoverNew(primary, primaryValid, n0, nullptr, w, baseFrom, done, stop) > 0;
        if (!recovered) why += "; " + n0->name + ": no entry that follows the primary" + (stop.empty() ? "" : " (" + stop + ")");
    }
    if (!recovered && n1 == nullptr && n2 == nullptr && n0 == nullptr) {
        // The old format: the log's timestamp must be the primary's, or the first bin's when the base
        // block cannot be trusted (a bin's copy of the time of the write that last reached it).
        bool haveStamp = primaryValid;
        uint64_t stamp = primary.stamp;
        if (!primaryValid && fileSize >= (size_t)BASE_BLOCK_SIZE + HBIN_HEADER_SIZE &&
            get32(w.img.data() + BASE_BLOCK_SIZE + HBIN_SIGNATURE) == HBIN &&
            get32(w.img.data() + BASE_BLOCK_SIZE + HBIN_OFFSET) == 0) {
            haveStamp = true;
            stamp = get64(w.img.data() + BASE_BLOCK_SIZE + HBIN_TIMESTAMP);
        }
        const Log *old = pickOldLog(logs, haveStamp, stamp, !primaryValid,
                                    primaryValid ? "the primary's" : "the primary's first hive bin's or later", why);
        uint32_t pages = 0;
        if (old != nullptr && applyOldLog(*old, w, stop, pages)) {
            recovered = true;
            w.binsSize = old->base.binsSize;
            w.seq = primaryValid ? primary.seq1 : old->base.seq1;
            if (!primaryValid) {
                baseFrom = old;
                w.flags = old->base.flags;
            }
            done = old->name + " (" + num(pages) + " dirty pages)";
        } else if (old != nullptr) {
            why += "; " + stop;
            stop.clear();
        }
    }

    if (w.unfillable != 0)
        return fail(LOAD_CORRUPT, path,
                    "the file is " + num(fileSize) + " bytes, and its logs do not fill the hive bins up to their size " +
                        hex(w.unfillable) + " (" + stop + ")",
                    next, file);
    if (!recovered) {
        for (int s = 0; s < SLOTS; s++)
            if (!logs[s].name.empty() && logs[s].kind == 0) why += "; " + logs[s].name + ": " + logs[s].problem;
        if (logs[SLOT_LOG1].name.empty() && logs[SLOT_LOG2].name.empty() && logs[SLOT_LOG].name.empty())
            why = "; no " + slotName(path, SLOT_LOG1) + ", " + slotName(path, SLOT_LOG2) + " or " + slotName(path, SLOT_LOG) +
                  " beside it";
        std::string reasons = " (" + why.substr(2) + ")";
        if (!primaryValid)
            return fail(LOAD_CORRUPT, path,
                        "its base block is damaged (checksum wrong), and no transaction log beside it can rebuild it" + reasons,
                        next, file);
        if (!useStalePrimary)
            return fail(LOAD_DIRTY, path, "dirty, and no transaction log beside it can bring it up to date" + reasons, next,
                        file);
        if (fileSize - BASE_BLOCK_SIZE < primary.binsSize)
            return fail(LOAD_CORRUPT, path,
                        "dirty, with no usable log, and the file is " + num(fileSize) + " bytes, shorter than its base block says (" +
                            num((uint64_t)BASE_BLOCK_SIZE + primary.binsSize) + ")",
                        next, file);
        file.swap(w.img);
        LoadResult r = makeResult(LOAD_STALE, next, path + ": dirty, and used as it stands: no transaction log beside it can bring it up to date" + reasons);
        chooseLog(logs, path, r);
        return r;
    }

    for (uint32_t s = 0; s < w.binsSize / SECTOR; s++)
        if (!w.covered[s])
            return fail(LOAD_CORRUPT, path,
                        "the file is " + num(fileSize) + " bytes, and its logs do not fill the hive bins up to their size " +
                            hex(w.binsSize) + " (nothing for offset " + hex((uint64_t)s * SECTOR) + ")",
                        next, file);

    // The base block: the primary's, or rebuilt from the log's copy, with what the logs say.
    uint8_t *bb = w.img.data();
    if (baseFrom != nullptr) {
        memset(bb, 0, BASE_BLOCK_SIZE);
        memcpy(bb, baseFrom->bytes.data(), SECTOR);
        put32(bb + BB_TYPE, TYPE_PRIMARY);
    }
    put32(bb + BB_SEQ1, w.seq);
    put32(bb + BB_SEQ2, w.seq);
    put32(bb + BB_BINS_SIZE, w.binsSize);
    put32(bb + BB_FLAGS, w.flags);
    put32(bb + BB_CHECKSUM, baseBlockChecksum(bb));
    file.swap(w.img);
    std::string what = "recovered from " + done;
    if (baseFrom != nullptr) what += ", base block rebuilt from " + baseFrom->name;
    if (!stop.empty()) what += "; " + stop;
    LoadResult r = makeResult(LOAD_RECOVERED, next, path + ": " + what);
    chooseLog(logs, path, r);
    return r;
}

}  // namespace hive
