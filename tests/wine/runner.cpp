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

// What only a 32-bit program on 64-bit Windows meets. The state is seeded and checked with the
// system's own reg.exe in both kinds: the 64-bit one (reached from this 32-bit process through
// sysnative), which sees the 64-bit view and, by their real names, the keys of the 32-bit one; and the
// 32-bit one, which sees what regremove.exe sees.
static const char reg64[] = "C:\\windows\\sysnative\\reg.exe";
static const char reg32[] = "C:\\windows\\syswow64\\reg.exe";

static RunResult reg(const char *exe, const std::string &args) { return runCommand(std::string(exe) + " " + args, ""); }

// reg.exe's whole listing of a key and its subtree, or "" when the key is not there.
static std::string listing(const char *exe, const std::string &key)
{
    RunResult r = reg(exe, "query \"" + key + "\" /s");
    return r.exitCode == 0 ? r.output : "";
}

static std::string seedWithReg(const std::string &key, const char *mark)
{
    RunResult a = reg(reg64, "add \"" + key + "\\Sub\" /v s /d " + mark + " /f");
    RunResult b = reg(reg64, "add \"" + key + "\" /v v /d " + mark + " /f");
    return a.exitCode || b.exitCode ? "cannot seed " + key + ": " + a.output + b.output : "";
}

static std::string removeWithRegremove(const char *root, const char *parent, const char *key)
{
    RunResult r = runCommand(quoted(exeDir + "\\regremove.exe") + " -root " + root + " -parent " + parent + " -key " + key, "");
    if (r.exitCode != 0 || !r.output.empty() || !r.error.empty())
        return "regremove.exe: exit code " + std::to_string(r.exitCode) + ", output [" + r.output + "] " + r.error + "\n";
    return "";
}

// A removal takes the key of the view it sees. Where the views keep a key apart, the 64-bit key of the
// same name is left as it was; where they share it (most of HKEY_CLASSES_ROOT), the one key goes.
struct ViewCase {
    const char *name;
    const char *root, *parent, *key;
    const char *path32;  // the key as the 32-bit view names it, for the 32-bit reg.exe
    const char *key64;   // the 64-bit view's key
    const char *key32;   // where the 32-bit view keeps its key, by its real name; NULL: the same key
    const char *wipe;    // the keys the case seeds below, removed before and after
};

#define CLSID_TEST "{5A1D3C2E-7B00-4E11-9A3D-52454752454D}"
static const ViewCase viewCases[] = {
    {"HKLM SOFTWARE: the 32-bit key goes, the 64-bit one stays", "HKEY_LOCAL_MACHINE", "SOFTWARE\\RegremoveWow", "Tool",
     "HKLM\\SOFTWARE\\RegremoveWow\\Tool", "HKLM\\Software\\RegremoveWow\\Tool",
     "HKLM\\Software\\Wow6432Node\\RegremoveWow\\Tool",
     "HKLM\\Software\\RegremoveWow;HKLM\\Software\\Wow6432Node\\RegremoveWow"},
    {"HKCR CLSID: the 32-bit key goes, the 64-bit one stays", "HKEY_CLASSES_ROOT", "CLSID", CLSID_TEST,
     "HKCR\\CLSID\\" CLSID_TEST, "HKLM\\Software\\Classes\\CLSID\\" CLSID_TEST,
     "HKLM\\Software\\Classes\\Wow6432Node\\CLSID\\" CLSID_TEST,
     "HKLM\\Software\\Classes\\CLSID\\" CLSID_TEST ";HKLM\\Software\\Classes\\Wow6432Node\\CLSID\\" CLSID_TEST},
    {"HKCR shared key: one key, gone from both views", "HKEY_CLASSES_ROOT", "Regremove.WowTest", "shell",
     "HKCR\\Regremove.WowTest\\shell", "HKLM\\Software\\Classes\\Regremove.WowTest\\shell", NULL,
     "HKLM\\Software\\Classes\\Regremove.WowTest"},
};

static void wipeWithReg(const char *keys)
{
    std::string list = keys;
    for (size_t b = 0, e; b < list.size(); b = e + 1) {
        e = list.find(';', b);
        if (e == std::string::npos) e = list.size();
        reg(reg64, "delete \"" + list.substr(b, e - b) + "\" /f");
    }
}

static std::string checkView(const ViewCase &c)
{
    wipeWithReg(c.wipe);
    std::string problems = seedWithReg(c.key64, "64");
    if (c.key32 && problems.empty()) problems = seedWithReg(c.key32, "32");
    if (!problems.empty()) return problems;
    // The 32-bit reg.exe finds the key where regremove.exe will look for it.
    std::string seen = reg(reg32, "query \"" + std::string(c.path32) + "\" /v v").output;
    if (seen.find(c.key32 ? "REG_SZ    32" : "REG_SZ    64") == std::string::npos)
        problems += "the 32-bit view does not hold the seeded key: [" + seen + "]\n";
    std::string before64 = listing(reg64, c.key64);
    problems += removeWithRegremove(c.root, c.parent, c.key);
    if (!listing(reg32, c.path32).empty()) problems += "the 32-bit view still holds the key\n";
    if (c.key32 && !listing(reg64, c.key32).empty()) problems += std::string(c.key32) + " is still there\n";
    std::string after64 = listing(reg64, c.key64);
    if (c.key32 && after64 != before64)
        problems += "the 64-bit key changed: before [" + before64 + "], after [" + after64 + "]\n";
    if (!c.key32 && !after64.empty()) problems += "the shared key is still there for the 64-bit view\n";
    wipeWithReg(c.wipe);
    return problems;
}

