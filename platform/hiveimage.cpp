// The hive format, as far as a freshly written file needs it. Offsets inside the bins are relative to
// the end of the 4096-byte header block and point at a cell's size field; a negative size marks a cell
// in use. Subkey lists are "lh" lists sorted by upper-cased name, as the platform searches them.
#include "hiveimage.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

namespace {

// Written into every offset field that has no list or cell to point at.
const uint32_t NONE = 0xFFFFFFFFu;
// HEADER is the block that bin offsets are measured from the end of. BIN_HEADER is the room kept
// at the start of the single bin before its first cell. MAX_INLINE_CELL caps a value's data, which
// must fit in one cell.
const size_t HEADER = 4096, BIN_HEADER = 32, MAX_INLINE_CELL = 16344;

struct Writer {
    std::string bins;  // everything after the header block

    // Little-endian, written over bytes that must already exist: cell and resize grow bins before
    // anything is put there.
    void put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++) bins[at + i] = (char)(v >> (8 * i));
    }
    void put16(size_t at, uint16_t v)
    {
        bins[at] = (char)v;
        bins[at + 1] = (char)(v >> 8);
    }
    // A new cell in use with room for n bytes; returns its offset. Cells are 8-byte aligned.
    uint32_t cell(size_t n)
    {
        // Four bytes are added for the size field, then the total is rounded up to a multiple of
        // 8. A 3-byte request takes 8 bytes; an nk for "ROOT" (0x4C + 4 = 80 bytes) takes 88.
        size_t size = (n + 4 + 7) & ~(size_t)7;
        size_t at = bins.size();
        bins.append(size, '\0');
        // The size is stored negated, which marks the cell in use. The returned offset is that of
        // the size field, so the cell's content starts 4 bytes later.
        put32(at, (uint32_t)-(int32_t)size);
        return (uint32_t)at;
    }
};

// Compares byte by byte on the upper-cased letters; when one name is a prefix of the other, the
// shorter comes first. So "ab" sorts before "ABC", and "b" after "A".
bool upperLess(const HiveKey *a, const HiveKey *b)
{
    const std::string &x = a->name, &y = b->name;
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; i++) {
        int p = toupper((unsigned char)x[i]), q = toupper((unsigned char)y[i]);
        if (p != q) return p < q;
    }
    return x.size() < y.size();
}

bool sameUpper(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (toupper((unsigned char)a[i]) != toupper((unsigned char)b[i])) return false;
    return true;
}

// A name may be at most 255 bytes, each printable ASCII from 0x20 to 0x7E, so each character takes
// one byte. The message quotes only the first 40 bytes of a name that is too long.
std::string checkName(const std::string &name, const char *what)
{
    if (name.size() > 255) return std::string(what) + " name longer than 255 characters: " + name.substr(0, 40) + "...";
    for (unsigned char c : name)
        if (c < 0x20 || c > 0x7E) return std::string(what) + " name with a character that is not plain ASCII: " + name;
    return "";
}

uint32_t lhHash(const std::string &name)
{
    uint32_t h = 0;
    // Wraps modulo 2^32. "A" hashes to 65 and "AB" to 65*37+66 = 2471; "ab" gives the same, since
    // each byte is upper-cased first.
    for (unsigned char c : name) h = h * 37 + (uint32_t)toupper(c);
    return h;
}

// The one security descriptor: owner Administrators, group SYSTEM, full access for everyone.
std::string securityDescriptor()
{
    static const unsigned char sd[] = {
        1, 0, 0x04, 0x80, 20, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0,       // header
        1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0,                          // S-1-5-32-544
        1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,                                         // S-1-5-18
        2, 0, 28, 0, 1, 0, 0, 0,                                                     // ACL
        0, 2, 20, 0, 0x3F, 0, 0x0F, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,           // allow S-1-1-0
    };
    // Built with an explicit length, because the bytes include zeros that would end a C string.
    return std::string((const char *)sd, sizeof sd);
}

struct Builder {
    Writer w;
    // sk is the shared security cell's offset, set before the first key is written. keys counts
    // the keys written, which later becomes that cell's reference count.
    uint32_t sk = 0;
    uint32_t keys = 0;

