// The fixture writer, judged by readers nobody here wrote: libregf (pyregf) must find exactly the
// described tree in every form the writer can give it, hivex must export every form the same, and our
// own checker must accept them. Then the bytes: what the map says landed where, and the patches.
#include "hivewrite.h"

#include "../support/hive_test_util.h"

#include "../../hive/image.h"
#include "../../names/regnames.h"

#include <gtest/gtest.h>

#include <functional>

using namespace hivewrite;
using namespace hive;
using namespace std::string_literals;

namespace {

// Two lowercase hex digits per byte, high nibble first, with no separators: "\x0a\xff" gives "0a
// ff" without the space, that is "0aff".
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Data as the dumps show it, so this format must match pyregfDump's output, since expectedDump is
// compared to it byte for byte. Up to 32 bytes are written out in hex. Longer data becomes its
// size and a 32-bit FNV-1a hash, so 40000 bytes make one short line such as "40000 bytes "
// followed by 8 hex digits.
std::string data(const std::string &d)
{
    if (d.size() <= 32) return hex(d);
    uint32_t f = 2166136261u;
    for (unsigned char c : d) f = (f ^ c) * 16777619u;
    char b[40];
    snprintf(b, sizeof b, "%zu bytes %08x", d.size(), f);
    return b;
}

// A key counts as having a class when hasClass is set or the name is not empty. The class is then
// shown as unterminated UTF-16LE hex, else as "-". With hasClass set and an empty name, the field
// is the empty string, not "-".
std::string hasClass(const Key &k) { return k.hasClass || !k.className.empty() ? hex(utf16le(k.className, false)) : "-"; }

// The same dump made from the description.
std::string expectedDump(const Key &root)
{
    // Depth-first walk in preorder with an explicit stack. Each key's path is its parent's path
    // plus "/" and the hex of its UTF-16LE name, and the root's path is "". The subkey count
    // includes every described subkey, tombstones too.
    std::string out;
    std::vector<std::pair<const Key *, std::string>> todo{{&root, ""}};
    while (!todo.empty()) {
        const Key *k = todo.back().first;
        std::string path = todo.back().second;
        todo.pop_back();
        // One K line per key: path, number of subkeys, class.
        out += "K " + path + " " + std::to_string(k->subkeys.size()) + " " + hasClass(*k) + "\n";
        // A link key gets one more value, before its described ones: SymbolicLinkValue, type 6,
        // with the target as unterminated UTF-16LE.
        if (!k->linkTarget.empty())
            out += "V " + hex(utf16le("SymbolicLinkValue", false)) + " 6 " + data(utf16le(k->linkTarget, false)) + "\n";
        // Values keep the description's order; a fill size replaces the data with fillData of that
        // size, and the default value's name shows as "-".
        for (const Value &v : k->values)
            out += "V " + (v.name.empty() ? "-" : hex(utf16le(v.name, false))) + " " + std::to_string(v.type) + " " +
                   data(v.fill ? fillData(v.fill) : v.data) + "\n";
        std::vector<const Key *> subs;
        for (const Key &s : k->subkeys) subs.push_back(&s);
        // Subkeys are ordered as the writer's lists are, by compareNamesUtf8, not in description
        // order.
        std::sort(subs.begin(), subs.end(), [](const Key *a, const Key *b) {
            return compareNamesUtf8(a->name.data(), a->name.size(), b->name.data(), b->name.size()) < 0;
        });
        // Pushed last to first so that the first name in sorted order is popped, and so dumped,
        // first.
        for (size_t i = subs.size(); i-- > 0;) todo.push_back({subs[i], path + "/" + hex(utf16le(subs[i]->name, false))});
    }
    return out;
}

// A Value with name, type and data (or a fill size), and every other field left at its default.
Value value(const std::string &name, uint32_t type, const std::string &data, uint32_t fill = 0)
{
    Value v;
    v.name = name;
    v.type = type;
    v.data = data;
    v.fill = fill;
    return v;
}

// A tree with a bit of everything: names that sort differently once upcased, names beyond Latin-1
// (a surrogate pair too), data in the value, in a cell, exactly one segment long and beyond it,
// three descriptors, a class name, a link and a tombstone.
Hive sample()
{
    // Three descriptors, so that indices 1 and 2 below are in range; writeHive refuses an index
    // past the end.
    Hive h;
    h.descriptors = {securityDescriptor(0), securityDescriptor(1), securityDescriptor(2)};
    Key *tree = keyAt(h.root, "Tree");
    // Indices matter to the tests below: 2 is "five", 5 is "just over", 6 is "big". "dword" fits
    // in the value; "five" needs a cell. "one segment" is exactly BIG_DATA_SEGMENT bytes, so one
    // cell; "just over" and "big" become big data from minor 4.
    tree->values = {value("", 1, utf16le("A", true)), value("dword", 4, "\x01\x02\x03\x04"),
                    value("five", 3, "\x01\x02\x03\x04\x05"), value("text", 2, utf16le("%SystemRoot%\\x", true)),
                    value("one segment", 3, "", BIG_DATA_SEGMENT), value("just over", 3, "", BIG_DATA_SEGMENT + 1),
                    value("big", 3, "", 40000), value("caf\xc3\xa9 \xce\xa9", 1, utf16le("\xe2\x82\xac", true))};
    // Thirteen subkeys of Tree, the count that MapSaysWhereEverythingLanded checks for.
    for (const char *name : {"alpha", "Beta", "gamma", "_x", "a1", "Zeta", "caf\xc3\xa9", "\xc3\x9fharp", "\xc3\xbf",
                             "\xce\xa9mega", "\xf0\x9f\x98\x80", "\xe4\xb8\xad\xe6\x96\x87", "Wide"})
        keyAt(*tree, name);
    keyAt(*tree, "Wide")->wideName = true;
    keyAt(*tree, "alpha")->security = 2;
    keyAt(*tree, "alpha\\inner")->values = {value("v", 1, utf16le("inner", true))};
    Key *other = keyAt(h.root, "Other");
    other->security = 1;
    other->className = "Klass";
    keyAt(h.root, "Link")->linkTarget = "\\Registry\\Machine\\Software\\Tree";
    keyAt(h.root, "Tomb")->tombstone = true;
    return h;
}

// Visits every key, parents before their subkeys. f may change the key it is given, including its
// own subkeys, before those subkeys are pushed.
void forEachKey(Key &root, const std::function<void(Key &)> &f)
{
    std::vector<Key *> todo{&root};
    while (!todo.empty()) {
        Key *k = todo.back();
        todo.pop_back();
        f(*k);
        for (Key &s : k->subkeys) todo.push_back(&s);
    }
}

// "" when the hive checker accepts the image, else its complaint.
std::string check(const std::vector<uint8_t> &file)
{
    Image img;
    img.file = file;
    return checkImage(img);
}

}  // namespace

