// Wine's text registry format on its own: reading as the server reads, the escapes both ways, and
// removals as byte ranges, each judged on the exact text it leaves.
#include "../../winereg/edit.h"
#include "../../winereg/text.h"
#include "../../names/regnames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace winereg;

namespace {

// Header every file here starts from: the version line, a comment line, a blank line and one
// architecture line, which the read tests append a second one to.
const std::string HEAD = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win32\n";
// 2024-01-01 00:00:00 UTC, as the removals' "now".
const uint64_t NOW = fileTimeOfUnix(1704067200);
// The seconds that a removal is expected to write after the name of each section it touches, for
// NOW.
const char NOW_SECONDS[] = "1704067200";
// The "#time=" text that a removal is expected to write for NOW, compared byte for byte.
const char NOW_TIME[] = "1da3c457689c000";

// Records a conversion failure against the test, but still returns whatever the conversion left in
// out, so the case goes on.
std::u16string u16(const std::string &s)
{
    std::u16string out;
    EXPECT_TRUE(utf8ToUtf16(s.data(), s.size(), out)) << s;
    return out;
}

// Key paths in the tests use single backslashes between names, not the doubled separators of
// section text in a file.
std::vector<std::u16string> pathOf(const std::string &s)
{
    std::vector<std::u16string> path;
    EXPECT_TRUE(pathFromUtf8(s, path)) << s;
    return path;
}

// readRegistry returns an empty string on success and a reason otherwise; the check does not stop
// the test, so a failed read still returns the partly filled File.
File readOk(const std::string &text)
{
    File f;
    std::string why = readRegistry(text, f);
    EXPECT_EQ(why, "") << text;
    return f;
}

// The value names a key has, in file order, as the server decoded them.
std::vector<std::u16string> valuesOf(const File &f, const std::string &path)
{
    // keys[k].values holds indexes into f.values, in the order the lines appear, so duplicates and
    // malformed values all show up.
    std::vector<std::u16string> names;
    int k = findKey(f, pathOf(path));
    // A missing key gives a one-element sentinel list, so it fails any comparison instead of
    // matching an expected empty list.
    if (k < 0) return {u"<no key>"};
    for (int v : f.keys[k].values) names.emplace_back(f.values[v].name);
    return names;
}

// One removal, judged on the exact text it leaves.
struct EditCase {
    const char *what;
    std::string before;
    const char *key;
    const char *value;  // null: remove the key
    std::string after;
};

// Each case reads before, patches the original text, compares the whole result with after, and
// then reads that result again.
void runEdits(const std::vector<EditCase> &cases)
{
    for (const EditCase &c : cases) {
        File f = readOk(c.before);
        int key = findKey(f, pathOf(c.key));
        // ASSERT inside the loop returns from runEdits, so a missing key skips every case after
        // it.
        ASSERT_GE(key, 0) << c.what;
        std::vector<Patch> patches;
        // removeValue returns false when the key has no such value and adds nothing to patches.
        if (c.value)
            ASSERT_TRUE(removeValue(f, key, u16(c.value), NOW, patches)) << c.what;
        else
            patches = removeKey(f, key, NOW);
        // Patches are byte ranges over f.text, so they are applied to the exact text that was
        // read.
        std::string out = applyPatches(f.text, patches);
        EXPECT_EQ(out, c.after) << c.what;
        // What is left reads again, without what was removed.
        File again = readOk(out);
        // findKey can still give an index for a removed key's name; keyExists says whether a
        // section of its own or below it is left.
        int k = findKey(again, pathOf(c.key));
        if (!c.value) {
            // Only key removals are checked here; value removals are judged by the exact text
            // alone.
            EXPECT_TRUE(k < 0 || !keyExists(again, k)) << c.what;
        }
    }
}

// The section a removal writes for a parent left with none; for example nowSection("P") gives "[P]
// 1704067200\n#time=1da3c457689c000\n".
std::string nowSection(const std::string &path, const char *eol = "\n")
{
    return "[" + path + "] " + NOW_SECONDS + eol + "#time=" + NOW_TIME + eol;
}

}  // namespace

