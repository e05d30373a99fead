// Reading a registry file as Wine's server reads it: line by line, each line's first character after
// any white space deciding what it is, and a key's lines running on to the next section line. Where
// the server's reading is not defined (a NUL byte, an escape cut by the line's end, bytes that are not
// UTF-8 in a name) or would fail in a way that leaves the file's ranges meaning something else (a
// path through a registry link, a name too long for a key), the file is refused.
#include "text.h"

#include "../names/regnames.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace winereg {

namespace {

const size_t MAX_KEY_NAME = 255;  // units in one key name, as the server allows

// The C library's isspace in the "C" locale, which the server reads with.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
unsigned hexValue(char c) { return c <= '9' ? (unsigned)(c - '0') : (unsigned)((c | 0x20) - 'a' + 10); }

struct Line {
    size_t start, end, next;  // end: before the line feed and a carriage return just before it
};

Line lineAt(const std::string &t, size_t start)
{
    size_t nl = t.find('\n', start);
    if (nl == std::string::npos) return {start, t.size(), t.size()};
    size_t end = nl > start && t[nl - 1] == '\r' ? nl - 1 : nl;
    return {start, end, nl + 1};
}

const char *skipSpace(const char *p, const char *end)
{
    while (p < end && isSpace(*p)) p++;
    return p;
}

bool startsWith(const char *p, const char *end, const char *s)
{
    size_t n = strlen(s);
    return (size_t)(end - p) >= n && memcmp(p, s, n) == 0;
}

// strtoul in base 16 as the server calls it on a line ending at `end`: white space, a sign, "0x", the
// digits; stop is where it ended (p itself when there are no digits); values past 64 bits are the
// largest, and a minus sign negates. (A 32-bit server would stop at 32 bits: only a DWORD's data
// written with more than eight digits reads otherwise there.)
uint64_t strtoulHex(const char *p, const char *end, const char **stop)
{
    const char *q = skipSpace(p, end);
    bool minus = false;
    if (q < end && (*q == '+' || *q == '-')) minus = *q++ == '-';
    if (q < end && *q == '0' && end - q > 2 && (q[1] | 0x20) == 'x' && isHex(q[2])) q += 2;
    if (q == end || !isHex(*q)) {
        *stop = p;
        return 0;
    }
    uint64_t v = 0;
    bool big = false;
    for (; q < end && isHex(*q); q++) {
        if (v >> 60) big = true;
        v = v * 16 + hexValue(*q);
    }
    *stop = q;
    if (big) return UINT64_MAX;
    return minus ? (uint64_t)0 - v : v;
}

// The control character a letter escapes (\a, \b, \e, \f, \n, \r, \t, \v), or 0.
char16_t controlOf(char c)
{
    switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'e': return 27;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return 0;
    }
}

// What ends a run of plain text in a string or key name: an escape, either closing character, a
// byte that is not ASCII.
struct Stops {
    bool at[256];
    constexpr Stops() : at()
    {
        at[(unsigned char)'\\'] = at[(unsigned char)'"'] = at[(unsigned char)']'] = true;
        for (int c = 0x80; c < 256; c++) at[c] = true;
    }
};
constexpr Stops STOPS;

// Might one of the eight bytes at p end a run of plain text (a backslash, `end`, a byte that is not
// ASCII)? Never false when one does: the runs of a large file are crossed a word at a time.
bool mayStop(const char *p, char end)
{
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t x;
    memcpy(&x, p, 8);
    uint64_t slash = x ^ (ones * '\\'), closing = x ^ (ones * (unsigned char)end);
    return ((x | ((slash - ones) & ~slash) | ((closing - ones) & ~closing)) & highs) != 0;
}

// Where a decoded backslash ends in the text, and its place among the units.
struct Separator {
    const char *after;
    size_t unit;
};

