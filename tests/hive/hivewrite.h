// The test fixture writer: a hive file described as a tree of keys and values, written in the real
// format with every choice a test may need (list forms, big data, names stored either way, several
// shared security descriptors, links, tombstones, bins and free cells), then damaged on purpose by
// patches. It returns a map of where each structure landed, so that tests can patch and diff bytes.
//
// Names are UTF-8 (NULs and lone surrogates in their three-byte form allowed); a name is stored one
// byte a character when every character is below 256, else in UTF-16LE. Key paths are the names from
// the root down joined by backslashes, "" being the root itself.
#ifndef TESTS_HIVE_HIVEWRITE_H
#define TESTS_HIVE_HIVEWRITE_H

#include "../../hive/format.h"

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace hivewrite {

// Value data placement. AUTO: in the value when 4 bytes or less, in one cell up to BIG_DATA_SEGMENT
// bytes (any size when the hive's minor version is below 4), else big data. Readers go by the size
// alone: from minor 4 more than BIG_DATA_SEGMENT bytes are big data (one cell forced on them, as hivex
// writes them, is damage), less are one cell (big data forced on them is damage).
enum Storage { STORE_AUTO, STORE_CELL, STORE_BIG };

struct Value {
    std::string name;      // UTF-8; "" is the key's default value
    uint32_t type = 1;     // REG_SZ
    std::string data;      // the bytes as stored (strings in UTF-16LE)
    uint32_t fill = 0;     // when data is empty: this many bytes of fillData instead
    Storage storage = STORE_AUTO;
    bool wideName = false;  // UTF-16LE even when the name would fit one byte a character
    bool tombstone = false; // a layered-key tombstone value: no type, no data
    bool shortLastSegment = false;  // big data's last segment in a cell no larger than its bytes need
                                    // (Windows gives every segment a whole segment's cell)
};

// Subkey list form. AUTO: lh from minor version 5, lf before.
enum ListForm { LIST_AUTO, LIST_LH, LIST_LF, LIST_LI };

struct Key {
    std::string name;            // UTF-8
    std::vector<Value> values;   // in the order of the value list
    std::vector<Key> subkeys;    // any order: the list is sorted as Windows sorts it
    ListForm list = LIST_AUTO;   // the form of the leaves of this key's subkey list
    uint32_t leafSize = 0;       // above 0: an ri list over leaves of at most this many subkeys
    uint32_t security = 0;       // index into Hive::descriptors
    std::string className;       // UTF-8, stored UTF-16LE; "" and !hasClass: none
    bool hasClass = false;
    std::string linkTarget;      // a registry link to this target (e.g. \Registry\Machine\Software\X)
    bool tombstone = false;      // a layered-key tombstone
    bool wideName = false;
    uint16_t extraFlags = 0;     // or'ed into the key node's flags
    uint64_t timestamp = 0;      // 0: the hive's
};

// Where a patch hits: a structure of the written hive, by key path and value name.
enum Part {
    PART_BASE_BLOCK,     // the file itself: offsets from the file's start
    PART_CELL,           // the cell at Ref::cell
    PART_KEY_NODE,       // key's nk
    PART_SUBKEY_LIST,    // key's subkey list (the ri when it has one)
    PART_LEAF,           // key's leaf number index under its ri
    PART_VALUE_LIST,     // key's value list
    PART_CLASS,          // key's class name cell
    PART_KEY_SECURITY,   // key's sk cell
    PART_VALUE_NODE,     // value's vk
    PART_VALUE_DATA,     // value's data cell, or its db cell
    PART_SEGMENT_LIST,   // value's big data segment list
    PART_SEGMENT,        // value's big data segment number index
    PART_DESCRIPTOR,     // the sk cell of descriptor number index
};

struct Ref {
    Part part = PART_BASE_BLOCK;
    std::string key;     // path
    std::string value;   // value name
    uint32_t index = 0;
    uint32_t cell = hive::NO_CELL;
};

Ref baseBlock();
Ref cellAt(uint32_t offset);
Ref keyNode(const std::string &path);
Ref subkeyList(const std::string &path);
Ref leaf(const std::string &path, uint32_t index);
Ref valueList(const std::string &path);
Ref classCell(const std::string &path);
Ref keySecurity(const std::string &path);
Ref valueNode(const std::string &path, const std::string &name);
Ref valueData(const std::string &path, const std::string &name);
Ref segmentList(const std::string &path, const std::string &name);
Ref segment(const std::string &path, const std::string &name, uint32_t index);
Ref descriptor(uint32_t index);

// A change made after writing. Offsets are from the cell's data (the format.h field names), so
// -(int)CELL_HEADER hits the cell's size; from the file's start for the base block.
enum PatchKind {
    PATCH_NUMBER,     // number, width bytes
    PATCH_CELL_OF,    // the cell offset of `to`, plus number
    PATCH_BINS_END,   // the bins' size plus number: an offset past the bins, into what follows them
    PATCH_BYTES,      // bytes as they are
};

struct Patch {
    Ref at;
    int32_t offset = 0;
    PatchKind kind = PATCH_NUMBER;
    uint32_t width = 4;   // 1, 2 or 4 for numbers and offsets
    uint32_t number = 0;
    Ref to;
    std::string bytes;
};

Patch setNumber(const Ref &at, int32_t offset, uint32_t number, uint32_t width = 4);
Patch pointAt(const Ref &at, int32_t offset, const Ref &to, uint32_t plus = 0);
Patch pastBins(const Ref &at, int32_t offset, uint32_t plus = 0);
Patch setBytes(const Ref &at, int32_t offset, const std::string &bytes);
// A key's or value's field (a format.h NK_ or VK_ name; the width follows from the field) set to a
// number or to another structure's offset: e.g. keyFieldTo("A", NK_SUBKEY_LIST, subkeyList("B")).
Patch keyField(const std::string &path, uint32_t field, uint32_t number);
Patch keyFieldTo(const std::string &path, uint32_t field, const Ref &to);
Patch valueField(const std::string &path, const std::string &name, uint32_t field, uint32_t number);
Patch valueFieldTo(const std::string &path, const std::string &name, uint32_t field, const Ref &to);

struct Hive {
    Key root;                           // its name is the root key's name
    uint32_t minor = 5;                 // 3 to 6
    std::vector<std::string> descriptors;  // security descriptors; none given: one, securityDescriptor(0)
    uint32_t binSize = 4096;            // a new bin when a cell does not fit (larger when the cell needs it)
    uint32_t slack = 0;                 // a free cell of this many bytes (multiple of 8) after every cell
    uint32_t sequence1 = 1, sequence2 = 1;  // different: a dirty hive
    uint64_t timestamp = 0x01D6000000000000ull;  // FILETIME written in the base block, first bin and keys
    uint32_t flags = 0;                 // base block flags
    std::string trailing;               // bytes after the last bin
    std::vector<Patch> patches;         // applied in order after writing; the base block's checksum is
                                        // then made right again unless a patch wrote into it
    Hive() { root.name = "ROOT"; }
};

struct ValueCells {
    std::string name;
    uint32_t vk = hive::NO_CELL;
    uint32_t data = hive::NO_CELL;          // its data cell or db cell; NO_CELL for data in the value
    uint32_t segmentList = hive::NO_CELL;
    std::vector<uint32_t> segments;
};

struct KeyCells {
    uint32_t nk = hive::NO_CELL;
    uint32_t subkeyList = hive::NO_CELL;    // the leaf, or the ri
    std::vector<uint32_t> leaves;           // an ri's leaves in order
    uint32_t valueList = hive::NO_CELL;
    uint32_t className = hive::NO_CELL;
    uint32_t security = hive::NO_CELL;      // its sk cell
    std::vector<ValueCells> values;         // in the value list's order
    std::vector<uint32_t> subkeys;          // the subkeys' nk cells in list order
};

// Cell offsets are relative to the bins, as stored in the file; file offset = BASE_BLOCK_SIZE + cell.
struct Layout {
    std::map<std::string, KeyCells> keys;   // by path
    std::vector<uint32_t> descriptors;      // each descriptor's sk cell
    std::vector<uint32_t> bins;             // each bin's offset
    std::vector<uint32_t> freeCells;        // each free cell's offset
    uint32_t binsSize = 0;
    uint32_t root = hive::NO_CELL;
};

// Writes the hive's file image; returns "" or what makes it unwritable (a name that is not UTF-8 or
// is given twice, a descriptor index out of range, a patch naming something that is not there...).
// The layout is filled when given (leave it out for very large hives: it costs memory).
std::string writeHive(const Hive &hive, std::vector<uint8_t> &file, Layout *layout = nullptr);
// The same, into a file.
std::string writeHiveFile(const Hive &hive, const std::string &path, Layout *layout = nullptr);

// The cell a reference names in a written hive, or NO_CELL.
uint32_t cellOf(const Layout &layout, const Ref &ref);
// The key at a path of a description, made with its parents when missing (names compared as Windows
// compares them); null for a name that is not UTF-8.
Key *keyAt(Key &root, const std::string &path);
// The subkey of that name, made when missing; null for a name that is not UTF-8.
Key *childOf(Key &parent, const std::string &name);

// A security descriptor: owner Administrators, group SYSTEM, one ACE allowing everyone; variant
// changes the ACE's access mask, so that variants differ.
std::string securityDescriptor(uint32_t variant);
// The bytes of a generated data of this size.
std::string fillData(uint32_t size);
// UTF-8 to UTF-16LE bytes, optionally with a terminating NUL (REG_SZ as Windows stores it).
std::string utf16le(const std::string &utf8, bool terminate);

// A generated subtree below key: fanout subkeys k0, k1, ... on each of depth levels, and in every key
// (the given one included) values v0, v1, ... . Without sizes, value vN is the REG_SZ "value vN of
// NAME"; with sizes, vN is REG_BINARY of fillData(sizes[N % sizes.size()]).
struct Generated {
    uint32_t fanout = 0, depth = 0, values = 0;
    std::vector<uint32_t> sizes;
};
void generate(Key &key, const Generated &g);

}  // namespace hivewrite

#endif
