// Cells are laid out in the order a walk from the root meets them: a key's node, its security
// descriptor when first used, its class name, its values each followed by its data, its value list,
// its subkey list (ri first, then its leaves), then its subkeys in list order. The walk keeps its own
// stack, so a chain of any depth can be written.
#include "hivewrite.h"

#include "../../names/regnames.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace hivewrite {

using namespace hive;

namespace {

// Rounds n up to the next multiple of CELL_ALIGN, using a bit mask, so CELL_ALIGN must be a power
// of two. For an alignment of 8, 13 becomes 16 and 16 stays 16.
uint32_t round8(uint32_t n) { return (n + CELL_ALIGN - 1) & ~(CELL_ALIGN - 1); }

// The bins as they grow: the current bin ends at binEnd, the next cell goes at pos.
struct Bins {
    // Every bin byte, laid end to end. Offsets throughout are relative to the first bin; the base
    // block is put in front only at the end, which is why applyPatches adds BASE_BLOCK_SIZE.
    std::vector<uint8_t> b;
    // binSize is the smallest bin made. When slack is nonzero, a free cell of that many bytes
    // follows each used cell wherever the bin still has room.
    uint32_t binSize = 4096, slack = 0;
    uint32_t binEnd = 0, pos = 0;
    // Lets freeCell grow the free cell just before pos instead of starting a second one next to
    // it. It is reset whenever a used cell or a new bin header is placed.
    uint32_t lastFree = NO_CELL;   // a free cell that ends at pos
    // Offsets of each bin header, and of each free cell that was started; a merged free cell is
    // not listed a second time.
    std::vector<uint32_t> bins, freeCells;

    // Free cells store their size as a positive number, while alloc stores used cells as negative.
    // For example, a free cell at 0x100 of size 0x20 followed by a free of 0x40 at 0x120 becomes
    // one free cell at 0x100 of size 0x60.
    void freeCell(uint32_t at, uint32_t size)
    {
        if (lastFree != NO_CELL && lastFree + get32(&b[lastFree]) == at) {
            put32(&b[lastFree], get32(&b[lastFree]) + size);
        } else {
            put32(&b[at], size);
            freeCells.push_back(at);
            lastFree = at;
        }
    }
    void closeBin()
    {
        // Turns the unused tail of the bin into one free cell, so the bin stays fully covered by
        // cells. The tail may merge with a slack cell that alloc just placed at its end.
        if (pos < binEnd) freeCell(pos, binEnd - pos);
        pos = binEnd;
    }
    // A cell in use with room for n bytes of data; returns its offset.
    uint32_t alloc(uint32_t n)
    {
        // Size counts the cell header, rounded up to the cell alignment.
        uint32_t size = round8(n + CELL_HEADER);
        // A new bin is started when there is no bin yet or the current one cannot fit the cell.
        // Any room left in the old bin is first closed off as free.
        if (bins.empty() || binEnd - pos < size) {
            closeBin();
            // The bin must hold its header plus the cell, in whole pages. So one oversized cell
            // gets a bin sized to fit it, while other bins are binSize.
            uint32_t need = (size + HBIN_HEADER_SIZE + PAGE - 1) / PAGE * PAGE;
            uint32_t bsize = std::max(binSize, need);
            uint32_t start = binEnd;
            // New bins start at the old binEnd, so bins are contiguous. resize zero-fills them,
            // which leaves any field not written later as zero.
            b.resize((size_t)start + bsize, 0);
            put32(&b[start + HBIN_SIGNATURE], HBIN);
            put32(&b[start + HBIN_OFFSET], start);
            put32(&b[start + HBIN_SIZE], bsize);
            bins.push_back(start);
            binEnd = start + bsize;
            pos = start + HBIN_HEADER_SIZE;
            // A free cell from the previous bin must not merge across the new bin header.
            lastFree = NO_CELL;
        }
        uint32_t at = pos;
        put32(&b[at], (uint32_t)-(int32_t)size);
        pos += size;
        lastFree = NO_CELL;
        // The slack cell is placed only if it fits before binEnd. Because lastFree now ends at
        // pos, a later closeBin merges the rest of the bin into it.
        if (slack && binEnd - pos >= slack) {
            freeCell(pos, slack);
            pos += slack;
        }
        return at;
    }
    // The pointer is into b and is invalidated by any later alloc that resizes b. That is why
    // callers fetch it again after allocating.
    uint8_t *data(uint32_t cell) { return &b[cell + CELL_HEADER]; }
};

// A name as it is stored.
struct Stored {
    // UTF-16 form, used for ordering, hashing and the maximum name lengths.
    std::u16string units;
    // The bytes as written to the cell: one byte per unit when compressed, otherwise two bytes per
    // unit, little-endian.
    std::string bytes;
    bool compressed = false;
};

// Returns an empty string on success or a message otherwise. The name is compressed only when wide
// is false and every unit is at most 0xFF. For example, "Ab" gives 2 bytes, but 4 bytes with wide
// set. The 0xFFFF limit matches the 16-bit name length that callers store.
std::string storeName(const std::string &utf8, bool wide, const char *what, Stored &out)
{
    if (!utf8ToUtf16(utf8.data(), utf8.size(), out.units)) return std::string(what) + " name is not UTF-8: " + utf8;
    out.compressed = !wide;
    for (char16_t u : out.units)
        if (u > 0xFF) out.compressed = false;
    out.bytes.clear();
    for (char16_t u : out.units) {
        out.bytes += (char)(u & 0xFF);
        if (!out.compressed) out.bytes += (char)(u >> 8);
    }
    if (out.bytes.size() > 0xFFFF) return std::string(what) + " name too long: " + utf8.substr(0, 40) + "...";
    return "";
}

// Width in bytes of a field of an nk cell (key) or a vk cell, so that keyField and valueField
// patches overwrite exactly that field. Any field not named here counts as 4 bytes.
uint16_t fieldWidth(uint32_t field, bool key)
{
    if (key) {
        if (field == NK_LAYER_BYTE) return 1;
        if (field == NK_SIGNATURE || field == NK_FLAGS || field == NK_NAME_LENGTH || field == NK_CLASS_LENGTH) return 2;
        return 4;
    }
    if (field == VK_SIGNATURE || field == VK_NAME_LENGTH || field == VK_FLAGS || field == VK_FLAGS + 2) return 2;
    return 4;
}

// One key met by the walk, with the slot its node offset goes into in the parent's list.
struct Pending {
    const Key *key;
    // The parent's nk offset, which is NO_CELL for the root.
    uint32_t parent;
    uint32_t slotCell;   // the leaf holding it, or NO_CELL for the root
    uint32_t slotAt;     // byte offset of its item in that leaf's data
    // Backslash-joined names below the root; empty for the root. It is the key into layout->keys.
    std::string path;
    Stored name;
};

struct Writer {
    const Hive &h;
    Bins bins;
    // May be null, in which case no cell records are kept.
    Layout *layout;
    std::vector<uint32_t> sk;          // each descriptor's cell, NO_CELL until first used
    // Number of keys using each descriptor. It is written into the sk cells once the walk is done.
    std::vector<uint32_t> references;