// decodeString's work (`end` is '"' or ']'): appends to out, or only reads when out is null (the file is checked whole, but
// most of its strings are never asked for); notes each backslash an escape gave in seps, when given.
const char *decodeInto(const char *p, const char *lineEnd, char end, std::u16string *out, bool &unreadable,
                       std::vector<Separator> *seps)
{
    while (p < lineEnd && *p != end) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x80) {
            const char *q = p;
            while (q < lineEnd && (unsigned char)*q >= 0x80) q++;
            std::u16string units;
            if (!utf8ToUtf16(p, (size_t)(q - p), units)) {
                unreadable = true;
                return nullptr;
            }
            if (out) *out += units;
            p = q;
            continue;
        }
        if (c != '\\') {
            // Plain text runs on to the next escape, end or non-ASCII byte: taken at once.
            const char *q = p + 1;
            for (;;) {
                while (lineEnd - q >= 8 && !mayStop(q, end)) q += 8;
                while (q < lineEnd && !STOPS.at[(unsigned char)*q]) q++;
                // The other closing character is plain text here.
                if (q < lineEnd && *q != end && *q != '\\' && (unsigned char)*q < 0x80) {
                    q++;
                    continue;
                }
                break;
            }
            if (out) {
                // Widened in place: append() from a range of another character type builds a string
                // of its own first.
                size_t had = out->size();
                out->resize(had + (size_t)(q - p));
                for (char16_t *d = &(*out)[had]; p < q;) *d++ = (unsigned char)*p++;
            }
            p = q;
            continue;
        }
        if (++p == lineEnd || (unsigned char)*p >= 0x80) {
            unreadable = true;
            return nullptr;
        }
        char16_t unit;
        char16_t ctl = controlOf(*p);
        if (ctl) {
            unit = ctl;
            p++;
        } else if (*p == 'x') {
            p++;
            if (p == lineEnd || !isHex(*p)) {
                if (out) out->push_back(u'x');
                continue;
            }
            unsigned v = 0;
            for (int i = 0; i < 4 && p < lineEnd && isHex(*p); i++) v = v * 16 + hexValue(*p++);
            unit = (char16_t)v;
        } else if (*p >= '0' && *p <= '7') {
            unsigned v = 0;
            for (int i = 0; i < 3 && p < lineEnd && *p >= '0' && *p <= '7'; i++) v = v * 8 + (unsigned)(*p++ - '0');
            unit = (char16_t)v;
        } else {
            unit = (char16_t)(unsigned char)*p++;
        }
        if (!out) continue;
        if (seps && unit == u'\\') seps->push_back(Separator{p, out->size()});
        out->push_back(unit);
    }
    if (p == lineEnd) return nullptr;
    return p + 1;
}

