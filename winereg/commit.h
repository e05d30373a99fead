// The file side of editing a Wine prefix's registry: the wineserver that owns the files while it runs,
// and the replacement of a file by its edited text.
#ifndef WINEREG_COMMIT_H
#define WINEREG_COMMIT_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace winereg {

// Where a wineserver for the prefix keeps its lock, whether or not one runs: the folder Wine derives
// from the prefix folder's device and inode, under /tmp/.wine-UID (UID the prefix's owner, as only its
// owner may run Wine on it), and, when the prefix records a server folder name in its file
// "wineserver" (as Debian's Wine does), under that name in $TMPDIR and /tmp.
std::vector<std::string> serverLockPaths(const std::string &prefix, std::string &why);

// Takes every lock a wineserver for the prefix would take, so that none starts while they are held,
// and holds the prefix folder open meanwhile, as a server does.
// Returns 0 with the descriptors that hold them, 1 when a wineserver runs for the prefix (a lock is
// taken, or a process other than this one holds the prefix folder open), or -1 when the locks can't be
// taken; why says which, in a few words.
struct ServerLock {
    std::vector<int> fds;
    int folder = -1;  // the prefix folder, held as long as the locks
};
int lockPrefix(const std::string &prefix, ServerLock &lock, std::string &why);
void unlockPrefix(ServerLock &lock);

// Replaces the registry file at path by text: a new file beside it (beside the file a symbolic link
// names, when path is one) with its owner and mode, written, flushed, renamed over it, and the folder
// flushed. Returns "" or why not; the file is untouched until the rename.
std::string replaceFile(const std::string &path, const std::string &text);
// The same, with the new text given as pieces written one after another.
std::string replaceFile(const std::string &path, const std::vector<std::string_view> &pieces);

// Reads a whole file; returns "" or why not.
std::string readWholeFile(const std::string &path, std::string &text);

}  // namespace winereg

#endif