    // Writes k and then, depth first, its subtree. at gets the nk offset before the children are
    // written, because each child stores it as its parent; the root stores NONE instead. Returns
    // "" or the first reason found, and the caller then throws the half-written image away.
    std::string key(const HiveKey &k, uint32_t parent, bool root, uint32_t *at)
    {
        std::string err = checkName(k.name, "key");
        if (!err.empty()) return err;
        keys++;
        uint32_t nk = w.cell(0x4C + k.name.size());
        *at = nk;
        size_t d = nk + 4;
        w.bins[d] = 'n';
        w.bins[d + 1] = 'k';
        w.put16(d + 0x02, root ? 0x2C : 0x20);
        w.put32(d + 0x10, root ? NONE : parent);
        w.put32(d + 0x1C, NONE);
        w.put32(d + 0x20, NONE);
        w.put32(d + 0x28, NONE);
        w.put32(d + 0x2C, sk);
        w.put32(d + 0x30, NONE);
        w.put16(d + 0x48, (uint16_t)k.name.size());
        memcpy(&w.bins[d + 0x4C], k.name.data(), k.name.size());

        if (!k.values.empty()) {
            uint32_t maxName = 0, maxData = 0;
            std::vector<uint32_t> vks;
            for (const HiveValue &v : k.values) {
                if (!(err = checkName(v.name, "value")).empty()) return err;
                // Each value is compared with every other in upper case, so "Path" and "PATH" on
                // one key are refused.
                for (const HiveValue &o : k.values)
                    if (&o != &v && sameUpper(o.name, v.name)) return "value name given twice: " + v.name;
                if (v.data.size() > MAX_INLINE_CELL) return "value data over " + std::to_string(MAX_INLINE_CELL) + " bytes: " + v.name;
                uint32_t vk = w.cell(0x14 + v.name.size());
                size_t e = vk + 4;
                w.bins[e] = 'v';
                w.bins[e + 1] = 'k';
                w.put16(e + 0x02, (uint16_t)v.name.size());
                // Data of up to 4 bytes is kept in the vk itself, flagged by the top bit of the
                // size word; empty data takes this path with size 0. Longer data gets a cell of
                // its own, and that cell's offset is stored instead.
                if (v.data.size() <= 4) {
                    w.put32(e + 0x04, 0x80000000u | (uint32_t)v.data.size());
                    memcpy(&w.bins[e + 0x08], v.data.data(), v.data.size());
                } else {
                    uint32_t data = w.cell(v.data.size());
                    memcpy(&w.bins[data + 4], v.data.data(), v.data.size());
                    w.put32(e + 0x04, (uint32_t)v.data.size());
                    w.put32(e + 0x08, data);
                }
                w.put32(e + 0x0C, v.type);
                w.put16(e + 0x10, 1);  // the name is stored in single bytes
                memcpy(&w.bins[e + 0x14], v.name.data(), v.name.size());
                vks.push_back(vk);
                // The key keeps two maxima for its nk: the value name's byte count doubled, and
                // the data's byte count as it is.
                maxName = std::max(maxName, (uint32_t)v.name.size() * 2);
                maxData = std::max(maxData, (uint32_t)v.data.size());
            }
            // Written after all the vks it names, this list holds one 4-byte offset per value, in
            // the order the values were given.
            uint32_t list = w.cell(4 * vks.size());
            for (size_t i = 0; i < vks.size(); i++) w.put32(list + 4 + 4 * i, vks[i]);
            w.put32(d + 0x24, (uint32_t)vks.size());
            w.put32(d + 0x28, list);
            w.put32(d + 0x3C, maxName);
            w.put32(d + 0x40, maxData);
        }

        if (!k.subkeys.empty()) {
            // The lh list stores its entry count in 16 bits.
            if (k.subkeys.size() > 0xFFFF) return "more than 65535 subkeys below " + k.name;
            std::vector<const HiveKey *> order;
            for (const HiveKey &s : k.subkeys) order.push_back(&s);
            // Sorting pointers leaves k.subkeys untouched. Names that are equal in upper case end
            // up next to each other, so comparing each entry with the one before it finds every
            // repeat.
            std::sort(order.begin(), order.end(), upperLess);
            uint32_t maxSub = 0;
            std::vector<uint32_t> offsets;
            for (size_t i = 0; i < order.size(); i++) {
                if (i > 0 && sameUpper(order[i - 1]->name, order[i]->name))
                    return "key name given twice: " + order[i]->name;
                uint32_t child;
                // Children are written before the list, so their offsets are known when the lh
                // cell is filled.
                if (!(err = key(*order[i], nk, false, &child)).empty()) return err;
                offsets.push_back(child);
                maxSub = std::max(maxSub, (uint32_t)order[i]->name.size() * 2);
            }
            // 4 bytes for the signature and count, then 8 bytes per subkey: its nk offset and the
            // lhHash of its name, in sorted order.
            uint32_t lh = w.cell(4 + 8 * offsets.size());
            w.bins[lh + 4] = 'l';
            w.bins[lh + 5] = 'h';
            w.put16(lh + 6, (uint16_t)offsets.size());
            for (size_t i = 0; i < offsets.size(); i++) {
                w.put32(lh + 8 + 8 * i, offsets[i]);
                w.put32(lh + 12 + 8 * i, lhHash(order[i]->name));
            }
            w.put32(d + 0x14, (uint32_t)offsets.size());
            w.put32(d + 0x1C, lh);
            w.put32(d + 0x34, maxSub);
        }
        return "";
    }
};

} // namespace