// A value's data from q (after "=" and white space) as the server reads it: the lines it takes (a
// backslash ending hex data takes the next line, whatever it holds; l is left on the last one) and,
// when asked, its type and bytes (REG_NONE and none when the data is malformed). False for a string
// the server does not read one way.
bool readData(const std::string &text, Line &l, const char *q, uint32_t *type, std::vector<uint8_t> *bytes)
{
    static const struct {
        const char *tag;
        uint32_t type;
    } strings[] = {{"\"", 1}, {"str:\"", 1}, {"str(2):\"", 2}, {"str(7):\"", 7}};
    const char *base = text.data(), *end = base + l.end;
    uint32_t t = 0;
    std::vector<uint8_t> out;
    bool ok = false;
    for (const auto &s : strings) {
        if (!startsWith(q, end, s.tag)) continue;
        bool unreadable = false;
        std::u16string units;
        ok = decodeInto(q + strlen(s.tag), end, '"', bytes ? &units : nullptr, unreadable, nullptr) != nullptr;
        if (unreadable) return false;
        t = s.type;
        if (bytes) {
            out.reserve(2 * units.size() + 2);
            for (char16_t u : units) {
                out.push_back((uint8_t)(u & 0xFF));
                out.push_back((uint8_t)(u >> 8));
            }
            out.insert(out.end(), 2, 0);
        }
        q = end;
        break;
    }
    const char *stop;
    if (startsWith(q, end, "dword:")) {
        uint32_t dw = (uint32_t)strtoulHex(q + 6, end, &stop);
        if (bytes)
            for (int i = 0; i < 4; i++) out.push_back((uint8_t)(dw >> (8 * i)));
        t = 4;
        ok = true;
    } else if (startsWith(q, end, "hex:") || startsWith(q, end, "hex(")) {
        t = 3;
        q += 4;
        if (q[-1] == '(') {
            // The type, then "):"; strtoul leaves "hex():" at the parenthesis, a type of 0.
            t = (uint32_t)strtoulHex(q, end, &stop);
            q = startsWith(stop, end, "):") ? stop + 2 : nullptr;
        }
        while (q) {
            while (q < end && isHex(*q)) {
                // Wine writes every byte as two digits: read those at once, anything else as the
                // server's strtoul does.
                uint64_t v;
                if (end - q >= 2 && isHex(q[1]) && (end - q == 2 || !isHex(q[2]))) {
                    v = hexValue(q[0]) * 16 + hexValue(q[1]);
                    stop = q + 2;
                } else {
                    v = strtoulHex(q, end, &stop);
                }
                if (v > 0xff) {
                    q = nullptr;
                    break;
                }
                if (bytes) out.push_back((uint8_t)v);
                q = skipSpace(stop, end);
                if (q < end && *q == ',') q++;
                q = skipSpace(q, end);
            }
            if (!q) break;
            q = skipSpace(q, end);
            if (q == end) {
                ok = true;
                break;
            }
            if (*q != '\\' || l.next == text.size()) break;
            l = lineAt(text, l.next);
            end = base + l.end;
            q = skipSpace(base + l.start, end);
        }
    }
    if (type) {
        *type = ok ? t : 0;
        if (ok)
            bytes->swap(out);
        else
            bytes->clear();
    }
    return true;
}

// A value line's name, up to the data after "=": false when the server does not take it as a value.
bool readName(const char *p, const char *end, std::u16string &name, const char *&data, bool &unreadable)
{
    const char *q = p + 1;
    name.clear();
    if (*p == '"') {
        q = decodeString(p + 1, end, '"', name, unreadable);
        if (!q) return false;
    }
    q = skipSpace(q, end);
    if (q == end || *q != '=') return false;
    data = skipSpace(q + 1, end);
    return true;
}

// How many bytes two texts share from their start, compared a word at a time: section paths are
// long and mostly repeat the one before.
size_t commonPrefix(const char *a, const char *b, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i]) i++;
    return i;
}

// The index's hash of a subkey: its parent and its name folded.
uint32_t keyHash(int parent, const char16_t *name, size_t len)
{
    uint32_t h = 2166136261u ^ (uint32_t)parent;
    for (size_t i = 0; i < len; i++) h = (h ^ wineFold(name[i])) * 16777619u;
    return h ^ (h >> 15);
}

bool sameFolded(std::u16string_view a, const char16_t *b, size_t len)
{
    if (a.size() != len) return false;
    for (size_t i = 0; i < len; i++)
        if (a[i] != b[i] && wineFold(a[i]) != wineFold(b[i])) return false;
    return true;
}

// The index's slot of the subkey, or of the free slot where it would go.
size_t slotOf(const File &f, int parent, const char16_t *name, size_t len, uint32_t hash)
{
    size_t mask = f.index.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const File::Slot &slot = f.index[i];
        if (slot.key < 0) return i;
        if (slot.hash != hash) continue;
        const Key &key = f.keys[slot.key];
        if (key.parent == parent && sameFolded(key.name, name, len)) return i;
    }
}

