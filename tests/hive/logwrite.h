// Dirty hives and their transaction logs for the tests of log recovery: images of a hive before and
// after changes, the primary as a crash left it, and logs in either format that bring it up to date,
// whole or damaged in the ways a test needs.
//
// The images are made of hive bins with sound headers filled with bytes that depend on their position;
// recovery never looks inside cells, so no key tree is needed to show what it applied.
#ifndef TESTS_HIVE_LOGWRITE_H
#define TESTS_HIVE_LOGWRITE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace logwrite {

typedef std::vector<uint8_t> Bytes;

// A clean hive image (both sequence numbers 1, written at `stamp`) of bins of the given sizes
// (multiples of 4096), their contents made from `fill`. The first bin carries the timestamp too.
Bytes image(const std::vector<uint32_t> &binSizes, uint8_t fill, uint64_t stamp);
// The image with a bin of `size` added at the end of its bins.
Bytes grow(const Bytes &img, uint32_t size, uint8_t fill);
// The image with 64 bytes at `binsOffset` (past a bin header) set to v.
Bytes touch(const Bytes &img, uint32_t binsOffset, uint8_t v);
// The image with its sequence numbers set and its checksum made right again.
Bytes withSequence(const Bytes &img, uint32_t seq1, uint32_t seq2);
// The image with its base block's checksum made wrong.
Bytes badChecksum(const Bytes &img);

// Offsets in the bins of the 4096-byte pages of `after` that differ from `before` or lie past its end.
std::vector<uint32_t> changedPages(const Bytes &before, const Bytes &after);

// A new-format log entry carrying those pages of `after`, with after's bins size.
Bytes entry(const Bytes &after, const std::vector<uint32_t> &pages, uint32_t seq, uint32_t flags = 0);
// Recomputes both hashes of an entry after a test changed it.
void rehash(Bytes &entry);
// A new-format log: a copy of the first 512 bytes of `img`'s base block made a log's (type 6, both
// sequence numbers seq), then the entries one after another.
Bytes newLog(const Bytes &img, uint32_t seq, const std::vector<Bytes> &entries);
// Where the n-th entry of a new-format log starts.
size_t entryOffset(const Bytes &log, size_t n);

// An old-format log bringing a primary to `after`: a copy of after's base block made a log's (type 1,
// both sequence numbers seq, timestamp stamp), the dirty vector with the bits of the given pages, the
// pages' 512-byte sectors.
Bytes oldLog(const Bytes &after, const std::vector<uint32_t> &pages, uint32_t seq, uint64_t stamp);
// Where the dirty sector for bins offset `binsOffset` sits in an old-format log (it must be dirty).
size_t oldLogSector(const Bytes &log, uint32_t binsOffset);

void save(const std::string &path, const Bytes &bytes);

}  // namespace logwrite

#endif
