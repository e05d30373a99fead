// The registry hive file format: named offsets, signatures and the little-endian access that the reader,
// the checker, the log recovery, the editor and the test fixture writer all use, so that a field is
// spelled in one place.
//
// A file is a 4096-byte base block followed by the hive bins. Every offset stored in the file (a "cell
// offset") is relative to the start of the bins and points at a cell's 4-byte size field; the cell's
// data follows it. A negative size marks a cell in use; a positive one a free cell. Sizes are multiples
// of 8. NO_CELL points nowhere.
#ifndef HIVE_FORMAT_H
#define HIVE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

namespace hive {

inline uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint64_t get64(const uint8_t *p) { return get32(p) | (uint64_t)get32(p + 4) << 32; }
inline void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline void put64(uint8_t *p, uint64_t v)
{
    put32(p, (uint32_t)v);
    put32(p + 4, (uint32_t)(v >> 32));
}
// Two-letter signatures as they read with get16.
constexpr uint16_t sig2(char a, char b) { return (uint16_t)((uint8_t)a | (uint8_t)b << 8); }
constexpr uint32_t sig4(char a, char b, char c, char d)
{
    return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 | (uint32_t)(uint8_t)d << 24;
}

const uint32_t NO_CELL = 0xFFFFFFFFu;
const uint32_t BASE_BLOCK_SIZE = 4096;
const uint32_t PAGE = 4096;   // bins are multiples of it
const uint32_t SECTOR = 512;  // logs are laid out in sectors of it

// ----- base block (file offset 0) -----
const uint32_t REGF = sig4('r', 'e', 'g', 'f');
enum : uint32_t {
    BB_SIGNATURE = 0,
    BB_SEQ1 = 4,         // primary sequence number: raised when a write begins
    BB_SEQ2 = 8,         // secondary: raised when it ends; the two differ in a dirty hive
    BB_TIMESTAMP = 12,   // FILETIME of the last write
    BB_MAJOR = 20,       // 1
    BB_MINOR = 24,       // 3 to 6
    BB_TYPE = 28,        // 0 primary, 1 old-format log, 6 new-format log
    BB_FORMAT = 32,      // 1
    BB_ROOT = 36,        // cell offset of the root key node
    BB_BINS_SIZE = 40,   // size of the hive bins, a multiple of 4096
    BB_CLUSTER = 44,     // clustering factor
    BB_FILE_NAME = 48,   // 64 bytes of UTF-16LE, for debugging
    BB_FLAGS = 144,
    BB_CHECKSUM = 508,   // XOR-32 of the 508 bytes before it
};
const uint32_t TYPE_PRIMARY = 0, TYPE_LOG_OLD = 1, TYPE_LOG_NEW = 6;
// A cell offset's top bit stands for volatile (memory-only) storage, so a file's bins stay below 2 GiB.
const uint32_t MAX_BINS_SIZE = 0x80000000u - PAGE;

// The XOR-32 checksum of the base block's first 508 bytes, with 0 and -1 avoided as the format wants.
inline uint32_t baseBlockChecksum(const uint8_t *bb)
{
    uint32_t c = 0;
    for (uint32_t i = 0; i < BB_CHECKSUM; i += 4) c ^= get32(bb + i);
    if (c == 0xFFFFFFFFu) return 0xFFFFFFFEu;
    if (c == 0) return 1;
    return c;
}

// ----- hive bin header (at the bin's start) -----
const uint32_t HBIN = sig4('h', 'b', 'i', 'n');
enum : uint32_t {
    HBIN_SIGNATURE = 0,
    HBIN_OFFSET = 4,      // its own offset within the bins
    HBIN_SIZE = 8,        // a multiple of 4096
    HBIN_TIMESTAMP = 20,  // meaningful in the first bin only
    HBIN_HEADER_SIZE = 32,
};

// ----- cells -----
const uint32_t CELL_HEADER = 4;  // the signed size; the offsets below are from the cell's data
const uint32_t CELL_ALIGN = 8;

// Key node, "nk".
const uint16_t NK = sig2('n', 'k');
enum : uint32_t {
    NK_SIGNATURE = 0,
    NK_FLAGS = 2,
    NK_TIMESTAMP = 4,           // FILETIME, last written
    NK_ACCESS_BITS = 12,        // byte 13 holds the layered-key bits
    NK_PARENT = 16,
    NK_SUBKEY_COUNT = 20,
    NK_VOLATILE_SUBKEY_COUNT = 24,
    NK_SUBKEY_LIST = 28,
    NK_VOLATILE_SUBKEY_LIST = 32,
    NK_VALUE_COUNT = 36,
    NK_VALUE_LIST = 40,
    NK_SECURITY = 44,
    NK_CLASS = 48,
    NK_MAX_SUBKEY_NAME = 52,    // low 16 bits; the rest are flags to keep
    NK_MAX_CLASS = 56,
    NK_MAX_VALUE_NAME = 60,
    NK_MAX_VALUE_DATA = 64,
    NK_WORKVAR = 68,
    NK_NAME_LENGTH = 72,        // bytes
    NK_CLASS_LENGTH = 74,
    NK_NAME = 76,
};
enum : uint16_t {
    KEY_VOLATILE = 0x0001,
    KEY_HIVE_EXIT = 0x0002,
    KEY_HIVE_ENTRY = 0x0004,   // the hive's root key
    KEY_NO_DELETE = 0x0008,
    KEY_SYM_LINK = 0x0010,
    KEY_COMP_NAME = 0x0020,    // the name is stored one byte a character (Latin-1)
};
// Layered keys: byte NK_ACCESS_BITS + 1, low two bits.
const uint32_t NK_LAYER_BYTE = NK_ACCESS_BITS + 1;
const uint8_t LAYER_SEMANTICS_MASK = 0x03, LAYER_TOMBSTONE = 1;

// Value, "vk".
const uint16_t VK = sig2('v', 'k');
enum : uint32_t {
    VK_SIGNATURE = 0,
    VK_NAME_LENGTH = 2,
    VK_DATA_SIZE = 4,   // top bit set: up to 4 bytes of data held in VK_DATA itself
    VK_DATA = 8,
    VK_TYPE = 12,
    VK_FLAGS = 16,
    VK_NAME = 20,
};
const uint32_t DATA_INLINE = 0x80000000u;
const uint16_t VALUE_COMP_NAME = 0x0001, VALUE_TOMBSTONE = 0x0002;

// Security descriptor, "sk": one ring of them per hive, shared by reference count.
const uint16_t SK = sig2('s', 'k');
enum : uint32_t {
    SK_SIGNATURE = 0,
    SK_FLINK = 4,
    SK_BLINK = 8,
    SK_REFERENCES = 12,
    SK_DESCRIPTOR_SIZE = 16,
    SK_DESCRIPTOR = 20,
};

// Subkey lists: "li" (offsets), "lf" and "lh" (offset and hint or hash), "ri" (offsets of other lists).
const uint16_t LI = sig2('l', 'i'), LF = sig2('l', 'f'), LH = sig2('l', 'h'), RI = sig2('r', 'i');
enum : uint32_t {
    LIST_SIGNATURE = 0,
    LIST_COUNT = 2,
    LIST_ITEMS = 4,
};

// Big data, "db": data over BIG_DATA_SEGMENT bytes in hives of version 1.4 and later.
const uint16_t DB = sig2('d', 'b');
enum : uint32_t {
    DB_SIGNATURE = 0,
    DB_SEGMENT_COUNT = 2,
    DB_SEGMENT_LIST = 4,
};
const uint32_t BIG_DATA_SEGMENT = 16344;
const uint32_t BIG_DATA_MIN_MINOR = 4;

// Windows refuses keys nested deeper than this.
const uint32_t MAX_KEY_DEPTH = 512;

// ----- transaction logs -----
const uint32_t DIRT = sig4('D', 'I', 'R', 'T');   // old format: the dirty vector's signature
const uint32_t HVLE = sig4('H', 'v', 'L', 'E');   // new format: a log entry's signature
enum : uint32_t {
    LE_SIGNATURE = 0,
    LE_SIZE = 4,
    LE_FLAGS = 8,
    LE_SEQUENCE = 12,
    LE_BINS_SIZE = 16,
    LE_PAGE_COUNT = 20,
    LE_HASH1 = 24,   // Marvin32 of the entry from LE_PAGE_REFS to its end
    LE_HASH2 = 32,   // Marvin32 of the entry's first 32 bytes
    LE_PAGE_REFS = 40,
};

}  // namespace hive

#endif