// Keeps the index at most half full.
void growIndex(File &f)
{
    if (2 * f.keys.size() < f.index.size()) return;
    std::vector<File::Slot> old;
    old.swap(f.index);
    f.index.assign(old.empty() ? 64 : 2 * old.size(), File::Slot{0, -1});
    size_t mask = f.index.size() - 1;
    for (const File::Slot &slot : old) {
        if (slot.key < 0) continue;
        size_t i = slot.hash & mask;
        while (f.index[i].key >= 0) i = (i + 1) & mask;
        f.index[i] = slot;
    }
}

struct Reader {
    File &f;
    std::string why;
    int key = -1;  // the key whose lines these are; -1 before the first section and after a bad one
    // Kept from line to line, so that their room is made once.
    std::u16string path, valueName;
    // Wine writes sections in order, so most paths repeat all but their last name from the one
    // before. Text that repeats the previous path's up to one of its backslashes spells the same
    // names: it is not decoded again and its keys are not looked up. Of the previous path: its
    // units, the keys it went through (each with where its name ends among the units), where it
    // began and ended in the text, and its backslashes.
    std::u16string prev;
    std::vector<std::pair<size_t, int>> prevKeys;
    const char *prevText = nullptr, *prevEnd = nullptr;
    std::vector<Separator> prevSeps, seps;

    explicit Reader(File &file) : f(file) {}

    // A name kept among the file's names, which never move (see File::names).
    std::u16string_view keep(const char16_t *name, size_t len)
    {
        // Never met: were it, the names kept so far would move under the views on them.
        if (len > f.names.capacity() - f.names.size()) abort();
        const char16_t *at = f.names.data() + f.names.size();
        f.names.insert(f.names.end(), name, name + len);
        return std::u16string_view(at, len);
    }

    // Each key's subkeys (in the order first met), sections and values (in file order), as stretches
    // of one table: counted, placed one after another, filled.
    void listAll()
    {
        size_t n = f.keys.size();
        std::vector<size_t> count(3 * n), next(3 * n);  // per key: subkeys, sections, values
        auto keyOfValue = [&](const Value &v) { return (size_t)f.sections[(size_t)v.section].key; };
        for (size_t k = 1; k < n; k++) count[3 * (size_t)f.keys[k].parent]++;
        for (const Section &s : f.sections)
            if (s.key >= 0) count[3 * (size_t)s.key + 1]++;
        for (const Value &v : f.values) count[3 * keyOfValue(v) + 2]++;
        size_t total = 0;
        for (size_t i = 0; i < 3 * n; i++) {
            next[i] = total;
            total += count[i];
        }
        f.lists.resize(total);
        for (size_t k = 1; k < n; k++) f.lists[next[3 * (size_t)f.keys[k].parent]++] = (int)k;
        for (size_t i = 0; i < f.sections.size(); i++)
            if (f.sections[i].key >= 0) f.lists[next[3 * (size_t)f.sections[i].key + 1]++] = (int)i;
        for (size_t i = 0; i < f.values.size(); i++) f.lists[next[3 * keyOfValue(f.values[i]) + 2]++] = (int)i;
        const int *base = f.lists.data();
        for (size_t k = 0; k < n; k++) {
            Ids *ids[3] = {&f.keys[k].subkeys, &f.keys[k].sections, &f.keys[k].values};
            for (size_t j = 0; j < 3; j++) *ids[j] = Ids{base + next[3 * k + j] - count[3 * k + j], count[3 * k + j]};
        }
    }

