// The checker and the reads: well-formed hives of every shape are accepted and read back as written;
// damaged ones are refused, each with one line saying what and where, and left as they were.
#include <gtest/gtest.h>

#include "../../hive/image.h"
#include "../../names/regnames.h"
#include "format_fixtures.h"
#include "hivewrite.h"

#include <stdio.h>

namespace hw = hivewrite;
using hive::Image;

namespace {

// Builds the name's text one UTF-16 unit at a time and converts the whole to UTF-8. A compressed
// name has one byte per character, and each byte becomes the unit of the same number, so 0xC4
// becomes U+00C4. Any other name is read as little-endian pairs, and the i + 1 bound drops an odd
// last byte instead of reading past the name.
std::string utf8Of(const hive::Name &n)
{
    std::u16string units;
    if (n.compressed)
        for (uint32_t i = 0; i < n.length; i++) units += (char16_t)n.bytes[i];
    else
        for (uint32_t i = 0; i + 1 < n.length; i += 2) units += (char16_t)hive::get16(n.bytes + i);
    std::string out;
    utf16ToUtf8(units.data(), units.size(), out);
    return out;
}

// Turns each byte into two lowercase hex digits, so "\x2a\0" gives "2a00" and an empty string
// gives an empty one. The 4-byte buffer holds both digits and snprintf's terminator.
std::string hexOf(const std::string &bytes)
{
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// Gives one "V path|name|type|data" line. The data goes in as hex, so NULs and line breaks in a
// value's data stay on that one line.
std::string valueLine(const std::string &path, const std::string &name, uint32_t type, const std::string &data)
{
    return "V " + path + "|" + name + "|" + std::to_string(type) + "|" + hexOf(data) + "\n";
}

// What a description holds, in the form dumpImage gives. Subkeys come in the order Windows keeps.
void describe(const hw::Key &k, const std::string &path, std::string &out)
{
    // Writes the same order as dumpImage: the key's line, then its values, then its subkeys
    // depth-first, so two equal trees give equal strings.
    out += "K " + path + "\n";
    // A link target is expected as a value named SymbolicLinkValue of type 6, holding the target
    // in UTF-16LE, listed before the key's own values.
    if (!k.linkTarget.empty()) out += valueLine(path, "SymbolicLinkValue", 6, hw::utf16le(k.linkTarget, false));
    for (const hw::Value &v : k.values) {
        // A tombstone value is expected with type 0 and no data. A value with no data but a fill
        // size is expected to hold fillData of that size, as "big" does with its 40000 bytes.
        if (v.tombstone) out += valueLine(path, v.name, 0, "");
        else out += valueLine(path, v.name, v.type, v.data.empty() && v.fill ? hw::fillData(v.fill) : v.data);
    }
    // Pointers let the subkeys be sorted without copying whole subtrees. Sorting by
    // compareNamesUtf8 gives the order the reads return, and the reads follow the lists as
    // written.
    std::vector<const hw::Key *> subs;
    for (const hw::Key &s : k.subkeys) subs.push_back(&s);
    std::sort(subs.begin(), subs.end(), [](const hw::Key *a, const hw::Key *b) {
        return compareNamesUtf8(a->name.data(), a->name.size(), b->name.data(), b->name.size()) < 0;
    });
    // Top-level keys get no leading backslash because the root's path is empty, so A's child is
    // "A\B".
    for (const hw::Key *s : subs) describe(*s, path.empty() ? s->name : path + "\\" + s->name, out);
}

// The root is described with an empty path, so its line is "K " alone, as dumpImage writes it.
std::string describe(const hw::Hive &h)
{
    std::string out;
    describe(h.root, "", out);
    return out;
}

// One well-formed variation of the sample hive. The test expects the checker to accept it and the
// reads to give it back exactly.
struct Accepted {
    const char *what;
    void (*shape)(hw::Hive &);
};

// Each shape is applied to a fresh sample hive. The empty lambda is the sample as it is. The 511
// levels generated under Deep here, and the 512 in the refused table, sit on either side of the
// depth limit the refusal message names.
const Accepted accepted[] = {
    {"the sample, version 1.5", [](hw::Hive &) {}},
    {"version 1.3: no big data, long data in one cell", [](hw::Hive &h) { h.minor = 3; }},
    {"version 1.4", [](hw::Hive &h) { h.minor = 4; }},
    {"version 1.6", [](hw::Hive &h) { h.minor = 6; }},
    {"small bins and a free cell after every cell", [](hw::Hive &h) { h.slack = 24; }},
    {"bins of 8 KB", [](hw::Hive &h) { h.binSize = 8192; }},
    {"bytes after the last bin", [](hw::Hive &h) { h.trailing = std::string(4099, '\x5a'); }},
    {"li lists in an ri", [](hw::Hive &h) { hw::keyAt(h.root, "Many")->list = hw::LIST_LI; }},
    {"lf lists", [](hw::Hive &h) { h.root.list = hw::LIST_LF; }},
    {"keys 512 levels deep", [](hw::Hive &h) { hw::generate(*hw::keyAt(h.root, "Deep"), {1, 511, 0, {}}); }},
    {"a descriptor no key uses", [](hw::Hive &h) { h.descriptors.push_back(hw::securityDescriptor(9)); }},
};





// ----- damage -----

struct Refused {
    // The label the test passes to SCOPED_TRACE, so a failure names its case.
    const char *what;
    // Most entries push patches onto h.patches at cells the writer's layout resolves. A few change
    // the hive itself, such as the extra levels under Deep or a short last segment.
    void (*damage)(hw::Hive &);
    // Matched with find, so it need be only part of the checker's message.
    const char *says;  // a part of the one line expected
};

using namespace hivewrite;

// Each damage gets a fresh sample hive. Several different shapes all expect "is referenced twice":
// a shared list, cross-linked leaves, a subkey pointing back at the root, a shared value, a shared
// segment, and a descriptor reused as data. The checker must report each one as a cell reached a
// second time.
const Refused refused[] = {
    // The base block and the bins.
    {"no regf", [](Hive &h) { h.patches.push_back(setBytes(baseBlock(), 0, "regg")); }, "no regf signature"},
    {"version 1.2", [](Hive &h) { h.patches.push_back(setNumber(baseBlock(), hive::BB_MINOR, 2)); }, "version 1.2"},
    {"version 2.5", [](Hive &h) { h.patches.push_back(setNumber(baseBlock(), hive::BB_MAJOR, 2)); }, "version 2.5"},
    {"file format 2", [](Hive &h) { h.patches.push_back(setNumber(baseBlock(), hive::BB_FORMAT, 2)); }, "file format 2"},
    {"bins size 0", [](Hive &h) { h.patches.push_back(setNumber(baseBlock(), hive::BB_BINS_SIZE, 0)); }, "not a multiple of 4096"},
    {"bins size not pages", [](Hive &h) { h.patches.push_back(pastBins(baseBlock(), hive::BB_BINS_SIZE, (uint32_t)-8)); },
     "not a multiple of 4096"},
    {"file cut short", [](Hive &h) { h.patches.push_back(pastBins(baseBlock(), hive::BB_BINS_SIZE, 4096)); },
     "goes past the end of the file"},
    {"bin signature", [](Hive &h) { h.patches.push_back(setBytes(cellAt(4096), -4, "hbim")); }, "hive bin at 0x1000: no hbin"},
    {"bin offset", [](Hive &h) { h.patches.push_back(setNumber(cellAt(4096), 0, 0)); }, "says it is at 0x0"},
    {"bin size past the bins", [](Hive &h) { h.patches.push_back(setNumber(cellAt(0), 4, 0x100000)); },
     "hive bin at 0x0: size 0x100000"},
    {"cell size past its bin", [](Hive &h) { h.patches.push_back(setNumber(keyNode("A"), -4, (uint32_t)-0x10000)); },
     "does not fit its hive bin"},
    {"cell size not a multiple of 8", [](Hive &h) { h.patches.push_back(setNumber(keyNode("A"), -4, (uint32_t)-0x84)); },
     "does not fit its hive bin"},
    {"cell size 0", [](Hive &h) { h.patches.push_back(setNumber(keyNode("A"), -4, 0)); }, "size 0x0 does not fit"},
    {"root offset into a cell", [](Hive &h) { h.patches.push_back(pointAt(baseBlock(), hive::BB_ROOT, keyNode(""), 8)); },
     "base block: its root key"},
    // Offsets.
    {"data offset into the base block", [](Hive &h) { h.patches.push_back(valueField("Data", "cell", hive::VK_DATA, 0xFFFFF020u)); },
     "lies past the hive bins"},
    {"data offset past the bins", [](Hive &h) { h.patches.push_back(pastBins(valueNode("Data", "cell"), hive::VK_DATA, 32)); },
     "lies past the hive bins"},
    {"data offset inside a cell", [](Hive &h) { h.patches.push_back(valueFieldTo("Data", "cell", hive::VK_DATA, valueData("Data", "cell"))); h.patches.back().number = 8; },
     "is not the start of a cell"},
    {"data in a free cell", [](Hive &h) { h.patches.push_back(setNumber(valueData("Data", "cell"), -4, 104)); }, "is a free cell"},
    {"data larger than its cell", [](Hive &h) { h.patches.push_back(valueField("Data", "cell", hive::VK_DATA_SIZE, 200)); },
     "is too small (100 bytes, 200 needed)"},
    {"inline data of 5 bytes", [](Hive &h) { h.patches.push_back(valueField("Data", "inline", hive::VK_DATA_SIZE, 0x80000005u)); },
     "5 bytes of data said to be held inline"},
    {"value list too small for the count", [](Hive &h) { h.patches.push_back(keyField("A", hive::NK_VALUE_COUNT, 9)); }, "its value list"},
    {"value that is not a vk", [](Hive &h) { h.patches.push_back(setBytes(valueNode("A", "s"), 0, "vj")); }, "no vk signature"},
    {"value name past its cell", [](Hive &h) { h.patches.push_back(valueField("A", "s", hive::VK_NAME_LENGTH, 200)); },
     "name of 200 bytes goes past its cell"},
    {"class name past its cell", [](Hive &h) { h.patches.push_back(keyField("A", hive::NK_CLASS_LENGTH, 400)); }, "its class name"},
    // Keys and lists.
    {"key node that is not an nk", [](Hive &h) { h.patches.push_back(setBytes(keyNode("A\\B"), 0, "mk")); }, "no nk signature"},
    {"empty key name", [](Hive &h) { h.patches.push_back(keyField("A\\B", hive::NK_NAME_LENGTH, 0)); }, "empty name"},
    {"key name past its cell", [](Hive &h) { h.patches.push_back(keyField("A\\B", hive::NK_NAME_LENGTH, 300)); },
     "name of 300 bytes goes past its cell"},
    {"UTF-16 name of odd length", [](Hive &h) { h.patches.push_back(keyField("Wide\\Привет", hive::NK_NAME_LENGTH, 11)); },
     "odd number of bytes"},
    {"wrong parent field", [](Hive &h) { h.patches.push_back(keyFieldTo("A\\B", hive::NK_PARENT, keyNode(""))); },
     "parent field"},
    {"more subkeys counted than listed", [](Hive &h) { h.patches.push_back(keyField("A", hive::NK_SUBKEY_COUNT, 3)); },
     "3 subkeys counted, 2 listed"},
    {"fewer subkeys counted than an ri lists", [](Hive &h) { h.patches.push_back(keyField("Many", hive::NK_SUBKEY_COUNT, 6)); },
     "6 subkeys counted, 7 listed"},
    {"list count past its cell", [](Hive &h) { h.patches.push_back(setNumber(subkeyList("A"), hive::LIST_COUNT, 200, 2)); },
     "200 entries go past its cell"},
    {"list signature", [](Hive &h) { h.patches.push_back(setBytes(subkeyList("A"), 0, "lx")); }, "no li, lf, lh or ri signature"},
    {"an ri inside an ri", [](Hive &h) { h.patches.push_back(setBytes(leaf("Many", 1), 0, "ri")); }, "holds another index root"},
    {"a list shared by two keys", [](Hive &h) { h.patches.push_back(keyFieldTo("A\\B", hive::NK_SUBKEY_LIST, subkeyList("A"))); h.patches.push_back(keyField("A\\B", hive::NK_SUBKEY_COUNT, 2)); },
     "is referenced twice"},
    {"cross-linked leaves", [](Hive &h) { h.patches.push_back(pointAt(subkeyList("Many"), hive::LIST_ITEMS + 4, leaf("Many", 0))); },
     "is referenced twice"},
    {"a subkey that is its ancestor", [](Hive &h) { h.patches.push_back(pointAt(subkeyList("A"), hive::LIST_ITEMS, keyNode(""))); },
     "is referenced twice"},
    {"a subkey pointing at an ancestor's list", [](Hive &h) { h.patches.push_back(keyFieldTo("A\\C", hive::NK_SUBKEY_LIST, subkeyList(""))); h.patches.push_back(keyField("A\\C", hive::NK_SUBKEY_COUNT, 1)); },
     "is referenced twice"},
    {"a value shared by two keys", [](Hive &h) { h.patches.push_back(pointAt(valueList("Many\\k0"), 0, valueNode("A", "s"))); },
     "is referenced twice"},
    {"subkeys out of order", [](Hive &h) { h.patches.push_back(setBytes(keyNode("A\\B"), hive::NK_NAME, "D")); },
     "subkeys out of order"},
    {"two subkeys of one name", [](Hive &h) { h.patches.push_back(setBytes(keyNode("A\\B"), hive::NK_NAME, "c")); },
     "two subkeys of the same name"},
    {"deeper than 512 levels", [](Hive &h) { hw::generate(*hw::keyAt(h.root, "Deep"), {1, 512, 0, {}}); },
     "nested deeper than 512 levels"},
    // Big data.
    {"segment count", [](Hive &h) { h.patches.push_back(setNumber(valueData("Data", "big"), hive::DB_SEGMENT_COUNT, 2, 2)); },
     "2 segments for 40000 bytes, which take 3"},
    {"db signature", [](Hive &h) { h.patches.push_back(setBytes(valueData("Data", "big"), 0, "dc")); }, "no db signature"},
    {"last segment too small", [](Hive &h) { hw::keyAt(h.root, "Data")->values[0].shortLastSegment = true; h.patches.push_back(valueField("Data", "big", hive::VK_DATA_SIZE, 3 * 16344)); },
     "its data segment"},
    {"segment shared", [](Hive &h) { h.patches.push_back(pointAt(segmentList("Data", "big"), 4, segment("Data", "big", 0))); },
     "is referenced twice"},
    // Security descriptors.
    {"no descriptor", [](Hive &h) { h.patches.push_back(keyField("A\\B", hive::NK_SECURITY, hive::NO_CELL)); }, "no security descriptor"},
    {"descriptor that is not an sk", [](Hive &h) { h.patches.push_back(setBytes(descriptor(1), 0, "sj")); }, "has no sk signature"},
    {"descriptor size past its cell", [](Hive &h) { h.patches.push_back(setNumber(descriptor(1), hive::SK_DESCRIPTOR_SIZE, 4000)); },
     "goes past its cell"},
    {"reference count below its users", [](Hive &h) { h.patches.push_back(setNumber(descriptor(1), hive::SK_REFERENCES, 2)); },
     "reference count 2, but 3 keys use it"},
    {"ring: a next link not pointing back", [](Hive &h) { h.patches.push_back(pointAt(descriptor(1), hive::SK_FLINK, descriptor(0))); },
     "previous link"},
    {"ring: a link into a data cell", [](Hive &h) { h.patches.push_back(pointAt(descriptor(1), hive::SK_FLINK, valueData("Data", "cell"))); },
     "its next descriptor"},
    {"ring: one left out", [](Hive &h) { h.patches.push_back(pointAt(descriptor(0), hive::SK_FLINK, descriptor(2))); h.patches.push_back(pointAt(descriptor(2), hive::SK_BLINK, descriptor(0))); },
     "is not on the ring"},
    {"a descriptor used as data", [](Hive &h) { h.patches.push_back(valueFieldTo("Data", "cell", hive::VK_DATA, descriptor(1))); h.patches.push_back(valueField("Data", "cell", hive::VK_DATA_SIZE, 8)); },
     "is referenced twice"},
};


}  // namespace

// For each accepted shape: write the hive, check it, require the file bytes unchanged, and require
// a full read-back equal to what was described.
TEST(CheckImage, AcceptsWellFormedHivesAndReadsThemBack)
{
    for (const Accepted &c : accepted) {
        SCOPED_TRACE(c.what);
        hw::Hive h = sampleHive();
        c.shape(h);
        Image img;
        // A writer failure stops the case here, so it is not blamed on the checker.
        ASSERT_EQ(imageOf(h, img), "");
        // This copy is what proves checkImage left the file as it found it.
        std::vector<uint8_t> before = img.file;
        EXPECT_EQ(hive::checkImage(img), "");
        EXPECT_EQ(img.file, before);
        // imageOf resets img, so minor can only match h.minor if checkImage filled it in from the
        // base block.
        EXPECT_EQ(img.minor, h.minor);
        EXPECT_EQ(dumpImage(img), describe(h));
    }
}

// The writer's layout gives each key's and value's cell offset, so every read is tried against a
// known cell.
TEST(CheckImage, ReadsKeyAndValueFields)
{
    hw::Hive h = sampleHive();
    Image img;
    hw::Layout layout;
    ASSERT_EQ(imageOf(h, img, &layout), "");
    ASSERT_EQ(hive::checkImage(img), "");
    const hw::KeyCells &a = layout.keys.at("A");
    // sampleHive gives A the subkeys B and C and the values "s", "" and "w", hence 2 and 3.
    EXPECT_EQ(hive::subkeyCount(img, a.nk), 2u);
    EXPECT_EQ(hive::valueCount(img, a.nk), 3u);
    EXPECT_EQ(hive::keyTimestamp(img, a.nk), 0x01D5000000000123ull);
    // A's name is plain ASCII, and the test expects it stored compressed.
    EXPECT_TRUE(hive::keyFlags(img, a.nk) & hive::KEY_COMP_NAME);
    EXPECT_FALSE(hive::isTombstone(img, a.nk));
    EXPECT_TRUE(hive::isTombstone(img, layout.keys.at("Layered\\Gone").nk));
    EXPECT_TRUE(hive::keyFlags(img, layout.keys.at("Link").nk) & hive::KEY_SYM_LINK);
    // "Привет" is six Cyrillic letters of one UTF-16 unit each, so the name is stored wide and is
    // 12 bytes long.
    hive::Name wide = hive::keyName(img, layout.keys.at("Wide\\Привет").nk);
    EXPECT_FALSE(wide.compressed);
    EXPECT_EQ(wide.length, 12u);
    std::vector<uint32_t> subs;
    // Many's seven subkeys sit in an ri of leaves, so this checks that the read walks the leaves
    // in the layout's order.
    hive::subkeysOf(img, layout.keys.at("Many").nk, subs);
    EXPECT_EQ(subs, layout.keys.at("Many").subkeys);
    const hw::ValueCells &big = layout.keys.at("Data").values[0];
    // At 40000 bytes "big" needs more than one 16344-byte segment, so this size is read through
    // the big-data path.
    EXPECT_EQ(hive::valueSize(img, big.vk), 40000u);
    EXPECT_EQ(hive::valueType(img, big.vk), 3u);
    // values[2] is "inline": its 4 bytes fit inside the vk itself. The refused "inline data of 5
    // bytes" case marks the limit.
    const hw::ValueCells &small = layout.keys.at("Data").values[2];
    EXPECT_EQ(hive::valueSize(img, small.vk), 4u);
    std::string data;
    hive::valueData(img, small.vk, data);
    EXPECT_EQ(data, std::string("\x01\x02\x03\x04", 4));
}

// Each damage must give a message that holds the expected words, has no line break, and leaves the
// image's bytes as they were.
TEST(CheckImage, RefusesDamageWithOneLineAndNoChange)
{
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.what);
        hw::Hive h = sampleHive();
        c.damage(h);
        Image img;
        ASSERT_EQ(imageOf(h, img), "");
        std::vector<uint8_t> before = img.file;
        std::string why = hive::checkImage(img);
        // The whole message is printed when the expected words are missing.
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos);
        EXPECT_EQ(img.file, before);
    }
}

