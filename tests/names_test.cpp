#include "../names/regnames.h"
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

int sign(int x) { return (x > 0) - (x < 0); }

std::u16string u16(const char *utf8)
{
    std::u16string out;
    EXPECT_TRUE(utf8ToUtf16(utf8, strlen(utf8), out)) << utf8;
    return out;
}

int cmp8(const std::string &a, const std::string &b)
{
    return sign(compareNamesUtf8(a.data(), a.size(), b.data(), b.size()));
}

int cmp16(const std::u16string &a, const std::u16string &b)
{
    return sign(compareNames(a.data(), a.size(), b.data(), b.size()));
}

// A small deterministic generator, so that a failure names the same case on every run.
struct Lcg {
    uint32_t s;
    uint32_t next()
    {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

} // namespace

TEST(RegNames, RootKeysByHandleIndex)
{
    EXPECT_STREQ(rootKeyNames[0], "HKEY_CLASSES_ROOT");
    EXPECT_STREQ(rootKeyNames[1], "HKEY_CURRENT_USER");
    EXPECT_STREQ(rootKeyNames[2], "HKEY_LOCAL_MACHINE");
    EXPECT_STREQ(rootKeyNames[3], "HKEY_USERS");
    EXPECT_EQ(rootKeyNames[4], nullptr);
    EXPECT_STREQ(rootKeyNames[5], "HKEY_CURRENT_CONFIG");
}

TEST(RegNames, UpcaseTable)
{
    static const struct {
        uint16_t in, out;
        const char *what;
    } cases[] = {
        {'a', 'A', "ASCII"},        {'z', 'Z', "ASCII"},
        {'A', 'A', "ASCII upper"},  {'_', '_', "between the cases"},
        {'`', '`', "before a"},     {'{', '{', "after z"},
        {0xE9, 0xC9, "e acute"},    {0xE0, 0xC0, "a grave"},
        {0xFE, 0xDE, "thorn"},      {0xFF, 0x178, "y diaeresis leaves Latin-1"},
        {0xF7, 0xF7, "division"},   {0xD7, 0xD7, "multiplication"},
        {0xDF, 0xDF, "sharp s has no one-letter upper case"},
        {0xB5, 0x39C, "micro sign to Greek mu"},
        {0x131, 'I', "dotless i to ASCII I"},
        {0x130, 0x130, "dotted capital I stays"},
        {0x17F, 'S', "long s to ASCII S"},
        {0x101, 0x100, "Latin Extended-A alternates"},
        {0x100, 0x100, "Latin Extended-A upper"},
        {0x1C5, 0x1C4, "title case DZ caron"},
        {0x1C6, 0x1C4, "small dz caron"},
        {0x3B1, 0x391, "alpha"},    {0x3C9, 0x3A9, "omega"},
        {0x3C2, 0x3A3, "final sigma"},
        {0x390, 0x390, "iota with dialytika and tonos: only a multi-letter fold"},
        {0x430, 0x410, "Cyrillic a"}, {0x44F, 0x42F, "ya"},
        {0x451, 0x401, "io"},       {0x45F, 0x40F, "dzhe"},
        {0x1E9E, 0x1E9E, "capital sharp s"},
        {0x2C65, 0x23A, "a stroke to a lower unit"},
        {0xFF41, 0xFF21, "fullwidth a"},
        {0xFB00, 0xFB00, "ligature ff"},
        {0x212A, 0x212A, "Kelvin sign is upper already"},
        {0xD800, 0xD800, "high surrogate"}, {0xDBFF, 0xDBFF, "high surrogate"},
        {0xDC00, 0xDC00, "low surrogate"},  {0xDFFF, 0xDFFF, "low surrogate"},
        {0x0000, 0x0000, "NUL"},    {0xFFFF, 0xFFFF, "last unit"},
    };
    for (const auto &c : cases) EXPECT_EQ(upcaseUnit(c.in), c.out) << std::hex << c.in << " " << c.what;
}

TEST(RegNames, UpcaseWholeRange)
{
    int changed = 0;
    for (uint32_t c = 0; c < 0x10000; c++) {
        uint16_t u = upcaseUnit((uint16_t)c);
        if (c < 0x80) {
            EXPECT_EQ(u, c >= 'a' && c <= 'z' ? c - 32 : c) << c;
        }
        if (c >= 0xD800 && c < 0xE000) {
            EXPECT_EQ(u, c) << c;
        }
        // Upcasing twice changes nothing more: the folded forms are the order's own keys.
        EXPECT_EQ(upcaseUnit(u), u) << std::hex << c;
        changed += u != c;
    }
    EXPECT_EQ(changed, 1190); // Unicode 15.0, as scripts/gen-upcase.py counted
}

TEST(RegNames, Utf16RoundTrip)
{
    static const struct {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"Software", "Software"},
        {std::u16string(1, u'\0'), std::string(1, '\0')},
        {u"\u0080", "\xC2\x80"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\U00010000", "\xF0\x90\x80\x80"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string{0xD800}, "\xED\xA0\x80"},
        {std::u16string{0xDFFF}, "\xED\xBF\xBF"},
        {std::u16string{u'a', 0xDBFF, u'b'}, "a\xED\xAF\xBF" "b"},
        {std::u16string{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},             // the wrong way round
        {std::u16string{0xD800, 0xD800, 0xDC00}, "\xED\xA0\x80\xF0\x90\x80\x80"}, // a high, then a pair
    };
    for (const auto &c : cases) {
        std::string s;
        utf16ToUtf8(c.units.data(), c.units.size(), s);
        EXPECT_EQ(s, c.utf8);
        std::u16string back;
        EXPECT_TRUE(utf8ToUtf16(s.data(), s.size(), back)) << c.utf8;
        EXPECT_EQ(back, c.units) << c.utf8;
    }
}

TEST(RegNames, RandomUnitsRoundTrip)
{
    // Surrogates and the edges of each encoded length are over-represented on purpose.
    static const uint16_t edges[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
    Lcg r{12345};
    for (int n = 0; n < 5000; n++) {
        std::u16string units(r.next() % 12, u'\0');
        for (char16_t &u : units) {
            uint32_t k = r.next() % 4;
            u = (char16_t)(k == 0 ? edges[r.next() % 12] : k == 1 ? 0xD800 + r.next() % 0x800 : r.next() & 0xFFFF);
        }
        std::string s;
        utf16ToUtf8(units.data(), units.size(), s);
        std::u16string back;
        ASSERT_TRUE(utf8ToUtf16(s.data(), s.size(), back));
        ASSERT_EQ(back, units);
    }
}

TEST(RegNames, SurrogatePairAsTwoThreeByteForms)
{
    std::u16string units;
    ASSERT_TRUE(utf8ToUtf16("\xED\xA0\xBD\xED\xB8\x80", 6, units));
    EXPECT_EQ(units, u"\U0001F600");
    EXPECT_EQ(cmp8("\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"), 0);
}

TEST(RegNames, RejectedUtf8)
{
    static const char *const bad[] = {
        "\x80",             // a continuation byte first
        "\xBF",
        "\xC0\x80",         // overlong NUL
        "\xC1\xBF",         // overlong DEL
        "\xE0\x80\x80",     // overlong in three bytes
        "\xE0\x9F\xBF",
        "\xF0\x80\x80\x80", // overlong in four bytes
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFE",
        "\xFF",
        "\xC3",             // cut short
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\xC3\x28",         // a continuation that is not one
        "\xE2\x28\xA1",
        "Caf\xE9",          // Latin-1, not UTF-8
        "ok\xED\xA0",
    };
    for (const char *s : bad) {
        std::u16string out = u"left over";
        EXPECT_FALSE(utf8ToUtf16(s, strlen(s), out)) << testing::PrintToString(std::string(s));
        EXPECT_TRUE(out.empty());
    }
}

TEST(RegNames, KnownHashes)
{
    static const struct {
        std::u16string name;
        uint32_t hash;
    } cases[] = {
        {u"", 0},
        {u"ab", 65 * 37 + 66},
        {u"AB", 65 * 37 + 66},
        {u"Software", 3925742691u}, // 83, 79, 70, 84, 87, 65, 82, 69, wrapping at the sixth letter
        {u"SOFTWARE", 3925742691u},
        {u"\u00E9", 0xC9},
        {u"\u00FF", 0x178},
        {u"\u0131", 'I'},
        {u"\u00DF", 0xDF},
        {std::u16string{0xD83D, 0xDE00}, 0xD83Du * 37 + 0xDE00u},
    };
    for (const auto &c : cases) EXPECT_EQ(nameHash(c.name.data(), c.name.size()), c.hash);
}

TEST(RegNames, Order)
{
    static const struct {
        const char *a, *b;
        int order;
    } cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"Software", "SOFTWARE", 0},
        {"software", "SOFTWARE", 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"ABC", "abd", -1},
        {"abd", "ABC", 1},
        {"a", "B", -1},        // by upper case, not by bytes ('a' > 'B')
        {"_", "a", 1},         // '_' sorts after the letters, folded to upper case
        {"Z", "_", -1},
        {"[", "a", 1},
        {"@", "a", -1},
        {"caf\xC3\xA9", "CAF\xC3\x89", 0},          // e acute
        {"\xC3\xBF", "\xC5\xB8", 0},                // y diaeresis, U+0178
        {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3", 0}, // alpha final sigma
        {"\xD1\x8F", "\xD0\xAF", 0},                 // Cyrillic ya
        {"stra\xC3\x9F" "e", "STRASSE", 1},          // sharp s is one unit, 0xDF > 'S'
        {"\xC3\x9F", "\xE1\xBA\x9E", -1},            // nor is it U+1E9E
        {"\xC4\xB1", "I", 0},                        // dotless i
        {"\xC4\xB1", "i", 0},
        {"\xC4\xB0", "i", 1},                        // U+0130 stays above 'I'
        {"\xC5\xBF", "s", 0},                        // long s
        {"z", "\xC3\xA9", -1},
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBF", -1},    // by units: 0xD83D < 0xFFFF
        {"\xF0\x9F\x98\x80", "\xED\xA0\xBD", 1},     // a pair after its lone high surrogate
        {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80", 0},
        {"\xED\xB0\x80", "\xED\xA0\x80", 1},         // surrogates by value, not folded
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cmp8(c.a, c.b), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(cmp8(c.b, c.a), -c.order) << c.b << " / " << c.a;
        EXPECT_EQ(cmp16(u16(c.a), u16(c.b)), c.order) << c.a << " / " << c.b;
    }
}

// Bytes that are not UTF-8 end a name's units with one item above every unit, compared by the raw
// bytes from there; such a name never equals a UTF-8 one, and with all names the order stays total.
TEST(RegNames, OrderWithBytesThatAreNotUtf8)
{
    static const struct {
        std::string a, b;
        int order;
    } cases[] = {
        {"zzz", "\x80", -1},
        {"\xEF\xBF\xBF", "\xFF", -1},  // U+FFFF, the highest unit, still below
        {"a", "a\xFF", -1},
        {"ab", "a\xFF", -1},
        {"b", "a\xFF", 1},             // decided before the bytes are reached
        {"A\xFF", "a\xFF", 0},         // folded up to the bytes...
        {"a\xFF", "a\xFF", 0},
        {"a\xFF", "a\xFE", 1},         // ...which compare as they are
        {"a\xFF", "a\xFF" "b", -1},
        {"a\xC3\xA9", "a\xC3\x89" "\xFF", -1},
        {"ab\xC0\x80", "AB", 1},
        {"ab\xC0\x80", "AB\xC3\x80", 1},
        {"x\xF0\x9F\x98\x80", "x\xF0\x9F\x98", -1}, // the pair, then a cut one
        {"x\xED\xA0\xBD\xC0", "x\xF0\x9F\x98\x80", 1}, // the high surrogate alike, then bytes above the low
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cmp8(c.a, c.b), c.order) << testing::PrintToString(c.a) << " / " << testing::PrintToString(c.b);
        EXPECT_EQ(cmp8(c.b, c.a), -c.order) << testing::PrintToString(c.b) << " / " << testing::PrintToString(c.a);
    }

    const std::vector<std::string> names = {
        "", "a", "A", "ab", "AB", "b", "_", "\x80", "a\xFF", "A\xFF", "a\xFE", "\xC3\xA9", "\xC3\x89", "\xC3\xA9\xFF",
        "\xC0\x80", "\xED\xA0\x80", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "Z", "z\xC3", "\xC4\xB1", "I", "i",
        "\xF0\x9F\x98", "\xED\xA0\xBD\xC0", "\xED\xA0\xBD"};
    for (const auto &a : names)
        for (const auto &b : names) {
            ASSERT_EQ(cmp8(a, b), -cmp8(b, a)) << testing::PrintToString(a) << " / " << testing::PrintToString(b);
            for (const auto &c : names)
                if (cmp8(a, b) <= 0 && cmp8(b, c) <= 0) {
                    ASSERT_LE(cmp8(a, c), 0) << testing::PrintToString(a) << " " << testing::PrintToString(b) << " "
                                             << testing::PrintToString(c);
                }
        }
}

// The UTF-8 comparison with its ASCII shortcut gives what comparing the decoded units gives.
TEST(RegNames, Utf8OrderAgreesWithUnits)
{
    static const uint16_t pool[] = {'a', 'A', 'b', 'B', 'z', '_', 0xE9, 0xC9, 0xDF, 0xFF, 0x178, 0x131, 'I',
                                    0x3C3, 0x3A3, 0xD83D, 0xDE00, 0xFFFF, 0x2C65, 0x23A};
    Lcg r{777};
    for (int n = 0; n < 20000; n++) {
        std::u16string a(r.next() % 20, u'a'), b;
        // Long ASCII runs now and then, for the comparison that skips eight bytes at a time.
        bool ascii = r.next() % 2;
        for (char16_t &u : a) u = pool[r.next() % (ascii ? 6 : 20)];
        b = a;
        // Mostly the same name, changed in one place or cut, to reach the comparisons past a prefix.
        if (!b.empty() && r.next() % 4) b[r.next() % b.size()] = pool[r.next() % 20];
        if (r.next() % 4 == 0) b.push_back(pool[r.next() % 20]);
        std::string x, y;
        utf16ToUtf8(a.data(), a.size(), x);
        utf16ToUtf8(b.data(), b.size(), y);
        ASSERT_EQ(cmp8(x, y), cmp16(a, b)) << testing::PrintToString(x) << " / " << testing::PrintToString(y);
    }
}