TEST(HiveWrite, EveryFormReadsAsDescribed)
{
    // Each case changes sample() in one way. The libregf flag is off for minor 4, the only case
    // where the sample's large values are written as big data.
    static const struct {
        const char *name;
        void (*change)(Hive &);
        bool libregf;  // libregf reads big data only from minor version 5
    } cases[] = {
        {"lh lists, minor 5", [](Hive &) {}, true},
        {"minor 6", [](Hive &h) { h.minor = 6; }, true},
        {"lf lists, big data, minor 4", [](Hive &h) { h.minor = 4; }, false},
        {"minor 3: lf lists, large data in one cell", [](Hive &h) { h.minor = 3; }, true},
        {"li lists", [](Hive &h) { forEachKey(h.root, [](Key &k) { k.list = LIST_LI; }); }, true},
        {"ri over li leaves of 2",
         [](Hive &h) { forEachKey(h.root, [](Key &k) { k.list = LIST_LI, k.leafSize = 2; }); }, true},
        {"ri over lh leaves of 5", [](Hive &h) { forEachKey(h.root, [](Key &k) { k.leafSize = 5; }); }, true},
        {"ri over lf leaves of 1",
         [](Hive &h) { forEachKey(h.root, [](Key &k) { k.list = LIST_LF, k.leafSize = 1; }); }, true},
        {"names in UTF-16 everywhere",
         [](Hive &h) {
             forEachKey(h.root, [](Key &k) {
                 k.wideName = true;
                 for (Value &v : k.values) v.wideName = true;
             });
         }, true},
        {"one descriptor", [](Hive &h) {
             // Keys that used descriptors 1 and 2 must move to 0, or the write would be refused as
             // out of range.
             h.descriptors.resize(1);
             forEachKey(h.root, [](Key &k) { k.security = 0; });
         }, true},
        {"bins of 64 KiB", [](Hive &h) { h.binSize = 65536; }, true},
        {"slack after every cell", [](Hive &h) { h.slack = 24; }, true},
    };
    // Every case writes to the same path, replacing the previous case's file.
    TempDir dir;
    std::string baseline;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Hive h = sample();
        c.change(h);
        // The file feeds pyregf and hivex. The in-memory image, which the same description must
        // reproduce, feeds our checker.
        std::string path = dir.path + "/h";
        ASSERT_EQ("", writeHiveFile(h, path));
        std::vector<uint8_t> file;
        ASSERT_EQ("", writeHive(h, file));
        EXPECT_EQ("", check(file));
        if (c.libregf) {
            EXPECT_EQ(expectedDump(h.root), pyregfDump(path));
        }
        std::string exported = exportHive(path);
        EXPECT_NE("", exported);
        // The first nonempty export becomes the baseline. Every other form must export to exactly
        // the same text, so for hivex no form changes the tree.
        if (baseline.empty()) baseline = exported;
        EXPECT_EQ(baseline, exported);
    }
}

