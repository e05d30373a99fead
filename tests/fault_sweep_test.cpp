// Every registry call of a removal made to fail in turn, with every status the platform gives there.
// The walk of each request is written down call by call; what a run must print and leave behind is
// derived from the failing call's kind and its place in that walk, so that every line is checked.
#include "../platform/memreg.h"
#include "../regremove/regremove.h"
#include "support/capture.h"
#include "support/regstate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#define AREA SANDBOX "\\Area"
#define TOOL AREA "\\Tool"

const LONG statuses[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_MORE_DATA,
                         ERROR_BADDB};

// Besides the key removed: its parent's value, a sibling whose name begins alike, and the same names
// in another tree. None of them may change, whatever fails.
const char seed[] = "K Area\n"
                    "V Area|keep|1\n"
                    "K Area\\Tool\n"
                    "V Area\\Tool|one|1\n"
                    "V Area\\Tool|two|2\n"
                    "K Area\\Tool\\A\n"
                    "V Area\\Tool\\A|a|1\n"
                    "K Area\\Tool\\A\\B\n"
                    "K Area\\Tool\\A\\B\\C\n"
                    "V Area\\Tool\\A\\B\\C|c|3\n"
                    "K Area\\Tool\\Z\n"
                    "K Area\\ToolKit\n"
                    "V Area\\ToolKit|k|1\n"
                    "K Other\n"
                    "K Other\\Tool\n"
                    "V Other\\Tool|one|1\n"
                    "K Other\\Tool\\A\n";

// Where a call stands in the request: what its failure prints, and whether deletion goes on after it.
enum Phase {
    VALUES,  // delKeyValues on the key itself
    PARENT,  // the open of the parent, for the key's deletion
    PLAIN,   // the plain deletion, whose failure only leads to the walk
    WALK,    // the depth-first walk; its first failure ends it and is printed once
    LAST,    // closing the parent
    VALUE,   // a value request: the parent's open and the one deletion
};

struct Call {
    Phase phase;
    MemRegCall kind;
    const char *name;     // the value of a value call
    const char *deletes;  // what the call deletes when it succeeds: "Key\\Path" or "Key\\Path|value"
};

struct Request {
    const char *what;
    const char *cmdLine;
    std::vector<Call> walk;
};

const Request keyRequest = {
    "key removal",
    "-root HKEY_LOCAL_MACHINE -parent " AREA " -key Tool",
    {
        {VALUES, MR_OPEN, nullptr, nullptr},
        {VALUES, MR_QUERY_VALUE, nullptr, nullptr},  // is it a link? (not found: no)
        {VALUES, MR_QUERY_INFO, nullptr, nullptr},
        {VALUES, MR_ENUM_VALUE, nullptr, nullptr},
        {VALUES, MR_DELETE_VALUE, "one", "Area\\Tool|one"},
        {VALUES, MR_ENUM_VALUE, nullptr, nullptr},
        {VALUES, MR_DELETE_VALUE, "two", "Area\\Tool|two"},
        {VALUES, MR_CLOSE, nullptr, nullptr},
        {PARENT, MR_OPEN, nullptr, nullptr},
        {PLAIN, MR_OPEN, nullptr, nullptr},
        {PLAIN, MR_DELETE_KEY, nullptr, nullptr},  // refused: Tool has subkeys
        {PLAIN, MR_CLOSE, nullptr, nullptr},
        {WALK, MR_OPEN, nullptr, nullptr},        // Tool
        {WALK, MR_ENUM_KEY, nullptr, nullptr},    // gives A
        {WALK, MR_OPEN, nullptr, nullptr},        // A
        {WALK, MR_ENUM_KEY, nullptr, nullptr},    // gives B
        {WALK, MR_OPEN, nullptr, nullptr},        // B
        {WALK, MR_ENUM_KEY, nullptr, nullptr},    // gives C
        {WALK, MR_OPEN, nullptr, nullptr},        // C
        {WALK, MR_ENUM_KEY, nullptr, nullptr},    // none left
        {WALK, MR_DELETE_KEY, nullptr, "Area\\Tool\\A\\B\\C"},
        {WALK, MR_CLOSE, nullptr, nullptr},
        {WALK, MR_ENUM_KEY, nullptr, nullptr},
        {WALK, MR_DELETE_KEY, nullptr, "Area\\Tool\\A\\B"},
        {WALK, MR_CLOSE, nullptr, nullptr},
        {WALK, MR_ENUM_KEY, nullptr, nullptr},
        {WALK, MR_DELETE_KEY, nullptr, "Area\\Tool\\A"},
        {WALK, MR_CLOSE, nullptr, nullptr},
        {WALK, MR_ENUM_KEY, nullptr, nullptr},    // gives Z
        {WALK, MR_OPEN, nullptr, nullptr},        // Z
        {WALK, MR_ENUM_KEY, nullptr, nullptr},
        {WALK, MR_DELETE_KEY, nullptr, "Area\\Tool\\Z"},
        {WALK, MR_CLOSE, nullptr, nullptr},
        {WALK, MR_ENUM_KEY, nullptr, nullptr},
        {WALK, MR_DELETE_KEY, nullptr, "Area\\Tool"},
        {WALK, MR_CLOSE, nullptr, nullptr},
        {LAST, MR_CLOSE, nullptr, nullptr},
    },
};

