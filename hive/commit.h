// Writing a changed hive back as Windows writes a loaded one: in place, through its own transaction
// log. The changed pages go to the log first, which is flushed; then the primary's base block is marked
// dirty, the pages are written into the primary, and the base block is marked clean last, each step
// flushed before the next. A run killed at any point leaves a hive that Windows, and loadHive, bring to
// exactly the state before or after the commit. The file stays the user's: the same inode, links,
// owner, mode, extended attributes and ACLs, and on NTFS its own security descriptor and attributes.
#ifndef HIVE_COMMIT_H
#define HIVE_COMMIT_H

#include "image.h"
#include "recover.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace hive {

// What a commit of one loaded hive needs to know, taken when it is loaded.
struct CommitPlan {
    std::string file;          // the primary, links resolved
    uint32_t logFormat = 0;    // TYPE_LOG_NEW or TYPE_LOG_OLD
    std::string logName;       // the log written, in the primary's folder
    bool logExists = false;    // else the commit makes it, and removes it once the hive is clean again
    bool primaryBehind = false;  // the file is dirty: what its logs gave the image goes back to it first
    uint32_t nextSequence = 1;
    // For a file that is behind, taken before the edits: the image's base block and the pages of its
    // bins that the file lacks, by bins offset.
    std::vector<uint8_t> settledBase;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> settledPages;
};

void planCommit(CommitPlan &plan, const std::string &file, const LoadResult &loaded);

// For a file that is behind: notes what the loaded image holds that the file lacks, before any edit.
std::string notePagesBehind(CommitPlan &plan, int lockedFd, const Image &img);

// Commits the image, whose changed pages img.dirtyPages notes, to the file whose lock is held through
// lockedFd, sealing the image's base block with the write's sequence number and time `now`. Returns
// "" or why not. When the log could not be written, the primary is as it was, byte for byte; a failure
// after that leaves a hive that its log brings up to date, which the reason then says, and sets
// *completes (when given): the removal is then not lost but pending, and takes effect at the next load.
//
// A dirty file is first brought up to the image as loaded (the pages its logs gave, then its base block
// marked clean), without touching its logs, which can redo that at any point: only then may its log be
// overwritten, so that Windows' newest data is never in one place that is being written.
std::string commitHive(CommitPlan &plan, int lockedFd, Image &img, uint64_t now, bool *completes = nullptr);

// For the tests: called before each write and flush of a commit with what it is about to do; a return
// other than zero fails that step with it as errno. Null in the tools.
extern int (*commitStepHook)(const char *step);

}  // namespace hive

#endif
