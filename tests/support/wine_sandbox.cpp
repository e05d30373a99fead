/*
 * Turns a sandbox State into Wine registry file text and writes it. Each line's key becomes a
 * section below SANDBOX, values become quoted name/string pairs, and links become #link sections
 * holding a REG_LINK SymbolicLinkValue.
 */
#include "wine_sandbox.h"

#include "../../names/regnames.h"
#include "../../winereg/text.h"

#include <stdio.h>

#include <map>

namespace {

// A name or string as the server writes it.
std::string escaped(const std::string &utf8, const char *special)
{
    std::u16string units;
    utf8ToUtf16(utf8.data(), utf8.size(), units);
    std::string out;
    winereg::encodeString(units.data(), units.size(), special, out);
    return out;
}

std::string sectionName(const std::string &path)
{
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        // Each path part is escaped on its own with '[' and ']' special, because they delimit the
        // section header.
        out += escaped(path.substr(start, end == std::string::npos ? std::string::npos : end - start), "[]");
        if (end == std::string::npos) return out;
        out += "\\\\";
        start = end + 1;
    }
}

}  // namespace

std::string writeSandboxRegistry(const State &state, const std::string &path)
{
    // Each key's lines, by its path below the file's root.
    std::map<std::string, std::string> keys;
    // The sandbox root always gets a section, even for an empty state; the map keeps sections
    // sorted by path.
    keys[SANDBOX];
    for (const std::string &line : state) {
        std::string key = std::string(SANDBOX) + "\\" + stateField(line, 0);
        // Taking the reference creates the section, so a key line with no values still gets an
        // empty one.
        std::string &body = keys[key];
        if (line[0] == 'V') {
            body += "\"" + escaped(stateField(line, 1), "\"\"") + "\"=\"" +
                    escaped(stateData(stateField(line, 2)), "\"\"") + "\"\n";
        } else if (line[0] == 'L') {
            std::string target = "\\Registry\\Machine\\" SANDBOX "\\" + stateField(line, 1);
            body += "#link\n\"SymbolicLinkValue\"=hex(6):";
            char hex[8];
            for (size_t i = 0; i < target.size(); i++) {
                // Each byte becomes one little-endian UTF-16 unit, so 'A' is written as 41,00.
                snprintf(hex, sizeof hex, "%s%02x,00", i ? "," : "", (unsigned char)target[i]);
                body += hex;
            }
            body += "\n";
        }
    }
    std::string text = std::string(winereg::HEADER) + "\n;; All keys relative to \\\\Machine\n\n#arch=win32\n";
    for (const auto &k : keys) text += "\n[" + sectionName(k.first) + "] 1700000000\n#time=1d0000000000000\n" + k.second;
    FILE *out = fopen(path.c_str(), "wb");
    if (!out) return "cannot write " + path;
    bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
    // The close is checked too, because a buffered write can fail only there.
    ok = fclose(out) == 0 && ok;
    return ok ? "" : "cannot write " + path;
}
