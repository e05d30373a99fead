// The editor: keys and values removed in place from hives of every shape. After each removal the image
// passes the checker; the reads, hivex and libregf see exactly the hive written without what was
// removed; and the bytes that changed are only the freed cells (with free neighbours they merged into),
// the parent's node and lists, the descriptors' links and counts.
#include <gtest/gtest.h>

#include "../../hive/image.h"
#include "../support/hive_test_util.h"
#include "format_fixtures.h"
#include "hivewrite.h"

#include <algorithm>
#include <map>
#include <set>

namespace hw = hivewrite;
using hive::Image;

namespace {

// The time handed to every edit; each removal check reads it back as the changed key's timestamp.
const uint64_t NOW = 0x01DA123456789ABCull;

// Every cell the key tree references, found the way the checker walks it.
std::set<uint32_t> referencedCells(const Image &img)
{
    // Walks with an explicit stack rather than recursion, so the case with a subtree 400 levels
    // deep does not deepen the call stack; the result is a set, so the order keys are visited in
    // does not matter.
    std::set<uint32_t> cells;
    std::vector<uint32_t> stack{img.root}, subs, values;
    while (!stack.empty()) {
        uint32_t nk = stack.back();
        stack.pop_back();
        const uint8_t *k = hive::cellData(img, nk);
        cells.insert(nk);
        // Taken without a test: each key node is read as pointing at a descriptor.
        cells.insert(hive::get32(k + hive::NK_SECURITY));
        // The class cell counts only when the class length is non-zero, since the offset field is
        // not read as meaningful otherwise.
        if (hive::get16(k + hive::NK_CLASS_LENGTH)) cells.insert(hive::get32(k + hive::NK_CLASS));
        // Only an ri list has cells of its own below it, its leaves; the items of lf, lh and li
        // lists are key nodes, reached through subkeysOf below.
        if (hive::subkeyCount(img, nk)) {
            uint32_t list = hive::get32(k + hive::NK_SUBKEY_LIST);
            cells.insert(list);
            const uint8_t *l = hive::cellData(img, list);
            if (hive::get16(l) == hive::RI)
                for (uint32_t i = 0; i < hive::get16(l + hive::LIST_COUNT); i++) cells.insert(hive::get32(l + 4 + 4 * i));
        }
        // A value list counts only while the key has values; the value cells themselves come from
        // valuesOf.
        if (hive::valueCount(img, nk)) cells.insert(hive::get32(k + hive::NK_VALUE_LIST));
        hive::valuesOf(img, nk, values);
        for (uint32_t vk : values) {
            cells.insert(vk);
            const uint8_t *v = hive::cellData(img, vk);
            uint32_t raw = hive::get32(v + hive::VK_DATA_SIZE), data = hive::get32(v + hive::VK_DATA);
            // Data held inline in the value, or of size zero, has no cell of its own.
            if ((raw & hive::DATA_INLINE) || raw == 0) continue;
            cells.insert(data);
            // Below minor BIG_DATA_MIN_MINOR, or at most BIG_DATA_SEGMENT long, the data is one
            // cell; otherwise that cell is a big data record whose segment list and each segment
            // are cells too. The "version 1.3" case sets minor 3 to keep long data in one cell.
            if (img.minor < hive::BIG_DATA_MIN_MINOR || raw <= hive::BIG_DATA_SEGMENT) continue;
            const uint8_t *db = hive::cellData(img, data);
            uint32_t list = hive::get32(db + hive::DB_SEGMENT_LIST);
            cells.insert(list);
            for (uint32_t i = 0; i < hive::get16(db + hive::DB_SEGMENT_COUNT); i++)
                cells.insert(hive::get32(hive::cellData(img, list) + 4 * i));
        }
        // Children go on the stack only after this node's own cells are recorded.
        hive::subkeysOf(img, nk, subs);
        stack.insert(stack.end(), subs.begin(), subs.end());
    }
    return cells;
}

// Every cell in the bins: offset to its size field as stored (negative in use).
std::map<uint32_t, int32_t> cellsOf(const Image &img)
{
    // Offsets are relative to the start of the bins, as cellAt takes them; the base block is not
    // included.
    std::map<uint32_t, int32_t> cells;
    for (uint32_t bin = 0; bin < img.binsSize;) {
        uint32_t size = hive::get32(hive::cellAt(img, bin) + hive::HBIN_SIZE);
        // Cells run from just past the bin header to the bin's end, each stepped over by its size
        // with the sign dropped: a stored -32 is a used cell of 32 bytes, and the next cell starts
        // 32 bytes on.
        for (uint32_t c = bin + hive::HBIN_HEADER_SIZE; c < bin + size;) {
            int32_t s = (int32_t)hive::get32(hive::cellAt(img, c));
            cells[c] = s;
            c += (uint32_t)(s < 0 ? -s : s);
        }
        bin += size;
    }
    return cells;
}

// Makes the image note the pages the editor changes, as a mapped one does.
void notePages(Image &img) { img.dirtyPages.assign(img.file.size() / hive::PAGE / 64 + 1, 0); }

// The byte ranges of a key node a removal below it, or of its values, may change.
const std::pair<uint32_t, uint32_t> parentFields[] = {
    {hive::NK_TIMESTAMP, 8},      {hive::NK_SUBKEY_COUNT, 4},    {hive::NK_SUBKEY_LIST, 4},
    {hive::NK_VALUE_COUNT, 4},    {hive::NK_VALUE_LIST, 4},      {hive::NK_MAX_SUBKEY_NAME, 2},
    {hive::NK_MAX_CLASS, 4},      {hive::NK_MAX_VALUE_NAME, 4},  {hive::NK_MAX_VALUE_DATA, 4},
};

// Checks a change from `before` to `after`: a fresh check accepts the result and finds the cells the
// editor kept track of, and the judges above pass. `parents` are the key nodes whose lists and fields
// may change.
void judgeChange(const Image &before, const Image &after, const std::set<uint32_t> &parents)
{
    // A fresh copy of the bytes makes the checker rebuild cellStarts from nothing, so it can be
    // compared with the cellStarts the editor kept up as it went.
    Image checked;
    checked.file = after.file;
    ASSERT_EQ(hive::checkImage(checked), "");
    EXPECT_EQ(checked.cellStarts, after.cellStarts) << "cell starts kept right";
    // A cell is freed when it was reachable before and is not after; since the editor only
    // removes, nothing may become reachable that was not.
    std::set<uint32_t> refsBefore = referencedCells(before), refsAfter = referencedCells(after);
    std::map<uint32_t, int32_t> cellsBefore = cellsOf(before), cellsAfter = cellsOf(after);
    std::set<uint32_t> freed, lists, descriptors;
    for (uint32_t c : refsBefore)
        if (!refsAfter.count(c)) freed.insert(c);
    for (uint32_t c : refsAfter) EXPECT_TRUE(refsBefore.count(c)) << "a new cell " << c;
    // The parents' subkey and value lists as they were, with an ri's leaves, may be rewritten in
    // full.
    for (uint32_t nk : parents) {
        const uint8_t *k = hive::cellData(before, nk);
        for (uint32_t field : {hive::NK_SUBKEY_LIST, hive::NK_VALUE_LIST}) {
            uint32_t list = hive::get32(k + field);
            if (list == hive::NO_CELL) continue;
            lists.insert(list);
            const uint8_t *l = hive::cellData(before, list);
            if (field == hive::NK_SUBKEY_LIST && hive::get16(l) == hive::RI)
                for (uint32_t i = 0; i < hive::get16(l + hive::LIST_COUNT); i++) lists.insert(hive::get32(l + 4 + 4 * i));
        }
    }
    // Follows the descriptors' forward links from the root's descriptor until one repeats, so
    // every descriptor on the ring is collected once, the root's first.
    uint32_t ring = hive::get32(hive::cellData(before, before.root) + hive::NK_SECURITY);
    do {
        descriptors.insert(ring);
        ring = hive::get32(hive::cellData(before, ring) + hive::SK_FLINK);
    } while (!descriptors.count(ring));

    // Cells: the ones still used keep their place and size; the freed ones lie in free cells that hold
    // nothing still used.
    for (const auto &e : cellsBefore) {
        // upper_bound then one step back gives the cell in the new image that starts at or before
        // this offset, that is, the one that now holds it.
        auto now = cellsAfter.upper_bound(e.first);
        --now;
        bool isFree = now->second > 0;
        if (freed.count(e.first)) {
            // A freed cell must now lie inside a free cell, which may start earlier and be larger
            // if it merged with a free neighbour.
            EXPECT_TRUE(isFree && e.first < now->first + (uint32_t)now->second) << "cell not freed: " << e.first;
        } else if (e.second < 0) {
            EXPECT_EQ(now->first, e.first) << "cell moved or merged: " << e.first;
            EXPECT_EQ(now->second, e.second) << "cell changed size: " << e.first;
        } else {
            // A cell free before may be swallowed by a merge, but never used again.
            EXPECT_TRUE(isFree) << "a free cell came into use: " << e.first;
        }
    }
    // Merging only takes away cell boundaries, so every cell start afterwards was one before.
    for (const auto &e : cellsAfter) EXPECT_TRUE(cellsBefore.count(e.first)) << "a cell made up at " << e.first;

    // Bytes.
    std::vector<bool> may(after.file.size(), false);
    auto allow = [&](uint32_t cell, uint32_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) may[hive::BASE_BLOCK_SIZE + cell + from + i] = true;
    };
    // The whole base block is left open to change.
    for (uint32_t i = 0; i < hive::BASE_BLOCK_SIZE; i++) may[i] = true;
    // Freed cells and the parents' old lists may change entirely; a cell already free may change
    // only its size header (CELL_HEADER * 1), as a merge grows it; a used cell gets nothing here
    // (CELL_HEADER * 0).
    for (const auto &e : cellsBefore) {
        uint32_t size = (uint32_t)(e.second < 0 ? -e.second : e.second);
        if (freed.count(e.first) || lists.count(e.first)) allow(e.first, 0, size);
        else allow(e.first, 0, hive::CELL_HEADER * (e.second > 0));
    }
    // parentFields are offsets into the node's data, hence the added CELL_HEADER.
    for (uint32_t nk : parents)
        for (const auto &f : parentFields) allow(nk, hive::CELL_HEADER + f.first, f.second);
    // The 12 bytes from the forward link, covering the descriptor's links and count.
    for (uint32_t sk : descriptors) allow(sk, hive::CELL_HEADER + hive::SK_FLINK, 12);
    size_t changed = 0;
    // Every byte that differs must be allowed and must lie on a page the editor marked dirty.
    for (size_t i = 0; i < after.file.size(); i++)
        if (before.file[i] != after.file[i]) {
            changed++;
            EXPECT_TRUE(may[i]) << "byte changed at file offset " << i;
            size_t page = i / hive::PAGE;
            EXPECT_TRUE(after.dirtyPages[page / 64] >> (page % 64) & 1) << "a change not noted at file offset " << i;
        }
    // A change that touches nothing is also a failure.
    EXPECT_GT(changed, 0u);
}

