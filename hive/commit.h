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
    std::atomic<bool> stop{false};      // the copy is no longer wanted
    std::atomic<size_t> nextPiece{0};   // the first piece no one has taken
    std::atomic<int> error{0};          // errno of the first piece that failed
    std::atomic<bool> unsupported{false};  // the system can't copy here: the commit writes every byte
    bool done = false;                  // the copy holds every byte, once joined
    uint8_t *mapped = nullptr;  // by mapFileCopy: the new file, taking the edits in place
};

// Starts copying size bytes of the file at path, whose lock is held through lockedFd. Does nothing when
// no new file can be made there (the commit then makes its own and reports why it can't), or for a
// file under 16 MB, whose copy at the commit takes about a millisecond: less than a thread costs.
void startFileCopy(FileCopy &copy, const std::string &path, int lockedFd, size_t size);

// Stops the copy and removes the new file.
void dropFileCopy(FileCopy &copy);

// Waits for the copy and maps the new file for the edits, which then go straight into it: no page of a
// private image is copied on its first change, and the commit has no page left to write. Null when the
// copy is not whole, or lies on a file system where changing a page it holds might want new space,
// which a write through a mapping could only report by a signal: only ext2/3/4 and tmpfs, which change
// such pages where they are, are used so. The mapping is the caller's to unmap.
uint8_t *mapFileCopy(FileCopy &copy);

// While the edits go into a mapped copy: a page the system can't take after all (a disk error) is
// reported by SIGBUS, which then ends the run as a failed write ends it: `message` on standard error,
// the new file removed, exit code 2. The hive itself is not touched either way.
void guardFileCopy(const std::string &message, const FileCopy &copy);
void unguardFileCopy();

// Replaces the file at path, whose lock is held through lockedFd, by bytes: written to a new file
// beside it with the old owner and mode, flushed, renamed over it, and the folder flushed. Returns ""
// or why not; until the rename the old file is untouched, and a failure before it leaves nothing new
// behind.
//
// With dirtyPages (a bit for each 4096-byte page), bytes is the file with only those pages changed: the
// file is then copied by the system (or taken from `copy`, when one was started) and just those pages
// written over the copy; when `copy` is mapped, bytes are its mapping, which holds every change already.
// `copy` is used up either way.
std::string replaceHiveFile(const std::string &path, int lockedFd, const uint8_t *bytes, size_t size,
                            const std::vector<uint64_t> *dirtyPages, FileCopy *copy = nullptr);

// The current time as a FILETIME (100 ns units since 1601).
uint64_t fileTimeNow();

}  // namespace hive

#endif
