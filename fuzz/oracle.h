// What every fuzz target checks besides "no crash": the output is made of the program's own messages
// only, and a broken rule stops the run as a finding.
#ifndef FUZZ_ORACLE_H
#define FUZZ_ORACLE_H

#include <string>
#include <vector>

// The program's messages as their printf formats; %s stands for any text, %d for a decimal number.
typedef std::vector<const char *> Messages;

// Whether the output is a sequence of such messages, each complete, nothing else.
bool madeOf(const std::string &output, const Messages &messages);

// Reports a finding on standard error, with the output that went with it, and aborts.
[[noreturn]] void finding(const std::string &what, const std::string &output);

#endif