// A key of a description by path, and its parent.
hw::Key *parentOf(hw::Key &root, const std::string &path, std::string &name)
{
    // Splits at the last backslash, so "A\\C" gives parent A and name "C", and a path without one
    // has the root as parent. The name with an embedded nul keeps it, since that path is built
    // with its length: "Odd\\nu\0l" gives "nu\0l".
    size_t cut = path.rfind('\\');
    name = cut == std::string::npos ? path : path.substr(cut + 1);
    return cut == std::string::npos ? &root : hw::keyAt(root, path.substr(0, cut));
}

void dropKey(hw::Hive &h, const std::string &path)
{
    std::string name;
    hw::Key *parent = parentOf(h.root, path, name);
    auto &subs = parent->subkeys;
    // Erases every subkey of that name from the description.
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const hw::Key &k) { return k.name == name; }), subs.end());
}

void dropValues(hw::Hive &h, const std::string &path, const std::vector<std::string> &names)
{
    auto &values = hw::keyAt(h.root, path)->values;
    // A value goes when its name is anywhere in the list; names not present remove nothing.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [&](const hw::Value &v) { return std::count(names.begin(), names.end(), v.name) > 0; }),
                 values.end());
}

// The image after the change must be the hive written without what was removed, to every reader.
void sameAsWritten(const Image &img, const hw::Hive &expected)
{
    // The expected image is written from scratch, then checked, so it is a valid reference.
    Image want;
    ASSERT_EQ(imageOf(expected, want), "");
    ASSERT_EQ(hive::checkImage(want), "");
    EXPECT_EQ(dumpImage(img), dumpImage(want));
    // Both images are also compared through hivex and pyregf, read from files in a temporary
    // folder.
    TempDir dir;
    std::string got = dir.path + "/got", exp = dir.path + "/expected";
    writeFile(got, std::string(img.file.begin(), img.file.end()));
    writeFile(exp, std::string(want.file.begin(), want.file.end()));
    std::string hivexWant = exportHive(exp);
    // A non-empty export rules out both sides failing alike and comparing equal.
    EXPECT_NE(hivexWant, "");
    EXPECT_EQ(exportHive(got), hivexWant);
    std::string regfWant = pyregfDump(exp);
    // Likewise for pyregf, whose failure text would otherwise match on both sides.
    EXPECT_EQ(regfWant.find("pyregf failed"), std::string::npos) << regfWant;
    EXPECT_EQ(pyregfDump(got), regfWant);
}

