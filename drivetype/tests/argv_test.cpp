// The argument vector buildArgv hands to the report, for command lines that exercise the quoting
// rules, the vector's size and the limits of the quoted-argument buffers.
#include "../drivetype.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" void *__real_malloc(size_t size);
static bool failMalloc;
// While failMalloc is set, every request answers NULL, which sends startQuoted down its refusedArg
// branch. Otherwise the request passes on to __real_malloc.
extern "C" void *__wrap_malloc(size_t size)
{
    return failMalloc ? NULL : __real_malloc(size);
}

// Recorded in place of refusedArg, so a refused argument can be told apart from one whose text is
// empty.
static const char REFUSED[] = "<refused>";
// No drive-type code is 42, so argsOf can see that buildArgv handed back exactly what this report
// returned.
static const UINT REPORTED = 42;
static int seenCount;
static std::string seenProgram;
static std::vector<std::string> seenArgs;

// Replaces the drive query and only records the vector. Each entry is copied into a std::string,
// because the entries point into argsOf's line buffer, which is gone once argsOf returns.
UINT reportDriveType(int argc, char **argv)
{
    seenCount = argc;
    seenProgram = argv[0];
    seenArgs.clear();
    for (int i = 1; i < argc; i++) seenArgs.push_back(argv[i] == refusedArg ? REFUSED : argv[i]);
    return REPORTED;
}

// buildArgv cuts words in place with strtok, so the text is first copied into a writable,
// NUL-terminated buffer. seenCount starts at -1 so that a report that never ran fails the size
// check below.
static std::vector<std::string> argsOf(const std::string &commandLine)
{
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    seenCount = -1;
    EXPECT_EQ((int)REPORTED, buildArgv(line.data()));
    // argc counts entry 0, the program path, on top of the arguments.
    EXPECT_EQ((int)seenArgs.size() + 1, seenCount);
    return seenArgs;
}

typedef std::vector<std::string> Args;

struct ArgvCase {
    const char *name;
    const char *line;
    Args args;
};

// Each case gives a name for listings, the command line, and the arguments after entry 0. Blanks
// inside quotes come back as one space because strtok drops runs of blanks and appendWord joins
// words with a single space.
static const ArgvCase argvCases[] = {
    {"plain root", "C:\\", {"C:\\"}},
    {"quoted root", "\"C:\\\"", {"C:\\"}},
    {"further arguments kept", "C:\\ D:\\ E:\\", {"C:\\", "D:\\", "E:\\"}},
    {"runs of blanks between words", "  C:\\ \t  D:\\ \t", {"C:\\", "D:\\"}},
    {"run of spaces inside quotes folds", "\"D:\\My   Share\\\"", {"D:\\My Share\\"}},
    {"tab inside quotes folds", "\"D:\\My\tShare\\\"", {"D:\\My Share\\"}},
    {"quotes in the middle of words stay", "a\"b c\"d", {"a\"b c\"d"}},
    {"unclosed quote takes the rest", "\"D:\\My  Share  x\ty", {"D:\\My Share x y"}},
    {"unclosed quote after a plain word", "C:\\ \"D:\\a b", {"C:\\", "D:\\a b"}},
    {"empty line", "", {}},
    {"blanks only", " \t \t ", {}},
    {"backslash before a closing quote", "\"C:\\\\\" D:\\", {"C:\\\\", "D:\\"}},
    {"backslash before a quote opens", "a\\\"b c", {"a\\\"b c"}},
    {"lone quotes around a word", "\" C:\\ \"", {" C:\\ "}},
    {"two quotes make an empty argument", "\"\"", {""}},
    {"empty argument between words", "a \"\" b", {"a", "", "b"}},
    {"lone quote last", "C:\\ \"", {"C:\\", ""}},
    {"quote only at the end of a word opens", "a\" b\"", {"a\" b"}},
    {"quote only at the end of a lone word stays", "a\"", {"a\""}},
    {"leading quote with a word in between", "\"a\"b\" c\"", {"a\"b\" c"}},
};

// Keeps the case's name, not its bytes, in test listings.
static void PrintTo(const ArgvCase &c, std::ostream *os)
{
    *os << c.name;
}

class ArgvTable : public testing::TestWithParam<ArgvCase> {};

TEST_P(ArgvTable, GivesTheVector)
{
    EXPECT_EQ(GetParam().args, argsOf(GetParam().line));
}

