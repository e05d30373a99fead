// The lock that serialises runs on one hive, and where the hive file really is.
#ifndef HIVE_LOCK_H
#define HIVE_LOCK_H

#include <string>

namespace hive {

// Opens the hive file for reading and takes its exclusive lock, held until the descriptor is closed.
// `file` is set to the hive's own path, symbolic links resolved: a hive named through a link is edited
// where the link points, and its logs are found there. Returns the descriptor, or -1 with errno set
// (ENOENT when there is no such file, a link to nothing included).
int lockHiveFile(const std::string &path, std::string &file);

}  // namespace hive

#endif
