// The vector-form entry over any argument vector (the arguments are the input's zero-separated
// parts), with VERBOSE unset, zero or nonzero.
#include "../regremove/regremove.h"
#include "regremove_check.h"

#include <string>
#include <vector>

// Runs argvMain on the words, leaving the trailing nullptr out of the count but keeping it in the
// vector as argv's terminator.
static int entry(void *argv)
{
    std::vector<char *> &v = *static_cast<std::vector<char *> *>(argv);
    return argvMain((int)v.size() - 1, v.data());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Setting s = takeSetting(data, size);
    std::vector<std::string> words(1, "regremove");
    words.push_back("");
    // Zero bytes split words, so two zeros in a row make an empty argument; at most 64 words,
    // program name included.
    for (size_t i = 0; i < size && words.size() < 64; i++) {
        if (data[i]) words.back() += (char)data[i];
        else words.push_back("");
    }
    std::vector<char *> argv;
    // These pointers point into words, which must not change again.
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int argc = (int)words.size();

    Request rq{false, "", "", ""};
    char buf[NAME_BUF];
    if (findArg(argc, argv.data(), "-root", buf) == 1) rq.root = buf;
    if (findArg(argc, argv.data(), "-parent", buf) == 1) rq.parent = buf;
    rq.key = findArg(argc, argv.data(), "-key", buf) == 1;
    if (rq.key || findArg(argc, argv.data(), "-value", buf) == 1) rq.name = buf;

    // traceable lets the setting's VERBOSE apply to this form.
    runRequest(s, true, rq, entry, &argv);
    return 0;
}
