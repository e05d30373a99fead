// A hive file's folder and its name in it: where its logs and the new file of a commit are found.
#ifndef HIVE_PATHS_H
#define HIVE_PATHS_H

#include <string>

namespace hive {

inline std::string folderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string fileNameOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace hive

#endif
