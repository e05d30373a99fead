/*
 * Moves the test sandbox between sorted State lines and the registry, using registry calls alone.
 * seedSandbox wipes the sandbox and recreates it line by line. dumpSandbox walks it without
 * following links and writes K, V and L lines in the same spelling, so a seeded state reads back
 * equal. Long data travels as "*N" both ways, expanded by stateData and shortened by shown.
 */
#include "regstate.h"

#include "../../platform/registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

State stateFromText(const char *text)
{
    State s;
    std::string line;
    for (const char *p = text ? text : ""; ; p++) {
        if (*p == '\n' || !*p) {
            // Empty lines are dropped, and sorting lets states be compared with == and searched
            // with binary_search; "K B\n\nK A" gives "K A", "K B".
            if (!line.empty()) s.push_back(line);
            line.clear();
            if (!*p) break;
        } else {
            line += *p;
        }
    }
    std::sort(s.begin(), s.end());
    return s;
}

std::string joinLines(const State &state)
{
    std::string out;
    for (const std::string &l : state) out += "  " + l + "\n";
    return out;
}

std::string stateField(const std::string &line, int n)
{
    // Fields start after the kind letter and its space: for "V Area\Tool|v|data", field 0 is
    // "Area\Tool", 1 is "v" and 2 is "data".
    size_t b = 2;
    for (int i = 0; i < n; i++) b = line.find('|', b) + 1;
    size_t e = line.find('|', b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string stateData(const std::string &text)
{
    // For example, "*600" gives 600 letters x, while a lone "*" stays as it is.
    if (text.size() > 1 && text[0] == '*') return std::string(atoi(text.c_str() + 1), 'x');
    return text;
}

static std::string shown(const std::string &data)
{
    // This is the reverse of stateData for data over 64 bytes: 600 letters x dump as "*600",
    // matching the seed line.
    if (data.size() > 64) return "*" + std::to_string(data.size());
    return data;
}

static std::string full(const std::string &path) { return std::string(SANDBOX) + "\\" + path; }

bool underWow64()
{
#ifdef _WIN32
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#else
    return false;
#endif
}

// The sandbox's name from the top of the registry, as a link's target names it. A 32-bit program on
// 64-bit Windows sees Software through the 32-bit view, and a link's target is never redirected: it
// names the key where the view really keeps it.
static std::string sandboxTop()
{
    // With SANDBOX as Software\RegremoveTest this gives
    // \Registry\Machine\Software\Wow6432Node\RegremoveTest\.
    if (underWow64())
        return "\\Registry\\Machine\\Software\\Wow6432Node" + std::string(SANDBOX).substr(strlen("Software")) + "\\";
    return "\\Registry\\Machine\\" SANDBOX "\\";
}

static LONG create(const std::string &path, DWORD options, HKEY *k)
{
    DWORD disp;
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, full(path).c_str(), 0, NULL, options, KEY_ALL_ACCESS, NULL, k, &disp);
}

int createLink(const std::string &path, const std::string &target)
{
    // The link names its target in UTF-16.
    std::string wide;
    // Each byte becomes a UTF-16LE unit with a zero high byte, so only ASCII targets come out as
    // written; no terminator is stored.
    for (char c : target) wide += std::string(1, c) + '\0';
    HKEY k;
    DWORD disp;
    LONG s = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, NULL,
                             &k, &disp);
    if (s) return s;
    s = RegSetValueExA(k, "SymbolicLinkValue", 0, REG_LINK, (const BYTE *)wide.data(), (DWORD)wide.size());
    RegCloseKey(k);
    return s;
}

