// The file side of editing a hive: the lock that serialises runs on one hive, and the all-or-nothing
// replacement of the file by its changed image.
#ifndef HIVE_COMMIT_H
#define HIVE_COMMIT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace hive {

// Opens the hive file for reading and takes its exclusive lock, held until the descriptor is closed.
// Returns the descriptor, or -1 with errno set (ENOENT when there is no such file).
int lockHiveFile(const std::string &path);

// Replaces the file at path, whose lock is held through lockedFd, by bytes: written to a new file
// beside it with the old owner and mode, flushed, renamed over it, and the folder flushed. Returns ""
// or why not; until the rename the old file is untouched, and a failure before it leaves nothing new
// behind.
//
// With dirtyPages (a bit for each 4096-byte page), bytes is the file with only those pages changed: the
// file is then copied by the system and just those pages written over the copy.
std::string replaceHiveFile(const std::string &path, int lockedFd, const uint8_t *bytes, size_t size,
                            const std::vector<uint64_t> *dirtyPages);

// The current time as a FILETIME (100 ns units since 1601).
uint64_t fileTimeNow();

}  // namespace hive

#endif