    Writer(const Hive &hive, Layout *l) : h(hive), layout(l) {}

    // Puts the value's data where its size and the hive's version (or the test) want it, and fills the
    // value's size and data fields.
    std::string writeData(const Value &v, const std::string &data, uint32_t vk, ValueCells *cells)
    {
        uint32_t size = (uint32_t)data.size();
        Storage s = v.storage;
        // For an automatic choice: 4 bytes or fewer go inline. Up to one segment, or any size on
        // minors below BIG_DATA_MIN_MINOR, goes in a single cell; larger data goes in big data
        // form. An explicit storage on the value skips this choice. STORE_AUTO is reused below to
        // mean inline.
        if (s == STORE_AUTO) s = size <= 4 ? STORE_AUTO : size <= BIG_DATA_SEGMENT || h.minor < BIG_DATA_MIN_MINOR ? STORE_CELL : STORE_BIG;
        if (s == STORE_AUTO) {
            // Inline data sets the DATA_INLINE bit in the size field and keeps the bytes in the
            // data offset field itself.
            put32(bins.data(vk) + VK_DATA_SIZE, DATA_INLINE | size);
            memcpy(bins.data(vk) + VK_DATA, data.data(), size);
            return "";
        }
        // A size that has the DATA_INLINE bit set cannot be told apart from inline data.
        if (size & DATA_INLINE) return "value data too large: " + v.name;
        uint32_t at;
        if (s == STORE_CELL) {
            at = bins.alloc(size);
            memcpy(bins.data(at), data.data(), size);
        } else {
            // Rounds up to whole segments, with at least one so that forced big data of zero bytes
            // still has a segment. For example, with segment size S, data of 2S+1 bytes takes
            // three segments and the last holds one byte.
            uint32_t count = std::max(1u, (size + BIG_DATA_SEGMENT - 1) / BIG_DATA_SEGMENT);
            if (count > 0xFFFF) return "value data too large for big data: " + v.name;
            // The db cell comes before its list and its segments, matching the order given in the
            // file header.
            at = bins.alloc(8);
            uint32_t list = bins.alloc(4 * count);
            put16(bins.data(at) + DB_SIGNATURE, DB);
            put16(bins.data(at) + DB_SEGMENT_COUNT, (uint16_t)count);
            put32(bins.data(at) + DB_SEGMENT_LIST, list);
            if (cells) cells->segmentList = list;
            for (uint32_t i = 0; i < count; i++) {
                // Windows gives the last segment a whole segment's cell too (libregf relies on it).
                uint32_t n = std::min(BIG_DATA_SEGMENT, size - i * BIG_DATA_SEGMENT);
                // With shortLastSegment the last cell holds only its n bytes; otherwise every
                // segment cell is a full segment.
                uint32_t seg = bins.alloc(v.shortLastSegment ? n : BIG_DATA_SEGMENT);
                memcpy(bins.data(seg), data.data() + (size_t)i * BIG_DATA_SEGMENT, n);
                put32(bins.data(list) + 4 * i, seg);
                if (cells) cells->segments.push_back(seg);
            }
        }
        // For the cell and big data forms, the size has no flag bit and the data field points to
        // the data cell or the db cell.
        put32(bins.data(vk) + VK_DATA_SIZE, size);
        put32(bins.data(vk) + VK_DATA, at);
        if (cells) cells->data = at;
        return "";
    }

