// The removals, as ranges of the file's text. A key's lines are whole sections, and a value's lines
// whole lines (its hex continuation lines with it), so what is left reads as it read before, less
// what was removed: no remaining line changes meaning when its neighbours go.
#include "edit.h"

#include <stdio.h>

#include <algorithm>

namespace winereg {

namespace {

// The key and every key below it (without recursion: a path may be as deep as a line is long).
void collect(const File &f, int key, std::vector<int> &keys)
{
    keys.push_back(key);
    for (size_t i = 0; i < keys.size(); i++) {
        const std::vector<int> &subs = f.keys[keys[i]].subkeys;
        keys.insert(keys.end(), subs.begin(), subs.end());
    }
}

// The key's time set to now in each of its sections, as the server writes it: Unix seconds after the
// section's name, and the FILETIME of each "#time=" line.
void touch(const File &f, int key, uint64_t now, std::vector<Patch> &out)
{
    char buf[32];
    for (int s : f.keys[key].sections) {
        const Section &sec = f.sections[s];
        if (sec.secondsLen) {
            snprintf(buf, sizeof buf, "%u", (unsigned)unixOfFileTime(now));
            out.push_back(Patch{sec.seconds, sec.seconds + sec.secondsLen, buf});
        }
    }
    for (const TimeLine &t : f.times) {
        if (f.sections[t.section].key != key) continue;
        snprintf(buf, sizeof buf, "%x%08x", (unsigned)(now >> 32), (unsigned)now);
        out.push_back(Patch{t.at, t.at + t.len, buf});
    }
}

// A section for a key with neither values nor subkeys left, as the server writes one.
std::string newSection(const File &f, int key, uint64_t now)
{
    std::vector<int> chain;
    for (int k = key; k > 0; k = f.keys[k].parent) chain.push_back(k);
    std::string s = "[";
    for (size_t i = chain.size(); i-- > 0;) {
        const std::u16string &name = f.keys[chain[i]].name;
        encodeString(name.data(), name.size(), "[]", s);
        if (i) s += "\\\\";
    }
    char buf[64];
    snprintf(buf, sizeof buf, "] %u", (unsigned)unixOfFileTime(now));
    s += buf;
    s += f.eol;
    snprintf(buf, sizeof buf, "#time=%x%08x", (unsigned)(now >> 32), (unsigned)now);
    s += buf;
    s += f.eol;
    return s;
}

bool endsWith(const std::string &t, size_t end, const std::string &tail)
{
    return end >= tail.size() && t.compare(end - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::vector<Patch> removeKey(const File &f, int key, uint64_t now)
{
    std::vector<Patch> out;
    std::vector<int> keys;
    collect(f, key, keys);
    for (int k : keys)
        for (int s : f.keys[k].sections) out.push_back(Patch{f.sections[s].start, f.sections[s].end, ""});
    std::sort(out.begin(), out.end(), [](const Patch &a, const Patch &b) { return a.start < b.start; });
    int parent = f.keys[key].parent;
    if (!f.keys[parent].sections.empty() || parent == 0) {
        touch(f, parent, now, out);
        return out;
    }
    for (int s : f.keys[parent].subkeys)
        if (s != key && keyExists(f, s)) return out;
    // Nothing of the parent would be left: it takes the first removed section's place, followed by the
    // blank line that parted that section from the next one.
    Patch &first = out.front();
    first.text = newSection(f, parent, now);
    std::string blank = std::string(f.eol) + f.eol;
    if (first.end < f.text.size() && endsWith(f.text, first.end, blank)) first.text += f.eol;
    return out;
}

bool removeValue(const File &f, int key, const std::u16string &name, uint64_t now, std::vector<Patch> &out)
{
    size_t before = out.size();
    for (int v : f.keys[key].values) {
        const Value &val = f.values[v];
        if (compareWineNames(val.name, name) == 0)
            out.push_back(Patch{val.start, val.end, ""});
    }
    if (out.size() == before) return false;
    touch(f, key, now, out);
    return true;
}

std::string applyPatches(const std::string &text, std::vector<Patch> patches)
{
    std::sort(patches.begin(), patches.end(), [](const Patch &a, const Patch &b) { return a.start < b.start; });
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (const Patch &p : patches) {
        out.append(text, at, p.start - at);
        out += p.text;
        at = p.end;
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace winereg
