// Every registry call of a removal made to fail in turn, with every status the platform gives there.
// The walk of each request is written down call by call; what a run must print and leave behind is
// derived from the failing call's kind and its place in that walk, so that every line is checked.
//
// The failures come from the fault layer (platform/faults.h), in front of whichever registry this
// program links: the in-memory one, or with SWEEP_OVER_HIVES the hive files, where the sandbox is
// seeded into a fresh hive by the fixture writer and each run ends with the tool's own write, or with
// SWEEP_OVER_WINE a Wine registry file written the same way. The file must then be either the very
// file it was (same bytes, same inode) or one holding exactly what the run left; and the same run with
// every write to the disk failing must leave it the very file it was.
#include "../platform/faults.h"
#include "../regremove/regremove.h"
#include "support/capture.h"
#include "support/regstate.h"

#if defined(SWEEP_OVER_HIVES) || defined(SWEEP_OVER_WINE)
#define SWEEP_OVER_FILES
#ifdef SWEEP_OVER_HIVES
#include "../platform/hivereg.h"
#include "support/hive_sandbox.h"
#define FILE_NAME "machine.hive"
#define registryConfigure hiveregConfigure
#define registryDiscard hiveregDiscard
#define registryCommit hiveregCommit
#define writeSandboxFile writeSandboxHive
#else
#include "../platform/winereg.h"
#include "support/wine_sandbox.h"
#define FILE_NAME "system.reg"
#define registryConfigure wineregConfigure
#define registryDiscard wineregDiscard
#define registryCommit wineregCommit
#define writeSandboxFile writeSandboxRegistry
#endif
#include "support/hive_test_util.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include "../platform/memreg.h"
#endif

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
    RegCall kind;
    const char *name;     // the value of a value call
    const char *deletes;  // what the call deletes when it succeeds: "Key\\Path" or "Key\\Path|value"
};

struct Request {
    const char *what;
    // Read through GoogleTest's parameters, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    const char *testName;
    const char *cmdLine;
    std::vector<Call> walk;
};

const Request keyRequest = {
    "key removal",
    "KeyRemoval",
    "-root HKEY_LOCAL_MACHINE -parent " AREA " -key Tool",
    {
        {VALUES, RC_OPEN, nullptr, nullptr},
        {VALUES, RC_QUERY_VALUE, nullptr, nullptr},  // is it a link? (not found: no)
        {VALUES, RC_QUERY_INFO, nullptr, nullptr},
        {VALUES, RC_ENUM_VALUE, nullptr, nullptr},
        {VALUES, RC_DELETE_VALUE, "one", "Area\\Tool|one"},
        {VALUES, RC_ENUM_VALUE, nullptr, nullptr},
        {VALUES, RC_DELETE_VALUE, "two", "Area\\Tool|two"},
        {VALUES, RC_CLOSE, nullptr, nullptr},
        {PARENT, RC_OPEN, nullptr, nullptr},
        {PLAIN, RC_OPEN, nullptr, nullptr},
        {PLAIN, RC_DELETE_KEY, nullptr, nullptr},  // refused: Tool has subkeys
        {PLAIN, RC_CLOSE, nullptr, nullptr},
        {WALK, RC_OPEN, nullptr, nullptr},        // Tool
        {WALK, RC_ENUM_KEY, nullptr, nullptr},    // gives A
        {WALK, RC_OPEN, nullptr, nullptr},        // A
        {WALK, RC_ENUM_KEY, nullptr, nullptr},    // gives B
        {WALK, RC_OPEN, nullptr, nullptr},        // B
        {WALK, RC_ENUM_KEY, nullptr, nullptr},    // gives C
        {WALK, RC_OPEN, nullptr, nullptr},        // C
        {WALK, RC_ENUM_KEY, nullptr, nullptr},    // none left
        {WALK, RC_DELETE_KEY, nullptr, "Area\\Tool\\A\\B\\C"},
        {WALK, RC_CLOSE, nullptr, nullptr},
        {WALK, RC_ENUM_KEY, nullptr, nullptr},
        {WALK, RC_DELETE_KEY, nullptr, "Area\\Tool\\A\\B"},
        {WALK, RC_CLOSE, nullptr, nullptr},
        {WALK, RC_ENUM_KEY, nullptr, nullptr},
        {WALK, RC_DELETE_KEY, nullptr, "Area\\Tool\\A"},
        {WALK, RC_CLOSE, nullptr, nullptr},
        {WALK, RC_ENUM_KEY, nullptr, nullptr},    // gives Z
        {WALK, RC_OPEN, nullptr, nullptr},        // Z
        {WALK, RC_ENUM_KEY, nullptr, nullptr},
        {WALK, RC_DELETE_KEY, nullptr, "Area\\Tool\\Z"},
        {WALK, RC_CLOSE, nullptr, nullptr},
        {WALK, RC_ENUM_KEY, nullptr, nullptr},
        {WALK, RC_DELETE_KEY, nullptr, "Area\\Tool"},
        {WALK, RC_CLOSE, nullptr, nullptr},
        {LAST, RC_CLOSE, nullptr, nullptr},
    },
};