    // A key with a link target gets its symbolic link value first. All names are converted and
    // checked for duplicates before any cell is allocated. Values are written in the given order,
    // not the sorted one; sorting serves only to find duplicates.
    std::string writeValues(const Key &k, uint32_t nk, KeyCells *kc)
    {
        std::vector<Value> linked;
        const std::vector<Value> *values = &k.values;
        if (!k.linkTarget.empty()) {
            Value link;
            link.name = "SymbolicLinkValue";
            link.type = 6;  // REG_LINK
            link.data = utf16le(k.linkTarget, false);
            linked.push_back(link);
            linked.insert(linked.end(), k.values.begin(), k.values.end());
            values = &linked;
        }
        // With no values the nk keeps the value list it was given (NO_CELL) and zero counts.
        if (values->empty()) return "";
        std::vector<Stored> names(values->size());
        std::vector<size_t> order(values->size());
        for (size_t i = 0; i < values->size(); i++) {
            std::string err = storeName((*values)[i].name, (*values)[i].wideName, "value", names[i]);
            if (!err.empty()) return err;
            order[i] = i;
        }
        auto less = [&](size_t a, size_t b) {
            return compareNames(names[a].units.data(), names[a].units.size(), names[b].units.data(), names[b].units.size()) < 0;
        };
        std::stable_sort(order.begin(), order.end(), less);
        // After a stable sort, a neighbour pair that is not strictly ordered compares equal under
        // compareNames, which means a duplicate name.
        for (size_t i = 1; i < order.size(); i++)
            if (!less(order[i - 1], order[i])) return "value name given twice: " + (*values)[order[i - 1]].name;

        std::vector<uint32_t> vks;
        uint32_t maxName = 0, maxData = 0;
        for (size_t i = 0; i < values->size(); i++) {
            const Value &v = (*values)[i];
            const Stored &n = names[i];
            uint32_t vk = bins.alloc(VK_NAME + (uint32_t)n.bytes.size());
            ValueCells vc;
            vc.name = v.name;
            vc.vk = vk;
            uint8_t *d = bins.data(vk);
            put16(d + VK_SIGNATURE, VK);
            put16(d + VK_NAME_LENGTH, (uint16_t)n.bytes.size());
            put16(d + VK_FLAGS, (uint16_t)((n.compressed ? VALUE_COMP_NAME : 0) | (v.tombstone ? VALUE_TOMBSTONE : 0)));
            memcpy(d + VK_NAME, n.bytes.data(), n.bytes.size());
            uint32_t size = 0;
            // Tombstone values get no type or data. Their data offset is NO_CELL and they add 0 to
            // maxData.
            if (v.tombstone) {
                put32(d + VK_DATA, NO_CELL);
            } else {
                put32(d + VK_TYPE, v.type);
                std::string filled;
                // fill is used only when data is empty; filled keeps the generated bytes alive
                // while data refers to them.
                const std::string &data = v.data.empty() && v.fill ? (filled = fillData(v.fill)) : v.data;
                size = (uint32_t)data.size();
                std::string err = writeData(v, data, vk, layout ? &vc : nullptr);
                if (!err.empty()) return err;
            }
            vks.push_back(vk);
            // The maximum name length is counted as UTF-16 bytes even when the name is stored
            // compressed. For example, "abc" is stored in 3 bytes but counts 6.
            maxName = std::max(maxName, (uint32_t)n.units.size() * 2);
            maxData = std::max(maxData, size);
            if (kc) kc->values.push_back(vc);
        }
        // The value list follows all the values and their data, matching the order in the file
        // header.
        uint32_t list = bins.alloc(4 * (uint32_t)vks.size());
        for (size_t i = 0; i < vks.size(); i++) put32(bins.data(list) + 4 * i, vks[i]);
        uint8_t *d = bins.data(nk);
        put32(d + NK_VALUE_COUNT, (uint32_t)vks.size());
        put32(d + NK_VALUE_LIST, list);
        put32(d + NK_MAX_VALUE_NAME, maxName);
        put32(d + NK_MAX_VALUE_DATA, maxData);
        if (kc) kc->valueList = list;
        return "";
    }

