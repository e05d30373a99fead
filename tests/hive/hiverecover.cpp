// hiverecover [-stale] HIVE OUT: loads HIVE as the Linux tool does (its transaction logs applied when it
// is dirty) and writes the image it gets to OUT. Prints the load status, why, and the sequence number a
// commit would write. Exit code 0 when an image was written, 1 when the load refused the hive, 2 on a
// usage or write error.
#include "../../hive/recover.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char *statusName(hive::LoadStatus s)
{
    switch (s) {
    case hive::LOAD_CLEAN: return "LOAD_CLEAN";
    case hive::LOAD_RECOVERED: return "LOAD_RECOVERED";
    case hive::LOAD_STALE: return "LOAD_STALE";
    case hive::LOAD_DIRTY: return "LOAD_DIRTY";
    case hive::LOAD_CORRUPT: return "LOAD_CORRUPT";
    case hive::LOAD_IO: return "LOAD_IO";
    }
    return "?";
}

bool writeAll(const std::string &path, const std::vector<uint8_t> &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += (size_t)n;
    }
    return close(fd) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    bool stale = argc > 1 && strcmp(argv[1], "-stale") == 0;
    int first = stale ? 2 : 1;
    if (argc - first != 2) {
        fprintf(stderr, "usage: hiverecover [-stale] HIVE OUT\n");
        return 2;
    }
    std::string hivePath = argv[first], outPath = argv[first + 1];
    int fd = open(hivePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "hiverecover: cannot open %s: %s\n", hivePath.c_str(), strerror(errno));
        return 2;
    }
    std::vector<uint8_t> image;
    hive::LoadResult r = hive::loadHive(fd, hivePath, stale, image);
    close(fd);
    printf("%s\nwhy: %s\nnext sequence: %u\n", statusName(r.status), r.why.c_str(), r.nextSequence);
    if (r.status != hive::LOAD_CLEAN && r.status != hive::LOAD_RECOVERED && r.status != hive::LOAD_STALE) return 1;
    if (!writeAll(outPath, image)) {
        fprintf(stderr, "hiverecover: cannot write %s\n", outPath.c_str());
        return 2;
    }
    return 0;
}