const Request valueRequest = {
    "value removal",
    "ValueRemoval",
    "-root HKEY_LOCAL_MACHINE -parent " AREA " -value keep",
    {
        {VALUE, RC_OPEN, nullptr, nullptr},
        {VALUE, RC_DELETE_VALUE, "keep", "Area|keep"},
        {VALUE, RC_CLOSE, nullptr, nullptr},
    },
};

const Request *const requests[] = {&keyRequest, &valueRequest};

std::string num(LONG s) { return std::to_string(s); }

std::string expectedOutput(const Request &rq, const Call &c, LONG s)
{
    if (c.kind == RC_CLOSE) return "";
    switch (c.phase) {
    case VALUES:
        switch (c.kind) {
        case RC_OPEN:
            return "*** ERROR: RegOpenKeyEx() failed for key " TOOL " [" + num(s) + "].\n"
                   "*** ERROR on RegQueryInfoKey [6]\n";
        // Not found is the answer for a key that is no link; any other failure leaves the values for the
        // key's deletion to take.
        case RC_QUERY_VALUE:
            return s == ERROR_FILE_NOT_FOUND ? "" : "*** ERROR: RegQueryValueEx() failed for key " TOOL " [" + num(s) + "].\n";
        case RC_QUERY_INFO: return "*** ERROR on RegQueryInfoKey [" + num(s) + "]\n";
        // The failed read leaves the name empty, and the deletion of that name finds nothing.
        case RC_ENUM_VALUE:
            return "***** Error: RegEnumValue() failed. [rc=" + num(s) + "]\n*** Could not delete value  [rc=2].\n";
        case RC_DELETE_VALUE: return "*** Could not delete value " + std::string(c.name) + " [rc=" + num(s) + "].\n";
        default: break;
        }
        break;
    case PARENT:
        return "*** ERROR: RegOpenKeyEx() failed for key " AREA " [" + num(s) + "].\n"
               "*** Error performing recursive deletion of key Tool [6].\n";
    case PLAIN: return "";
    case WALK: return "*** Error performing recursive deletion of key Tool [" + num(s) + "].\n";
    case VALUE:
        if (c.kind == RC_OPEN)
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
    return c.kind != RC_CLOSE && (c.phase == PARENT || c.phase == WALK || c.phase == VALUE);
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

// What a run leaves when call number failing (0-based) of its walk fails; the walk's length: nothing
// fails.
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

// ----- the registry behind the layer -----

#ifdef SWEEP_OVER_FILES
const std::string &folder()
{
    static TempDir dir;
    return dir.path;
}

std::string hivePath() { return folder() + "/" FILE_NAME; }
std::string bindings() { return "HKEY_LOCAL_MACHINE=" + hivePath(); }

std::string configure()
{
    char err[256];
    return registryConfigure(bindings().c_str(), err, sizeof err) == 0 ? "" : err;
}

// Nothing is ever added to a hive through the registry calls: the fixture writer makes the file.
std::string seedRegistry(const State &state)
{
    registryDiscard();
    faultsReset();
    std::string err = writeSandboxFile(state, hivePath());
    return err.empty() ? configure() : err;
}

ino_t inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Ends the run as the tool does, with its write, and reads the hive back. A run that removed nothing
// must not have touched the file; one that did must have replaced it (what it holds is then checked
// by the caller, through the registry calls).
std::string endRun(const std::string &seeded, ino_t seededInode, bool removes)
{
    std::string err;
    if (registryCommit() != 0) err += "the write failed\n";
    bool same = readFile(hivePath()) == seeded && inode(hivePath()) == seededInode;
    if (!removes && !same) err += "a run that removed nothing changed the hive file\n";
    if (removes && same) err += "a run that removed something left the hive file as it was\n";
    std::string c = configure();
    if (!c.empty()) err += "the hive can't be bound again: " + c + "\n";
    return err;
}

// The same run in a child whose writes to the disk all fail (the file size limit standing in for a
// full disk), from the tool's own write on: the hive must stay the very file it was, nothing may be
// left beside it, and a run that had something to write must say that it could not.
std::string runWithFailingDisk(const Request &rq, RegCall kind, int nth, LONG status, bool removes)
{
    std::string err = seedRegistry(stateFromText(seed));
    if (!err.empty()) return err;
    std::string seeded = readFile(hivePath());
    ino_t seededInode = inode(hivePath());
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "no pipe\n";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], 2);
        verbose = 0;
        if (status) faultsFail(kind, nth, status);
        captureBegin();
        cmdLineMain(rq.cmdLine);
        captureEnd();
        struct rlimit none = {0, 0};
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &none);
        _exit(registryCommit() == 0 ? 0 : 2);
    }
    close(pipeFds[1]);
    std::string stderrText;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) stderrText.append(buf, (size_t)n);
    close(pipeFds[0]);
    int code = waitTool(pid);
    if (code != (removes ? 2 : 0)) err += "the run with a failing disk ended with " + std::to_string(code) + "\n";
    std::string said = removes ? "regremove: cannot write " + hivePath() + ": " : "";
    if (stderrText.compare(0, said.size(), said) != 0 || (!removes && !stderrText.empty()))
        err += "the run with a failing disk said: " + stderrText;
    if (readFile(hivePath()) != seeded || inode(hivePath()) != seededInode)
        err += "a failing disk left the hive changed\n";
    DIR *d = opendir(folder().c_str());
    while (const dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.' && std::string(e->d_name) != FILE_NAME)
            err += std::string("a failing disk left beside the hive: ") + e->d_name + "\n";
    if (d) closedir(d);
    return err;
}
#else
std::string seedRegistry(const State &state)
{
    memregReset();
    faultsReset();
    return seedSandbox(state);
}
#endif