    std::string run(Key const &root, std::vector<uint8_t> &file);
};

// Writes the first four units of the name as bytes, padded with zeros. For example, "ab" gives
// 'a','b',0,0. If any of those units is above 0xFF, the whole hint is zero.
void putHint(uint8_t *p, const std::u16string &name)
{
    uint8_t hint[4] = {0, 0, 0, 0};
    bool latin = true;
    for (size_t i = 0; i < name.size() && i < 4; i++) {
        if (name[i] > 0xFF) latin = false;
        hint[i] = (uint8_t)name[i];
    }
    if (latin) memcpy(p, hint, 4);
    else memset(p, 0, 4);
}

// Checks the hive settings, then pops keys off an explicit stack. Each key writes its own cells
// and leaves, then pushes its subkeys. A key's nk offset is stored into its parent's leaf item
// only when the key is popped, since it is unknown when the leaf is written. The descriptor ring,
// the final free cell and the base block follow the walk.
std::string Writer::run(const Key &root, std::vector<uint8_t> &file)
{
    if (h.minor < 3 || h.minor > 6) return "minor version " + std::to_string(h.minor) + " is not 3 to 6";
    if (h.binSize == 0 || h.binSize % PAGE) return "bin size " + std::to_string(h.binSize) + " is not a multiple of 4096";
    if (h.slack % CELL_ALIGN) return "slack " + std::to_string(h.slack) + " is not a multiple of 8";
    bins.binSize = h.binSize;
    bins.slack = h.slack;
    std::vector<std::string> descriptors = h.descriptors;
    // With no descriptors given, every key uses the variant 0 descriptor.
    if (descriptors.empty()) descriptors.push_back(securityDescriptor(0));
    sk.assign(descriptors.size(), NO_CELL);
    references.assign(descriptors.size(), 0);
    // Keys with an automatic list form get lh on minor 5 and up, and lf below.
    uint32_t minorForm = h.minor >= 5 ? LIST_LH : LIST_LF;

    std::vector<Pending> stack;
    Pending top{&root, NO_CELL, NO_CELL, 0, "", Stored()};
    std::string err = storeName(root.name, root.wideName, "key", top.name);
    if (!err.empty()) return err;
    stack.push_back(std::move(top));
    uint32_t rootCell = NO_CELL;
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        const Key &k = *p.key;
        // Checked before any cell of the key is allocated.
        if (k.security >= descriptors.size())
            return "security descriptor " + std::to_string(k.security) + " of key " + k.name + " is not given";

        // The subkeys in the order Windows keeps them.
        std::vector<Pending> subs(k.subkeys.size());
        for (size_t i = 0; i < k.subkeys.size(); i++) {
            subs[i].key = &k.subkeys[i];
            if (!(err = storeName(k.subkeys[i].name, k.subkeys[i].wideName, "key", subs[i].name)).empty()) return err;
        }
        auto less = [](const Pending &a, const Pending &b) {
            return compareNames(a.name.units.data(), a.name.units.size(), b.name.units.data(), b.name.units.size()) < 0;
        };
        std::stable_sort(subs.begin(), subs.end(), less);
        for (size_t i = 1; i < subs.size(); i++)
            if (!less(subs[i - 1], subs[i])) return "key name given twice: " + subs[i - 1].key->name;

        // The nk is allocated only after its subkeys' names are checked, so a bad name stops the
        // walk before the key gets a cell.
        uint32_t nk = bins.alloc(NK_NAME + (uint32_t)p.name.bytes.size());
        if (p.slotCell == NO_CELL) rootCell = nk;
        else put32(bins.data(p.slotCell) + p.slotAt, nk);
        KeyCells *kc = nullptr;
        if (layout) {
            // operator[] creates the record for this path.
            kc = &layout->keys[p.path];
            kc->nk = nk;
        }
        {
            uint8_t *d = bins.data(nk);
            uint16_t flags = k.extraFlags;
            if (p.name.compressed) flags |= KEY_COMP_NAME;
            if (p.slotCell == NO_CELL) flags |= KEY_HIVE_ENTRY | KEY_NO_DELETE;
            if (!k.linkTarget.empty()) flags |= KEY_SYM_LINK;
            put16(d + NK_SIGNATURE, NK);
            put16(d + NK_FLAGS, flags);
            // A zero key timestamp falls back to the hive's timestamp.
            put64(d + NK_TIMESTAMP, k.timestamp ? k.timestamp : h.timestamp);
            if (k.tombstone) d[NK_LAYER_BYTE] = LAYER_TOMBSTONE;
            put32(d + NK_PARENT, p.parent);
            put32(d + NK_SUBKEY_LIST, NO_CELL);
            put32(d + NK_VOLATILE_SUBKEY_LIST, NO_CELL);
            put32(d + NK_VALUE_LIST, NO_CELL);
            put32(d + NK_CLASS, NO_CELL);
            put16(d + NK_NAME_LENGTH, (uint16_t)p.name.bytes.size());
            memcpy(d + NK_NAME, p.name.bytes.data(), p.name.bytes.size());
        }
        // The sk cell is placed right after the first nk that uses it. Its contents are written
        // after the walk, once all references are counted.
        if (sk[k.security] == NO_CELL)
            sk[k.security] = bins.alloc(SK_DESCRIPTOR + (uint32_t)descriptors[k.security].size());
        references[k.security]++;
        put32(bins.data(nk) + NK_SECURITY, sk[k.security]);
        if (kc) kc->security = sk[k.security];

        // hasClass gives a class cell even for an empty class name, which makes a zero-length
        // cell.
        if (k.hasClass || !k.className.empty()) {
            std::string cls = utf16le(k.className, false);
            if (cls.size() > 0xFFFF) return "class name too long: " + k.name;
            uint32_t c = bins.alloc((uint32_t)cls.size());
            memcpy(bins.data(c), cls.data(), cls.size());
            put32(bins.data(nk) + NK_CLASS, c);
            put16(bins.data(nk) + NK_CLASS_LENGTH, (uint16_t)cls.size());
            if (kc) kc->className = c;
        }
        if (!(err = writeValues(k, nk, kc)).empty()) return err;

        if (!subs.empty()) {
            uint32_t form = k.list == LIST_AUTO ? minorForm : (uint32_t)k.list;
            uint32_t item = form == LIST_LI ? 4 : 8;
            uint16_t sig = form == LIST_LI ? LI : form == LIST_LF ? LF : LH;
            // A leafSize of 0 means a single leaf holding every subkey. Otherwise there is an ri
            // over leaves of leafSize; for example, 5 subkeys with leafSize 2 give leaves of 2, 2
            // and 1 under an ri of 3 items.
            uint32_t per = k.leafSize ? k.leafSize : (uint32_t)subs.size();
            // The leaf and ri counts are 16-bit fields.
            if (per > 0xFFFF) return "more than 65535 subkeys in one list below " + k.name;
            uint32_t leaves = (uint32_t)((subs.size() + per - 1) / per);
            if (leaves > 0xFFFF) return "more than 65535 leaves below " + k.name;
            uint32_t list = NO_CELL, ri = NO_CELL;
            if (k.leafSize) {
                // The ri is allocated before its leaves so that they follow it.
                ri = bins.alloc(LIST_ITEMS + 4 * leaves);
                put16(bins.data(ri) + LIST_SIGNATURE, RI);
                put16(bins.data(ri) + LIST_COUNT, (uint16_t)leaves);
            }
            uint32_t maxName = 0, maxClass = 0;
            for (uint32_t l = 0; l < leaves; l++) {
                uint32_t first = l * per, n = std::min(per, (uint32_t)subs.size() - first);
                uint32_t leafCell = bins.alloc(LIST_ITEMS + item * n);
                uint8_t *d = bins.data(leafCell);
                put16(d + LIST_SIGNATURE, sig);
                put16(d + LIST_COUNT, (uint16_t)n);
                for (uint32_t i = 0; i < n; i++) {
                    Pending &s = subs[first + i];
                    uint8_t *it = d + LIST_ITEMS + item * i;
                    // lf items hold a name hint and lh items a hash after the nk offset. li items
                    // have only the 4-byte offset.
                    if (form == LIST_LF) putHint(it + 4, s.name.units);
                    if (form == LIST_LH) put32(it + 4, nameHash(s.name.units.data(), s.name.units.size()));
                    // The item's nk offset stays unset until this subkey is popped.
                    s.slotCell = leafCell;
                    s.slotAt = LIST_ITEMS + item * i;
                    // The maxima are in UTF-16 bytes, as for value names.
                    maxName = std::max(maxName, (uint32_t)s.name.units.size() * 2);
                    if (s.key->hasClass || !s.key->className.empty()) {
                        std::u16string cls;
                        utf8ToUtf16(s.key->className.data(), s.key->className.size(), cls);
                        maxClass = std::max(maxClass, (uint32_t)cls.size() * 2);
                    }
                }
                if (ri != NO_CELL) put32(bins.data(ri) + LIST_ITEMS + 4 * l, leafCell);
                else list = leafCell;
                // Only the ri form records leaves; a single leaf is recorded as the subkeyList.
                if (kc && ri != NO_CELL) kc->leaves.push_back(leafCell);
            }
            if (ri != NO_CELL) list = ri;
            uint8_t *d = bins.data(nk);
            put32(d + NK_SUBKEY_COUNT, (uint32_t)subs.size());
            put32(d + NK_SUBKEY_LIST, list);
            put32(d + NK_MAX_SUBKEY_NAME, maxName);
            put32(d + NK_MAX_CLASS, maxClass);
            if (kc) kc->subkeyList = list;
        }
        // Subkeys are pushed in reverse so the first sorted subkey is popped next. This makes the
        // walk depth-first in list order.
        for (size_t i = subs.size(); i-- > 0;) {
            subs[i].parent = nk;
            subs[i].path = p.path.empty() ? subs[i].key->name : p.path + "\\" + subs[i].key->name;
            stack.push_back(std::move(subs[i]));
        }
    }
    // Each key's subkey nk offsets are listed in the order stored in its leaves, which is the
    // sorted order.
    if (layout) {
        // Each key's subkeys, read back from its lists.
        for (auto &e : layout->keys) {
            KeyCells &kc = e.second;
            std::vector<uint32_t> leaves = kc.leaves;
            // In the single-leaf form, the subkey list is itself the leaf.
            if (leaves.empty() && kc.subkeyList != NO_CELL) leaves.push_back(kc.subkeyList);
            for (uint32_t l : leaves) {
                const uint8_t *d = bins.data(l);
                uint32_t item = get16(d + LIST_SIGNATURE) == LI ? 4 : 8;
                for (uint32_t i = 0; i < get16(d + LIST_COUNT); i++) kc.subkeys.push_back(get32(d + LIST_ITEMS + item * i));
            }
        }
    }

