// The string-form entry, its option scanner and its checks, over any command line.
#include "../regremove/regremove.h"
#include "regremove_check.h"

#include <string.h>

#include <string>

static int entry(void *line) { return cmdLineMain(static_cast<std::string *>(line)->c_str()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Setting s = takeSetting(data, size);
    // The entry gets a string: it ends at the first zero byte.
    std::string line((const char *)data, strnlen((const char *)data, size));

    Request rq{false, "", "", ""};
    char buf[NAME_BUF];
    if (findOption(line.c_str(), "-root", buf) == 1) rq.root = buf;
    if (findOption(line.c_str(), "-parent", buf) == 1) rq.parent = buf;
    rq.key = findOption(line.c_str(), "-key", buf) == 1;
    if (rq.key || findOption(line.c_str(), "-value", buf) == 1) rq.name = buf;

    runRequest(s, false, rq, entry, &line);
    return 0;
}