// The sample less its tombstone value, which hivex cannot read (no data cell, yet not held inline).
hw::Hive editSample()
{
    hw::Hive h = sampleHive();
    // Clears all of Layered's values, the tombstone among them.
    hw::keyAt(h.root, "Layered")->values.clear();
    return h;
}

// The edit sample in the given shape, as a checked image that notes the pages it changes.
std::string editableImage(void (*shape)(hw::Hive &), hw::Hive &h, Image &img, hw::Layout &layout)
{
    // The shape changes the description before it is written; layout records where each key's and
    // value's cells landed.
    h = editSample();
    shape(h);
    std::string err = imageOf(h, img, &layout);
    // The check also fills in img's cellStarts, which judgeChange compares against a fresh check
    // after each edit; notePages comes last so that only the editor's changes get marked.
    if (err.empty()) err = hive::checkImage(img);
    notePages(img);
    return err;
}

void addTombstoneValue(hw::Hive &h)
{
    // Puts a tombstone back for the cases that remove it; the expected hive read by hivex in the
    // end then no longer holds it.
    hw::Value gone;
    gone.name = "gone";
    gone.tombstone = true;
    hw::keyAt(h.root, "Layered")->values.push_back(gone);
}

struct KeyRemoval {
    const char *what;
    void (*shape)(hw::Hive &);
    std::vector<std::string> keys;  // removed one after another
};

