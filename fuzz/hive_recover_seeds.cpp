// Writes the seeds of hive_recover_fuzz: a real hive (from mkhive) through three states, A; B, A with
// values removed by the editor; C, B with a key removed and an empty bin added; and a dirty primary left at A
// beside logs of either format bringing it to B or C, packed as hive_recover_fuzz reads its inputs.
// Built and run by hive_seeds.sh:
//   hive_recover_seeds HIVE OUT-FOLDER
#include "../hive/image.h"
#include "../hive/recover.h"
#include "../tests/hive/logwrite.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace logwrite;

namespace {

const uint8_t STALE = 0x01, LOG1 = 0x02, LOG2 = 0x04, LOG = 0x08, LOWER = 0x10, FIX_PRIMARY = 0x20, FIX_LOGS = 0x40,
              HEADER_ONLY = 0x80;

// The input for a primary and up to three logs (LOG1, LOG2, LOG); flags say which are written.
Bytes pack(uint8_t flags, const Bytes &primary, const Bytes &log1, const Bytes &log2, const Bytes &log)
{
    Bytes compact(primary.begin(), primary.begin() + (primary.size() < 512 ? (ptrdiff_t)primary.size() : 512));
    if (primary.size() > hive::BASE_BLOCK_SIZE) compact.insert(compact.end(), primary.begin() + hive::BASE_BLOCK_SIZE, primary.end());
    const Bytes *parts[] = {&compact, &log1, &log2, &log};
    Bytes out(1, flags);
    for (int p = 0; p < 3; p++)
        for (int i = 0; i < 3; i++) out.push_back((uint8_t)(parts[p]->size() >> (8 * i)));
    for (const Bytes *b : parts) out.insert(out.end(), b->begin(), b->end());
    return out;
}

// The image with the editor's change: all values of the first key holding some, or the last key.
Bytes changed(const Bytes &from, bool key)
{
    hive::Image img;
    img.file = from;
    if (!hive::checkImage(img).empty()) return from;
    std::vector<uint32_t> stack(1, img.root), subkeys, values;
    uint32_t last = hive::NO_CELL;
    while (!stack.empty()) {
        uint32_t nk = stack.back();
        stack.pop_back();
        hive::valuesOf(img, nk, values);
        if (!key && !values.empty()) {
            hive::removeValues(img, nk, values, 0x01D3000000000000ull);
            return img.file;
        }
        if (nk != img.root) last = nk;
        hive::subkeysOf(img, nk, subkeys);
        stack.insert(stack.end(), subkeys.begin(), subkeys.end());
    }
    if (key && last != hive::NO_CELL) hive::removeKey(img, last, 0x01D3000000000000ull);
    return img.file;
}

// The image with a bin of 4096 bytes added, one free cell: a hive that grew.
Bytes withBin(const Bytes &from)
{
    Bytes out = from;
    uint32_t bins = hive::get32(out.data() + hive::BB_BINS_SIZE);
    out.resize(hive::BASE_BLOCK_SIZE + (size_t)bins + hive::PAGE, 0);
    uint8_t *bin = out.data() + hive::BASE_BLOCK_SIZE + bins;
    hive::put32(bin + hive::HBIN_SIGNATURE, hive::HBIN);
    hive::put32(bin + hive::HBIN_OFFSET, bins);
    hive::put32(bin + hive::HBIN_SIZE, hive::PAGE);
    hive::put32(bin + hive::HBIN_HEADER_SIZE, hive::PAGE - hive::HBIN_HEADER_SIZE);
    hive::put32(out.data() + hive::BB_BINS_SIZE, bins + hive::PAGE);
    hive::put32(out.data() + hive::BB_CHECKSUM, hive::baseBlockChecksum(out.data()));
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: hive_recover_seeds HIVE OUT-FOLDER\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes a((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (a.size() < hive::BASE_BLOCK_SIZE) {
        fprintf(stderr, "hive_recover_seeds: cannot read %s\n", argv[1]);
        return 1;
    }
    const uint64_t stamp = hive::get64(a.data() + hive::BB_TIMESTAMP);
    const Bytes b = changed(a, false), c = withBin(changed(b, true));
    const Bytes p = withSequence(a, 3, 2), damaged = badChecksum(p);
    const std::vector<uint32_t> ab = changedPages(a, b), bc = changedPages(b, c), ac = changedPages(a, c);
    const Bytes e2 = entry(b, ab, 2), e3 = entry(c, bc, 3, 1), none;
    std::vector<uint32_t> all;
    for (uint32_t off = 0; off < c.size() - hive::BASE_BLOCK_SIZE; off += hive::PAGE) all.push_back(off);
    Bytes truncated(p.begin(), p.begin() + hive::BASE_BLOCK_SIZE);

    const struct {
        const char *name;
        Bytes input;
    } seeds[] = {
        {"new-one-log", pack(LOG1 | FIX_PRIMARY | FIX_LOGS, p, newLog(a, 2, {e2, e3}), none, none)},
        {"new-two-logs", pack(LOG1 | LOG2 | FIX_LOGS, p, newLog(b, 3, {e3}), newLog(a, 2, {e2}), none)},
        {"new-damaged-base", pack(LOG1 | LOG2 | LOWER | FIX_LOGS, damaged, newLog(a, 2, {e2}), newLog(b, 3, {e3}), none)},
        {"new-single-log", pack(LOG | LOWER, p, none, none, newLog(a, 2, {e2}))},
        {"new-truncated-primary", pack(LOG1 | FIX_LOGS, truncated, newLog(a, 2, {entry(c, all, 2)}), none, none)},
        {"old-log1", pack(LOG1 | FIX_PRIMARY | FIX_LOGS, p, oldLog(c, ac, 3, stamp), none, none)},
        {"old-log2", pack(LOG1 | LOG2 | FIX_LOGS, p, oldLog(b, ab, 3, stamp - 100), oldLog(c, ac, 3, stamp), none)},
        {"old-damaged-base", pack(LOG | FIX_LOGS, damaged, none, none, oldLog(c, ac, 3, stamp))},
        {"clean-with-log", pack(LOG1 | FIX_PRIMARY, a, newLog(a, 2, {e2}), none, none)},
        {"dirty-stale", pack(STALE | FIX_PRIMARY, p, none, none, none)},
        {"clean-header-only", pack(FIX_PRIMARY | HEADER_ONLY, a, none, none, none)},
        {"new-header-only", pack(LOG1 | FIX_PRIMARY | FIX_LOGS | HEADER_ONLY, p, newLog(a, 2, {e2, e3}), none, none)},
    };
    for (const auto &s : seeds) save(std::string(argv[2]) + "/" + s.name, s.input);
    return 0;
}