std::string seedSandbox(const State &state)
{
    std::string err = wipeSandbox();
    if (!err.empty()) return err;
    HKEY k;
    if (create("", 0, &k)) return "cannot create the sandbox";
    RegCloseKey(k);
    for (const std::string &line : state) {
        char kind = line[0];
        std::string path = stateField(line, 0);
        LONG s;
        // RegCreateKeyEx creates missing parent keys too, so a V line needs no K line before it,
        // and a K line for a key already made just opens it.
        if (kind == 'L') {
            s = createLink(full(path), sandboxTop() + stateField(line, 1));
        } else if (!(s = create(path, 0, &k))) {
            if (kind == 'V') {
                std::string d = stateData(stateField(line, 2));
                s = RegSetValueExA(k, stateField(line, 1).c_str(), 0, REG_SZ, (const BYTE *)d.c_str(), (DWORD)d.size() + 1);
            }
            RegCloseKey(k);
        }
        if (s) return "seeding '" + line + "' failed with " + std::to_string(s);
    }
    return "";
}

static void dumpKey(HKEY parent, const std::string &path, State &out)
{
    HKEY k;
    // A link key is opened as itself rather than its target, so its L line comes from the link
    // value and the target's contents are not dumped again below it.
    if (RegOpenKeyExA(parent, path.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &k)) return;
    std::string rel = path.size() > strlen(SANDBOX) ? path.substr(strlen(SANDBOX) + 1) : "";
    static char name[2048];
    static BYTE value[8192];
    bool link = false;
    for (DWORD i = 0;; i++) {
        DWORD nameLen = sizeof name, valueLen = sizeof value, type;
        if (RegEnumValueA(k, i, name, &nameLen, NULL, &type, value, &valueLen)) break;
        if (type == REG_LINK && strcmp(name, "SymbolicLinkValue") == 0) {
            std::string target;
            for (DWORD j = 0; j + 1 < valueLen; j += 2) target += (char)value[j];
            std::string top = sandboxTop();
            // The sandbox prefix is cut, so a link to Outside\Target dumps as in the state text.
            out.push_back("L " + rel + "|" + (target.compare(0, top.size(), top) == 0 ? target.substr(top.size()) : target));
            link = true;
        } else {
            // Values other than non-empty REG_SZ show as "?"; the text stops at the first NUL, so
            // the stored terminator is not part of it.
            std::string d = type == REG_SZ && valueLen ? std::string((char *)value, strnlen((char *)value, valueLen)) : "?";
            out.push_back("V " + rel + "|" + name + "|" + shown(d));
        }
    }
    if (!link && !rel.empty()) out.push_back("K " + rel);
    std::vector<std::string> subs;
    for (DWORD i = 0;; i++) {
        DWORD nameLen = sizeof name;
        if (RegEnumKeyExA(k, i, name, &nameLen, NULL, NULL, NULL, NULL)) break;
        subs.push_back(name);
    }
    RegCloseKey(k);
    for (const std::string &s : subs) dumpKey(parent, path + "\\" + s, out);
}

State dumpSandbox()
{
    State s;
    dumpKey(HKEY_LOCAL_MACHINE, SANDBOX, s);
    std::sort(s.begin(), s.end());
    return s;
}

// Deepest first, each key through its own handle, so that links go as links.
static LONG wipe(HKEY parent, const std::string &path)
{
    HKEY k;
    LONG s = RegOpenKeyExA(parent, path.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &k);
    // A key already gone counts as wiped, so seeding over a registry without the sandbox works.
    if (s) return s == ERROR_FILE_NOT_FOUND ? 0 : s;
    char name[512];
    std::vector<std::string> subs;
    for (DWORD i = 0;; i++) {
        DWORD len = sizeof name;
        if (RegEnumKeyExA(k, i, name, &len, NULL, NULL, NULL, NULL)) break;
        subs.push_back(name);
    }
    for (const std::string &sub : subs)
        if ((s = wipe(k, sub))) break;
    // All subkey names are read before any deletion; a failing subkey stops the wipe and its error
    // is returned, otherwise the key goes through its own handle.
    if (!s) s = RegDeleteKeyA(k, "");
    RegCloseKey(k);
    return s;
}

std::string wipeSandbox()
{
    LONG s = wipe(HKEY_LOCAL_MACHINE, SANDBOX);
    return s ? "cannot remove the sandbox: " + std::to_string(s) : "";
}
