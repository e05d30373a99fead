// Names as the registry compares them. Most names are ASCII and most comparisons meet the same
// spelling, so equal ASCII bytes cost one test each and only a difference pays for folding.
#include "regnames.h"

#include <string.h>

const char *const rootKeyNames[6] = {"HKEY_CLASSES_ROOT",  "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                     "HKEY_USERS",         nullptr,             "HKEY_CURRENT_CONFIG"};

namespace {

struct UpcaseRun {
    uint16_t first, last, delta, step;
};

#include "upcase_table.inc"

} // namespace

uint16_t upcaseBeyondAscii(uint16_t c)
{
    size_t lo = 0, hi = sizeof upcaseRuns / sizeof upcaseRuns[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (upcaseRuns[mid].first <= c)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return c;
    const UpcaseRun &r = upcaseRuns[lo - 1];
    if (c > r.last || (c - r.first) % r.step) return c;
    return (uint16_t)(c + r.delta);
}

namespace {

// One code point at s (n > 0 bytes left), surrogates allowed in their three-byte form. Returns its
// length in bytes, or 0 when the bytes are not such UTF-8 (overlong, cut short, above U+10FFFF).
size_t decode(const unsigned char *s, size_t n, uint32_t &cp)
{
    unsigned c = s[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c < 0xC2) return 0;
    if (c < 0xE0) {
        if (n < 2 || (s[1] & 0xC0) != 0x80) return 0;
        cp = (c & 0x1Fu) << 6 | (s[1] & 0x3Fu);
        return 2;
    }
    if (c < 0xF0) {
        if (n < 3 || s[1] < (c == 0xE0 ? 0xA0 : 0x80) || s[1] > 0xBF || (s[2] & 0xC0) != 0x80) return 0;
        cp = (c & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
        return 3;
    }
    if (c < 0xF5) {
        if (n < 4 || s[1] < (c == 0xF0 ? 0x90 : 0x80) || s[1] > (c == 0xF4 ? 0x8F : 0xBF) ||
            (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80)
            return 0;
        cp = (c & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
        return 4;
    }
    return 0;
}

// UTF-8 read as UTF-16 code units: a code point above the BMP gives its two surrogates in turn.
struct Units {
    const unsigned char *p, *end;
    uint16_t low; // the second surrogate still to give, or 0
};

// 1 with a unit, 0 at the end, -1 on bytes that are not UTF-8.
int nextUnit(Units &u, uint32_t &unit)
{
    if (u.low) {
        unit = u.low;
        u.low = 0;
        return 1;
    }
    if (u.p == u.end) return 0;
    uint32_t cp;
    size_t k = decode(u.p, (size_t)(u.end - u.p), cp);
    if (!k) return -1;
    u.p += k;
    if (cp >= 0x10000) {
        cp -= 0x10000;
        unit = 0xD800 + (cp >> 10);
        u.low = (uint16_t)(0xDC00 + (cp & 0x3FF));
    } else {
        unit = cp;
    }
    return 1;
}

// Where a name stops giving units: its end sorts first, bytes that are not UTF-8 last.
int rankOfStop(int k) { return k == 0 ? 0 : k > 0 ? 1 : 2; }

} // namespace


bool utf8ToUtf16(const char *s, size_t len, std::u16string &out)
{
    out.clear();
    out.reserve(len);
    Units u = {(const unsigned char *)s, (const unsigned char *)s + len, 0};
    uint32_t unit;
    int k;
    while ((k = nextUnit(u, unit)) > 0) out.push_back((char16_t)unit);
    if (k < 0) {
        out.clear();
        return false;
    }
    return true;
}

void utf16ToUtf8(const char16_t *s, size_t len, std::string &out)
{
    out.clear();
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        uint32_t c = s[i];
        if (c < 0x80) {
            out.push_back((char)c);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
            out.push_back((char)(0xF0 | c >> 18));
            out.push_back((char)(0x80 | (c >> 12 & 0x3F)));
            out.push_back((char)(0x80 | (c >> 6 & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        } else if (c < 0x800) {
            out.push_back((char)(0xC0 | c >> 6));
            out.push_back((char)(0x80 | (c & 0x3F)));
        } else {
            // A lone surrogate too: its three-byte form brings it back unchanged.
            out.push_back((char)(0xE0 | c >> 12));
            out.push_back((char)(0x80 | (c >> 6 & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
}

int compareNames(const char16_t *a, size_t aLen, const char16_t *b, size_t bLen)
{
    size_t n = aLen < bLen ? aLen : bLen;
    for (size_t i = 0; i < n; i++) {
        if (a[i] == b[i]) continue;
        uint16_t x = upcaseUnit(a[i]), y = upcaseUnit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return aLen < bLen ? -1 : aLen > bLen ? 1 : 0;
}

// Each name is read as its units up to the end or to the first bytes that are not UTF-8; those
// bytes and all after them count as one last item, above every unit, ordered among themselves by
// the raw bytes. The names compare item by item, so the walk stops at the first difference and
// never reads further to validate, and a name that is not UTF-8 never equals one that is.
int compareNamesUtf8(const char *a, size_t aLen, const char *b, size_t bLen)
{
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    size_t n = aLen < bLen ? aLen : bLen, i = 0;
    // Eight equal ASCII bytes at a time: a name met in its own spelling costs little more than memcmp.
    for (; i + 8 <= n; i += 8) {
        uint64_t p, q;
        memcpy(&p, x + i, 8);
        memcpy(&q, y + i, 8);
        if (p != q || ((p | q) & 0x8080808080808080u)) break;
    }
    for (; i < n; i++) {
        unsigned p = x[i], q = y[i];
        if ((p | q) >= 0x80) break;
        if (p == q) continue;
        p = upcaseUnit((uint16_t)p);
        q = upcaseUnit((uint16_t)q);
        if (p != q) return p < q ? -1 : 1;
    }
    // Both ASCII to the shorter one's end, which ranks below anything the longer has left.
    if (i == n) return aLen < bLen ? -1 : aLen > bLen ? 1 : 0;
    // All ASCII so far, so both stand at the start of a code point.
    Units ua = {x + i, x + aLen, 0}, ub = {y + i, y + bLen, 0};
    for (;;) {
        uint32_t p = 0, q = 0;
        int ka = nextUnit(ua, p), kb = nextUnit(ub, q);
        if (ka <= 0 || kb <= 0) {
            if (ka != kb) return rankOfStop(ka) < rankOfStop(kb) ? -1 : 1;
            if (ka == 0) return 0;
            size_t restA = (size_t)(ua.end - ua.p), restB = (size_t)(ub.end - ub.p);
            int c = memcmp(ua.p, ub.p, restA < restB ? restA : restB);
            if (c) return c < 0 ? -1 : 1;
            return restA < restB ? -1 : restA > restB ? 1 : 0;
        }
        if (p == q) continue;
        p = upcaseUnit((uint16_t)p);
        q = upcaseUnit((uint16_t)q);
        if (p != q) return p < q ? -1 : 1;
    }
}

uint32_t nameHash(const char16_t *s, size_t len)
{
    uint32_t h = 0;
    for (size_t i = 0; i < len; i++) h = 37 * h + upcaseUnit(s[i]);
    return h;
}