// Parameter names may hold only letters, digits and underscores, so every other character becomes
// '_'; for example, "plain root" becomes plain_root.
INSTANTIATE_TEST_SUITE_P(Lines, ArgvTable, testing::ValuesIn(argvCases),
                         [](const testing::TestParamInfo<ArgvCase> &i) {
                             std::string n;
                             for (const char *c = i.param.name; *c; c++) n += isalnum((unsigned char)*c) ? *c : '_';
                             return n;
                         });

// Joins w<from> to w<to> with single spaces; for example, words(1, 3) is "w1 w2 w3".
static std::string words(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; i++) s += (s.empty() ? "w" : " w") + std::to_string(i);
    return s;
}

// MAX_ARGS is 64 and entry 0 is the program path, so the loop stops after word 63, and words 64 to
// 70 are dropped.
TEST(Argv, SeventyWordsKeepTheFirstSixtyThree)
{
    Args expected;
    for (int i = 1; i <= 63; i++) expected.push_back("w" + std::to_string(i));
    EXPECT_EQ(expected, argsOf(words(1, 70)));
    EXPECT_EQ(64, seenCount);
}

// The quoted argument takes the last free slot with its first word, "x". argc then reaches 64 and
// the loop ends before "y". inQuote is still set, so no trailing quote is cut.
TEST(Argv, QuotedArgumentCutAtTheVectorsEnd)
{
    Args args = argsOf(words(1, 62) + " \"x y z\" last");
    ASSERT_EQ(63u, args.size());
    EXPECT_EQ("x", args.back());
}

// progPath is 132 bytes and its last byte is forced to '\0', so at most 131 characters of the link
// survive. A shorter path compares whole.
TEST(Argv, EntryZeroIsTheProgramPathCutTo131Bytes)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    argsOf("C:\\");
    EXPECT_EQ(std::string(self).substr(0, 131), seenProgram);
}

// The closing quote is stored before it is cut, so a quoted argument keeps at most 1022 characters.
TEST(Argv, QuotedArgumentsUpToTheBufferAreKept)
{
    std::string x1022(1022, 'x');
    EXPECT_EQ(Args{x1022}, argsOf("\"" + x1022 + "\""));
    // 500 + 1 + 521 characters, plus the closing quote, come to 1023, the largest length
    // appendWord accepts below ARG_SIZE.
    std::string a500(500, 'a'), b521(521, 'b');
    EXPECT_EQ(Args{a500 + " " + b521}, argsOf("\"" + a500 + " " + b521 + "\""));
    // With no leading quote, the word's single quote is odd and opens a quote that never closes.
    // inQuote stays set, so the trailing quote is kept.
    EXPECT_EQ(Args{x1022 + "\""}, argsOf(x1022 + "\""));
}

TEST(Argv, QuotedArgumentsBeyondTheBufferAreRefused)
{
    // With the quote, the text is 1024 bytes, which reaches ARG_SIZE, so startQuoted refuses it.
    // 500 + 1 + 523 is also 1024, one more than appendWord allows.
    std::string x1023(1023, 'x'), a500(500, 'a'), b522(522, 'b');
    EXPECT_EQ(Args{REFUSED}, argsOf("\"" + x1023 + "\""));
    EXPECT_EQ(Args{REFUSED}, argsOf("\"" + a500 + " " + b522 + "\""));
    // The refused argument still swallows its words up to the closing quote.
    EXPECT_EQ((Args{"C:\\", REFUSED, "D:\\"}),
              argsOf("C:\\ \"" + std::string(1100, 'x') + " more words\" D:\\"));
    // Once an argument is refused, appendWord returns refusedArg for each further word, so the
    // unclosed tail folds into one refused entry.
    EXPECT_EQ((Args{REFUSED}), argsOf("\"" + std::string(2000, 'x') + " never closed"));
}

TEST(Argv, FailedHeapRequestRefusesOnlyQuotedArguments)
{
    // Both quoted arguments fail to get a buffer. The plain word stays a pointer into the line and
    // needs no heap.
    failMalloc = true;
    Args args = argsOf("\"C:\\\" D:\\ \"E:\\ x\"");
    failMalloc = false;
    EXPECT_EQ((Args{REFUSED, "D:\\", REFUSED}), args);
}