    // Descriptors no key uses still go into the ring, with no references.
    for (size_t i = 0; i < sk.size(); i++)
        if (sk[i] == NO_CELL) sk[i] = bins.alloc(SK_DESCRIPTOR + (uint32_t)descriptors[i].size());
    // The descriptors form a ring that wraps around. For example, with three descriptors, sk[1]
    // links forward to sk[2] and back to sk[0]; a single descriptor links to itself both ways.
    for (size_t i = 0; i < sk.size(); i++) {
        uint8_t *d = bins.data(sk[i]);
        put16(d + SK_SIGNATURE, SK);
        put32(d + SK_FLINK, sk[(i + 1) % sk.size()]);
        put32(d + SK_BLINK, sk[(i + sk.size() - 1) % sk.size()]);
        put32(d + SK_REFERENCES, references[i]);
        put32(d + SK_DESCRIPTOR_SIZE, (uint32_t)descriptors[i].size());
        memcpy(d + SK_DESCRIPTOR, descriptors[i].data(), descriptors[i].size());
    }
    // The last bin's tail becomes a free cell.
    bins.closeBin();
    // The timestamp is written only in the first bin's header.
    put64(&bins.b[HBIN_TIMESTAMP], h.timestamp);

    // Counts only the bins, not the base block or the trailing bytes.
    uint32_t binsSize = (uint32_t)bins.b.size();
    file.assign(BASE_BLOCK_SIZE, 0);
    uint8_t *bb = file.data();
    put32(bb + BB_SIGNATURE, REGF);
    put32(bb + BB_SEQ1, h.sequence1);
    put32(bb + BB_SEQ2, h.sequence2);
    put64(bb + BB_TIMESTAMP, h.timestamp);
    put32(bb + BB_MAJOR, 1);
    put32(bb + BB_MINOR, h.minor);
    put32(bb + BB_TYPE, TYPE_PRIMARY);
    put32(bb + BB_FORMAT, 1);
    put32(bb + BB_ROOT, rootCell);
    put32(bb + BB_BINS_SIZE, binsSize);
    put32(bb + BB_CLUSTER, 1);
    put32(bb + BB_FLAGS, h.flags);
    // The checksum is computed last, over the finished base block.
    put32(bb + BB_CHECKSUM, baseBlockChecksum(bb));
    file.insert(file.end(), bins.b.begin(), bins.b.end());
    // Trailing bytes go after the bins and are not counted in the bins size.
    file.insert(file.end(), h.trailing.begin(), h.trailing.end());
    std::vector<uint8_t>().swap(bins.b);
    if (layout) {
        layout->descriptors = sk;
        layout->bins = bins.bins;
        layout->freeCells = bins.freeCells;
        layout->binsSize = binsSize;
        layout->root = rootCell;
    }
    return "";
}