const Request valueRequest = {
    "value removal",
    "-root HKEY_LOCAL_MACHINE -parent " AREA " -value keep",
    {
        {VALUE, MR_OPEN, nullptr, nullptr},
        {VALUE, MR_DELETE_VALUE, "keep", "Area|keep"},
        {VALUE, MR_CLOSE, nullptr, nullptr},
    },
};

std::string num(LONG s) { return std::to_string(s); }

std::string expectedOutput(const Request &rq, const Call &c, LONG s)
{
    if (c.kind == MR_CLOSE) return "";
    switch (c.phase) {
    case VALUES:
        switch (c.kind) {
        case MR_OPEN:
            return "*** ERROR: RegOpenKeyEx() failed for key " TOOL " [" + num(s) + "].\n"
                   "*** ERROR on RegQueryInfoKey [6]\n";
        // Not found is the answer for a key that is no link; any other failure leaves the values for the
        // key's deletion to take.
        case MR_QUERY_VALUE:
            return s == ERROR_FILE_NOT_FOUND ? "" : "*** ERROR: RegQueryValueEx() failed for key " TOOL " [" + num(s) + "].\n";
        case MR_QUERY_INFO: return "*** ERROR on RegQueryInfoKey [" + num(s) + "]\n";
        // The failed read leaves the name empty, and the deletion of that name finds nothing.
        case MR_ENUM_VALUE:
            return "***** Error: RegEnumValue() failed. [rc=" + num(s) + "]\n*** Could not delete value  [rc=2].\n";
        case MR_DELETE_VALUE: return "*** Could not delete value " + std::string(c.name) + " [rc=" + num(s) + "].\n";
        default: break;
        }
        break;
    case PARENT:
        return "*** ERROR: RegOpenKeyEx() failed for key " AREA " [" + num(s) + "].\n"
               "*** Error performing recursive deletion of key Tool [6].\n";
    case PLAIN: return "";
    case WALK: return "*** Error performing recursive deletion of key Tool [" + num(s) + "].\n";
    case VALUE:
        if (c.kind == MR_OPEN)
            return "*** ERROR: RegOpenKeyEx() failed for key " AREA " [" + num(s) + "].\n"
                   "*** Could not delete value keep [rc=6].\n";
        return "*** Could not delete value keep [rc=" + num(s) + "].\n";
    case LAST: break;
    }
    ADD_FAILURE() << rq.what << ": no failure output known for this call";
    return "";
}

