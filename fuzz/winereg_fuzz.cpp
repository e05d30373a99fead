// Removals from Wine registry text of any shape. Whatever the reader accepts has every value's data
// read, and a key (with its subtree) or a value removed, and the result must read again, without what was removed and with
// every other key and value as it was; every key name must come back through the escapes as it went.
// Any departure traps, so that libFuzzer keeps the input.
//
// An input is two choice bytes (what to remove: a key or a value, and with AND_A_KEY another key at
// the same time, as a run removes several; and which; the first one's high bit puts the header line in
// front, so that most mutations reach past it) and then the text.
#include "../winereg/edit.h"
#include "../winereg/text.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace winereg;

const uint64_t NOW = 0x01DA000000000000ull;
const uint8_t WITH_HEADER = 0x80, REMOVE_VALUE = 0x01, AND_A_KEY = 0x02;

void require(bool ok, const char *what)
{
    if (ok) return;
    fprintf(stderr, "winereg_fuzz: %s\n", what);
    __builtin_trap();
}

std::vector<std::u16string> pathTo(const File &f, int key)
{
    std::vector<std::u16string> path;
    for (int k = key; k > 0; k = f.keys[k].parent) path.insert(path.begin(), std::u16string(f.keys[k].name));
    return path;
}

// Every key that exists, by its path folded, with its values' folded names (a name counted once
// however often it occurs), except those below the keys in `skip` and one value.
using Tree = std::map<std::vector<std::u16string>, std::map<std::u16string, int>>;

std::u16string folded(std::u16string_view s)
{
    std::u16string out;
    for (char16_t c : s) out.push_back(wineFold(c));
    return out;
}

Tree treeOf(const File &f, const std::vector<int> &skip, int skipValuesOf, const std::u16string &skipValue)
{
    Tree tree;
    for (size_t k = 1; k < f.keys.size(); k++) {
        if (!keyExists(f, (int)k)) continue;
        bool below = false;
        for (int p = (int)k; p > 0 && !below; p = f.keys[p].parent)
            for (int s : skip) below = below || p == s;
        if (below) continue;
        std::vector<std::u16string> path;
        for (const std::u16string &n : pathTo(f, (int)k)) path.push_back(folded(n));
        std::map<std::u16string, int> &values = tree[path];
        for (int v : f.keys[k].values) {
            std::u16string name = folded(f.values[v].name);
            if ((int)k == skipValuesOf && name == folded(skipValue)) continue;
            values[name] = 1;
        }
    }
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 1 << 20) return 0;
    uint8_t kind = data[0], pick = data[1];
    std::string text((const char *)data + 2, size - 2);
    if (kind & WITH_HEADER) text = std::string(HEADER) + "\n" + text;
    File f;
    if (!readRegistry(text, f).empty()) return 0;

    for (const Key &k : f.keys) {
        std::string escaped;
        encodeString(k.name.data(), k.name.size(), "[]", escaped);
        escaped += "]";
        std::u16string back;
        bool unreadable = false;
        const char *end = decodeString(escaped.data(), escaped.data() + escaped.size(), ']', back, unreadable);
        require(!unreadable && end == escaped.data() + escaped.size() && back == k.name, "a name's escapes");
    }

    // Every value's data read, under the sanitizers' watch: the reads stay on the value's own lines.
    for (size_t v = 0; v < f.values.size(); v++) {
        uint32_t type;
        std::vector<uint8_t> bytes;
        valueData(f, (int)v, type, bytes);
        require(bytes.size() <= 2 * (f.values[v].end - f.values[v].start), "more data than its lines hold");
    }

    std::vector<int> existing;
    for (size_t k = 1; k < f.keys.size(); k++)
        if (keyExists(f, (int)k)) existing.push_back((int)k);
    if (existing.empty()) return 0;
    int key = existing[pick % existing.size()];
    std::vector<int> keys;
    std::vector<ValueRemoval> values;
    int valueKey = -1;
    std::u16string valueName;
    if (kind & REMOVE_VALUE) {
        const Key &k = f.keys[key];
        if (k.values.empty()) return 0;
        valueKey = key;
        valueName = f.values[k.values[(pick / 7) % k.values.size()]].name;
        values.push_back(ValueRemoval{key, valueName});
    } else {
        keys.push_back(key);
    }
    if (kind & AND_A_KEY) keys.push_back(existing[(pick / 3 + 1) % existing.size()]);
    std::vector<Patch> patches;
    if (keys.empty()) {
        require(removeValue(f, valueKey, valueName, NOW, patches), "a value it has not found");
    } else {
        patches = removeAll(f, keys, values, NOW);
    }
    bool valueStays = valueKey >= 0;
    for (int k = valueKey; k > 0 && valueStays; k = f.keys[k].parent)
        for (int gone : keys) valueStays = valueStays && k != gone;
    Tree expected = treeOf(f, keys, valueStays ? valueKey : -1, valueName);
    std::string out = applyPatches(f.text, patches);
    File again;
    require(readRegistry(out, again).empty(), "a result that does not read");
    require(again.arch == f.arch, "the architecture changed");
    require(treeOf(again, {}, -1, u"") == expected, "a result holding other keys or values");
    return 0;
}
