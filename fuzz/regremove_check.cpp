#include "regremove_check.h"

#include "../platform/faults.h"
#include "../platform/memreg.h"
#include "../regremove/regremove.h"
#include "../tests/support/capture.h"
#include "../tests/support/regstate.h"
#include "exit_trap.h"
#include "oracle.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <iterator>

extern char **environ;

namespace {

const int statuses[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_MORE_DATA,
                        ERROR_BADDB};
// Picked by the second byte divided by 5, modulo 4: for 0x40, 64 / 5 = 12 and 12 % 4 = 0, which
// leaves VERBOSE unset.
const char *const verboseSettings[] = {nullptr, "VERBOSE=1", "VERBOSE=0", "verbose=-1"};

// The refusals, the only output of a run that ends with 1.
const char *const refusals[] = {
    "Argument \"-root\" must be defined.\n",
    "Argument \"-parent\" must be defined.\n",
    "You must define \"-key\" or \"-value\"!",
    "Invalid key: %s\n",
    "Argument \"%s\" must be shorter than %d characters.\n",
    "Argument \"-key\" must not be empty.\n",
    "Key path \"-parent\\-key\" must be shorter than %d characters.\n",
    "Command line must be shorter than %d characters.\n",
};

const char *const errors[] = {
    "*** ERROR: RegOpenKeyEx() failed for key %s [%d].\n",
    "*** ERROR on RegQueryInfoKey [%d]\n",
    "*** ERROR: RegQueryValueEx() failed for key %s [%d].\n",
    "***** Error: RegEnumValue() failed. [rc=%d]\n",
    "*** Could not delete value %s [rc=%d].\n",
    "*** Error performing recursive deletion of key %s [%d].\n",
};

// Allowed only when tracing: VERBOSE set to anything but exactly VERBOSE=0, so verbose=-1 traces
// too.
const char *const traces[] = {
    "Remove Key: %s\\%s\\%s\n",
    "Remove Key value: key=%s\\%s value=%s\n",
    "Delete Values within key %s\n",
    ">>>>> RegOpenKeyEx() %s\n",
    "<<<<< RegOpenKeyEx() [%d]\n",
    ">>> getNbrValues()\n",
    ">>>>> RegQueryInfoKey()\n",
    "<<<<< RegQueryInfoKey() [%d]\n",
    "<<< getNbrValues() failed.\n",
    "<<< getNbrValues() returned %d\n",
    ">>> getValueNameData(index=%d)\n",
    ">>>>> RegEnumValue()\n",
    "<<<<< RegEnumValue() [%d]\n",
    "<<< getValueNameData(index=%d) failed.\n",
    "<<< getValueNameData(index=%d): name=%s; datatype=%d\n",
    ">>> delValue(\"%s\")\n",
    ">>>>> RegDeleteValue(%s)\n",
    "<<<<< RegDeleteValue() [%d]\n",
    "<<< delValue(\"%s\")\n",
    "Values kept: %s is a registry link, removed as one\n",
    "Values kept: %s may be a registry link\n",
    ">>>>> RegDeleteKey() [%s]\n",
    "<<<<< RegDeleteKey() [%d]\n",
    "*** Error deleting key %s [%d].\n",
    "Will try recursive deletion of registry key",
    ">>>>> RegDeleteKeyNT(%s)\n",
    "<<<<< RegDeleteKeyNT() [%d]\n",
    "successfully deleted registry key",
};

// Any VERBOSE setting, VERBOSE=0 included, must open the output with this line; it is cut off
// before the formats are matched.
const char verboseOn[] = "Verbose=On\n";

// Values to count and read (one with data over the buffer), a three-level subtree, links out of the
// removal area, and a key whose name is too long for the walk's buffer.
State seed()
{
    // Built on the first call only and returned by value, so every run reseeds from the same
    // state.
    static State s;
    if (s.empty()) {
        std::string text = "K Area\nV Area|keep|1\nV Area|My Value|2\n"
                           "K Area\\Tool\nV Area\\Tool|one|1\nV Area\\Tool|big|*600\n"
                           "K Area\\Tool\\A\nV Area\\Tool\\A|a|1\nK Area\\Tool\\A\\B\nK Area\\Tool\\A\\B\\C\n"
                           "K Area\\Tool\\Z\nL Area\\Tool\\Link|Outside\\Target\n"
                           "K Area\\Sibling\nL Area\\Lnk|Outside\\Target\n"
                           "K Area\\Long\nK Area\\Long\\" + std::string(520, 'k') + "\n"
                           "K Outside\nK Outside\\Target\nV Outside\\Target|t|1\nK Outside\\Target\\Child\n";
        s = stateFromText(text.c_str());
    }
    return s;
}

void clearVerbose()
{
    // Matches case-insensitively and unsets the name as the entry spells it; after a removal e
    // stays put, so the same slot is read again.
    for (char **e = environ; e && *e;) {
        if (strncasecmp(*e, "VERBOSE=", 8) == 0) unsetenv(std::string(*e, 7).c_str());
        else e++;
    }
}

std::vector<std::string> parts(const std::string &path)
{
    std::vector<std::string> out;
    std::string part;
    // Splits on backslashes and drops empty parts, so leading, trailing or doubled backslashes do
    // not change a path; i runs one past the end to flush the last part.
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '\\') {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    return out;
}

std::string join(const std::vector<std::string> &p, size_t from, size_t to)
{
    std::string s;
    for (size_t i = from; i < to; i++) s += (s.empty() ? "" : "\\") + p[i];
    return s;
}

bool sameText(const std::string &a, const std::string &b)
{
    // Sizes are compared first, so a prefix never counts as equal.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The key a path names, as a path of the sandbox, links on the way followed; the last part too unless
// it is the key being removed, which goes as itself even when it is a link. False when it lies
// outside the sandbox.
bool sandboxPath(const std::string &root, const std::string &path, bool followLast, const State &state,
                 std::string &out)
{
    // Only the exact root HKEY_LOCAL_MACHINE reaches the sandbox; SANDBOX's parts must lead the
    // path, case-insensitively, and are cut off.
    if (root != "HKEY_LOCAL_MACHINE") return false;
    std::vector<std::string> p = parts(path), top = parts(SANDBOX);
    if (p.size() < top.size()) return false;
    for (size_t i = 0; i < top.size(); i++)
        if (!sameText(p[i], top[i])) return false;
    p.erase(p.begin(), p.begin() + (long)top.size());
    // Each round replaces the shortest prefix that an L line names with that link's target parts
    // and starts over; after 16 rounds at most, a link loop ends. Area, Lnk, X becomes Outside,
    // Target, X.
    for (int hops = 0; hops < 16; hops++) {
        bool followed = false;
        for (size_t n = 1; n < p.size() + (followLast ? 1 : 0) && !followed; n++) {
            std::string prefix = join(p, 0, n);
            for (const std::string &line : state) {
                if (line[0] != 'L') continue;
                size_t bar = line.find('|');
                if (!sameText(line.substr(2, bar - 2), prefix)) continue;
                std::vector<std::string> q = parts(line.substr(bar + 1));
                q.insert(q.end(), p.begin() + (long)n, p.end());
                p = q;
                followed = true;
                break;
            }
        }
        if (!followed) break;
    }
    // An empty result names the sandbox root, and below counts every path as under it.
    out = join(p, 0, p.size());
    return true;
}

std::string pathOf(const std::string &line)
{
    size_t bar = line.find('|');
    return line.substr(2, bar == std::string::npos ? std::string::npos : bar - 2);
}

bool below(const std::string &path, const std::string &top)
{
    if (top.empty()) return true;
    // A backslash must follow top, so Area\Toolbox is not below Area\Tool.
    return sameText(path, top) || (path.size() > top.size() && path[top.size()] == '\\' &&
                                   sameText(path.substr(0, top.size()), top));
}

std::string show(const State &s) { return joinLines(s); }

// binary_search needs both states sorted; a line found only in after is an addition or, since its
// text differs, a change.
void checkRemoved(const Request &rq, const State &before, const State &after, const std::string &out)
{
    State removed;
    for (const std::string &l : after)
        if (!std::binary_search(before.begin(), before.end(), l)) finding("the run added or changed " + l, out);
    for (const std::string &l : before)
        if (!std::binary_search(after.begin(), after.end(), l)) removed.push_back(l);
    if (removed.empty()) return;

    std::string named;
    std::string path = rq.key ? rq.parent + "\\" + rq.name : rq.parent;
    // A key request resolves parent and name without following the name itself; a value request
    // follows the whole parent. If the path lies outside the sandbox, any removal is a finding.
    if (!sandboxPath(rq.root, path, !rq.key, before, named))
        finding("a request for " + rq.root + "\\" + path + " removed:\n" + show(removed), out);
    for (const std::string &l : removed) {
        // A value's name lies between the first and last bar: V Area|My Value|2 gives My Value.
        bool ok = rq.key ? below(pathOf(l), named)
                         : l[0] == 'V' && sameText(pathOf(l), named) &&
                               sameText(l.substr(l.find('|') + 1, l.rfind('|') - l.find('|') - 1), rq.name);
        if (!ok) finding("a request for " + rq.root + "\\" + path + (rq.key ? "" : " value " + rq.name) +
                             " removed " + l,
                         out);
    }
    if (!rq.key && removed.size() > 1) finding("a value request removed more than one value", out);
}

} // namespace

// Inputs under two bytes keep data as it is and get no failure and no VERBOSE. For @@, 0x40 & 63 =
// 0, so no call fails.
Setting takeSetting(const uint8_t *&data, size_t &size)
{
    Setting s{0, 0, nullptr};
    if (size >= 2) {
        s.failingCall = data[0] & 63;
        s.status = statuses[data[1] % 5];
        s.verbose = verboseSettings[data[1] / 5 % 4];
        data += 2;
        size -= 2;
    }
    return s;
}

void runRequest(const Setting &s, bool traceable, const Request &rq, Entry entry, void *arg)
{
    // Reset first, so nothing from an earlier input carries into this run.
    memregReset();
    faultsReset();
    verbose = 0;
    std::string err = seedSandbox(seed());
    if (!err.empty()) finding("seeding: " + err, "");
    State before = dumpSandbox();
    clearVerbose();
    // Only the vector form (traceable) gets a VERBOSE entry; the literal given to putenv lives for
    // the whole process.
    if (traceable && s.verbose) putenv(const_cast<char *>(s.verbose));
    if (s.failingCall) faultsFail(RC_ANY, s.failingCall, s.status);
    // Counting from here keeps the seeding's registry calls out of made.
    int calls = faultsCalls();

    int code;
    captureBegin();
    // The code under test ends the process with exit(); the trap is a longjmp, it has no exceptions.
    CALL_TRAPPING_EXIT(code, entry(arg)); // NOLINT(cert-err52-cpp)
    std::string out = captureEnd();
    int made = faultsCalls() - calls;
    // Cleared right after the run, so the next input starts without the fault or VERBOSE.
    faultsClear();
    clearVerbose();

    if (code != 0 && code != 1) finding("exit code " + std::to_string(code), out);
    if (faultsOpenHandles() != 0) finding(std::to_string(faultsOpenHandles()) + " handles left open", out);

    std::string body = out;
    if (traceable && s.verbose) {
        if (body.compare(0, strlen(verboseOn), verboseOn) != 0) finding("no \"Verbose=On\" line", out);
        body = body.substr(strlen(verboseOn));
    }
    State after = dumpSandbox();
    if (code == 1) {
        bool one = false;
        // Each refusal format is matched alone, so output mixing two refusals fails.
        for (const char *m : refusals) one = one || madeOf(body, Messages{m});
        if (!one) finding("a refused request printed other than one refusal", out);
        if (made != 0) finding("a refused request made " + std::to_string(made) + " registry calls", out);
        if (after != before) finding("a refused request changed the registry:\n" + show(after), out);
        return;
    }
    Messages allowed(std::begin(errors), std::end(errors));
    bool tracing = traceable && s.verbose && strcmp(s.verbose, "VERBOSE=0") != 0;
    if (tracing) allowed.insert(allowed.end(), std::begin(traces), std::end(traces));
    if (!madeOf(body, allowed)) finding("a line that is none of the program's messages", out);
    // Every run that does not refuse, with a failure injected or not, reaches checkRemoved.
    checkRemoved(rq, before, after, out);
}