    bool refuse(size_t at, const char *what)
    {
        size_t line = 1;
        for (size_t i = 0; i < at; i++) line += f.text[i] == '\n';
        why = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    int child(int parent, const char16_t *name, size_t len)
    {
        uint32_t hash = keyHash(parent, name, len);
        size_t slot = slotOf(f, parent, name, len, hash);
        if (f.index[slot].key >= 0) return f.index[slot].key;
        f.index[slot] = File::Slot{hash, (int)f.keys.size()};
        f.keys.push_back(Key{keep(name, len), parent, {}, {}, {}, false});
        growIndex(f);
        return (int)f.keys.size() - 1;
    }

    bool section(const Line &l, const char *p)
    {
        const char *base = f.text.data(), *end = base + l.end;
        if (!f.sections.empty()) f.sections.back().end = l.start;
        f.sections.push_back(Section{l.start, f.text.size(), -1, 0, 0});
        Section &s = f.sections.back();
        key = -1;
        bool unreadable = false;
        const char *text = p + 1, *from = text;
        size_t same = 0;  // units the previous path's text gave, up to and with one of its backslashes
        path.clear();
        seps.clear();
        if (prevText) {
            size_t len = std::min((size_t)(end - text), (size_t)(prevEnd - prevText));
            size_t r = commonPrefix(text, prevText, len);
            size_t n = 0;
            while (n < prevSeps.size() && (size_t)(prevSeps[n].after - prevText) <= r) n++;
            if (n) {
                const Separator &last = prevSeps[n - 1];
                from = text + (last.after - prevText);
                same = last.unit + 1;
                path.assign(prev, 0, same);
                for (size_t i = 0; i < n; i++) seps.push_back(Separator{text + (prevSeps[i].after - prevText), prevSeps[i].unit});
            }
        }
        const char *after = decodeInto(from, end, ']', &path, unreadable, &seps);
        if (unreadable) return refuse(l.start, "a key name the server does not read one way");
        if (!after) return true;  // the server skips the key's lines up to the next section
        const char *t = skipSpace(after, end), *digits = t;
        if (digits < end && (*digits == '+' || *digits == '-')) digits++;
        const char *d = digits;
        while (d < end && *d >= '0' && *d <= '9') d++;
        if (d > digits) {
            s.seconds = (size_t)(t - base);
            s.secondsLen = (size_t)(d - t);
        }
        // The keys of the names the shared text spelled; the rest are looked up.
        size_t kept = 0;
        while (kept < prevKeys.size() && prevKeys[kept].first < same) kept++;
        prevKeys.resize(kept);
        int k = 0;
        size_t i = 0;
        if (kept) {
            // Checked in the order a walk from the root would check them.
            for (size_t r = 0; r + 1 < kept; r++)
                if (f.keys[prevKeys[r].second].link) return refuse(l.start, "a section through a registry link");
            k = prevKeys[kept - 1].second;
            i = prevKeys[kept - 1].first + 1;
        }
        for (; i <= path.size();) {
            size_t j = path.find(u'\\', i);
            if (j == std::u16string::npos) j = path.size();
            if (j > i) {
                const char16_t *part = path.data() + i;
                if (j - i > MAX_KEY_NAME) return refuse(l.start, "a key name longer than 255 characters");
                if (std::find(part, part + (j - i), u'\0') != part + (j - i))
                    return refuse(l.start, "a key name holding a NUL");
                if (f.keys[k].link) return refuse(l.start, "a section through a registry link");
                k = child(k, part, j - i);
                prevKeys.emplace_back(j, k);
            }
            i = j + 1;
        }
        prev.swap(path);
        prevSeps.swap(seps);
        prevText = text;
        prevEnd = after - 1;
        if (f.keys[k].link) return refuse(l.start, "a section through a registry link");
        s.key = k;
        key = k;
        return true;
    }

    // A value line; its hex data may take the lines after it. Returns the line to go on from.
    bool value(Line &l, const char *p)
    {
        const char *data = nullptr;
        bool unreadable = false;
        if (!readName(p, f.text.data() + l.end, valueName, data, unreadable)) {
            if (unreadable) return refuse(l.start, "a value name the server does not read one way");
            return true;  // not a value: the server ignores the line
        }
        Value v{l.start, l.next, (int)f.sections.size() - 1, keep(valueName.data(), valueName.size())};
        if (!readData(f.text, l, data, nullptr, nullptr)) return refuse(l.start, "a string the server does not read one way");
        v.end = l.next;
        f.values.push_back(v);
        return true;
    }

    bool option(const Line &l, const char *p)
    {
        const char *base = f.text.data(), *end = base + l.end;
        if (key < 0) {
            if (!startsWith(p, end, "#arch=")) return true;
            std::string arch(p + 6, end);
            Arch a = arch == "win32" ? ARCH_WIN32 : arch == "win64" ? ARCH_WIN64 : ARCH_NONE;
            if (a == ARCH_NONE) return refuse(l.start, "an architecture the server does not know");
            if (f.arch != ARCH_NONE && f.arch != a) return refuse(l.start, "a second, different architecture");
            f.arch = a;
            return true;
        }
        if (startsWith(p, end, "#time=")) {
            const char *d = p + 6;
            while (d < end && isHex(*d)) d++;
            f.times.push_back(TimeLine{(size_t)(p + 6 - base), (size_t)(d - (p + 6)), (int)f.sections.size() - 1});
        }
        if (startsWith(p, end, "#class=\"")) {
            bool unreadable = false;
            decodeInto(p + 8, end, '"', nullptr, unreadable, nullptr);
            if (unreadable) return refuse(l.start, "a class name the server does not read one way");
        }
        if (startsWith(p, end, "#link")) f.keys[key].link = true;
        return true;
    }

    bool read()
    {
        const std::string &t = f.text;
        size_t nul = t.find('\0');
        if (nul != std::string::npos) return refuse(nul, "a NUL byte");
        Line l = lineAt(t, 0);
        if (t.compare(0, l.end, HEADER) != 0 || l.end != sizeof HEADER - 1 || l.next == l.end)
            return refuse(0, "not a registry file (its first line is not \"WINE REGISTRY Version 2\")");
        if (l.end + 1 < l.next) f.eol = "\r\n";
        f.keys.push_back(Key{{}, -1, {}, {}, {}, false});
        while (l.next < t.size()) {
            l = lineAt(t, l.next);
            const char *p = skipSpace(t.data() + l.start, t.data() + l.end);
            char c = p < t.data() + l.end ? *p : '\0';
            bool ok = true;
            if (c == '[')
                ok = section(l, p);
            else if ((c == '@' || c == '"') && key >= 0)
                ok = value(l, p);
            else if (c == '#')
                ok = option(l, p);
            if (!ok) return false;
        }
        listAll();
        for (const Key &k : f.keys)
            if (k.link && (k.sections.size() != 1 || !k.subkeys.empty()))
                return refuse(f.sections[k.sections[0]].start, "a registry link with another section or a key below it");
        return true;
    }
};

}  // namespace