static std::string viewCase(int i) { return checkView(viewCases[i]); }
static std::string hklmSoftware() { return viewCase(0); }
static std::string hkcrClsid() { return viewCase(1); }
static std::string hkcrShared() { return viewCase(2); }

// The system keeps some keys of the 32-bit view as links to the 64-bit one: below Calais, its two
// subkeys are such links. Removing Calais from the 32-bit view takes the links and leaves the keys
// they name, marked here so that a run that followed them would show.
#define CALAIS "SOFTWARE\\Microsoft\\Cryptography\\Calais"
static const char *const calaisLinks[] = {"Current", "Readers"};

static std::string calaisTarget(const char *link) { return std::string("\\Registry\\Machine\\" CALAIS "\\") + link; }

// Where a link of the 32-bit view leads, read as the link itself; "" when it is not a link.
static std::string linkTarget(const std::string &path)
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &k)) return "";
    BYTE value[1024];
    DWORD type = 0, len = sizeof value;
    std::string target;
    if (RegQueryValueExA(k, "SymbolicLinkValue", NULL, &type, value, &len) == 0 && type == REG_LINK)
        for (DWORD j = 0; j + 1 < len; j += 2) target += (char)value[j];
    RegCloseKey(k);
    return target;
}

// The links as the system makes them, made again when a run stopped halfway took them.
static std::string restoreCalaisLinks()
{
    std::string problems;
    for (const char *l : calaisLinks) {
        std::string path = std::string(CALAIS "\\") + l, target = linkTarget(path);
        if (target.empty()) {
            LONG s = createLink(path, calaisTarget(l));
            if (s) problems += "cannot make the link " + path + " again: " + std::to_string(s) + "\n";
        } else if (_stricmp(target.c_str(), calaisTarget(l).c_str()) != 0) {
            problems += path + " leads to " + target + ", not to the 64-bit key\n";
        }
    }
    return problems;
}

static std::string subtreeWithSystemLinks()
{
    const std::string calais64 = "HKLM\\" CALAIS, calais32 = "HKLM\\Software\\Wow6432Node\\Microsoft\\Cryptography\\Calais";
    std::string problems = restoreCalaisLinks();
    if (!problems.empty()) return problems;
    reg(reg64, "add \"" + calais64 + "\\Current\\RegremoveMark\" /v m /d kept /f");
    reg(reg64, "add \"" + calais64 + "\\Readers\" /v RegremoveMark /d kept /f");
    // Through the link, the 32-bit view reaches the 64-bit key.
    if (reg(reg32, "query \"" + calais64 + "\\Readers\" /v RegremoveMark").exitCode != 0)
        problems += "the 32-bit view's Readers does not lead to the 64-bit key\n";
    std::string before64 = listing(reg64, calais64);
    problems += removeWithRegremove("HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft\\Cryptography", "Calais");
    if (!listing(reg64, calais32).empty()) problems += "the 32-bit view's Calais is still there\n";
    std::string after64 = listing(reg64, calais64);
    if (after64 != before64 || before64.find("RegremoveMark") == std::string::npos)
        problems += "the keys the links name changed: before [" + before64 + "], after [" + after64 + "]\n";
    problems += restoreCalaisLinks();
    reg(reg64, "delete \"" + calais64 + "\\Current\\RegremoveMark\" /f");
    reg(reg64, "delete \"" + calais64 + "\\Readers\" /v RegremoveMark /f");
    return problems;
}

struct Extra {
    const char *name;
    std::string (*check)();
};

static const Extra extras[] = {{"quoted program name glued to the arguments", quotedNameGluedToArguments},
                               {"no output handle", noOutputHandle},
                               {"a named link whose deletion is refused stays whole", refusedLinkStaysWhole}};

// Run only under WOW64, where they are listed after the others.
static const Extra wow64Extras[] = {
    {viewCases[0].name, hklmSoftware},
    {viewCases[1].name, hkcrClsid},
    {viewCases[2].name, hkcrShared},
    {"a subtree holding the system's WOW64 links: the links go, their targets stay", subtreeWithSystemLinks}};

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
    const int wow64Count = underWow64() ? (int)(sizeof wow64Extras / sizeof wow64Extras[0]) : 0;
    const int caseCount = scenarioCount + (int)(sizeof extras / sizeof extras[0]) + wow64Count;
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
    for (int i = 0; i < (int)(sizeof extras / sizeof extras[0]) + wow64Count; i++) {
        const Extra &e = i < (int)(sizeof extras / sizeof extras[0]) ? extras[i] : wow64Extras[i - sizeof extras / sizeof extras[0]];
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