// Each text must give a non-empty reason, whatever else it holds.
TEST(WineRegRead, RefusesWhatTheServerWouldNotReadOneWay)
{
    struct Case {
        const char *what;
        std::string text;
    } const cases[] = {
        {"empty", ""},
        {"no line feed after the header", "WINE REGISTRY Version 2"},
        {"another version", "WINE REGISTRY Version 1\n"},
        {"a byte order mark", "\xEF\xBB\xBFWINE REGISTRY Version 2\n"},
        {"white space after the header", "WINE REGISTRY Version 2 \n"},
        {"an unknown architecture", HEAD + "#arch=win16\n"},
        {"an architecture with a space", "WINE REGISTRY Version 2\n#arch=win32 \n"},
        {"two architectures", HEAD + "#arch=win64\n"},
        {"two architectures, one after a bad section", HEAD + "[A] 1\n[B\n#arch=win64\n"},
        {"a NUL byte", HEAD + "[A] 1\n\"x\"=\"a" + std::string(1, '\0') + "\"\n"},
        {"an escape cut by the line's end", HEAD + "[A\\\n"},
        {"bytes that are not UTF-8 in a name", HEAD + "[A\xff] 1\n"},
        {"bytes that are not UTF-8 in a value name", HEAD + "[A] 1\n\"\xc3\"=\"x\"\n"},
        {"an escaped byte above ASCII", HEAD + "[A] 1\n\"\\\xc3\xa9\"=\"x\"\n"},
        {"a key name of 256 characters", HEAD + "[" + std::string(256, 'k') + "] 1\n"},
        {"a NUL in a key name", HEAD + "[A\\0B] 1\n"},
        {"a section through a link", HEAD + "[L] 1\n#link\n[L\\\\Sub] 1\n"},
        {"a link's second section", HEAD + "[L] 1\n#link\n[l] 2\n"},
        {"a link with a key below it met first", HEAD + "[L\\\\Sub] 1\n[L] 1\n#link\n"},
    };
    // A fresh File for each case, so nothing read from one case carries over into the next.
    for (const Case &c : cases) {
        File f;
        EXPECT_NE(readRegistry(c.text, f), "") << c.what;
    }
    // What it takes to read at all, and what Wine tolerates.
    readOk("WINE REGISTRY Version 2\n");
    // CR LF line ends are accepted everywhere.
    readOk("WINE REGISTRY Version 2\r\n#arch=win64\r\n[A] 1\r\n");
    // A 255-character name reads while 256 does not, and a second #arch line naming the same
    // architecture is accepted, unlike one naming another.
    readOk(HEAD + "#arch=win32\n[" + std::string(255, 'k') + "] 1\n");
}