// Keys in a case are removed in order, each judged against the image just before it. Layout
// offsets stay valid across steps because judgeChange holds that used cells never move. The Wide
// case writes 0x0102 into the 2 bytes above the maximum subkey name length so that keeping them
// can be seen.
const KeyRemoval keyRemovals[] = {
    {"a key with values, a class, subkeys and its own descriptor, from an lh list", [](hw::Hive &) {}, {"A"}},
    {"a key from an li list, its descriptor shared", [](hw::Hive &h) { hw::keyAt(h.root, "A")->list = hw::LIST_LI; },
     {"A\\B"}},
    {"the big data key from an lf list", [](hw::Hive &h) { h.root.list = hw::LIST_LF; }, {"Data"}},
    {"big data, version 1.3: long data in one cell", [](hw::Hive &h) { h.minor = 3; }, {"Data"}},
    {"the only key of an ri leaf", [](hw::Hive &) {}, {"Many\\k6"}},
    {"keys from the middle and the ends of ri leaves", [](hw::Hive &) {}, {"Many\\k4", "Many\\k0", "Many\\k5"}},
    {"every key of an ri", [](hw::Hive &) {},
     {"Many\\k3", "Many\\k0", "Many\\k6", "Many\\k1", "Many\\k5", "Many\\k2", "Many\\k4"}},
    {"the last keys of a list: it is freed, the largest lengths cleared but not the flags",
     [](hw::Hive &h) { h.patches.push_back(hw::setNumber(hw::keyNode("Wide"), hive::NK_MAX_SUBKEY_NAME + 2, 0x0102, 2)); },
     {"Wide\\Привет", "Wide\\ÄÖÜ"}},
    {"cells merged with free neighbours", [](hw::Hive &h) { h.slack = 16; }, {"A", "Many\\k2", "Data"}},
    {"small bins, merges stay in their bin", [](hw::Hive &h) { h.slack = 8; hw::generate(*hw::keyAt(h.root, "Gen"), {4, 2, 2, {3, 9000}}); },
     {"Gen\\k1", "Gen\\k3\\k0", "Gen"}},
    {"a link, a layered key with a tombstone, odd names", addTombstoneValue,
     {"Link", "Layered", std::string("Odd\\nu\0l", 8), "Odd\\back\\slash"}},
    {"a subtree 400 levels deep", [](hw::Hive &h) { hw::generate(*hw::keyAt(h.root, "Deep"), {1, 400, 1, {}}); }, {"Deep"}},
    {"a key and then its parent", [](hw::Hive &) {}, {"A\\C", "A"}},
    {"everything below the root", [](hw::Hive &) {},
     {"A", "Data", "Deep", "Layered", "Link", "Many", "Odd", "Wide"}},
};




