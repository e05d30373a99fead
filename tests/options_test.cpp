// The option scanners and the start-up's split of the command line, as tables.
#include "../platform/startup.h"
#include "../regremove/regremove.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Rows pin the scanner's rules: only a space, never a tab, ends the option or a bare value; a
// quoted value may hold spaces and runs to the end when unclosed; the first match wins; case
// counts; -keyboard does not match -key; an option with nothing after it is not found. Quotes
// count only for the value being read, so -key inside a quoted -value is found, with its closing
// quote kept.
TEST(FindOption, Table)
{
    struct Case {
        const char *line, *option;
        int found;
        const char *value;
    } const cases[] = {
        {"-root HKEY_USERS -parent X", "-root", 1, "HKEY_USERS"},
        {"-parent X -root HKEY_USERS", "-root", 1, "HKEY_USERS"},
        {"-root    HKEY_USERS", "-root", 1, "HKEY_USERS"},
        {"   -root HKEY_USERS", "-root", 1, "HKEY_USERS"},
        {"-root\tHKEY_USERS", "-root", 0, ""},
        {"-value \"My Value\" -key", "-value", 1, "My Value"},
        {"-value \"My Value", "-value", 1, "My Value"},
        {"-value \"\"", "-value", 1, ""},
        {"-value \"", "-value", 1, ""},
        {"-key", "-key", 0, ""},
        {"-key    ", "-key", 0, ""},
        {"-key A -key B", "-key", 1, "A"},
        {"-key -key B", "-key", 1, "-key"},
        {"-keyboard x", "-key", 0, ""},
        {"-keyboard -key x", "-key", 1, "x"},
        {"-key-key Old", "-key", 1, "Old"},
        {"\"-key\" Old", "-key", 0, ""},
        {"-value \"a -key b\"", "-key", 1, "b\""},
        {"-value \"a -key b\"", "-value", 1, "a -key b"},
        {"-key a\tb c", "-key", 1, "a\tb"},
        {"-Key x", "-key", 0, ""},
        {"", "-key", 0, ""},
        {"-root", "-root", 0, ""},
        {"x-root y", "-root", 0, ""},
    };
    for (const Case &c : cases) {
        // Seeded with text so that on a row expecting a find, a scanner that writes nothing is
        // compared against defined bytes and fails visibly.
        char out[NAME_BUF] = "unchanged";
        int found = findOption(c.line, c.option, out);
        EXPECT_EQ(c.found, found) << c.line << " / " << c.option;
        if (c.found == 1) {
            EXPECT_STREQ(c.value, out) << c.line << " / " << c.option;
        }
    }
}

TEST(FindOption, AbsentLine)
{
    char out[NAME_BUF];
    // A null line is treated as holding no options.
    EXPECT_EQ(0, findOption(nullptr, "-key", out));
}

// fits is NAME_BUF - 1 characters, which with its terminator exactly fills out and comes back
// whole; over is one character more and is refused with OPTION_TOO_LONG, bare or quoted, rather
// than cut to size.
TEST(FindOption, ValueThatFillsTheBufferIsRefusedNotCut)
{
    char out[NAME_BUF];
    std::string fits(NAME_BUF - 1, 'a'), over(NAME_BUF, 'a');
    EXPECT_EQ(1, findOption(("-key " + fits).c_str(), "-key", out));
    EXPECT_EQ(fits, out);
    EXPECT_EQ(OPTION_TOO_LONG, findOption(("-key " + over + " x").c_str(), "-key", out));
    EXPECT_EQ(OPTION_TOO_LONG, findOption(("-key \"" + over + "\"").c_str(), "-key", out));
}

// Same contract over an argv the caller already split: argv[0] is never searched, an option must
// equal the whole word, and the next word is the value even if it is an option or holds a space.
// Unlike findOption, an option in last place is found with an empty value.
TEST(FindArg, Table)
{
    struct Case {
        std::vector<const char *> argv;
        const char *option;
        int found;
        const char *value;
    } const cases[] = {
        {{"prog", "-key", "Old"}, "-key", 1, "Old"},
        {{"prog", "-key"}, "-key", 1, ""},
        {{"-key", "x"}, "-key", 0, ""},
        {{"prog", "-keyboard", "x"}, "-key", 0, ""},
        {{"prog", "-KEY", "x"}, "-key", 0, ""},
        {{"prog", "-key", "-value", "x"}, "-key", 1, "-value"},
        {{"prog", "-key", "-value", "x"}, "-value", 1, "x"},
        {{"prog", "-key", "A", "-key", "B"}, "-key", 1, "A"},
        {{"prog", "-value", "My Value"}, "-value", 1, "My Value"},
        {{"prog"}, "-key", 0, ""},
    };
    for (const Case &c : cases) {
        char out[NAME_BUF] = "unchanged";
        std::vector<char *> argv;
        for (const char *a : c.argv) argv.push_back(const_cast<char *>(a));
        int found = findArg((int)argv.size(), argv.data(), c.option, out);
        EXPECT_EQ(c.found, found) << c.option;
        if (c.found == 1) {
            EXPECT_STREQ(c.value, out) << c.option;
        }
    }
    char out[NAME_BUF];
    std::string over(NAME_BUF, 'a');
    char *argv[] = {const_cast<char *>("prog"), const_cast<char *>("-key"), &over[0]};
    EXPECT_EQ(OPTION_TOO_LONG, findArg(3, argv, "-key", out));
}

// The tail starts after the program name, which may be quoted with spaces inside and need not be
// followed by a blank; tabs, spaces and the control byte after the name are skipped, while a tab
// or trailing space inside the tail is kept. An unclosed quote swallows the whole line.
TEST(CommandLineTail, Table)
{
    struct Case {
        const char *line, *tail;
    } const cases[] = {
        {"regremove.exe -root X", "-root X"},
        {"regremove.exe", ""},
        {"\"C:\\Program Files\\regremove.exe\" -root X", "-root X"},
        {"\"C:\\a b\\regremove.exe\"-root X", "-root X"},
        {"\"unclosed name -root X", ""},
        {"prog\t\t  \x01-root X", "-root X"},
        {"prog -root\tX ", "-root\tX "},
        {"", ""},
    };
    for (const Case &c : cases) {
        // commandLineTail takes a char *, so the literal is copied into a writable buffer that
        // outlives the comparison.
        std::string line = c.line;
        EXPECT_STREQ(c.tail, commandLineTail(&line[0])) << c.line;
    }
}