// A 100-byte file fails on its length alone, before any header field is read, with this exact
// message.
TEST(CheckImage, ShortFile)
{
    Image img;
    img.file.assign(100, 0);
    EXPECT_EQ(hive::checkImage(img), "file of 100 bytes is shorter than a base block");
}

// A hive with something of everything the checker follows: lists of each form and an ri, values kept
// in every way, a class name, shared descriptors, names stored either way or with odd characters, a
// link and a layered tombstone.
hw::Hive sampleHive()
{
    hw::Hive h;
    // Keys choose a descriptor by index. A, A\B and A\C all use 1, so descriptor 1 has three
    // users, and a reference count of 2 is refused with "but 3 keys use it".
    h.descriptors = {hw::securityDescriptor(0), hw::securityDescriptor(1), hw::securityDescriptor(2)};
    // keyAt finds a key by backslash path and makes it if needed. A bare call, as for Deep, is
    // there only so the key exists.
    hw::Key *a = hw::keyAt(h.root, "A");
    a->className = "class of A";
    a->security = 1;
    a->timestamp = 0x01D5000000000123ull;
    a->values = {hw::Value(), hw::Value(), hw::Value()};
    a->values[0].name = "s";
    a->values[0].data = hw::utf16le("text", true);
    // An empty name: the key's default value.
    a->values[1].name = "";
    a->values[1].type = 4;
    a->values[1].data = std::string("\x2a\0\0\0", 4);
    a->values[2].name = "w";
    // wideName stores an ASCII name as UTF-16, so both name encodings are read.
    a->values[2].wideName = true;
    // Any type number is stored and read back as it is, so 0x4000 must survive the check and the
    // read-back.
    a->values[2].type = 0x4000;  // outside the known types: kept as it is
    a->values[2].data = "abcdef";
    hw::keyAt(h.root, "A\\B")->security = 1;
    hw::keyAt(h.root, "A\\C")->security = 1;
    // A\C lists its subkeys with an li, while the root and the others use their default list form.
    hw::keyAt(h.root, "A\\C")->list = hw::LIST_LI;
    hw::Key *many = hw::keyAt(h.root, "Many");
    // Seven generated subkeys with a leaf size of 3 give Many more than one leaf under an ri.
    many->leafSize = 3;
    hw::generate(*many, {7, 1, 1, {}});
    hw::Key *data = hw::keyAt(h.root, "Data");
    data->security = 2;
    data->values.resize(4);
    data->values[0].name = "big";
    data->values[0].type = 3;
    // 40000 bytes take 3 segments of 16344 (2 × 16344 = 32688 is too few), which the "segment
    // count" damage relies on.
    data->values[0].fill = 40000;
    data->values[1].name = "cell";
    data->values[1].type = 3;
    // 100 bytes in one data cell: the "data larger than its cell" damage claims 200 and expects
    // "100 bytes, 200 needed".
    data->values[1].fill = 100;
    data->values[2].name = "inline";
    data->values[2].type = 4;
    data->values[2].data = std::string("\x01\x02\x03\x04", 4);
    data->values[3].name = "empty";
    // Neither data nor fill, so "empty" is read back with no data at all.
    data->values[3].type = 3;
    // The length 8 is needed because the literal holds a NUL, which would otherwise end the string
    // at "nu".
    hw::keyAt(h.root, std::string("Odd\\nu\0l", 8));
    hw::keyAt(h.root, "Odd\\new\r\nline");
    hw::keyAt(h.root, "Odd\\back\\slash")->wideName = true;
    hw::keyAt(h.root, "Wide\\Привет");
    hw::keyAt(h.root, "Wide\\ÄÖÜ");
    hw::keyAt(h.root, "Link")->linkTarget = "\\Registry\\Machine\\Software\\Target";
    // A tombstone key and a tombstone value under Layered. describe expects the value as type 0
    // with no data.
    hw::keyAt(h.root, "Layered\\Gone")->tombstone = true;
    hw::Value gone;
    gone.name = "gone";
    gone.tombstone = true;
    hw::keyAt(h.root, "Layered")->values.push_back(gone);
    hw::keyAt(h.root, "Deep");
    return h;
}