// Builds a message naming a Ref. For example, leaf 1 of "A\B" reads "leaf of A\B #1", and the data
// of value v under K reads "value data of K|v".
std::string describeRef(const Ref &r)
{
    static const char *const parts[] = {"base block", "cell", "key node", "subkey list", "leaf", "value list",
                                        "class name", "key security", "value", "value data", "segment list",
                                        "segment", "descriptor"};
    std::string s = parts[r.part];
    if (r.part == PART_CELL) s += " " + std::to_string(r.cell);
    if (!r.key.empty() || (r.part >= PART_KEY_NODE && r.part <= PART_SEGMENT)) s += " of " + r.key;
    if (r.part >= PART_VALUE_NODE && r.part <= PART_SEGMENT) s += "|" + r.value;
    if (r.part == PART_LEAF || r.part == PART_SEGMENT || r.part == PART_DESCRIPTOR) s += " #" + std::to_string(r.index);
    return s;
}

// Base block offsets are taken from the start of the file. Cell offsets are taken from after the
// cell header, so a negative offset can reach the header. Patches apply in order, and a later one
// overwrites an earlier one. The checksum is recomputed at the end unless a patch wrote into its
// bytes, in which case the patched value stays.
std::string applyPatches(const std::vector<Patch> &patches, const Layout &layout, std::vector<uint8_t> &file)
{
    bool checksumHit = false;
    for (const Patch &p : patches) {
        size_t at;
        if (p.at.part == PART_BASE_BLOCK) {
            if (p.offset < 0) return "patch before the file's start";
            at = (size_t)p.offset;
        } else {
            uint32_t cell = cellOf(layout, p.at);
            if (cell == NO_CELL) return "patch: no " + describeRef(p.at);
            // For example, cell 0x20 with offset 4 lands at BASE_BLOCK_SIZE + 0x20 + CELL_HEADER +
            // 4.
            int64_t pos = (int64_t)BASE_BLOCK_SIZE + cell + CELL_HEADER + p.offset;
            if (pos < 0) return "patch before the file's start";
            at = (size_t)pos;
        }
        std::string bytes = p.bytes;
        if (p.kind != PATCH_BYTES) {
            uint32_t v = p.number;
            if (p.kind == PATCH_CELL_OF) {
                uint32_t to = cellOf(layout, p.to);
                if (to == NO_CELL) return "patch: no " + describeRef(p.to);
                // The patched number is plus added to the target cell's offset; for pastBins it is
                // plus added to the bins size.
                v += to;
            } else if (p.kind == PATCH_BINS_END) {
                v += layout.binsSize;
            }
            if (p.width != 1 && p.width != 2 && p.width != 4) return "patch width " + std::to_string(p.width);
            bytes.clear();
            // Writes the low width bytes little-endian and drops higher bits. For example,
            // 0x12345678 at width 2 writes 78 56.
            for (uint32_t i = 0; i < p.width; i++) bytes += (char)(v >> (8 * i));
        }
        if (at + bytes.size() > file.size()) return "patch past the file's end: " + describeRef(p.at);
        memcpy(file.data() + at, bytes.data(), bytes.size());
        // Checks whether the written range overlaps the 4-byte checksum field.
        if (at < BB_CHECKSUM + 4 && at + bytes.size() > BB_CHECKSUM) checksumHit = true;
    }
    if (!checksumHit) put32(file.data() + BB_CHECKSUM, baseBlockChecksum(file.data()));
    return "";
}

