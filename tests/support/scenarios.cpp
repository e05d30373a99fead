/*
 * Defines the shared scenarios of the removal tool and the check that plays one. Each scenario
 * gives a seed state, the request in string form or, split on newlines, in vector form, an extra
 * environment entry, the expected exit code and output, and the lines the run must remove.
 * checkScenario takes a Seeder and a Runner, so the same table is played over the live registry
 * and over registry files. It seeds, reads the seed back, runs, and compares exit code, output and
 * the registry left behind with the seed less the removed lines.
 */
#include "scenarios.h"

#include "regstate.h"

#include <ctype.h>

#include <algorithm>

// The trailing space lets the next option follow directly, as in ROOT "-parent ...".
#define ROOT "-root HKEY_LOCAL_MACHINE "
// These are full paths from HKEY_LOCAL_MACHINE; AREA matches the sandbox's Area key, and no seed
// ever creates Missing.
#define AREA "Software\\RegremoveTest\\Area"
#define MISSING "Software\\RegremoveTest\\Missing"

// These are the lines below Area\Tool, shared by the seed toolTree and the removed set
// toolTreeBelowArea, so removing Tool is checked to take exactly these lines.
#define TOOL_SUBTREE                                                                                   \
    "K Area\\Tool\n"                                                                                   \
    "V Area\\Tool|v|data\n"                                                                            \
    "K Area\\Tool\\A\n"                                                                                \
    "V Area\\Tool\\A|a|1\n"                                                                            \
    "K Area\\Tool\\A\\A1\n"                                                                            \
    "K Area\\Tool\\A\\A2\n"                                                                            \
    "V Area\\Tool\\A\\A2|x|2\n"                                                                        \
    "K Area\\Tool\\B\n"

// Used as the removed lines when Tool goes, since Area, its keep value and Sibling must stay.
static const char toolTreeBelowArea[] = TOOL_SUBTREE;
// Area with a value, the Tool subtree and a Sibling that no removal of Tool may touch.
static const char toolTree[] = "K Area\nV Area|keep|1\n" TOOL_SUBTREE "K Area\\Sibling\nV Area\\Sibling|s|3\n";

// Tool has values but no subkeys here, for removals of a single value or of a key holding only
// values; "My Value" serves the quoted-name scenario.
static const char flat[] =
    "K Area\n"
    "V Area|keep|1\n"
    "V Area|My Value|2\n"
    "K Area\\Tool\n"
    "V Area\\Tool|one|1\n"
    "V Area\\Tool|two|2\n";

// Links point out of the area into Outside, which no run may touch.
static const char linked[] =
    "K Area\n"
    "K Area\\Tool\n"
    "V Area\\Tool|v|1\n"
    "L Area\\Tool\\Link|Outside\\Target\n"
    "K Area\\Tool\\Sub\n"
    "L Area\\Tool\\Sub\\Deep|Outside\\Target\n"
    "L Area\\Lnk|Outside\\Target\n"
    "L Area\\LeafLnk|Outside\\Leaf\n"
    "K Outside\n"
    "K Outside\\Target\n"
    "V Outside\\Target|t|1\n"
    "K Outside\\Target\\Child\n"
    "V Outside\\Target\\Child|c|2\n"
    "K Outside\\Leaf\n"
    "V Outside\\Leaf|l|3\n";

// The trace of a removal of Area\Tool up to its values, and of the removal of one of them.
#define TRACE_TOOL_VALUES(count)                                                                       \
    "Verbose=On\n"                                                                                     \
    "Remove Key: HKEY_LOCAL_MACHINE\\" AREA "\\Tool\n"                                                 \
    "Delete Values within key " AREA "\\Tool\n"                                                        \
    ">>>>> RegOpenKeyEx() " AREA "\\Tool\n"                                                            \
    "<<<<< RegOpenKeyEx() [0]\n"                                                                       \
    ">>> getNbrValues()\n"                                                                             \
    ">>>>> RegQueryInfoKey()\n"                                                                        \
    "<<<<< RegQueryInfoKey() [0]\n"                                                                    \
    "<<< getNbrValues() returned " count "\n"
// Each value is enumerated at index 0, so a key with two values shows this block twice with
// different names, as in the "key with values, traced" scenario.
#define TRACE_VALUE_GOES(name)                                                                         \
    ">>> getValueNameData(index=0)\n"                                                                  \
    ">>>>> RegEnumValue()\n"                                                                           \
    "<<<<< RegEnumValue() [0]\n"                                                                       \
    "<<< getValueNameData(index=0): name=" name "; datatype=1\n"                                       \
    ">>> delValue(\"" name "\")\n"                                                                     \
    ">>>>> RegDeleteValue(" name ")\n"                                                                 \
    "<<<<< RegDeleteValue() [0]\n"                                                                     \
    "<<< delValue(\"" name "\")\n"