// What the readers above do not look at: NUL in names (libregf stops at it) and data of 1 to 3 bytes in
// the value, which libregf takes from the field's end while Windows keeps it at the start (as the
// Windows-written samples show): hivex alone is the judge here.
TEST(HiveWrite, NulNamesAndShortDataReadByHivex)
{
    // The key's name is the three bytes a, NUL, b, built with an explicit length so the NUL is
    // kept.
    TempDir dir;
    Hive h;
    Key *k = keyAt(h.root, std::string("a\0b", 3));
    // Data of one, two and three bytes, each short enough to be kept in the value itself.
    k->values = {value(std::string("n\0", 2), 3, "\x0a"), value("two", 3, "\x0a\x0b"), value("three", 3, "\x0a\x0b\x0c")};
    std::string path = dir.path + "/h";
    ASSERT_EQ("", writeHiveFile(h, path));
    std::string bytes = readFile(path);
    EXPECT_EQ("", check(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    // Hivex lists the values in name order ("n\0", "three", "two"), not in the description's
    // order. NULs come out as they are in the key and value names.
    EXPECT_EQ("Windows Registry Editor Version 5.00\n\n[\\]\n\n[\\a\0b]\n\"n\0\"=hex(3):0a\n"
              "\"three\"=hex(3):0a,0b,0c\n\"two\"=hex(3):0a,0b\n\n"s,
              exportHive(path));
}

// The map against the bytes: lists in Windows' order with the hashes and hints the format wants, the
// descriptor ring and its counts, big data segments, bins tiled by cells, the base block.
TEST(HiveWrite, MapSaysWhereEverythingLanded)
{
    // Every key gets an ri over leaves of 4, except alpha: it gets one lf leaf, and a second
    // subkey whose name starts beyond Latin-1. Slack of 16 puts a free cell after every cell.
    // Sequence numbers 7 and 6 make the hive dirty.
    Hive h = sample();
    h.slack = 16;
    h.sequence1 = 7;
    h.sequence2 = 6;
    forEachKey(h.root, [](Key &k) { k.leafSize = 4; });
    keyAt(h.root, "Tree\\alpha")->list = LIST_LF;
    keyAt(h.root, "Tree\\alpha")->leafSize = 0;
    keyAt(h.root, "Tree\\alpha\\\xce\xa9x");
    keyAt(h.root, "Tree")->values[5].shortLastSegment = true;
    std::vector<uint8_t> file;
    Layout map;
    ASSERT_EQ("", writeHive(h, file, &map));
    // Inside this test, data is a lambda that shadows the helper above. It maps a cell offset to
    // its bytes past the cell header.
    const uint8_t *bins = file.data() + BASE_BLOCK_SIZE;
    auto data = [&](uint32_t cell) { return bins + cell + CELL_HEADER; };

    EXPECT_EQ(REGF, get32(file.data()));
    EXPECT_EQ(7u, get32(file.data() + BB_SEQ1));
    EXPECT_EQ(6u, get32(file.data() + BB_SEQ2));
    EXPECT_EQ(baseBlockChecksum(file.data()), get32(file.data() + BB_CHECKSUM));
    EXPECT_EQ(map.root, get32(file.data() + BB_ROOT));
    EXPECT_EQ(map.keys[""].nk, map.root);
    // No trailing bytes are given, so the file is the base block and the bins.
    EXPECT_EQ(file.size() - BASE_BLOCK_SIZE, map.binsSize);
    EXPECT_EQ(map.binsSize, get32(file.data() + BB_BINS_SIZE));

    // Tree: an ri over lh leaves of 4, its subkeys sorted and hashed.
    const KeyCells &tree = map.keys["Tree"];
    EXPECT_EQ(RI, get16(data(tree.subkeyList)));
    // 13 subkeys in leaves of at most 4 make 4 leaves: 4, 4, 4 and 1.
    ASSERT_EQ(4u, tree.leaves.size());  // 13 subkeys
    std::vector<uint32_t> seen;
    for (uint32_t l : tree.leaves) {
        EXPECT_EQ(LH, get16(data(l)));
        // Each lh item is 8 bytes: the subkey's nk offset, then the hash of its name.
        for (uint32_t i = 0; i < get16(data(l) + LIST_COUNT); i++) {
            uint32_t nk = get32(data(l) + LIST_ITEMS + 8 * i);
            seen.push_back(nk);
            const uint8_t *n = data(nk);
            EXPECT_EQ(tree.nk, get32(n + NK_PARENT));
            std::u16string name;
            // A compressed name holds one byte per character; otherwise it holds 16-bit units. The
            // name length is in bytes either way, so j steps by 1 or by 2.
            for (uint32_t j = 0; j < get16(n + NK_NAME_LENGTH);) {
                if (get16(n + NK_FLAGS) & KEY_COMP_NAME) name += (char16_t)n[NK_NAME + j++];
                else name += (char16_t)get16(n + NK_NAME + j), j += 2;
            }
            EXPECT_EQ(nameHash(name.data(), name.size()), get32(data(l) + LIST_ITEMS + 8 * i + 4));
        }
    }
    // The map's subkey order must be the order of the leaves' items taken one after another.
    EXPECT_EQ(tree.subkeys, seen);
    EXPECT_EQ(13u, get32(data(tree.nk) + NK_SUBKEY_COUNT));
    // The order itself: by upcased units, so "_x" (0x5F) after "Zeta" and U+00FF (upcased U+0178) after
    // U+00DF, which has no single upper case.
    std::vector<std::string> order;
    // Finds each nk's path by a linear search of the map. substr(5) drops the leading "Tree\".
    for (uint32_t nk : seen)
        for (const auto &e : map.keys)
            if (e.second.nk == nk) order.push_back(e.first.substr(5));
    // "a1" comes before "alpha" because '1' is below 'L' once upcased. "Wide" < "Zeta" < "_x"
    // follow from 'W' < 'Z' < 0x5F. The names beyond Latin-1 then follow in UTF-16 unit order, so
    // the surrogate pair sorts last.
    EXPECT_EQ((std::vector<std::string>{"a1", "alpha", "Beta", "caf\xc3\xa9", "gamma", "Wide", "Zeta", "_x",
                                        "\xc3\x9fharp", "\xc3\xbf", "\xce\xa9mega", "\xe4\xb8\xad\xe6\x96\x87",
                                        "\xf0\x9f\x98\x80"}),
              order);
    // Names one byte a character up to U+00FF, UTF-16 beyond and where asked.
    EXPECT_EQ(KEY_COMP_NAME, get16(data(map.keys["Tree\\\xc3\xbf"].nk) + NK_FLAGS) & KEY_COMP_NAME);
    EXPECT_EQ(0, get16(data(map.keys["Tree\\\xce\xa9mega"].nk) + NK_FLAGS) & KEY_COMP_NAME);
    EXPECT_EQ(0, get16(data(map.keys["Tree\\Wide"].nk) + NK_FLAGS) & KEY_COMP_NAME);
    // "Wide" is forced to UTF-16: 4 characters at 2 bytes each give 8.
    EXPECT_EQ(8u, get16(data(map.keys["Tree\\Wide"].nk) + NK_NAME_LENGTH));
    // The longest subkey names (alpha, gamma, ßharp, Ωmega) have 5 characters. The field counts
    // them as UTF-16 bytes, 2 × 5 = 10, even where the name is stored one byte per character.
    EXPECT_EQ(2u * 5, get32(data(tree.nk) + NK_MAX_SUBKEY_NAME));

    // alpha: an lf leaf; a hint is the name's first four characters as stored, or nothing beyond Latin-1.
    const KeyCells &alpha = map.keys["Tree\\alpha"];
    const uint8_t *lf = data(alpha.subkeyList);
    EXPECT_EQ(LF, get16(lf));
    EXPECT_EQ(2u, get16(lf + LIST_COUNT));
    // The lf hint of "inner", which sorts first, is its first four bytes. "Ωx" beyond Latin-1 gets
    // a hint of 0.
    EXPECT_EQ(0, memcmp(lf + LIST_ITEMS + 4, "inne", 4));
    EXPECT_EQ(0u, get32(lf + LIST_ITEMS + 12));

    // Three descriptors on one ring, each counting the keys that use it.
    ASSERT_EQ(3u, map.descriptors.size());
    // The test now has 20 keys: root, Tree, its 13 subkeys, alpha's 2, Other, Link and Tomb. Minus
    // alpha (descriptor 2) and Other (descriptor 1), 18 use descriptor 0.
    uint32_t uses[3] = {0, 0, 0};
    for (const auto &e : map.keys) {
        uint32_t sk = get32(data(e.second.nk) + NK_SECURITY);
        // The map's sk offset and the nk's security field must agree for every key.
        EXPECT_EQ(e.second.security, sk);
        for (int i = 0; i < 3; i++) uses[i] += sk == map.descriptors[i];
    }
    EXPECT_EQ(18u, uses[0]);
    // The descriptors form a ring in index order. Each flink names the next descriptor and each
    // blink the previous one, wrapping from 2 back to 0.
    for (int i = 0; i < 3; i++) {
        const uint8_t *sk = data(map.descriptors[i]);
        EXPECT_EQ(SK, get16(sk));
        EXPECT_EQ(uses[i], get32(sk + SK_REFERENCES));
        EXPECT_EQ(map.descriptors[(i + 1) % 3], get32(sk + SK_FLINK));
        EXPECT_EQ(map.descriptors[(i + 2) % 3], get32(sk + SK_BLINK));
        EXPECT_EQ(securityDescriptor(i), std::string((const char *)sk + SK_DESCRIPTOR, get32(sk + SK_DESCRIPTOR_SIZE)));
    }

    // Data: exactly one segment's worth in one cell, more in segments of BIG_DATA_SEGMENT bytes.
    for (const ValueCells &v : tree.values) {
        const uint8_t *vk = data(v.vk);
        uint32_t size = get32(vk + VK_DATA_SIZE);
        // Both "five" and exactly one segment's worth stay in a single data cell, with no
        // segments.
        if (v.name == "five" || v.name == "one segment") {
            EXPECT_EQ(v.data, get32(vk + VK_DATA));
            EXPECT_EQ(size, v.name == "five" ? 5 : BIG_DATA_SEGMENT);
            EXPECT_TRUE(v.segments.empty());
        }
        if (v.name == "dword") {
            // Four bytes are kept in the value: the size carries the DATA_INLINE bit with the
            // length 4.
            EXPECT_EQ(DATA_INLINE | 4, size);
        }
        if (v.name != "big" && v.name != "just over") continue;
        const uint8_t *db = data(v.data);
        EXPECT_EQ(DB, get16(db));
        EXPECT_EQ(v.segmentList, get32(db + DB_SEGMENT_LIST));
        // "just over" needs 2 segments, the second holding one byte; "big" needs 3.
        EXPECT_EQ(v.name == "big" ? 3u : 2u, get16(db + DB_SEGMENT_COUNT));
        ASSERT_EQ(get16(db + DB_SEGMENT_COUNT), v.segments.size());
        std::string joined;
        for (size_t i = 0; i < v.segments.size(); i++) {
            EXPECT_EQ(v.segments[i], get32(data(v.segmentList) + 4 * i));
            // Each segment adds at most BIG_DATA_SEGMENT bytes, fewer for the last one, until the
            // value's size is reached.
            joined.append((const char *)data(v.segments[i]), std::min(BIG_DATA_SEGMENT, size - (uint32_t)joined.size()));
        }
        EXPECT_EQ(fillData(size), joined);
        // Every segment in a cell of a whole segment, as Windows writes them, unless asked otherwise.
        int32_t last = (int32_t)get32(bins + v.segments.back());
        EXPECT_EQ(v.name == "big" ? -16352 : -8, last);
    }

    // The bins: each tiled by its cells, the free ones where the map says, never two side by side.
    std::vector<uint32_t> freeCells;
    // The bins must lie end to end from offset 0, each naming its own offset and sized in whole
    // pages.
    uint32_t expectBin = 0;
    for (uint32_t bin : map.bins) {
        EXPECT_EQ(expectBin, bin);
        EXPECT_EQ(HBIN, get32(bins + bin));
        EXPECT_EQ(bin, get32(bins + bin + HBIN_OFFSET));
        uint32_t size = get32(bins + bin + HBIN_SIZE), at = bin + HBIN_HEADER_SIZE;
        EXPECT_EQ(0u, size % PAGE);
        bool lastFree = false;
        while (at < bin + size) {
            int32_t cell = (int32_t)get32(bins + at);
            // A zero size would stop the walk from advancing, so it is fatal rather than just a
            // failure.
            ASSERT_NE(0, cell);
            EXPECT_EQ(0, cell % 8);
            // Positive sizes are free cells. Two in a row would mean free space left unmerged.
            if (cell > 0) {
                EXPECT_FALSE(lastFree);
                freeCells.push_back(at);
            }
            lastFree = cell > 0;
            at += (uint32_t)(cell > 0 ? cell : -cell);
        }
        // The last cell must end exactly at the bin's end.
        EXPECT_EQ(bin + size, at);
        expectBin = bin + size;
    }
    EXPECT_EQ(map.binsSize, expectBin);
    EXPECT_EQ(map.freeCells, freeCells);
    EXPECT_GT(map.bins.size(), 5u);
    // Slack adds a free cell after every cell, so free cells outnumber bins.
    EXPECT_GT(freeCells.size(), map.bins.size());  // the slack
}

// A patch changes the bytes it names and nothing else (but the base block's checksum, made right
// again unless the patch wrote it).
TEST(HiveWrite, PatchesHitWhatTheyName)
{
    Hive h = sample();
    Layout map;
    std::vector<uint8_t> good;
    ASSERT_EQ("", writeHive(h, good, &map));
    // The file offset of a field: base block, then the cell's offset in the bins, its header, and
    // the field's offset.
    auto fileAt = [&](uint32_t cell, uint32_t field) { return BASE_BLOCK_SIZE + cell + CELL_HEADER + field; };
    const KeyCells &tree = map.keys["Tree"], &other = map.keys["Other"];
    // Index 6 of the sample's values; the name check guards that index.
    const ValueCells &big = tree.values[6];
    ASSERT_EQ("big", big.name);
    const struct {
        const char *name;
        Patch patch;
        size_t at;
        std::string bytes;
    } cases[] = {
        {"cross-link: a subkey list taken from another key", keyFieldTo("Other", NK_SUBKEY_LIST, subkeyList("Tree")),
         fileAt(other.nk, NK_SUBKEY_LIST), std::string((const char *)&tree.subkeyList, 4)},
        {"a name length of 0", keyField("Other", NK_NAME_LENGTH, 0), fileAt(other.nk, NK_NAME_LENGTH),
         std::string(2, '\0')},
        {"a parent field pointing at the root", keyFieldTo("Tree\\alpha\\inner", NK_PARENT, keyNode("")),
         fileAt(map.keys["Tree\\alpha\\inner"].nk, NK_PARENT), std::string((const char *)&map.root, 4)},
        {"a tombstone bit", keyField("Other", NK_LAYER_BYTE, LAYER_TOMBSTONE), fileAt(other.nk, NK_LAYER_BYTE),
         "\x01"},
        {"a data offset of 0", valueField("Tree", "five", VK_DATA, 0), fileAt(tree.values[2].vk, VK_DATA),
         std::string(4, '\0')},
        {"a segment's size", setBytes(segment("Tree", "big", 1), -(int32_t)CELL_HEADER, "\x08\0\0\0"s),
         BASE_BLOCK_SIZE + big.segments[1], "\x08\0\0\0"s},
        {"a leaf pointing at the ri above it", pointAt(cellAt(tree.subkeyList), LIST_ITEMS, cellAt(tree.subkeyList), 0),
         fileAt(tree.subkeyList, LIST_ITEMS), std::string((const char *)&tree.subkeyList, 4)},
        {"a descriptor's count", setNumber(descriptor(1), SK_REFERENCES, 0), fileAt(map.descriptors[1], SK_REFERENCES),
         std::string(4, '\0')},
        {"the checksum itself", setNumber(baseBlock(), BB_CHECKSUM, 0x12345678), BB_CHECKSUM, "\x78\x56\x34\x12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Hive p = sample();
        p.patches = {c.patch};
        std::vector<uint8_t> file;
        ASSERT_EQ("", writeHive(p, file));
        // A patch never changes the file's size.
        ASSERT_EQ(good.size(), file.size());
        EXPECT_EQ(c.bytes, std::string((const char *)file.data() + c.at, c.bytes.size()));
        // Every byte after the checksum field must equal the unpatched write, except the patched
        // range. Bytes up to and including the checksum are left out, since the checksum is
        // recomputed.
        for (size_t i = BB_CHECKSUM + 4; i < file.size(); i++)
            if (i < c.at || i >= c.at + c.bytes.size()) {
                ASSERT_EQ(good[i], file[i]) << "at " << i;
            }
    }
    // Past the bins: the offset is the bins' size plus the given number.
    Hive p = sample();
    p.patches = {pastBins(valueNode("Tree", "five"), VK_DATA, 8), setNumber(baseBlock(), BB_ROOT, 0)};
    std::vector<uint8_t> file;
    ASSERT_EQ("", writeHive(p, file));
    // The unpatched map still gives the offsets, since patches move nothing: the field holds
    // binsSize + 8.
    EXPECT_EQ(map.binsSize + 8, get32(file.data() + fileAt(tree.values[2].vk, VK_DATA)));
    EXPECT_EQ(0u, get32(file.data() + BB_ROOT));
    EXPECT_EQ(baseBlockChecksum(file.data()), get32(file.data() + BB_CHECKSUM));

    // Each patch that names something missing, or a bad width, makes writeHive fail with this
    // exact message.
    const struct {
        Patch patch;
        std::string error;
    } refused[] = {
        {keyField("Nowhere", NK_PARENT, 0), "patch: no key node of Nowhere"},
        {setNumber(leaf("Tree", 0), 0, 0), "patch: no leaf of Tree #0"},
        {setNumber(valueNode("Tree", "none"), 0, 0), "patch: no value of Tree|none"},
        {setNumber(cellAt(map.binsSize - 8), 8, 0), "patch past the file's end: cell " + std::to_string(map.binsSize - 8)},
        {setNumber(keyNode("Tree"), 0, 0, 3), "patch width 3"},
    };
    for (const auto &c : refused) {
        // p is reused with only this one patch each time.
        p.patches = {c.patch};
        EXPECT_EQ(c.error, writeHive(p, file));
    }
}

// mkhive's language says what the structures say: the same description both ways gives the same bytes.
TEST(HiveWrite, MkhiveWritesWhatTheWriterWrites)
{
    TempDir dir;
    ASSERT_EQ("", makeHive(dir.path + "/m.hive",
                           "O minor=4 bin=8192 slack=8 seq=3,2 list=li time=0x01D0000000000000\n"
                           "S 1\n"
                           "K A\\caf\\xe9|class=Klass|sd=1\n"
                           "K A\\\\x30zero\n"
                           "K A\\\\u{3a9}\\u{1F600}|wide|tombstone|leaf=1\n"
                           "V A|v\\0x|text\n"
                           "D A|d|0x10\n"
                           "T A|bin|REG_BINARY|01 02 03 04 05|big\n"
                           "T A|gen|3|*20000|short\n"
                           "T A|@\\x7c\\a|0x20000|0a0b0c0d|cell|wide\n"
                           "L A\\link|\\Registry\\Machine\\Software\\A\n"
                           "G G|2|2|1|5,20000\n"
                           "P nk:A|NK_SUBKEY_LIST|@list:G\n"
                           "P vk:A:d|VK_DATA|end+8\n"
                           "P seg:A:gen:1|size|hex:f0 ff ff ff\n"));
    Hive h;
    h.minor = 4;
    h.binSize = 8192;
    h.slack = 8;
    h.sequence1 = 3;
    h.sequence2 = 2;
    h.timestamp = 0x01D0000000000000ull;
    h.descriptors = {securityDescriptor(0), securityDescriptor(1)};
    Key *a = keyAt(h.root, "A");
    Key *cafe = keyAt(*a, "caf\xc3\xa9");
    cafe->className = "Klass";
    cafe->security = 1;
    keyAt(*a, "0zero");
    Key *omega = keyAt(*a, "\xce\xa9\xf0\x9f\x98\x80");
    // Both flags are set on the one key whose name needs UTF-16; leafSize 1 puts its subkey list
    // under an ri.
    omega->wideName = omega->tombstone = true;
    omega->leafSize = 1;
    Value bin = value("bin", 3, "\x01\x02\x03\x04\x05"), odd = value("@|\\a", 0x20000, "\x0a\x0b\x0c\x0d");
    bin.storage = STORE_BIG;
    odd.storage = STORE_CELL;
    odd.wideName = true;
    a->values = {value("v\0x"s, 1, utf16le("text", true)), value("d", 4, "\x10\0\0\0"s), bin, value("gen", 3, "", 20000),
                 odd};
    a->values[3].shortLastSegment = true;
    keyAt(*a, "link")->linkTarget = "\\Registry\\Machine\\Software\\A";
    Generated g;
    g.fanout = 2;
    g.depth = 2;
    g.values = 1;
    g.sizes = {5, 20000};
    generate(*keyAt(h.root, "G"), g);
    // The li form is set after generate, so the generated G subtree is covered as well as the
    // hand-made keys.
    forEachKey(h.root, [](Key &k) { k.list = LIST_LI; });
    h.patches = {keyFieldTo("A", NK_SUBKEY_LIST, subkeyList("G")), pastBins(valueNode("A", "d"), VK_DATA, 8),
                 setBytes(segment("A", "gen", 1), -4, "\xf0\xff\xff\xff")};
    std::vector<uint8_t> file;
    ASSERT_EQ("", writeHive(h, file));
    // Compared as a boolean, so a failure reports a mismatch without printing both images.
    EXPECT_TRUE(std::string(file.begin(), file.end()) == readFile(dir.path + "/m.hive"));

    // Every refusal is one line with the "mkhive: " prefix; unparsable lines are quoted back as
    // given.
    static const struct {
        const char *description, *error;
    } refused[] = {
        {"O minor=9\n", "mkhive: minor version 9 is not 3 to 6\n"},
        {"O bogus=1\n", "mkhive: line 1: O bogus=1\n"},
        {"T A|x|REG_FOO|00\n", "mkhive: line 1: T A|x|REG_FOO|00\n"},
        {"T A|x|3|0\n", "mkhive: line 1: T A|x|3|0\n"},
        {"K A|sd=3\n", "mkhive: security descriptor 3 of key A is not given\n"},
        {"K A|colour=red\n", "mkhive: line 1: K A|colour=red\n"},
        {"G A|1|1|1|x\n", "mkhive: line 1: G A|1|1|1|x\n"},
        {"P nk:B|NK_PARENT|0\n", "mkhive: patch: no key node of B\n"},
        {"P nk:|NK_NOTHING|0\n", "mkhive: line 1: P nk:|NK_NOTHING|0\n"},
    };
    // The output path is shared by every case; only the returned message is checked.
    for (const auto &c : refused) EXPECT_EQ(c.error, makeHive(dir.path + "/x.hive", c.description)) << c.description;
}
