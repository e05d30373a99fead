// buildArgv over any command line, against a plain model of its rules written with strings: the
// vector must match the model entry by entry, and nothing may be written beyond a buffer (the
// sanitizers watch that). The report is replaced by one that records the vector.
#include "../drivetype/drivetype.h"
#include "oracle.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// The linker's --wrap names, fixed by it.
extern "C" void *__real_malloc(size_t size);  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
static std::vector<void *> *heap;  // buildArgv's buffers of this run; they live until the process ends

extern "C" void *__wrap_malloc(size_t size)  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
{
    void *p = __real_malloc(size);
    if (heap && p) heap->push_back(p);
    return p;
}

// No argument can hold a NUL, so this stands for the refused marker without colliding.
static const std::string REFUSED("\0refused", 8);  // NOLINT(cert-err58-cpp): a fuzz target, not a tool
static std::vector<std::string> seen;

UINT reportDriveType(int argc, char **argv)
{
    seen.clear();
    for (int i = 1; i < argc; i++) seen.push_back(argv[i] == refusedArg ? REFUSED : argv[i]);
    return 0;
}

static bool odd(const std::string &w)
{
    size_t n = 0;
    for (char c : w) n += c == '"';
    return n % 2;
}

static std::vector<std::string> model(const std::string &line)
{
    std::vector<std::string> words, args;
    std::string w;
    for (char c : line + ' ') {
        if (c == ' ' || c == '\t') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    bool inQuote = false;
    for (const std::string &word : words) {
        if (args.size() + 1 >= 64) break;
        if (inQuote) {
            std::string &last = args.back();
            if (last != REFUSED) last = last.size() + 1 + word.size() >= 1024 ? REFUSED : last + " " + word;
            inQuote ^= odd(word);
        } else if (word.find('"') != std::string::npos) {
            std::string text = word[0] == '"' ? word.substr(1) : word;
            args.push_back(text.size() >= 1024 ? REFUSED : text);
            inQuote = odd(word);
        } else {
            args.push_back(word);
        }
        if (!inQuote && word.back() == '"' && args.back() != REFUSED) args.back().pop_back();
    }
    return args;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line((const char *)data, strnlen((const char *)data, size));
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    std::vector<void *> buffers;
    heap = &buffers;
    buildArgv(buf.data());
    heap = nullptr;
    // Filled through the heap pointer by the wrapped malloc, which cppcheck cannot see.
    // cppcheck-suppress knownEmptyContainer
    for (void *p : buffers) free(p);

    std::vector<std::string> expected = model(line);
    if (seen != expected) {
        std::string both = "got:\n";
        for (const std::string &a : seen) both += "[" + a + "]\n";
        both += "expected:\n";
        for (const std::string &a : expected) both += "[" + a + "]\n";
        finding("the vector differs from the rules for: " + line.substr(0, 200), both);
    }
    return 0;
}
