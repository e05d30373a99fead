// The file side of editing a hive: the lock that serialises runs on one hive, and the all-or-nothing
// replacement of the file by its changed image.
#ifndef HIVE_COMMIT_H
#define HIVE_COMMIT_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

namespace hive {

// Opens the hive file for reading and takes its exclusive lock, held until the descriptor is closed.
// Returns the descriptor, or -1 with errno set (ENOENT when there is no such file).
int lockHiveFile(const std::string &path);

// A copy of a locked hive file into a new file beside it, made by the system in the background while
// the run checks and edits the hive: a run that opens a hive nearly always changes it, and the copy is
// most of what writing a large hive costs. Nothing of it is reported until it is used; a run that ends
// without a change drops it.
struct FileCopy {
    std::string path;  // the new file; empty when none was made
    int fd = -1;
    int source = -1;
    size_t size = 0;
    pthread_t thread;
    bool running = false;
    std::atomic<bool> stop{false};  // the copy is no longer wanted
    int error = 0;     // errno of a copy that failed, once joined
    bool done = false; // the copy holds every byte, once joined
};

// Starts copying size bytes of the file at path, whose lock is held through lockedFd. Does nothing when
// no new file can be made there (the commit then makes its own and reports why it can't), or for a
// file under 16 MB, whose copy at the commit takes about a millisecond: less than a thread costs.
void startFileCopy(FileCopy &copy, const std::string &path, int lockedFd, size_t size);

// Stops the copy and removes the new file.
void dropFileCopy(FileCopy &copy);

// Replaces the file at path, whose lock is held through lockedFd, by bytes: written to a new file
// beside it with the old owner and mode, flushed, renamed over it, and the folder flushed. Returns ""
// or why not; until the rename the old file is untouched, and a failure before it leaves nothing new
// behind.
//
// With dirtyPages (a bit for each 4096-byte page), bytes is the file with only those pages changed: the
// file is then copied by the system (or taken from `copy`, when one was started) and just those pages
// written over the copy. `copy` is used up either way.
std::string replaceHiveFile(const std::string &path, int lockedFd, const uint8_t *bytes, size_t size,
                            const std::vector<uint64_t> *dirtyPages, FileCopy *copy = nullptr);

// The current time as a FILETIME (100 ns units since 1601).
uint64_t fileTimeNow();

}  // namespace hive

#endif
