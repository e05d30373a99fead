// Writes a registry hive file image from a tree of keys: the header block, one bin holding every
// cell, and a single security descriptor shared by all keys. Used to start a hive that does not exist
// yet, and by the test fixtures to build exactly the tree a test needs.
#ifndef PLATFORM_HIVEIMAGE_H
#define PLATFORM_HIVEIMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

struct HiveValue {
    std::string name;
    uint32_t type;
    std::string data;  // as stored in the file: strings in UTF-16LE
};

struct HiveKey {
    std::string name;
    std::vector<HiveValue> values;
    std::vector<HiveKey> subkeys;
};

// Fills out with the file image; returns "" or what makes the tree unwritable (names that are not
// plain ASCII or repeat, data too large for one cell).
std::string hiveImage(const HiveKey &root, std::string &out);

// The image of a hive whose root key is empty.
std::string emptyHiveImage();

#endif