// This is the expected trace when Area\Tool has subkeys: after its one value v goes, the plain
// RegDeleteKey reports [5] and the removal goes on recursively through RegDeleteKeyNT.
static const char traceRemoveTool[] =
    TRACE_TOOL_VALUES("1")
    TRACE_VALUE_GOES("v")
    ">>>>> RegOpenKeyEx() " AREA "\n"
    "<<<<< RegOpenKeyEx() [0]\n"
    ">>>>> RegDeleteKey() [Tool]\n"
    "<<<<< RegDeleteKey() [5]\n"
    "*** Error deleting key Tool [5].\n"
    "Will try recursive deletion of registry key"
    ">>>>> RegDeleteKeyNT(Tool)\n"
    "<<<<< RegDeleteKeyNT() [0]\n"
    "successfully deleted registry key";

// The output expected for a -key name absent from Area.
static const char notFound[] =
    "*** ERROR: RegOpenKeyEx() failed for key " AREA "\\Nope [2].\n"
    "*** ERROR on RegQueryInfoKey [6]\n"
    "*** Error performing recursive deletion of key Nope [2].\n";

// X600 runs past the 512-character argument limits. Two X300 halves each pass alone but not once
// joined as a key path, and X600 X600 passes the 1024-character command-line limit.
#define X100 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define X300 X100 X100 X100
#define X600 X300 X300

// Field order: name, seed, vector form, arguments, extra environment entry, exit code, output,
// removed lines.
#define S(name, seed, vec, args, env, code, out, gone) {name, seed, vec, args, env, code, out, gone}