std::string readRegistry(std::string text, File &f)
{
    f = File();
    f.text = std::move(text);
    // Room for what Wine's own files hold (a section every two hundred bytes or so, a value every hundred),
    // so that a large file is read without growing its tables over and over.
    f.keys.reserve(f.text.size() / 128);
    size_t slots = 64;
    while (slots < f.text.size() / 64) slots *= 2;
    f.index.assign(slots, File::Slot{0, -1});
    f.sections.reserve(f.text.size() / 128);
    f.values.reserve(f.text.size() / 96);
    f.names.reserve(f.text.size());
    Reader r(f);
    if (!r.read()) return r.why;
    return "";
}

void valueData(const File &f, int value, uint32_t &type, std::vector<uint8_t> &bytes)
{
    Line l = lineAt(f.text, f.values[value].start);
    const char *end = f.text.data() + l.end, *data = nullptr;
    std::u16string name;
    bool unreadable = false;
    if (!readName(skipSpace(f.text.data() + l.start, end), end, name, data, unreadable)) {
        type = 0;  // not reached: the reader found the value here
        bytes.clear();
        return;
    }
    readData(f.text, l, data, &type, &bytes);
}

bool looksLikeRegistry(const char *text, size_t size)
{
    size_t n = sizeof HEADER - 1;
    return size > n && memcmp(text, HEADER, n) == 0 && (text[n] == '\n' || text[n] == '\r');
}