struct Outcome {
    int exitCode;
    std::string output;
    State state;
    int calls;
    std::vector<RegCall> kinds;  // of the calls made
    std::string error;           // what the registry behind left wrong
};

Outcome run(const Request &rq, RegCall kind, int nth, LONG status)
{
    State seeded = stateFromText(seed);
    std::string err = seedRegistry(seeded);
    EXPECT_EQ("", err);
#ifdef SWEEP_OVER_FILES
    std::string bytes = readFile(hivePath());
    ino_t seededInode = inode(hivePath());
#endif
    verbose = 0;
    int before = faultsCalls();
    if (status) faultsFail(kind, nth, status);
    captureBegin();
    int code = cmdLineMain(rq.cmdLine);
    std::string out = captureEnd();
    Outcome o{code, out, State(), faultsCalls() - before, {}, ""};
    for (int i = before; i < faultsCalls(); i++) o.kinds.push_back(faultsCallKind(i));
    faultsClear();
    if (faultsOpenHandles() != 0) o.error += std::to_string(faultsOpenHandles()) + " handles left open\n";
#ifdef SWEEP_OVER_FILES
    o.error += endRun(bytes, seededInode, dumpSandbox() != seeded);
#endif
    o.state = dumpSandbox();
    return o;
}

// The nth call of the whole run, counted among the calls of its own kind.
int nthOfKind(const Request &rq, size_t index)
{
    int n = 0;
    for (size_t i = 0; i <= index; i++)
        if (rq.walk[i].kind == rq.walk[index].kind) n++;
    return n;
}

struct SweepCase {
    const Request *rq;
    RegCall kind;
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.rq->what << ", " << regCallName(c.kind); }
void PrintTo(const Request *rq, std::ostream *os) { *os << rq->what; }

std::vector<SweepCase> sweepCases()
{
    std::vector<SweepCase> cases;
    for (const Request *rq : requests) {
        for (const Call &c : rq->walk) {
            bool seen = false;
            for (const SweepCase &k : cases) seen = seen || (k.rq == rq && k.kind == c.kind);
            if (!seen) cases.push_back(SweepCase{rq, c.kind});
        }
    }
    return cases;
}

class FaultSweepWalk : public testing::TestWithParam<const Request *> {};
class FaultSweep : public testing::TestWithParam<SweepCase> {};

} // namespace