// Finds the key by exact path, then the value by exact byte match of its name, not by
// compareNames.
const ValueCells *valueIn(const Layout &layout, const Ref &r)
{
    auto k = layout.keys.find(r.key);
    if (k == layout.keys.end()) return nullptr;
    for (const ValueCells &v : k->second.values)
        if (v.name == r.value) return &v;
    return nullptr;
}

Ref ref(Part part, const std::string &path, const std::string &name = "", uint32_t index = 0)
{
    Ref r;
    r.part = part;
    r.key = path;
    r.value = name;
    r.index = index;
    return r;
}

}  // namespace

Ref baseBlock() { return Ref(); }
// The offset is relative to the first bin, like every cell offset.
Ref cellAt(uint32_t offset)
{
    Ref r;
    r.part = PART_CELL;
    r.cell = offset;
    return r;
}
Ref keyNode(const std::string &path) { return ref(PART_KEY_NODE, path); }
Ref subkeyList(const std::string &path) { return ref(PART_SUBKEY_LIST, path); }
Ref leaf(const std::string &path, uint32_t index) { return ref(PART_LEAF, path, "", index); }
Ref valueList(const std::string &path) { return ref(PART_VALUE_LIST, path); }
Ref classCell(const std::string &path) { return ref(PART_CLASS, path); }
Ref keySecurity(const std::string &path) { return ref(PART_KEY_SECURITY, path); }
Ref valueNode(const std::string &path, const std::string &name) { return ref(PART_VALUE_NODE, path, name); }
Ref valueData(const std::string &path, const std::string &name) { return ref(PART_VALUE_DATA, path, name); }
Ref segmentList(const std::string &path, const std::string &name) { return ref(PART_SEGMENT_LIST, path, name); }
Ref segment(const std::string &path, const std::string &name, uint32_t index)
{
    return ref(PART_SEGMENT, path, name, index);
}
Ref descriptor(uint32_t index) { return ref(PART_DESCRIPTOR, "", "", index); }

Patch setNumber(const Ref &at, int32_t offset, uint32_t number, uint32_t width)
{
    Patch p;
    p.at = at;
    p.offset = offset;
    p.number = number;
    p.width = width;
    return p;
}
Patch pointAt(const Ref &at, int32_t offset, const Ref &to, uint32_t plus)
{
    Patch p = setNumber(at, offset, plus);
    p.kind = PATCH_CELL_OF;
    p.to = to;
    return p;
}
Patch pastBins(const Ref &at, int32_t offset, uint32_t plus)
{
    Patch p = setNumber(at, offset, plus);
    p.kind = PATCH_BINS_END;
    return p;
}
Patch setBytes(const Ref &at, int32_t offset, const std::string &bytes)
{
    Patch p = setNumber(at, offset, 0);
    p.kind = PATCH_BYTES;
    p.bytes = bytes;
    return p;
}
// The patch width comes from the field, so only that field is overwritten.
Patch keyField(const std::string &path, uint32_t field, uint32_t number)
{
    return setNumber(keyNode(path), (int32_t)field, number, fieldWidth(field, true));
}
Patch keyFieldTo(const std::string &path, uint32_t field, const Ref &to)
{
    Patch p = pointAt(keyNode(path), (int32_t)field, to);
    p.width = fieldWidth(field, true);
    return p;
}
Patch valueField(const std::string &path, const std::string &name, uint32_t field, uint32_t number)
{
    return setNumber(valueNode(path, name), (int32_t)field, number, fieldWidth(field, false));
}
Patch valueFieldTo(const std::string &path, const std::string &name, uint32_t field, const Ref &to)
{
    Patch p = pointAt(valueNode(path, name), (int32_t)field, to);
    p.width = fieldWidth(field, false);
    return p;
}

// Returns NO_CELL for a missing key or value, or an index out of range. Value parts are told apart
// by their place at or after PART_VALUE_NODE in the enum. PART_CELL returns the given offset
// without checking it.
uint32_t cellOf(const Layout &layout, const Ref &r)
{
    if (r.part == PART_BASE_BLOCK) return NO_CELL;
    if (r.part == PART_CELL) return r.cell;
    if (r.part == PART_DESCRIPTOR) return r.index < layout.descriptors.size() ? layout.descriptors[r.index] : NO_CELL;
    if (r.part >= PART_VALUE_NODE) {
        const ValueCells *v = valueIn(layout, r);
        if (!v) return NO_CELL;
        if (r.part == PART_VALUE_NODE) return v->vk;
        if (r.part == PART_VALUE_DATA) return v->data;
        if (r.part == PART_SEGMENT_LIST) return v->segmentList;
        return r.index < v->segments.size() ? v->segments[r.index] : NO_CELL;
    }
    auto k = layout.keys.find(r.key);
    if (k == layout.keys.end()) return NO_CELL;
    const KeyCells &kc = k->second;
    switch (r.part) {
    case PART_KEY_NODE: return kc.nk;
    case PART_SUBKEY_LIST: return kc.subkeyList;
    case PART_LEAF: return r.index < kc.leaves.size() ? kc.leaves[r.index] : NO_CELL;
    case PART_VALUE_LIST: return kc.valueList;
    case PART_CLASS: return kc.className;
    case PART_KEY_SECURITY: return kc.security;
    default: return NO_CELL;
    }
}