// A scenario whose removed lines are "" must leave the sandbox exactly as seeded, which the file
// tests also take to mean the file is not rewritten.
const Scenario scenarios[] = {
    // Removals.
    S("key with values", flat, false, ROOT "-parent " AREA " -key Tool", nullptr, 0, "",
      "K Area\\Tool\nV Area\\Tool|one|1\nV Area\\Tool|two|2\n"),
    S("nested subtree, traced", toolTree, true, "-root\nHKEY_LOCAL_MACHINE\n-parent\n" AREA "\n-key\nTool",
      "VERBOSE=1", 0, traceRemoveTool, toolTreeBelowArea),
    // A plain deletion that succeeds: the two lines of the deletion and nothing of how it is made.
    S("key with values, traced", flat, true, "-root\nHKEY_LOCAL_MACHINE\n-parent\n" AREA "\n-key\nTool", "VERBOSE=1",
      0,
      TRACE_TOOL_VALUES("2")
      TRACE_VALUE_GOES("one")
      TRACE_VALUE_GOES("two")
      ">>>>> RegOpenKeyEx() " AREA "\n"
      "<<<<< RegOpenKeyEx() [0]\n"
      ">>>>> RegDeleteKey() [Tool]\n"
      "<<<<< RegDeleteKey() [0]\n",
      "K Area\\Tool\nV Area\\Tool|one|1\nV Area\\Tool|two|2\n"),
    S("nested subtree, options in another order", toolTree, false, "-key Tool  -parent " AREA " " ROOT, nullptr, 0,
      "", toolTreeBelowArea),
    S("key names are case-insensitive", toolTree, false, ROOT "-parent SOFTWARE\\regremovetest\\AREA -key tOOL",
      nullptr, 0, "", toolTreeBelowArea),
    S("value", flat, false, ROOT "-parent " AREA " -value keep", nullptr, 0, "", "V Area|keep|1\n"),
    S("quoted value name", flat, false, ROOT "-parent " AREA " -value \"My Value\"", nullptr, 0, "",
      "V Area|My Value|2\n"),
    S("value, traced", flat, true, "-root\nHKEY_LOCAL_MACHINE\n-parent\n" AREA "\n-value\nkeep", "VERBOSE=1", 0,
      "Verbose=On\n"
      "Remove Key value: key=HKEY_LOCAL_MACHINE\\" AREA " value=keep\n"
      ">>>>> RegOpenKeyEx() " AREA "\n"
      "<<<<< RegOpenKeyEx() [0]\n"
      ">>> delValue(\"keep\")\n"
      ">>>>> RegDeleteValue(keep)\n"
      "<<<<< RegDeleteValue() [0]\n"
      "<<< delValue(\"keep\")\n",
      "V Area|keep|1\n"),
    S("lower-case verbose, not a number: no trace", flat, true,
      "-root\nHKEY_LOCAL_MACHINE\n-parent\n" AREA "\n-value\nkeep", "verbose=on", 0, "Verbose=On\n",
      "V Area|keep|1\n"),
    S("verbose empty: no trace", flat, true, "-root\nHKEY_LOCAL_MACHINE\n-parent\n" AREA "\n-key\nTool",
      "VERBOSE=", 0, "Verbose=On\n", "K Area\\Tool\nV Area\\Tool|one|1\nV Area\\Tool|two|2\n"),

    // Failures the registry reports; the request was well-formed, so the exit code is 0.
    S("missing value", flat, false, ROOT "-parent " AREA " -value Nope", nullptr, 0,
      "*** Could not delete value Nope [rc=2].\n", ""),
    S("missing key", flat, false, ROOT "-parent " AREA " -key Nope", nullptr, 0, notFound, ""),
    S("missing parent", flat, false, ROOT "-parent " MISSING " -key K", nullptr, 0,
      "*** ERROR: RegOpenKeyEx() failed for key " MISSING "\\K [2].\n"
      "*** ERROR on RegQueryInfoKey [6]\n"
      "*** ERROR: RegOpenKeyEx() failed for key " MISSING " [2].\n"
      "*** Error performing recursive deletion of key K [6].\n",
      ""),
    S("value of a missing parent", flat, false, ROOT "-parent " MISSING " -value keep", nullptr, 0,
      "*** ERROR: RegOpenKeyEx() failed for key " MISSING " [2].\n"
      "*** Could not delete value keep [rc=6].\n",
      ""),
    S("value with data over the buffer", "K Area\nK Area\\Tool\nV Area\\Tool|big|*600\n", false,
      ROOT "-parent " AREA " -key Tool", nullptr, 0,
      "***** Error: RegEnumValue() failed. [rc=234]\n"
      "*** Could not delete value  [rc=2].\n",
      "K Area\\Tool\nV Area\\Tool|big|*600\n"),

    // Malformed requests: exit code 1 and the registry untouched.
    S("no -root", flat, false, "-parent " AREA " -key Tool", nullptr, 1, "Argument \"-root\" must be defined.\n", ""),
    S("neither -root nor -parent", flat, false, "-key Tool", nullptr, 1, "Argument \"-root\" must be defined.\n", ""),
    S("no -parent", flat, true, "-root\nHKEY_LOCAL_MACHINE\n-key\nTool", nullptr, 1,
      "Argument \"-parent\" must be defined.\n", ""),
    S("both -key and -value", flat, false, ROOT "-parent " AREA " -key Tool -value keep", nullptr, 1,
      "You must define \"-key\" or \"-value\"!", ""),
    S("-key at the end of the line", flat, false, ROOT "-parent " AREA " -key   ", nullptr, 1,
      "You must define \"-key\" or \"-value\"!", ""),
    S("invalid root name", flat, false, "-root HKLM -parent " AREA " -key Tool", nullptr, 1, "Invalid key: HKLM\n", ""),
    S("root names are case-sensitive", flat, true, "-root\nhkey_local_machine\n-parent\n" AREA "\n-key\nTool", nullptr,
      1, "Invalid key: hkey_local_machine\n", ""),
    S("empty key name, string form", flat, false, ROOT "-parent " AREA " -key \"\"", nullptr, 1,
      "Argument \"-key\" must not be empty.\n", ""),
    S("empty key name, vector form", flat, true, "-root\nHKEY_LOCAL_MACHINE\n-parent\n" AREA "\n-key", nullptr, 1,
      "Argument \"-key\" must not be empty.\n", ""),
    S("parent path over its buffer", flat, false, ROOT "-parent " X600 " -key Tool", nullptr, 1,
      "Argument \"-parent\" must be shorter than 512 characters.\n", ""),
    S("value name over its buffer", flat, true, "-root\nHKEY_LOCAL_MACHINE\n-parent\n" AREA "\n-value\n" X600, nullptr, 1,
      "Argument \"-value\" must be shorter than 512 characters.\n", ""),
    S("key path over its buffer", flat, false, ROOT "-parent " X300 " -key " X300, nullptr, 1,
      "Key path \"-parent\\-key\" must be shorter than 512 characters.\n", ""),
    S("command line over its buffer", flat, false, ROOT "-parent " AREA " -key Tool " X600 X600, nullptr, 1,
      "Command line must be shorter than 1024 characters.\n", ""),

    // Registry links: whatever a link points to is outside the subtree and stays.
    S("links inside the subtree go as links", linked, false, ROOT "-parent " AREA " -key Tool", nullptr, 0, "",
      "K Area\\Tool\nV Area\\Tool|v|1\nL Area\\Tool\\Link|Outside\\Target\nK Area\\Tool\\Sub\n"
      "L Area\\Tool\\Sub\\Deep|Outside\\Target\n"),
    S("the named key is a link", linked, false, ROOT "-parent " AREA " -key Lnk", nullptr, 0, "",
      "L Area\\Lnk|Outside\\Target\n"),
    S("the named key links to a key without subkeys", linked, false, ROOT "-parent " AREA " -key LeafLnk", nullptr, 0,
      "", "L Area\\LeafLnk|Outside\\Leaf\n"),
    // Its link value is part of the link: never stripped first, it goes with the key.
    S("the named key is a link, traced", linked, true, "-root\nHKEY_LOCAL_MACHINE\n-parent\n" AREA "\n-key\nLnk",
      "VERBOSE=1", 0,
      "Verbose=On\n"
      "Remove Key: HKEY_LOCAL_MACHINE\\" AREA "\\Lnk\n"
      "Delete Values within key " AREA "\\Lnk\n"
      ">>>>> RegOpenKeyEx() " AREA "\\Lnk\n"
      "<<<<< RegOpenKeyEx() [0]\n"
      "Values kept: " AREA "\\Lnk is a registry link, removed as one\n"
      ">>>>> RegOpenKeyEx() " AREA "\n"
      "<<<<< RegOpenKeyEx() [0]\n"
      ">>>>> RegDeleteKey() [Lnk]\n"
      "<<<<< RegDeleteKey() [0]\n",
      "L Area\\Lnk|Outside\\Target\n"),
};