// decodeString reads up to an unescaped terminator and returns the position just past it;
// unreadable is set when the text cannot be read.
TEST(WineRegRead, EscapesDecodeAsTheServerDecodes)
{
    struct Case {
        const char *escaped;
        std::u16string units;
    } const cases[] = {
        {"plain", u"plain"},
        {"a\\\\b\\\"c", u"a\\b\"c"},
        {"\\a\\b\\e\\f\\n\\r\\t\\v", u"\a\b\x1b\f\n\r\t\v"},
        {"\\x41", u"A"},
        {"\\x12345", u"\x1234" u"5"},
        {"\\xg", u"xg"},
        {"\\x", u"x"},
        {"\\101", u"A"},
        {"\\1012", u"A2"},
        {"\\08", std::u16string(u"\0" u"8", 2)},
        {"\\q\\[\\]", u"q[]"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
        {"\xed\xa0\x80", u"\xd800"},
    };
    for (const Case &c : cases) {
        // The closing quote stops decoding, so the returned end must be the end of the whole text.
        // Cases show \x takes up to four hex digits (\x12345 gives 0x1234 then '5'), octal up to
        // three, and a bare \x or \q gives the letter itself.
        std::string text = std::string(c.escaped) + "\"";
        std::u16string out;
        bool unreadable = false;
        // Argument order: begin, end, terminator, output, flag.
        const char *end = decodeString(text.data(), text.data() + text.size(), '"', out, unreadable);
        EXPECT_FALSE(unreadable) << c.escaped;
        EXPECT_EQ(end, text.data() + text.size()) << c.escaped;
        EXPECT_EQ(out, c.units) << c.escaped;
    }
    std::u16string out;
    bool unreadable = false;
    std::string open = "no end";
    // With no terminator the result is null but unreadable stays false, so an open string is not
    // counted as unreadable.
    EXPECT_EQ(decodeString(open.data(), open.data() + open.size(), '"', out, unreadable), nullptr);
    EXPECT_FALSE(unreadable);
}

TEST(WineRegRead, EscapesEncodeAsTheServerWrites)
{
    struct Case {
        std::u16string units;
        const char *written;
    } const cases[] = {
        {u"plain", "plain"},
        {u"a\\b\"c[d]", "a\\\\b\"c\\[d\\]"},
        {u"\a\t\n\x1b", "\\a\\t\\n\\e"},
        {u"\x01x", "\\1x"},
        {u"\x01" u"7", "\\0017"},
        {u"caf\u00e9", "caf\\xe9"},
        {u"\u00e9a", "\\x00e9a"},
        {u"\u00e9g", "\\xe9g"},
        {u"\xd83d\xde00", "\\xd83d\\xde00"},
    };
    for (const Case &c : cases) {
        std::string out;
        // The third argument lists extra characters to escape; "[]" escapes brackets as in a
        // section name. The result is appended to out.
        encodeString(c.units.data(), c.units.size(), "[]", out);
        EXPECT_EQ(out, c.written);
        std::u16string back;
        bool unreadable = false;
        // Decoding back up to ']' must restore the same units, which proves each encoded form is a
        // round trip.
        out += "]";
        decodeString(out.data(), out.data() + out.size(), ']', back, unreadable);
        EXPECT_EQ(back, c.units) << c.written;
    }
}

TEST(WineRegRead, KeysAndValuesAsTheServerSeesThem)
{
    // A single text that mixes duplicate spellings, malformed lines, hex continuations and a
    // malformed section.
    File f = readOk(HEAD +
                    "\n[Software\\\\Vendor] 1\n"
                    "@=\"a\"\n"
                    "\"\"=\"b\"\n"
                    "\"@\"=\"c\"\n"
                    "  \"Spaced\" = dword:1\n"
                    "\"NoEquals\" \"x\"\n"
                    "\"Open=\"x\"\n"
                    "\"Bad\"=strange\n"
                    "\n[software\\\\\\126ENDOR] 2\n"
                    "\"Hex\"=hex:01,\\\n"
                    "[Software\\\\Swallowed] 3\n"
                    "\"After\"=\"x\"\n"
                    "\n[Soft\n"
                    "\"Orphan\"=hex:01,\\\n"
                    "[Software\\\\\\\\Vendor\\\\\\\\Deep\\\\] 4\n"
                    "\"Deep\"=hex(2):41,\\\n"
                    "  00\n"
                    "\n[Software\\\\Vendor\\\\Deep] 5\n"
                    "\"Again\"=\"x\"\n");
    // Four spellings of one key, and the default value twice; a malformed value still is one.
    EXPECT_EQ(valuesOf(f, "Software\\Vendor"),
              (std::vector<std::u16string>{u"", u"", u"@", u"Spaced", u"Bad", u"Hex", u"After"}));
    // The line after a hex line ending in a backslash is data, whatever it holds...
    EXPECT_EQ(findKey(f, pathOf("Software\\Swallowed")), -1);
    // ... unless the value is not read at all: lines after a malformed section belong to no key.
    EXPECT_EQ(valuesOf(f, "Software\\Vendor\\Deep"), (std::vector<std::u16string>{u"Deep", u"Again"}));
    // Any letter case finds the same key.
    int deep = findKey(f, pathOf("SOFTWARE\\vendor\\deep"));
    ASSERT_GE(deep, 0);
    // Deep has two sections: one spelled with doubled and trailing separators, and the later plain
    // one.
    EXPECT_EQ(f.keys[deep].sections.size(), 2u);
    // Five sections in all: the two spellings of Vendor, the malformed "[Soft", and the two for
    // Deep. The swallowed line is not a section.
    EXPECT_EQ(f.sections.size(), 5u);
    // Section 2 is the malformed "[Soft" line, which names no key.
    EXPECT_EQ(f.sections[2].key, -1);
    // Taken from the #arch line in HEAD.
    EXPECT_EQ(f.arch, ARCH_WIN32);
    // Only a key with a section of its own or below it exists; the root always has its name empty.
    EXPECT_TRUE(keyExists(f, findKey(f, pathOf("Software"))));
    // The name is kept as first spelled in the file, not folded.
    EXPECT_EQ(f.keys[findKey(f, pathOf("Software"))].name, u"Software");
}

TEST(WineRegRead, NamesCompareAsWineComparesThem)
{
    // Wine merges these sections into one key (measured: the first three; the Greek ones are pairs
    // whose mappings go both ways)...
    const char16_t same[][2] = {{u'a', u'A'}, {0xE9, 0xC9}, {0xFF, 0x178}, {0x3C3, 0x3A3}, {0x3BC, 0x39C}};
    // ... and keeps these apart (all measured), some of which the upper-case mapping alone folds.
    const char16_t apart[][2] = {{0x17F, u's'}, {0x131, u'I'}, {0xB5, 0x3BC}, {0x1C5, 0x1C4},
                                 {0x3C2, 0x3A3}, {0x212A, u'k'}, {0x130, u'i'}, {0x1E9E, 0xDF}};
    // compareWineNames returns 0 for names that Wine treats as one key.
    for (const auto &p : same) EXPECT_EQ(compareWineNames(std::u16string(1, p[0]), std::u16string(1, p[1])), 0) << (int)p[0];
    for (const auto &p : apart) EXPECT_NE(compareWineNames(std::u16string(1, p[0]), std::u16string(1, p[1])), 0) << (int)p[0];
    // And so do the sections.
    File f = readOk(HEAD + "[\\x17f] 1\n[S] 2\n[\\x3c3] 3\n[\\x3a3] 4\n");
    // Four keys: the root (index 0), the long s, S, and the two sigmas merged into one.
    EXPECT_EQ(f.keys.size(), 4u);
}

// A section's keys are found from the section before it where the two share their text; what a
// section names must not depend on what came before. Each file is read in both orders, and every
// section must name the same key path either way.
TEST(WineRegRead, ASectionNamesTheSameKeyWhateverPrecedesIt)
{
    // Each inner list is one file's sections in order, chosen so that neighbouring sections share
    // text up to an escape or a case change.
    const std::vector<std::vector<std::string>> files = {
        {"[A\\\\B\\\\C]", "[A\\\\B]", "[a\\\\b\\\\D]", "[A\\\\Bc]", "[A\\\\B\\\\C]"},
        {"[K\\\\\\x41]", "[K\\\\\\x412]", "[K\\\\\\x41\\\\Z]", "[K\\\\A\\\\Z]"},
        {"[P\\x5cQ\\\\R]", "[P\\\\Q\\\\S]", "[P\\134Q]", "[P\\\\q\\\\r\\\\T]"},
        {"[X\\\\\\\\Y\\\\]", "[X\\\\Y]", "[X\\\\\\\\Y\\\\\\\\Z]", "[\\\\X\\\\Y\\\\W]"},
        {"[App\\\\One]", "[Apple\\\\One]", "[App\\\\Two]", "[Ap\\\\p]"},
        {"[\xc3\xa9\\\\x]", "[\\xe9\\\\y]", "[\xc3\x89\\\\z]", "[\\x00c9\\\\x]"},
        {"[M\\\\N] 1", "[M\\\\N] 2", "[M\\\\N\\\\O]", "[M]"},
    };
    for (const auto &sections : files) {
        // The key path that each section names, one list for each reading order.
        std::vector<std::vector<std::u16string>> seen[2];
        for (int order = 0; order < 2; order++) {
            std::string text = HEAD;
            for (size_t i = 0; i < sections.size(); i++)
                text += "\n" + sections[order ? sections.size() - 1 - i : i] + "\n";
            File f = readOk(text);
            for (size_t i = 0; i < f.sections.size(); i++) {
                std::vector<std::u16string> path;
                // Walks parent links up to index 0, the root, which is left out of the path.
                for (int k = f.sections[i].key; k > 0; k = f.keys[k].parent) {
                    std::u16string name;
                    // Folding each unit compares which key a section names, not how the first
                    // section spelled it.
                    for (char16_t c : f.keys[k].name) name.push_back(wineFold(c));
                    path.insert(path.begin(), name);
                }
                seen[order].push_back(path);
            }
        }
        // Every section must name a key; a malformed one would shorten the list.
        ASSERT_EQ(seen[0].size(), sections.size());
        // Reversed so that index i refers to the same section in both lists.
        std::reverse(seen[1].begin(), seen[1].end());
        EXPECT_EQ(seen[0], seen[1]) << sections[0];
    }
    // And the answers themselves, for the spellings that differ most.
    File f = readOk(HEAD + "\n[P\\x5cQ\\\\R]\n\n[P\\\\Q\\\\S]\n\n[K\\\\\\x41]\n\n[K\\\\\\x412]\n");
    int q = findKey(f, pathOf("P\\Q"));
    ASSERT_GE(q, 0);
    // P\Q has R and S below it, so an escaped backslash separates names just like a written one.
    EXPECT_EQ(f.keys[q].subkeys.size(), 2u);
    int k = findKey(f, pathOf("K"));
    ASSERT_GE(k, 0);
    // K has A and the unit 0x412 below it: the four-digit escape is one character, not A followed
    // by '2'.
    EXPECT_EQ(f.keys[k].subkeys.size(), 2u);
    EXPECT_GE(findKey(f, {u"K", std::u16string(1, (char16_t)0x412)}), 0);
}

TEST(WineRegEdit, KeyRemovalTakesEverySectionBelowAndKeepsTheParent)
{
    // A parent section with an old time and one value, which every case prepends.
    std::string soft = "\n[Software] 100\n#time=1d0000000000000\n\"v\"=\"1\"\n";
    // The same section once a removal below it has set its time to NOW.
    std::string softNow = "\n[Software] " + std::string(NOW_SECONDS) + "\n#time=" + NOW_TIME + "\n\"v\"=\"1\"\n";
    runEdits({
        {"a leaf: its parent's time changes, nothing else", HEAD + soft + "\n[Software\\\\App] 5\n#time=1\n\"x\"=\"y\"\n; kept\n",
         "Software\\App", nullptr, HEAD + softNow + "\n"},
        {"every spelling and duplicate, descendants scattered, other keys untouched",
         HEAD + soft + "\n[Software\\\\App] 5\n\n[Software\\\\App\\\\Sub] 6\n\n[Software\\\\Apple] 7\n"
                       "\n[SOFTWARE\\\\APP\\\\x] 8\nunknown line\n\n[software\\\\\\x61pp] 9\n\n[Software\\\\Zed] 10\n",
         "software\\APP", nullptr, HEAD + softNow + "\n[Software\\\\Apple] 7\n\n[Software\\\\Zed] 10\n"},
        {"a parent left with nothing gets a section of its own, spelled as first met",
         HEAD + "\n[Software\\\\Vendor\\\\App] 5\n\"x\"=\"1\"\n\n[software\\\\vendor\\\\App\\\\Sub] 6\n\n[Zed] 7\n",
         "Software\\Vendor\\App", nullptr, HEAD + "\n" + nowSection("Software\\\\Vendor") + "\n[Zed] 7\n"},
        {"... escaped as the server escapes, at the end of the file",
         HEAD + "\n[A\\\\B\\]\\xe9\\\\Leaf] 5\n", "A\\B]\u00e9\\Leaf", nullptr, HEAD + "\n" + nowSection("A\\\\B\\]\\xe9")},
        {"a parent with another subkey left needs no section",
         HEAD + "\n[P\\\\A] 5\n\n[P\\\\B\\\\C] 6\n", "P\\A", nullptr, HEAD + "\n[P\\\\B\\\\C] 6\n"},
        {"a link inside goes as a link; what it names stays",
         HEAD + soft + "\n[Software\\\\App] 5\n#link\n\"SymbolicLinkValue\"=hex(6):5c,00\n\n[Software\\\\Target] 6\n",
         "Software\\App", nullptr, HEAD + softNow + "\n[Software\\\\Target] 6\n"},
        {"CR LF lines stay so, and the new section takes them",
         "WINE REGISTRY Version 2\r\n#arch=win64\r\n\r\n[Q\\\\R] 5\r\n\r\n[S] 6\r\n", "Q\\R", nullptr,
         "WINE REGISTRY Version 2\r\n#arch=win64\r\n\r\n" + nowSection("Q", "\r\n") + "\r\n[S] 6\r\n"},
    });
}

// Every occurrence of the name, in any of the key's sections, goes; each section touched gets NOW.
TEST(WineRegEdit, ValueRemovalTakesEveryOccurrence)
{
    std::string sec = "[Software] 100\n#time=1d0000000000000\n";
    std::string secNow = "[Software] " + std::string(NOW_SECONDS) + "\n#time=" + NOW_TIME + "\n";
    runEdits({
        {"in every section of the key, any spelling, hex continuation lines with it",
         HEAD + "\n" + sec + "\"Name\"=\"1\"\n\"Other\"=\"2\"\n\n[software] 101\n\"NAME\"=hex:01,\\\n  02\n\"na\\155e\"=dword:3\n",
         "Software", "name",
         HEAD + "\n" + secNow + "\"Other\"=\"2\"\n\n[software] " + NOW_SECONDS + "\n"},
        {"the default value in both spellings, not the value named @",
         HEAD + "\n" + sec + "@=\"a\"\n\"@\"=\"b\"\n\"\"=\"c\"\n", "Software", "",
         HEAD + "\n" + secNow + "\"@\"=\"b\"\n"},
        {"the key's last value: its section stays",
         HEAD + "\n" + sec + "\"x\"=\"1\"\n\n[Zed] 5\n", "Software", "x", HEAD + "\n" + secNow + "\n[Zed] 5\n"},
    });
    // A value that is not there: false, and no patches at all.
    File f = readOk(HEAD + "\n" + sec + "\"x\"=\"1\"\n");
    std::vector<Patch> patches;
    EXPECT_FALSE(removeValue(f, findKey(f, pathOf("Software")), u"y", NOW, patches));
    EXPECT_TRUE(patches.empty());
}

// removeAll takes key indexes and ValueRemoval entries and returns one set of patches, which must
// give the text that removals made one after another would give.
TEST(WineRegEdit, SeveralRemovalsAtOnceAsARunMakesThem)
{
    struct Case {
        const char *what;
        std::string before;
        std::vector<const char *> keys;
        std::vector<std::pair<const char *, const char *>> values;
        std::string after;
    } const cases[] = {
        {"two subkeys, one after the other: the parent gets one section",
         HEAD + "\n[P\\\\A] 5\n\n[P\\\\B] 6\n\n[Q] 7\n", {"P\\B", "P\\A"}, {}, HEAD + "\n" + nowSection("P") + "\n[Q] 7\n"},
        {"depth first, with a value on the way: the topmost key's removal alone",
         HEAD + "\n[S] 1\n\"v\"=\"1\"\n\n[S\\\\A] 2\n\"x\"=\"1\"\n\n[S\\\\A\\\\B] 3\n", {"S\\A\\B", "S\\A"}, {{"S\\A", "x"}},
         HEAD + "\n[S] " + NOW_SECONDS + "\n\"v\"=\"1\"\n\n"},
        {"a value of the parent too: its time set once",
         HEAD + "\n[S] 1\n#time=1\n\"v\"=\"1\"\n\"w\"=\"2\"\n\n[S\\\\A] 2\n", {"S\\A"}, {{"S", "v"}},
         HEAD + "\n[S] " + NOW_SECONDS + "\n#time=" + NOW_TIME + "\n\"w\"=\"2\"\n\n"},
    };
    for (const Case &c : cases) {
        File f = readOk(c.before);
        std::vector<int> keys;
        // findKey results go in unchecked, in the order listed, so the cases also test the order.
        for (const char *k : c.keys) keys.push_back(findKey(f, pathOf(k)));
        std::vector<ValueRemoval> values;
        for (const auto &v : c.values) values.push_back(ValueRemoval{findKey(f, pathOf(v.first)), u16(v.second)});
        std::string out = applyPatches(f.text, removeAll(f, keys, values, NOW));
        EXPECT_EQ(out, c.after) << c.what;
        // The combined result must still read.
        readOk(out);
    }
}

// valueData decodes a value's lines into its type and bytes, as the server stores them.
TEST(WineRegRead, ValueDataAsTheServerReadsIt)
{
    struct Case {
        const char *line;
        uint32_t type;
        std::vector<uint8_t> data;
    } const cases[] = {
        {"\"a\"=\"x\"", 1, {'x', 0, 0, 0}},
        {"\"a\"=str(2):\"%x\\\\\"", 2, {'%', 0, 'x', 0, '\\', 0, 0, 0}},
        {"\"a\"=str(7):\"a\\0\"", 7, {'a', 0, 0, 0, 0, 0}},
        {"\"a\"=str(3):\"a\"", 0, {}},
        {"\"a\"=\"open", 0, {}},
        {"\"a\"=dword:1", 4, {1, 0, 0, 0}},
        {"\"a\"=dword:", 4, {0, 0, 0, 0}},
        {"\"a\"=dword:-1", 4, {0xff, 0xff, 0xff, 0xff}},
        {"\"a\"=dword:ffffffff1", 4, {0xf1, 0xff, 0xff, 0xff}},
        {"\"a\"=hex:0x12 , 3 ,ff", 3, {0x12, 3, 0xff}},
        {"\"a\"=hex:100", 0, {}},
        {"\"a\"=hex(b):01,02", 0xb, {1, 2}},
        {"\"a\"=hex():", 0, {}},
        {"\"a\"=hex( 2):41,00,00,00", 2, {0x41, 0, 0, 0}},
        {"\"a\"=hex( ):01", 0, {}},
        {"\"a\"=strange", 0, {}},
        {"\"a\"=hex:01,\\ ignored\n  02,\\\n\n", 3, {1, 2}},
        {"\"a\"=hex:01,\\", 0, {}},
    };
    for (const Case &c : cases) {
        File f = readOk(HEAD + "[K] 1\n" + c.line);
        // Even a malformed value line is one value.
        ASSERT_EQ(f.values.size(), 1u) << c.line;
        // Sentinels show that valueData overwrites both outputs; a malformed value gives type 0
        // and no bytes, as with str(3) or hex:100. dword keeps the low 32 bits, so ffffffff1 gives
        // f1 ff ff ff.
        uint32_t type = 99;
        std::vector<uint8_t> data = {7};
        valueData(f, 0, type, data);
        EXPECT_EQ(type, c.type) << c.line;
        EXPECT_EQ(data, c.data) << c.line;
    }
    // Malformed before its data, a hex value takes no continuation line.
    File f = readOk(HEAD + "[K] 1\n\"a\"=hex( ):01,\\\n[L] 2\n");
    EXPECT_GE(findKey(f, pathOf("L")), 0);
}
