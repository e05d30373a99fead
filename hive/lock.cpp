#include "lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hive {

int lockHiveFile(const std::string &path, std::string &file)
{
    for (;;) {
        char *real = realpath(path.c_str(), nullptr);
        if (!real) return -1;
        file = real;
        free(real);
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        int r;
        while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
        if (r != 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        // The name must still lead to the file locked (a link changed meanwhile, a file renamed over
        // it): else start again on what it leads to now.
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        close(fd);
    }
}

}  // namespace hive
