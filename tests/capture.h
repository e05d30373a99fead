// Captures what the code under test prints on standard output.
#ifndef TESTS_CAPTURE_H
#define TESTS_CAPTURE_H

#include <string>

void captureBegin();
std::string captureEnd();

#endif