// Without a failure, each request makes exactly the calls written down, and removes what it names.
TEST_P(FaultSweepWalk, IsTheOneTheCodeMakes)
{
    const Request &rq = *GetParam();
    Outcome clean = run(rq, RC_ANY, 0, 0);
    std::vector<RegCall> written;
    for (const Call &c : rq.walk) written.push_back(c.kind);
    ASSERT_EQ(written, clean.kinds) << rq.what << ": the walk written here is not the one the code makes";
    EXPECT_EQ(0, clean.exitCode);
    EXPECT_EQ("", clean.output);
    EXPECT_EQ("", clean.error);
    EXPECT_EQ(expectedState(rq, rq.walk.size()), clean.state) << rq.what;
}

// Each call of one kind failing in turn, with each status, aimed at its number in the whole run; the
// same failure aimed at its number among the calls of its kind must be the same run.
TEST_P(FaultSweep, EachCallFailsInTurn)
{
    const Request &rq = *GetParam().rq;
    RegCall kind = GetParam().kind;
    int ofKind = 0;
    for (size_t i = 0; i < rq.walk.size(); i++) {
        const Call &c = rq.walk[i];
        if (c.kind != kind) continue;
        ofKind++;
        int n = (int)i + 1;
        for (LONG s : statuses) {
            std::string where = std::string(rq.what) + ", call " + std::to_string(n) + " (" + regCallName(kind) +
                                ") failing with " + num(s);
            Outcome o = run(rq, RC_ANY, n, s);
            ASSERT_GE(o.calls, n) << where << ": the run made fewer calls";
            EXPECT_EQ(0, o.exitCode) << where;
            EXPECT_EQ(expectedOutput(rq, c, s), o.output) << where;
            EXPECT_EQ("", o.error) << where;
            State want = expectedState(rq, i);
            EXPECT_EQ(want, o.state) << where << "\nleft:\n" << joinLines(o.state) << "expected:\n" << joinLines(want);

            Outcome byKind = run(rq, kind, nthOfKind(rq, i), s);
            EXPECT_EQ(o.output, byKind.output) << where << ", aimed by kind";
            EXPECT_EQ(o.state, byKind.state) << where << ", aimed by kind";
#ifdef SWEEP_OVER_FILES
            EXPECT_EQ("", runWithFailingDisk(rq, RC_ANY, n, s, want != stateFromText(seed))) << where;
#endif
        }
    }
    // One past the last call of the kind: nothing fails, and the run is the clean one.
    Outcome past = run(rq, kind, ofKind + 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ("", past.output) << rq.what << ", " << regCallName(kind) << " number " << ofKind + 1;
    EXPECT_EQ("", past.error) << rq.what;
    EXPECT_EQ(expectedState(rq, rq.walk.size()), past.state) << rq.what;
}

#ifdef SWEEP_OVER_FILES
// The run that fails nowhere but on the disk.
TEST_P(FaultSweepWalk, FailingDiskLeavesTheHiveAsItWas)
{
    EXPECT_EQ("", runWithFailingDisk(*GetParam(), RC_ANY, 0, 0, true));
}
#endif

namespace {
std::string requestName(const testing::TestParamInfo<const Request *> &info) { return info.param->testName; }
std::string caseName(const testing::TestParamInfo<SweepCase> &info)
{
    return std::string(info.param.rq->testName) + "_" + regCallName(info.param.kind);
}
} // namespace

// The tests are named after the registry behind, as CTest lists them: Hive/FaultSweep.EachCallFailsInTurn/KeyRemoval_RegOpenKeyEx.
#if defined(SWEEP_OVER_HIVES)
INSTANTIATE_TEST_SUITE_P(Hive, FaultSweepWalk, testing::ValuesIn(requests), requestName);
INSTANTIATE_TEST_SUITE_P(Hive, FaultSweep, testing::ValuesIn(sweepCases()), caseName);
#elif defined(SWEEP_OVER_WINE)
INSTANTIATE_TEST_SUITE_P(Wine, FaultSweepWalk, testing::ValuesIn(requests), requestName);
INSTANTIATE_TEST_SUITE_P(Wine, FaultSweep, testing::ValuesIn(sweepCases()), caseName);
#else
INSTANTIATE_TEST_SUITE_P(Memreg, FaultSweepWalk, testing::ValuesIn(requests), requestName);
INSTANTIATE_TEST_SUITE_P(Memreg, FaultSweep, testing::ValuesIn(sweepCases()), caseName);
#endif