// A Layout is kept internally when patches need one and the caller gave none. Any Layout is
// cleared first, and patches apply only if writing succeeded.
std::string writeHive(const Hive &hive, std::vector<uint8_t> &file, Layout *layout)
{
    Layout own;
    if (!layout && !hive.patches.empty()) layout = &own;
    if (layout) *layout = Layout();
    Writer w(hive, layout);
    std::string err = w.run(hive.root, file);
    if (err.empty() && !hive.patches.empty()) err = applyPatches(hive.patches, *layout, file);
    return err;
}

// The file is written only if the hive was built. fclose is checked too, since buffered write
// errors can surface there.
std::string writeHiveFile(const Hive &hive, const std::string &path, Layout *layout)
{
    std::vector<uint8_t> file;
    std::string err = writeHive(hive, file, layout);
    if (!err.empty()) return err;
    FILE *out = fopen(path.c_str(), "wb");
    bool ok = out && fwrite(file.data(), 1, file.size(), out) == file.size();
    if (out && fclose(out) != 0) ok = false;
    return ok ? "" : "cannot write " + path;
}

// Returns an existing subkey whose name compareNamesUtf8 finds equal; otherwise appends a new one,
// or returns nullptr if the name is not UTF-8. Appending can invalidate pointers to other subkeys
// of parent.
Key *childOf(Key &parent, const std::string &name)
{
    for (Key &s : parent.subkeys)
        if (compareNamesUtf8(s.name.data(), s.name.size(), name.data(), name.size()) == 0) return &s;
    std::u16string check;
    if (!utf8ToUtf16(name.data(), name.size(), check)) return nullptr;
    Key k;
    k.name = name;
    parent.subkeys.push_back(k);
    return &parent.subkeys.back();
}

// Missing keys are created along the way. Empty parts are skipped, so "A\\B" and "\A\B\" both
// reach A\B, and an empty path returns root. An invalid name ends with nullptr.
Key *keyAt(Key &root, const std::string &path)
{
    Key *k = &root;
    size_t start = 0;
    while (k && start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) k = childOf(*k, path.substr(start, end - start));
        start = end + 1;
    }
    return k;
}

std::string securityDescriptor(uint32_t variant)
{
    static const uint8_t sd[] = {
        1, 0, 0x04, 0x80, 20, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0,  // self-relative, DACL present
        1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0,                     // owner S-1-5-32-544
        1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,                                    // group S-1-5-18
        2, 0, 28, 0, 1, 0, 0, 0,                                                // DACL of one ACE
        0, 2, 20, 0, 0x3F, 0, 0x0F, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,      // allow S-1-1-0
    };
    std::string s((const char *)sd, sizeof sd);
    // The ACE's access mask, KEY_ALL_ACCESS for variant 0; others flip specific and generic rights.
    put32((uint8_t *)&s[60], 0x000F003Fu ^ (variant & 0x3Fu) ^ (variant >> 6 & 0xFu) << 28);
    return s;
}

std::string fillData(uint32_t size)
{
    std::string s(size, '\0');
    // For example, byte 0 is 1, byte 1 is 8, and byte 256 is (1792 + 13 + 1) & 0xFF = 14.
    for (uint32_t i = 0; i < size; i++) s[i] = (char)((i * 7 + (i >> 8) * 13 + 1) & 0xFF);
    return s;
}

// Never fails: text that is not valid UTF-8 is taken one byte per unit. terminate appends a zero
// unit, so "ab" gives 61 00 62 00 00 00.
std::string utf16le(const std::string &utf8, bool terminate)
{
    std::u16string u;
    if (!utf8ToUtf16(utf8.data(), utf8.size(), u)) {
        u.clear();
        for (unsigned char c : utf8) u += (char16_t)c;
    }
    if (terminate) u += u'\0';
    std::string out;
    out.reserve(u.size() * 2);
    for (char16_t c : u) {
        out += (char)(c & 0xFF);
        out += (char)(c >> 8);
    }
    return out;
}

// Every key reached gets g.values values, named v0, v1 and so on. Keys above g.depth also get
// g.fanout subkeys named k0, k1 and so on, added after any existing ones; for example, depth 2 and
// fanout 3 give 1 + 3 + 9 keys. Without sizes, values hold terminated UTF-16 text; otherwise they
// are filled binary data, cycling through sizes.
void generate(Key &key, const Generated &g)
{
    std::vector<std::pair<Key *, uint32_t>> todo{{&key, 0}};
    while (!todo.empty()) {
        Key *k = todo.back().first;
        uint32_t level = todo.back().second;
        todo.pop_back();
        for (uint32_t i = 0; i < g.values; i++) {
            Value v;
            v.name = "v" + std::to_string(i);
            if (g.sizes.empty()) {
                v.data = utf16le("value " + v.name + " of " + k->name, true);
            } else {
                v.type = 3;  // REG_BINARY
                v.fill = g.sizes[i % g.sizes.size()];
                if (v.fill == 0) v.data.clear();
            }
            k->values.push_back(v);
        }
        if (level == g.depth) continue;
        size_t first = k->subkeys.size();
        k->subkeys.reserve(first + g.fanout);
        for (uint32_t i = 0; i < g.fanout; i++) {
            Key s;
            s.name = "k" + std::to_string(i);
            k->subkeys.push_back(std::move(s));
        }
        for (size_t i = first; i < k->subkeys.size(); i++) todo.push_back({&k->subkeys[i], level + 1});
    }
}

}  // namespace hivewrite
