// One regremove request run over a seeded stand-in registry, with a registry failure picked by the
// input, and the rules every run must keep.
#ifndef FUZZ_REGREMOVE_CHECK_H
#define FUZZ_REGREMOVE_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The first two bytes of an input: the registry call that fails (the low six bits of the first byte,
// counted from 1; 0 for none) and its status (the second byte, modulo the five statuses the platform
// gives); "@@" is a run without a failure. The second byte also picks VERBOSE for the vector form.
struct Setting {
    int failingCall;
    int status;
    const char *verbose;  // an environment entry, or nullptr
};
Setting takeSetting(const uint8_t *&data, size_t &size);

// What the request asks for, read with the program's own scanners.
struct Request {
    bool key;  // a key removal, else a value removal
    std::string root, parent, name;
};

// Seeds the registry, runs the entry, and checks the result; a broken rule aborts as a finding.
typedef int (*Entry)(void *arg);
void runRequest(const Setting &s, bool traceable, const Request &rq, Entry entry, void *arg);

#endif
