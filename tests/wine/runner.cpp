// Runs the shared scenarios against the real regremove.exe and regremove-con.exe: each program is
// started through CreateProcessA with an exact command line and its standard output in a file; the
// registry is then read back through the API from this separate process.
#include "../support/regstate.h"
#include "../support/scenarios.h"
#include "../support/runcommand.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static std::string exeDir;

static std::string quoted(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    for (char c : arg) {
        if (c == '"') q += '\\';
        q += c;
    }
    return q + "\"";
}

// This process's environment without any VERBOSE, plus the scenario's entry.
static std::string environmentFor(const Scenario &sc)
{
    std::string block;
    char *env = GetEnvironmentStringsA();
    for (char *e = env; *e; e += strlen(e) + 1)
        if (_strnicmp(e, "VERBOSE=", 8) != 0) block.append(e, strlen(e) + 1);
    FreeEnvironmentStringsA(env);
    if (sc.env) block.append(sc.env, strlen(sc.env) + 1);
    return block + '\0';
}

// Lines must end in CR LF; the comparison then reads them with LF alone.
static void toLf(RunResult &r)
{
    std::string lf;
    for (size_t i = 0; i < r.output.size(); i++) {
        if (r.output[i] == '\r' && i + 1 < r.output.size() && r.output[i + 1] == '\n') continue;
        if (r.output[i] == '\n' && (i == 0 || r.output[i - 1] != '\r')) r.error += "a line ends in LF alone\n";
        lf += r.output[i];
    }
    r.output = lf;
}

static RunResult runProgram(const Scenario &sc)
{
    RunResult r;
    if (sc.vector) {
        std::string line = quoted(exeDir + "\\regremove-con.exe");
        for (const std::string &a : vectorArgs(sc)) line += " " + quoted(a);
        r = runCommand(line, environmentFor(sc));
    } else {
        r = runCommand(quoted(exeDir + "\\regremove.exe") + " " + sc.args, "");
    }
    toLf(r);
    return r;
}

// What the scenario table cannot say: how the start-up finds the arguments, and a run with nowhere to
// write. Each returns "" or what went wrong.
static std::string quotedNameGluedToArguments()
{
    std::string err = seedSandbox(stateFromText("K Area\nV Area|keep|1\n"));
    if (!err.empty()) return err;
    // The name ends at its closing quote even with no blank after it.
    std::string exe = exeDir + "\\regremove.exe";
    RunResult r = runCommand("\"" + exe + "\"-root HKEY_LOCAL_MACHINE -parent " SANDBOX "\\Area -value keep", "",
                             Launch{NULL, true, exe.c_str()});
    if (r.exitCode != 0 || !r.output.empty()) return "exit code " + std::to_string(r.exitCode) + ", output [" + r.output + "]";
    return dumpSandbox() == stateFromText("K Area\n") ? "" : "the value is still there";
}

static std::string noOutputHandle()
{
    std::string err = seedSandbox(stateFromText("K Area\nV Area|keep|1\n"));
    if (!err.empty()) return err;
    std::string exe = quoted(exeDir + "\\regremove.exe");
    RunResult bad = runCommand(exe + " -root HKEY_LOCAL_MACHINE -key x", "", Launch{NULL, false, NULL});
    RunResult good = runCommand(exe + " -root HKEY_LOCAL_MACHINE -parent " SANDBOX "\\Area -value keep", "",
                                 Launch{NULL, false, NULL});
    if (bad.exitCode != 1 || good.exitCode != 0)
        return "exit codes " + std::to_string(bad.exitCode) + " and " + std::to_string(good.exitCode) + ", expected 1 and 0";
    return dumpSandbox() == stateFromText("K Area\n") ? "" : "the value is still there";
}

// Everyone gets the given access to the sandbox key at path, and nothing more.
static LONG allowOnly(const std::string &path, DWORD access)
{
    HKEY k;
    LONG s = RegOpenKeyExA(HKEY_LOCAL_MACHINE, (SANDBOX "\\" + path).c_str(), 0, WRITE_DAC, &k);
    if (s) return s;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
        RegCloseKey(k);
        return (LONG)GetLastError();
    }
    DWORD aclBuf[64];
    PACL acl = (PACL)aclBuf;
    SECURITY_DESCRIPTOR sd;
    if (!InitializeAcl(acl, sizeof aclBuf, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, access, everyone) ||
        !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE))
        s = (LONG)GetLastError();
    else
        s = RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd);
    FreeSid(everyone);
    RegCloseKey(k);
    return s;
}