// The count follows the array, so adding a scenario needs no other change.
const int scenarioCount = sizeof scenarios / sizeof scenarios[0];

std::vector<std::string> vectorArgs(const Scenario &sc)
{
    // Splits on newlines only and keeps empty words: "-key\nTool" gives two arguments and "-key\n"
    // gives "-key" and an empty one, so spaces stay inside an argument.
    std::vector<std::string> args;
    std::string word;
    for (const char *p = sc.args;; p++) {
        if (*p == '\n' || !*p) {
            args.push_back(word);
            word.clear();
            if (!*p) break;
        } else {
            word += *p;
        }
    }
    return args;
}

std::string testName(const char *name)
{
    // Every character other than a letter or digit becomes '_': "key with values, traced" gives
    // "key_with_values__traced".
    std::string n = name;
    for (char &c : n)
        if (!isalnum((unsigned char)c)) c = '_';
    return n;
}

// index must be below scenarioCount.
std::string scenarioTestName(int index) { return testName(scenarios[index].name); }

static State without(const State &all, const State &gone)
{
    // gone must be sorted for binary_search, which stateFromText ensures; for the "value"
    // scenario, the five lines of flat other than V Area|keep|1 are left.
    State left;
    for (const std::string &l : all)
        if (!std::binary_search(gone.begin(), gone.end(), l)) left.push_back(l);
    return left;
}

std::string checkScenario(const Scenario &sc, Runner run, Seeder seed)
{
    // Both texts are parsed into sorted states, so a scenario may list its lines in any order.
    State seedState = stateFromText(sc.seed), gone = stateFromText(sc.gone);
    // A removed line absent from the seed would make the expectation unreachable, so the scenario
    // itself is rejected before anything is seeded.
    for (const std::string &l : gone)
        if (!std::binary_search(seedState.begin(), seedState.end(), l)) return "the scenario removes '" + l + "', not in its seed";
    std::string err = seed(seedState);
    if (!err.empty()) return err;
    // Reading the seed back before the run proves that the seeder and dumpSandbox agree, so a
    // later mismatch comes from the run.
    if (dumpSandbox() != seedState) return "the seed reads back as\n" + joinLines(dumpSandbox());

    RunResult r = run(sc);
    // The runner's own complaints, such as a rewritten file, open the list of problems.
    std::string problems = r.error;
    // Each mismatch adds its own line, so one run reports all of them at once.
    if (r.exitCode != sc.exitCode)
        problems += "exit code " + std::to_string(r.exitCode) + ", expected " + std::to_string(sc.exitCode) + "\n";
    // Output must match exactly, down to a missing final newline.
    if (r.output != sc.output) problems += "output:\n[" + r.output + "]\nexpected:\n[" + sc.output + "]\n";
    // after is read the same way the seed was checked, and expected is the seed less the removed
    // lines.
    State after = dumpSandbox(), expected = without(seedState, gone);
    if (after != expected) problems += "registry after the run:\n" + joinLines(after) + "expected:\n" + joinLines(expected);
    // An empty result means every check passed.
    return problems;
}
