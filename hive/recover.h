// Reading a hive file as Windows would load it: the primary, and when its base block says it is dirty
// (sequence numbers that differ, or a wrong checksum), the transaction logs beside it (NAME.LOG1,
// NAME.LOG2, NAME.LOG, in any letter case), in the old format (dirty vector and pages) or the new
// (log entries), applied as Windows applies them.
#ifndef HIVE_RECOVER_H
#define HIVE_RECOVER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace hive {

enum LoadStatus {
    LOAD_CLEAN,        // the primary was clean and is used as it is
    LOAD_RECOVERED,    // the primary was dirty; the logs brought it up to date
    LOAD_STALE,        // dirty, no usable log, and the caller asked for the primary as it stands
    LOAD_DIRTY,        // dirty and no usable log: refused
    LOAD_CORRUPT,      // not a hive, or a base block that neither it nor a log can give
    LOAD_IO,           // a file could not be read
};

struct LoadResult {
    LoadStatus status;
    // The sequence number a commit of this hive writes into both fields: above every sequence number in
    // the primary and its logs, so that no entry of the old logs can ever apply to the file written.
    uint32_t nextSequence;
    std::string why;   // for everything but LOAD_CLEAN and LOAD_RECOVERED: one line for the user;
                       // for LOAD_RECOVERED, which logs and entries were applied
    // The log a commit of this hive writes, as Windows would: in the format of the logs the hive has
    // (the new one when it has none that can be used), into NAME.LOG1, or into NAME.LOG when that is
    // the only log; logName is the file's name in the primary's folder as found, "" when there is none.
    uint32_t logFormat = 0;
    std::string logName;
    std::string logWanted;  // the name to make when there is none
};

// Reads the primary through fd (open for reading; the caller holds its lock), finds the logs beside
// path, and leaves the file image in `file`: base block, bins, anything after them. When
// useStalePrimary is set, a dirty hive without a usable log is taken as its primary stands.
// Without readClean, a clean primary is not read past its base block and `file` is left empty: the
// caller then uses the file as it is.
LoadResult loadHive(int fd, const std::string &path, bool useStalePrimary, std::vector<uint8_t> &file,
                    bool readClean = true);

// Marvin32 with the seed the new log format uses; shared with the fixture writer that makes logs.
uint64_t logHash(const uint8_t *data, size_t length);
// Marvin32 with any seed: the high lane in the high half of the result, as the log entries store it.
uint64_t marvin32(const uint8_t *data, size_t length, uint64_t seed);
// The same hash over data given in pieces: whole words first, then the last 0 to 3 bytes.
struct Marvin {
    uint32_t lo, hi;
};
const uint64_t LOG_HASH_SEED = 0x82EF4D887A4E55C5ull;
void marvinStart(Marvin &m, uint64_t seed);
void marvinWords(Marvin &m, const uint8_t *data, size_t length);  // length a multiple of 4
uint64_t marvinEnd(Marvin &m, const uint8_t *tail, size_t rest);

}  // namespace hive

#endif