std::string hiveImage(const HiveKey &root, std::string &out)
{
    Builder b;
    // The bin starts with 32 zero bytes for its header, which is filled in last, so the first cell
    // sits at offset 32.
    b.w.bins.assign(BIN_HEADER, '\0');
    std::string sd = securityDescriptor();
    // Allocated before any key so its offset can go into each nk. It is filled in after the tree
    // is written, when the key count is known.
    b.sk = b.w.cell(0x14 + sd.size());
    uint32_t rootAt;
    std::string err = b.key(root, 0, true, &rootAt);
    if (!err.empty()) return err;

    // The security cell: a ring of one, referenced by every key.
    size_t s = b.sk + 4;
    b.w.bins[s] = 's';
    b.w.bins[s + 1] = 'k';
    b.w.put32(s + 0x04, b.sk);
    b.w.put32(s + 0x08, b.sk);
    b.w.put32(s + 0x0C, b.keys);
    b.w.put32(s + 0x10, (uint32_t)sd.size());
    memcpy(&b.w.bins[s + 0x14], sd.data(), sd.size());

    // One bin, rounded up to whole 4096-byte blocks; the rest is one free cell.
    size_t used = b.w.bins.size(), size = (used + 4095) & ~(size_t)4095;
    // Cells stay 8-byte aligned after the 32-byte start, so any gap is at least 8 bytes. Example:
    // 304 bytes used gives a 4096-byte bin and a free cell of 3792 bytes, stored with a positive
    // size.
    b.w.bins.resize(size, '\0');
    if (size > used) b.w.put32(used, (uint32_t)(size - used));
    memcpy(&b.w.bins[0], "hbin", 4);
    b.w.put32(8, (uint32_t)size);

    std::string header(HEADER, '\0');
    Writer h;
    // Reuses Writer's little-endian puts on the 4096-byte header. The field at 0x24 gets the root
    // key's offset and the one at 0x28 the length of the bins.
    h.bins.swap(header);
    memcpy(&h.bins[0], "regf", 4);
    h.put32(0x04, 1);
    h.put32(0x08, 1);
    h.put32(0x14, 1);
    h.put32(0x18, 3);
    h.put32(0x20, 1);
    h.put32(0x24, rootAt);
    h.put32(0x28, (uint32_t)size);
    h.put32(0x2C, 1);
    // XOR of the first 508 bytes, read as little-endian 32-bit words, stored right after them at
    // 0x1FC.
    uint32_t sum = 0;
    for (size_t i = 0; i < 0x1FC; i += 4)
        sum ^= (uint32_t)(unsigned char)h.bins[i] | (uint32_t)(unsigned char)h.bins[i + 1] << 8 |
               (uint32_t)(unsigned char)h.bins[i + 2] << 16 | (uint32_t)(unsigned char)h.bins[i + 3] << 24;
    h.put32(0x1FC, sum);

    out.clear();
    out.reserve(HEADER + size);
    out += h.bins;
    out += b.w.bins;
    return "";
}

std::string emptyHiveImage()
{
    HiveKey root;
    root.name = "ROOT";
    std::string out;
    // "ROOT" is short plain ASCII and the key has no values or subkeys, so hiveImage can't fail
    // here and its status is ignored.
    hiveImage(root, out);
    return out;
}
