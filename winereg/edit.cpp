// The removals, as ranges of the file's text. A key's lines are whole sections, and a value's lines
// whole lines (its hex continuation lines with it), so what is left reads as it read before, less
// what was removed: no remaining line changes meaning when its neighbours go.
#include "edit.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>

namespace winereg {

namespace {

// The key and every key below it (without recursion: a path may be as deep as a line is long).
void collect(const File &f, int key, std::vector<int> &keys)
{
    keys.push_back(key);
    for (size_t i = 0; i < keys.size(); i++) {
        const Ids &subs = f.keys[keys[i]].subkeys;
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
        std::u16string_view name = f.keys[chain[i]].name;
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

std::vector<Patch> removeAll(const File &f, const std::vector<int> &keys, const std::vector<ValueRemoval> &values,
                             uint64_t now)
{
    std::vector<Patch> out;
    std::vector<char> gone(f.keys.size()), touched(f.keys.size());
    for (int key : keys) {
        std::vector<int> subtree;
        collect(f, key, subtree);
        for (int k : subtree) gone[k] = 1;
        if (!gone[f.keys[key].parent]) touched[f.keys[key].parent] = 1;
    }
    // first[k]: where the first removed section in k's subtree was, the place of a section of its own.
    std::vector<size_t> first(f.keys.size(), SIZE_MAX);
    std::vector<int> dropped(f.keys.size(), -1);  // the patch of that section
    for (size_t k = 0; k < f.keys.size(); k++) {
        if (!gone[k]) continue;
        for (int s : f.keys[k].sections) {
            out.push_back(Patch{f.sections[s].start, f.sections[s].end, ""});
            for (int a = (int)k; a >= 0 && f.sections[s].start < first[a]; a = f.keys[a].parent) {
                first[a] = f.sections[s].start;
                dropped[a] = (int)out.size() - 1;
            }
        }
    }
    for (const ValueRemoval &r : values) {
        if (gone[r.key]) continue;
        for (int v : f.keys[r.key].values)
            if (compareWineNames(f.values[v].name, r.name) == 0) out.push_back(Patch{f.values[v].start, f.values[v].end, ""});
        touched[r.key] = 1;
    }
    // Keys come after their parents, so from the last one back each key's subkeys are settled first. A
    // key that stays but is left with nothing in the file takes the first removed section's place,
    // followed by the blank line that parted that section from the next one.
    std::vector<char> lives(f.keys.size());
    std::string blank = std::string(f.eol) + f.eol;
    for (size_t k = f.keys.size(); k-- > 1;) {
        if (gone[k]) continue;
        if (!f.keys[k].sections.empty()) lives[k] = 1;
        if (!lives[k]) {
            Patch &p = out[dropped[k]];
            p.text = newSection(f, (int)k, now);
            if (p.end < f.text.size() && endsWith(f.text, p.end, blank)) p.text += f.eol;
            lives[k] = 1;
            touched[k] = 0;
        }
        lives[f.keys[k].parent] = 1;
    }
    for (size_t k = 0; k < f.keys.size(); k++)
        if (touched[k] && !gone[k]) touch(f, (int)k, now, out);
    std::sort(out.begin(), out.end(), [](const Patch &a, const Patch &b) { return a.start < b.start; });
    return out;
}

std::vector<Patch> removeKey(const File &f, int key, uint64_t now) { return removeAll(f, {key}, {}, now); }

bool removeValue(const File &f, int key, const std::u16string &name, uint64_t now, std::vector<Patch> &out)
{
    for (int v : f.keys[key].values) {
        if (compareWineNames(f.values[v].name, name) != 0) continue;
        out = removeAll(f, {}, {ValueRemoval{key, name}}, now);
        return true;
    }
    return false;
}

std::vector<std::string_view> patchedPieces(const std::string &text, std::vector<Patch> &patches)
{
    std::sort(patches.begin(), patches.end(), [](const Patch &a, const Patch &b) { return a.start < b.start; });
    std::vector<std::string_view> out;
    std::string_view all(text);
    size_t at = 0;
    for (const Patch &p : patches) {
        out.push_back(all.substr(at, p.start - at));
        out.push_back(p.text);
        at = p.end;
    }
    out.push_back(all.substr(at));
    return out;
}

std::string applyPatches(const std::string &text, std::vector<Patch> patches)
{
    std::string out;
    out.reserve(text.size());
    for (std::string_view piece : patchedPieces(text, patches)) out += piece;
    return out;
}

}  // namespace winereg