struct ValueRemoval {
    const char *what;
    void (*shape)(hw::Hive &);
    std::string key;
    std::vector<std::string> values;
};

// An empty name stands for the value of that name; each listed name must match a value of the key
// exactly once.
const ValueRemoval valueRemovals[] = {
    {"the first value: the others keep their order", [](hw::Hive &) {}, "A", {"s"}},
    {"a value from the middle", [](hw::Hive &) {}, "A", {""}},
    {"big data", [](hw::Hive &) {}, "Data", {"big"}},
    {"every value: the list is freed, the largest lengths cleared", [](hw::Hive &) {}, "Data",
     {"big", "cell", "inline", "empty"}},
    {"with free neighbours", [](hw::Hive &h) { h.slack = 16; }, "Data", {"cell", "big"}},
    {"a link's target", [](hw::Hive &) {}, "Link", {"SymbolicLinkValue"}},
    {"the tombstone value", addTombstoneValue, "Layered", {"gone"}},
};


void checkKeyRemoval(const KeyRemoval &r)
{
    // The description h keeps the shape's patches; expected drops them, and the comparison in
    // sameAsWritten goes through dumps and readers, not raw bytes.
    hw::Hive h;
    Image img;
    hw::Layout layout;
    ASSERT_EQ(editableImage(r.shape, h, img, layout), "");
    hw::Hive expected = h;
    expected.patches.clear();
    for (const std::string &path : r.keys) {
        // The layout holds the root under the empty path, so a name without a backslash looks up
        // "".
        uint32_t parentNk = layout.keys.at(path.rfind('\\') == std::string::npos ? "" : path.substr(0, path.rfind('\\'))).nk;
        uint32_t count = hive::subkeyCount(img, parentNk);
        // A copy before every step, so each removal is judged alone.
        Image before = img;
        hive::removeKey(img, layout.keys.at(path).nk, NOW);
        dropKey(expected, path);
        SCOPED_TRACE("after removing " + path);
        judgeChange(before, img, {parentNk});

        const uint8_t *p = hive::cellData(img, parentNk);
        EXPECT_EQ(hive::subkeyCount(img, parentNk), count - 1);
        EXPECT_EQ(hive::keyTimestamp(img, parentNk), NOW);
        // When the last subkey goes the list offset becomes NO_CELL and the largest name and class
        // lengths are cleared, but the upper 2 bytes of the name field keep their value, 0x0102 in
        // the Wide case.
        if (count == 1) {
            EXPECT_EQ(hive::get32(p + hive::NK_SUBKEY_LIST), hive::NO_CELL);
            EXPECT_EQ(hive::get16(p + hive::NK_MAX_SUBKEY_NAME), 0u);
            EXPECT_EQ(hive::get16(p + hive::NK_MAX_SUBKEY_NAME + 2),
                      hive::get16(hive::cellData(before, parentNk) + hive::NK_MAX_SUBKEY_NAME + 2));
            EXPECT_EQ(hive::get32(p + hive::NK_MAX_CLASS), 0u);
        }
    }
    sameAsWritten(img, expected);
}