// A failed read or deletion of a value, or a refused plain deletion, leaves the rest of the request
// to do its work; any other failure ends the deletions there.
bool failureStops(const Call &c)
{
    return c.kind != MR_CLOSE && (c.phase == PARENT || c.phase == WALK || c.phase == VALUE);
}

bool deletes(const Call &c, const std::string &line)
{
    if (!c.deletes) return false;
    std::string what = c.deletes, path = line.substr(2, line.find('|') == std::string::npos ? std::string::npos
                                                                                              : line.find('|') - 2);
    size_t bar = what.find('|');
    if (bar == std::string::npos) return path == what;
    return line[0] == 'V' && line.compare(2, what.size() + 1, what + "|") == 0;
}

State expectedState(const Request &rq, size_t failing)
{
    State left;
    for (const std::string &line : stateFromText(seed)) {
        bool gone = false;
        for (size_t i = 0; i < rq.walk.size(); i++) {
            bool done = i < failing || (i > failing && !failureStops(rq.walk[failing]));
            if (done && deletes(rq.walk[i], line)) gone = true;
        }
        if (!gone) left.push_back(line);
    }
    return left;
}

struct Outcome {
    int exitCode;
    std::string output;
    State state;
    int calls;
};

Outcome run(const Request &rq, MemRegCall kind, int nth, LONG status)
{
    memregReset();
    verbose = 0;
    std::string err = seedSandbox(stateFromText(seed));
    EXPECT_EQ("", err);
    int before = memregCalls();
    if (status) memregFail(kind, nth, status);
    captureBegin();
    int code = cmdLineMain(rq.cmdLine);
    std::string out = captureEnd();
    int calls = memregCalls() - before;
    memregClearFaults();
    EXPECT_EQ(0, memregOpenHandles()) << rq.what << ", call " << nth << " failing with " << status;
    return Outcome{code, out, dumpSandbox(), calls};
}

// The nth call of the whole run, counted among the calls of its own kind.
int nthOfKind(const Request &rq, size_t index)
{
    int n = 0;
    for (size_t i = 0; i <= index; i++)
        if (rq.walk[i].kind == rq.walk[index].kind) n++;
    return n;
}

void sweep(const Request &rq)
{
    Outcome clean = run(rq, MR_ANY, 0, 0);
    ASSERT_EQ((int)rq.walk.size(), clean.calls) << rq.what << ": the walk written here is not the one the code makes";
    ASSERT_EQ(expectedState(rq, rq.walk.size()), clean.state) << rq.what;

    int runs = 0;
    for (LONG s : statuses) {
        for (int n = 1;; n++) {
            Outcome o = run(rq, MR_ANY, n, s);
            runs++;
            if (o.calls < n) break;  // the run made fewer calls: nothing failed, the sweep is over
            ASSERT_LE((size_t)n, rq.walk.size()) << rq.what;
            const Call &c = rq.walk[n - 1];
            std::string where = std::string(rq.what) + ", call " + std::to_string(n) + " failing with " + num(s);
            EXPECT_EQ(0, o.exitCode) << where;
            EXPECT_EQ(expectedOutput(rq, c, s), o.output) << where;
            State want = expectedState(rq, n - 1);
            EXPECT_EQ(want, o.state) << where << "\nleft:\n" << joinLines(o.state) << "expected:\n" << joinLines(want);

            // The same failure aimed at the call's kind alone must be the same run: the walk above
            // names the kinds right.
            Outcome byKind = run(rq, c.kind, nthOfKind(rq, n - 1), s);
            EXPECT_EQ(o.output, byKind.output) << where << ", aimed by kind";
            EXPECT_EQ(o.state, byKind.state) << where << ", aimed by kind";
        }
    }
    EXPECT_EQ((int)(sizeof statuses / sizeof statuses[0]) * ((int)rq.walk.size() + 1), runs) << rq.what;
}

} // namespace

TEST(FaultSweep, KeyWithValuesAndThreeLevelSubtree) { sweep(keyRequest); }

TEST(FaultSweep, Value) { sweep(valueRequest); }
