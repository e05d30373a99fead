// What the format tests share, defined in format_check_test.cpp: the sample hive with a bit of every
// shape, an image of a hive written by the fixture writer, and the dump of what a checked image holds.
#ifndef TESTS_HIVE_FORMAT_FIXTURES_H
#define TESTS_HIVE_FORMAT_FIXTURES_H

#include "../../hive/image.h"
#include "hivewrite.h"

#include <string>

hivewrite::Hive sampleHive();
std::string dumpImage(const hive::Image &img);
std::string imageOf(const hivewrite::Hive &h, hive::Image &img, hivewrite::Layout *layout = nullptr);

#endif