void checkValueRemoval(const ValueRemoval &r)
{
    hw::Hive h;
    Image img;
    hw::Layout layout;
    ASSERT_EQ(editableImage(r.shape, h, img, layout), "");
    const hw::KeyCells &kc = layout.keys.at(r.key);
    std::vector<uint32_t> vks;
    // Value cells are picked by name from the layout; the assert makes a name that matches nothing
    // fail instead of quietly removing fewer.
    for (const hw::ValueCells &v : kc.values)
        if (std::count(r.values.begin(), r.values.end(), v.name)) vks.push_back(v.vk);
    ASSERT_EQ(vks.size(), r.values.size());
    uint32_t count = hive::valueCount(img, kc.nk);
    Image before = img;
    hive::removeValues(img, kc.nk, vks, NOW);
    judgeChange(before, img, {kc.nk});
    const uint8_t *k = hive::cellData(img, kc.nk);
    EXPECT_EQ(hive::valueCount(img, kc.nk), count - vks.size());
    EXPECT_EQ(hive::keyTimestamp(img, kc.nk), NOW);
    // Removing every value frees the list and clears both largest lengths.
    if (count == vks.size()) {
        EXPECT_EQ(hive::get32(k + hive::NK_VALUE_LIST), hive::NO_CELL);
        EXPECT_EQ(hive::get32(k + hive::NK_MAX_VALUE_NAME), 0u);
        EXPECT_EQ(hive::get32(k + hive::NK_MAX_VALUE_DATA), 0u);
    }
    hw::Hive expected = h;
    expected.patches.clear();
    // Only this case needs the description changed beyond dropping the value.
    if (r.key == "Link" && r.values[0] == "SymbolicLinkValue") {
        // The writer makes that value from the link target; the key stays a link with no target.
        hw::keyAt(expected.root, "Link")->linkTarget.clear();
        hw::keyAt(expected.root, "Link")->extraFlags = hive::KEY_SYM_LINK;
    }
    dropValues(expected, r.key, r.values);
    sameAsWritten(img, expected);
}

}  // namespace

TEST(EditImage, RemovesKeysExactlyInPlace)
{
    for (const KeyRemoval &r : keyRemovals) {
        // The trace names the case in any failure; an ASSERT in a helper ends only that helper, so
        // the following cases still run.
        SCOPED_TRACE(r.what);
        checkKeyRemoval(r);
    }
}

TEST(EditImage, RemovesValuesExactlyInPlace)
{
    for (const ValueRemoval &r : valueRemovals) {
        SCOPED_TRACE(r.what);
        checkValueRemoval(r);
    }
}



TEST(EditImage, RemovingValuesNotListedChangesNothing)
{
    Image img;
    hw::Layout layout;
    ASSERT_EQ(imageOf(sampleHive(), img, &layout), "");
    ASSERT_EQ(hive::checkImage(img), "");
    std::vector<uint8_t> before = img.file;
    // A value cell of Data passed for key A, and an empty list for A\B, leave every byte alone,
    // the timestamps included.
    hive::removeValues(img, layout.keys.at("A").nk, {layout.keys.at("Data").values[0].vk}, NOW);
    hive::removeValues(img, layout.keys.at("A\\B").nk, {}, NOW);
    EXPECT_EQ(img.file, before);
}

TEST(EditImage, SealsTheBaseBlockCleanAtTheGivenSequenceAndTime)
{
    Image img;
    hw::Hive h = sampleHive();
    // Sequence numbers that differ, so the base block starts out dirty.
    h.sequence1 = 7;
    h.sequence2 = 6;
    ASSERT_EQ(imageOf(h, img), "");
    notePages(img);
    std::vector<uint8_t> before = img.file;
    hive::sealBaseBlock(img, 9, NOW);
    // Exactly bit 0: only the first page, which holds the base block, is marked.
    EXPECT_EQ(img.dirtyPages[0], 1u);
    const uint8_t *bb = img.file.data();
    EXPECT_EQ(hive::get32(bb + hive::BB_SEQ1), 9u);
    EXPECT_EQ(hive::get32(bb + hive::BB_SEQ2), 9u);
    EXPECT_EQ(hive::get64(bb + hive::BB_TIMESTAMP), NOW);
    EXPECT_EQ(hive::get32(bb + hive::BB_CHECKSUM), hive::baseBlockChecksum(bb));
    for (size_t i = 0; i < img.file.size(); i++) {
        // Only the range from the first sequence number up to the major version field and the 4
        // checksum bytes may differ.
        bool sealed = (i >= hive::BB_SEQ1 && i < hive::BB_MAJOR) || (i >= hive::BB_CHECKSUM && i < hive::BB_CHECKSUM + 4);
        if (!sealed) {
            ASSERT_EQ(img.file[i], before[i]) << "byte " << i;
        }
    }
}