int findSubkey(const File &f, int parent, const std::u16string &name)
{
    if (f.index.empty()) return -1;
    return f.index[slotOf(f, parent, name.data(), name.size(), keyHash(parent, name.data(), name.size()))].key;
}

int findKey(const File &f, const std::vector<std::u16string> &path)
{
    int k = 0;
    for (const std::u16string &name : path)
        if ((k = findSubkey(f, k, name)) < 0) return -1;
    return k;
}

// Without recursion: a path may be as deep as a line is long.
bool keyExists(const File &f, int key)
{
    std::vector<int> todo = {key};
    while (!todo.empty()) {
        const Key &k = f.keys[todo.back()];
        todo.pop_back();
        if (!k.sections.empty()) return true;
        todo.insert(todo.end(), k.subkeys.begin(), k.subkeys.end());
    }
    return false;
}

const char *decodeString(const char *p, const char *lineEnd, char end, std::u16string &out, bool &unreadable)
{
    out.clear();
    return decodeInto(p, lineEnd, end, &out, unreadable, nullptr);
}

void encodeString(const char16_t *s, size_t len, const char *special, std::string &out)
{
    static const char escapes[33] = ".......abtnvfr.............e....";
    char buf[16];
    for (size_t i = 0; i < len; i++) {
        char16_t c = s[i];
        bool hexNext = i + 1 < len && s[i + 1] < 128 && isHex((char)s[i + 1]);
        if (c > 127) {
            snprintf(buf, sizeof buf, hexNext ? "\\x%04x" : "\\x%x", (unsigned)c);
            out += buf;
        } else if (c < 32) {
            if (!c && i + 1 == len) continue;
            if (escapes[c] != '.') {
                out.push_back('\\');
                out.push_back(escapes[c]);
            } else {
                bool octNext = i + 1 < len && s[i + 1] >= '0' && s[i + 1] <= '7';
                snprintf(buf, sizeof buf, octNext ? "\\%03o" : "\\%o", (unsigned)c);
                out += buf;
            }
        } else {
            if (c == '\\' || c == (unsigned char)special[0] || c == (unsigned char)special[1]) out.push_back('\\');
            out.push_back((char)c);
        }
    }
}

// The units whose simple upper-case mapping is not undone by the lower-case one (Unicode 14 and 15).
const char16_t ONE_WAY_UPPER[] = {0x00B5, 0x0131, 0x017F, 0x01C5, 0x01C8, 0x01CB, 0x01F2, 0x0345, 0x03C2,
                                  0x03D0, 0x03D1, 0x03D5, 0x03D6, 0x03F0, 0x03F1, 0x03F5, 0x1C80, 0x1C81,
                                  0x1C82, 0x1C83, 0x1C84, 0x1C85, 0x1C86, 0x1C87, 0x1C88, 0x1E9B, 0x1FBE};

char16_t wineFold(char16_t c)
{
    if (c < 0x80) return (char16_t)upcaseUnit(c);
    const char16_t *end = ONE_WAY_UPPER + sizeof ONE_WAY_UPPER / sizeof ONE_WAY_UPPER[0];
    if (std::binary_search(ONE_WAY_UPPER, end, c)) return c;
    return (char16_t)upcaseUnit(c);
}

int compareWineNames(std::u16string_view a, std::u16string_view b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        char16_t x = wineFold(a[i]), y = wineFold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool pathFromUtf8(const std::string &path, std::vector<std::u16string> &out)
{
    out.clear();
    for (size_t i = 0; i <= path.size();) {
        size_t j = path.find('\\', i);
        if (j == std::string::npos) j = path.size();
        out.emplace_back();
        if (!utf8ToUtf16(path.data() + i, j - i, out.back())) return false;
        i = j + 1;
    }
    return true;
}

}  // namespace winereg