// img is reset first, so nothing from an earlier case (root, minor) carries into this one; the
// writer's error text is returned, empty on success.
std::string imageOf(const hw::Hive &h, Image &img, hw::Layout *layout)
{
    img = Image();
    return hw::writeHive(h, img.file, layout);
}

// Everything a checked image holds, read with the reads: keys by path in list order, values in list
// order with their type and data.
std::string dumpImage(const Image &img)
{
    // Walks the tree with an explicit stack rather than recursion, so hives 512 levels deep do not
    // deepen the C++ call stack. The output matches describe's order.
    std::string out;
    std::vector<std::pair<uint32_t, std::string>> stack{{img.root, ""}};
    std::vector<uint32_t> subs, values;
    std::string data;
    while (!stack.empty()) {
        uint32_t nk = stack.back().first;
        std::string path = stack.back().second;
        stack.pop_back();
        out += "K " + path + "\n";
        // Any value whose data length differs from its stated size fails the test here, not just
        // later when the dump is compared.
        hive::valuesOf(img, nk, values);
        for (uint32_t vk : values) {
            hive::valueData(img, vk, data);
            EXPECT_EQ(data.size(), hive::valueSize(img, vk));
            out += valueLine(path, utf8Of(hive::valueName(img, vk)), hive::valueType(img, vk), data);
        }
        hive::subkeysOf(img, nk, subs);
        // The list walk and the key's subkey count must agree.
        EXPECT_EQ(subs.size(), hive::subkeyCount(img, nk));
        // Pushed in reverse so they pop in list order: subs {B, C} push C then B, and B is written
        // first.
        for (size_t i = subs.size(); i-- > 0;) {
            std::string name = utf8Of(hive::keyName(img, subs[i]));
            stack.push_back({subs[i], path.empty() ? name : path + "\\" + name});
        }
    }
    return out;
}