static std::string seedWithRestrictedArea(const State &state)
{
    std::string err = seedSandbox(state);
    if (!err.empty()) return err;
    LONG s = allowOnly("Area", KEY_READ | KEY_WRITE | WRITE_DAC);
    return s ? "cannot restrict the access to Area: " + std::to_string(s) : "";
}

// A link named by the request whose deletion fails stays a working link: its SymbolicLinkValue is not
// stripped first. Wine grants DELETE on a key whatever its access list says (measured), so the failure
// is the nearest one it gives: the parent refuses the full access the deletion opens it with.
static std::string refusedLinkStaysWhole()
{
#define RAREA SANDBOX "\\Area"
    static const Scenario sc = {
        "refused link", "K Area\nL Area\\Lnk|Outside\\Target\nK Outside\nK Outside\\Target\nV Outside\\Target|t|1\n", true,
        "-root\nHKEY_LOCAL_MACHINE\n-parent\n" RAREA "\n-key\nLnk", "VERBOSE=1", 0,
        "Verbose=On\n"
        "Remove Key: HKEY_LOCAL_MACHINE\\" RAREA "\\Lnk\n"
        "Delete Values within key " RAREA "\\Lnk\n"
        ">>>>> RegOpenKeyEx() " RAREA "\\Lnk\n"
        "<<<<< RegOpenKeyEx() [0]\n"
        "Values kept: " RAREA "\\Lnk is a registry link, removed as one\n"
        ">>>>> RegOpenKeyEx() " RAREA "\n"
        "<<<<< RegOpenKeyEx() [5]\n"
        "*** ERROR: RegOpenKeyEx() failed for key " RAREA " [5].\n"
        ">>>>> RegDeleteKey() [Lnk]\n"
        "<<<<< RegDeleteKey() [6]\n"
        "*** Error deleting key Lnk [6].\n"
        "Will try recursive deletion of registry key"
        ">>>>> RegDeleteKeyNT(Lnk)\n"
        "<<<<< RegDeleteKeyNT() [6]\n"
        "*** Error performing recursive deletion of key Lnk [6].\n",
        ""};
#undef RAREA
    std::string problems = checkScenario(sc, runProgram, seedWithRestrictedArea);
    // And it still leads where it did.
    char data[8] = "";
    DWORD len = sizeof data;
    LONG got = RegGetValueA(HKEY_LOCAL_MACHINE, SANDBOX "\\Area\\Lnk", "t", RRF_RT_REG_SZ, NULL, data, &len);
    if (got != 0 || strcmp(data, "1") != 0)
        problems += "the link no longer leads to its target: " + std::to_string(got) + " [" + data + "]\n";
    LONG s = allowOnly("Area", KEY_ALL_ACCESS);
    if (s) problems += "cannot give the access to Area back: " + std::to_string(s) + "\n";
    return problems;
}

struct Extra {
    const char *name;
    std::string (*check)();
};

static const Extra extras[] = {{"quoted program name glued to the arguments", quotedNameGluedToArguments},
                               {"no output handle", noOutputHandle},
                               {"a named link whose deletion is refused stays whole", refusedLinkStaysWhole}};

// Runs one case; returns 0 when it passed, 1 when it failed.
static int report(const char *name, const std::string &problems)
{
    printf("%s %s\n%s", problems.empty() ? "ok  " : "FAIL", name, problems.empty() ? "" : (problems + "\n").c_str());
    return problems.empty() ? 0 : 1;
}

// With a case's name (letters and digits, the rest '_', as CTest knows it) only that case runs, so that
// each is a test of its own; with none, all of them. --count N checks that the build knows every case.
int main(int argc, char **argv)
{
    const int caseCount = scenarioCount + (int)(sizeof extras / sizeof extras[0]);
    if (argc == 3 && strcmp(argv[1], "--count") == 0) {
        printf("%d cases\n", caseCount);
        return atoi(argv[2]) == caseCount ? 0 : 1;
    }
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: runner DIR-OF-THE-EXE-FILES [CASE] | runner --count N\n");
        return 2;
    }
    exeDir = argv[1];
    const char *only = argc == 3 ? argv[2] : NULL;
    int ran = 0, failed = 0;
    for (int i = 0; i < scenarioCount; i++) {
        if (only && scenarioTestName(i) != only) continue;
        ran++;
        failed += report(scenarios[i].name, checkScenario(scenarios[i], runProgram));
    }
    for (const Extra &e : extras) {
        if (only && testName(e.name) != only) continue;
        ran++;
        failed += report(e.name, e.check());
    }
    wipeSandbox();
    if (ran == 0) {
        fprintf(stderr, "runner: no case named %s\n", only);
        return 2;
    }
    printf("%d passed, %d failed\n", ran - failed, failed);
    return failed ? 1 : 0;
}
