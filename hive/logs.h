// Writing a hive's transaction log, in either format, as Windows writes one: a copy of the base block
// made a log's, then the changed pages (new format: one log entry with its hashes; old format: a dirty
// vector and the pages' sectors). recover.cpp reads what this writes.
#ifndef HIVE_LOGS_H
#define HIVE_LOGS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

namespace hive {

// Receives the log's bytes piece by piece, each at its offset in the file, in no particular order;
// false stops the writing.
typedef std::function<bool(const uint8_t *bytes, size_t length, uint64_t at)> LogSink;

// The size of the log writeLog makes for that many changed pages of a hive with binsSize bytes of bins.
uint64_t logSize(uint32_t format, size_t pages, uint32_t binsSize);

// Writes a log (format TYPE_LOG_NEW or TYPE_LOG_OLD) that brings a primary whose bins differ from
// `image` only in the given pages (bins offsets, ascending, multiples of 4096) to `image`: image's base
// block, already sealed with the sequence number and time of the write, is copied into the log with
// both sequence numbers `seq`. Returns false when the sink did.
bool writeLog(uint32_t format, const uint8_t *image, const std::vector<uint32_t> &pages, uint32_t seq,
              const LogSink &sink);

}  // namespace hive

#endif
