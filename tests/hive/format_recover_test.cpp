// Loading dirty hives from their transaction logs, over fixtures made by logwrite: which logs and
// entries apply, where recovery stops, what the recovered base block says, and what is refused.
#include "../../hive/format.h"
#include "../../hive/logs.h"
#include "../../hive/recover.h"
#include "../support/hive_test_util.h"
#include "logwrite.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace logwrite;

namespace {

// Hive bins and logs derived below carry this time so that timestamp checks match.
const uint64_t T = 0x01D2100000000000ull;  // the time the fixtures' primaries were last written

struct Loaded {
    // Starts as LOAD_IO with empty text; load replaces it with what loadHive returns.
    hive::LoadResult r{hive::LOAD_IO, 0, "", 0, "", ""};
    Bytes image;
};

Loaded load(const std::string &path, bool stale = false)
{
    Loaded l;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    // stale is passed through: a dirty hive that no log can bring up to date then loads as STALE,
    // as DirtyWithoutLogs shows.
    l.r = hive::loadHive(fd, path, stale, l.image);
    close(fd);
    return l;
}

const char *statusName(hive::LoadStatus s)
{
    // Indexed by the status, so this array follows the order of LoadStatus; failures print names
    // rather than numbers.
    static const char *const names[] = {"CLEAN", "RECOVERED", "STALE", "DIRTY", "CORRUPT", "IO"};
    return names[s];
}

// One hive through three states: A; B, with a change in each of its two bins; C, B with another change
// and a third bin, so that its bins are larger.
struct States {
    Bytes a, b, c;
};

States states()
{
    States s;
    // Bins of 4096 and 12288 bytes: with the 4096-byte base block the file is 20480 bytes, the
    // length NotHives names.
    s.a = image({4096, 12288}, 1, T);
    s.b = touch(touch(s.a, 64, 0xB1), 4096 + 600, 0xB2);
    s.c = grow(touch(s.b, 8192 + 100, 0xC1), 8192, 3);
    return s;
}

// The primary's base block over `bins`' hive bins, with the sequence numbers, bins size and flags a
// recovery writes into it.
Bytes recovered(const Bytes &baseFrom, const Bytes &bins, uint32_t seq, uint32_t flags)
{
    // The recovered file is the other image's bins under the primary's base block; the bins size
    // comes from those bins, since recovery may grow them.
    Bytes out = bins;
    memcpy(out.data(), baseFrom.data(), hive::BASE_BLOCK_SIZE);
    hive::put32(out.data() + hive::BB_SEQ1, seq);
    hive::put32(out.data() + hive::BB_SEQ2, seq);
    hive::put32(out.data() + hive::BB_BINS_SIZE, hive::get32(bins.data() + hive::BB_BINS_SIZE));
    hive::put32(out.data() + hive::BB_FLAGS, flags);
    // The checksum goes last, as it covers the fields set above.
    hive::put32(out.data() + hive::BB_CHECKSUM, hive::baseBlockChecksum(out.data()));
    return out;
}

// A base block rebuilt from a log's copy: its first 512 bytes, the rest zero, the type a primary's.
Bytes fromLogBase(const Bytes &log)
{
    Bytes bb(hive::BASE_BLOCK_SIZE, 0);
    // Only one sector of the log's base block is copied; the type must be a primary's, since a
    // log's type is refused (see NotHives).
    memcpy(bb.data(), log.data(), hive::SECTOR);
    hive::put32(bb.data() + hive::BB_TYPE, hive::TYPE_PRIMARY);
    return bb;
}

// `onto` with the given pages of `from` copied over it, grown to from's size and bins size.
Bytes withPages(Bytes onto, const Bytes &from, const std::vector<uint32_t> &pages)
{
    // Pages are offsets into the bins and are copied whole; growth is zero-filled, as in the
    // damaged base block case where only b-to-c pages land on a.
    onto.resize(from.size(), 0);
    hive::put32(onto.data() + hive::BB_BINS_SIZE, hive::get32(from.data() + hive::BB_BINS_SIZE));
    for (uint32_t p : pages)
        memcpy(onto.data() + hive::BASE_BLOCK_SIZE + p, from.data() + hive::BASE_BLOCK_SIZE + p, hive::PAGE);
    return onto;
}

Bytes cut(const Bytes &b, size_t size) { return Bytes(b.begin(), b.begin() + (ptrdiff_t)size); }

struct Case {
    const char *name;
    Bytes primary;
    std::vector<std::pair<std::string, Bytes>> logs;  // file name beside the primary "hive", content
    hive::LoadStatus status;
    Bytes image;          // expected when recovered
    uint32_t next;        // expected nextSequence
    const char *whyHas;   // a piece the message must hold, or ""
};

// Each case gets its own folder, the primary saved as "hive" with its logs beside it.
void runCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.path + "/hive";
        save(path, c.primary);
        for (const auto &log : c.logs) save(dir.path + "/" + log.first, log.second);
        Loaded l = load(path);
        EXPECT_STREQ(statusName(c.status), statusName(l.r.status)) << l.r.why;
        // nextSequence is checked whatever the status; the image only when recovered.
        EXPECT_EQ(c.next, l.r.nextSequence);
        if (c.status == hive::LOAD_RECOVERED) {
            EXPECT_EQ(c.image.size(), l.image.size());
            EXPECT_TRUE(c.image == l.image) << "the recovered image differs";
        }
        // An empty whyHas is always found, so it checks nothing; every message must start with the
        // hive's path and ": ".
        EXPECT_NE(std::string::npos, l.r.why.find(c.whyHas)) << l.r.why;
        EXPECT_EQ(0u, l.r.why.find(path + ": ")) << "the message names the file: " << l.r.why;
    }
}

}  // namespace

TEST(LogHash, PublishedMarvin32Vectors)
{
    const uint64_t seed = 0x004FB61A001BDBCCull;
    const struct {
        std::vector<uint8_t> data;
        uint64_t hash;
    } vectors[] = {
        {{}, 0x30ED35C100CD3C7Dull},
        {{0xaf}, 0x48E73FC77D75DDC1ull},
        {{0xe7, 0x0f}, 0xB5F6E1FC485DBFF8ull},
        {{0x37, 0xf4, 0x95}, 0xF0B07C789B8CF7E8ull},
        {{0x86, 0x42, 0xdc, 0x59}, 0x7008F2E87E9CF556ull},
        {{0x15, 0x3f, 0xb7, 0x98, 0x26}, 0xE6C08C6DA2AFA997ull},
        {{0x09, 0x32, 0xe6, 0x24, 0x6c, 0x47}, 0x6F04BF1A5EA24060ull},
        {{0xab, 0x42, 0x7e, 0xa8, 0xd1, 0x0f, 0xc7}, 0xE11847E4F0678C41ull},
    };
    // Inputs of 0 to 7 bytes, one for each tail length; the length streamed names the failing one.
    for (const auto &v : vectors) EXPECT_EQ(v.hash, hive::marvin32(v.data.data(), v.data.size(), seed)) << v.data.size();
}

TEST(LogHash, LogSeed)
{
    // Computed apart from this code with the seed as logs written by Windows need it.
    uint8_t bytes[32];
    for (int i = 0; i < 32; i++) bytes[i] = (uint8_t)i;
    EXPECT_EQ(0xc64feee425c2e24cull, hive::logHash(bytes, sizeof bytes));
    EXPECT_EQ(0x914527932cf336ddull, hive::logHash((const uint8_t *)"HvLE", 4));
}

TEST(LoadHive, NewFormat)
{
    const States s = states();
    // With p, entries numbered 2 and 3 follow, and recovery ends at 3 with next 4. p43 has
    // secondary number 3, so a log starting at 2 is too old for it.
    const Bytes p = withSequence(s.a, 3, 2);   // a write of entry 3 began; entry 2 may be half written
    const Bytes p43 = withSequence(s.a, 4, 3);
    const std::vector<uint32_t> ab = changedPages(s.a, s.b), bc = changedPages(s.b, s.c), ac = changedPages(s.a, s.c);
    // e3flag sets the entry's flag to 1, which the recovered base block must carry; e4 skips 3 to
    // make a gap.
    const Bytes e2 = entry(s.b, ab, 2), e3 = entry(s.c, bc, 3), e3flag = entry(s.c, bc, 3, 1), e4 = entry(s.c, bc, 4);
    // One entry taking a straight to c, for a log that starts at 3.
    const Bytes e3ac = entry(s.c, ac, 3);
    Bytes e3badHash = e3;
    // Flips the last byte so the page hash fails.
    e3badHash.back() ^= 1;
    Bytes e3oddBins = e3, e3hugeBins = e3;
    // 0x6200 is 6 times 4096 plus 512; rehash keeps the hash right so the size check is what stops
    // it.
    hive::put32(e3oddBins.data() + hive::LE_BINS_SIZE, 0x6200);
    rehash(e3oddBins);
    hive::put32(e3hugeBins.data() + hive::LE_BINS_SIZE, 0x80000000u);  // no file's bins: nothing is grown to it
    rehash(e3hugeBins);
    std::vector<uint32_t> all;
    // Every page of c's bins, so one entry fills a primary cut to 8192 bytes.
    for (uint32_t off = 0; off < s.c.size() - hive::BASE_BLOCK_SIZE; off += hive::PAGE) all.push_back(off);
    // A log continuing from b at entry 3, used as the second log or as the latest one.
    const Bytes log2of3 = newLog(s.b, 3, {e3});
    const Bytes damaged = badChecksum(p);

    // nextSequence comes out above both the primary's first number and any entry seen: with p,
    // entries 2 and 3 give 4; e4 after e2 gives 5; with p43 (first number 4) it is 5 even when
    // only entry 3 applies.
    runCases({
        {"entries in order in one log; the bins grow; the flag comes from the entry", p,
         {{"hive.LOG1", newLog(s.a, 2, {e2, e3flag})}}, hive::LOAD_RECOVERED, recovered(p, s.c, 3, 1), 4,
         "hive.LOG1 (entries 2 to 3)"},
        {"the earlier entries in LOG2, continued in LOG1", p,
         {{"hive.LOG1", log2of3}, {"hive.LOG2", newLog(s.a, 2, {e2})}}, hive::LOAD_RECOVERED, recovered(p, s.c, 3, 0), 4,
         "hive.LOG2 (entry 2) and hive.LOG1 (entry 3)"},
        {"log names in any letter case", p, {{"hive.log2", log2of3}, {"HIVE.Log1", newLog(s.a, 2, {e2})}},
         hive::LOAD_RECOVERED, recovered(p, s.c, 3, 0), 4, "HIVE.Log1 (entry 2) and hive.log2 (entry 3)"},
        {"a wrong hash stops recovery before its entry", p, {{"hive.LOG1", newLog(s.a, 2, {e2, e3badHash})}},
         hive::LOAD_RECOVERED, recovered(p, s.b, 2, 0), 4, "hash of its pages wrong"},
        {"bins size not a multiple of 4096 stops recovery", p, {{"hive.LOG1", newLog(s.a, 2, {e2, e3oddBins})}},
         hive::LOAD_RECOVERED, recovered(p, s.b, 2, 0), 4, "not a multiple of 4096"},
        {"bins size of 2 GiB stops recovery", p, {{"hive.LOG1", newLog(s.a, 2, {e2, e3hugeBins})}}, hive::LOAD_RECOVERED,
         recovered(p, s.b, 2, 0), 4, "0x80000000 is not a multiple of 4096 below 2 GiB"},
        {"a gap in the sequence stops recovery, and the next number is above it", p,
         {{"hive.LOG1", newLog(s.a, 2, {e2, e4})}}, hive::LOAD_RECOVERED, recovered(p, s.b, 2, 0), 5,
         "sequence number 4 where 3 was due"},
        {"the other log continues only at the next number", p,
         {{"hive.LOG1", newLog(s.a, 2, {e2})}, {"hive.LOG2", newLog(s.b, 4, {e4})}}, hive::LOAD_RECOVERED,
         recovered(p, s.b, 2, 0), 5, "hive.LOG1 (entry 2)"},
        {"a log before the primary's secondary number is skipped; the other applies alone", p43,
         {{"hive.LOG1", newLog(s.a, 2, {e2})}, {"hive.LOG2", newLog(s.a, 3, {e3ac})}}, hive::LOAD_RECOVERED,
         recovered(p43, s.c, 3, 0), 5, "recovered from hive.LOG2 (entry 3)"},
        {"only logs before the primary's secondary number", p43, {{"hive.LOG1", newLog(s.a, 2, {e2})}},
         hive::LOAD_DIRTY, {}, 5, "no entry that follows the primary"},
        {"a damaged base block: only the log with the latest entries, and its base block", damaged,
         {{"hive.LOG1", newLog(s.a, 2, {e2})}, {"hive.LOG2", log2of3}}, hive::LOAD_RECOVERED,
         recovered(fromLogBase(log2of3), withPages(s.a, s.c, bc), 3, 0), 4, "base block rebuilt from hive.LOG2"},
        {"a log whose base block is damaged is not used", p, {{"hive.LOG1", badChecksum(newLog(s.a, 2, {e2, e3}))}},
         hive::LOAD_DIRTY, {}, 4, "hive.LOG1: base block checksum wrong"},
        {"a damaged base block and no usable log; its intact entries still count for the next number", damaged,
         {{"hive.LOG1", badChecksum(newLog(s.a, 2, {e2, e4}))}}, hive::LOAD_CORRUPT, {}, 5,
         "no transaction log beside it can rebuild it"},
        {"a truncated primary filled by the entries", cut(p, 8192), {{"hive.LOG1", newLog(s.a, 2, {entry(s.c, all, 2)})}},
         hive::LOAD_RECOVERED, recovered(p, s.c, 2, 0), 4, ""},
        {"a truncated primary the entries do not fill", cut(p, 8192), {{"hive.LOG1", newLog(s.a, 2, {e2})}},
         hive::LOAD_CORRUPT, {}, 4, "do not fill the hive bins"},
    });
}

TEST(LoadHive, OldFormat)
{
    const States s = states();
    const Bytes p = withSequence(s.a, 3, 2);
    const std::vector<uint32_t> ab = changedPages(s.a, s.b), ac = changedPages(s.a, s.c);
    // Dirty pages taking a to c, stamped with the primary's time T.
    const Bytes toC = oldLog(s.c, ac, 3, T);
    Bytes badBin = oldLog(s.b, ab, 3, T);
    badBin[oldLogSector(badBin, 4096)] ^= 0xFF;  // the second bin's header, in its dirty page
    Bytes noDirt = toC;
    // Spoils the byte at offset SECTOR so the log's dirty vector is not found.
    noDirt[hive::SECTOR] = 'X';
    const Bytes damaged = badChecksum(p);
    // A damaged base block over a first bin 5 below or 5 above T; the log's T is accepted against
    // the older bin and refused against the newer, whose time appears in the message.
    Bytes damagedOlderBin = damaged;
    hive::put64(damagedOlderBin.data() + hive::BASE_BLOCK_SIZE + hive::HBIN_TIMESTAMP, T - 5);
    Bytes damagedNewerBin = damaged;
    hive::put64(damagedNewerBin.data() + hive::BASE_BLOCK_SIZE + hive::HBIN_TIMESTAMP, T + 5);

    runCases({
        {"dirty pages applied; the bins grow", p, {{"hive.LOG1", toC}}, hive::LOAD_RECOVERED, recovered(p, s.c, 3, 0), 4,
         "recovered from hive.LOG1 (40 dirty pages)"},
        {"a single NAME.LOG, in another letter case", p, {{"HIVE.log", toC}}, hive::LOAD_RECOVERED, recovered(p, s.c, 3, 0),
         4, "HIVE.log"},
        {"a timestamp that is not the primary's", p, {{"hive.LOG1", oldLog(s.c, ac, 3, T + 1)}}, hive::LOAD_DIRTY, {}, 4,
         "its timestamp is not the primary's"},
        {"an unsound dirty bin stops recovery; the bins before it stay applied", p, {{"hive.LOG1", badBin}},
         hive::LOAD_RECOVERED, recovered(p, withPages(s.a, s.b, {0}), 3, 0), 4, "stops at the hive bin at 0x1000"},
        {"LOG2, more recent than a LOG1 that does not match", p,
         {{"hive.LOG1", oldLog(s.b, ab, 3, T - 100)}, {"hive.LOG2", toC}}, hive::LOAD_RECOVERED, recovered(p, s.c, 3, 0), 4,
         "recovered from hive.LOG2"},
        {"LOG2 older than the primary is not used", p,
         {{"hive.LOG1", oldLog(s.b, ab, 3, T - 100)}, {"hive.LOG2", oldLog(s.c, ac, 3, T - 50)}}, hive::LOAD_DIRTY, {}, 4,
         "hive.LOG2: older than the primary"},
        {"no dirty vector", p, {{"hive.LOG1", noDirt}}, hive::LOAD_DIRTY, {}, 4, "no dirty vector"},
        {"a damaged base block, rebuilt from a log that matches the first bin's time", damaged, {{"hive.LOG1", toC}},
         hive::LOAD_RECOVERED, recovered(fromLogBase(toC), s.c, 3, hive::get32(toC.data() + hive::BB_FLAGS)), 4,
         "base block rebuilt from hive.LOG1"},
        // A base block torn as a write began: the first bin still has the time of the write before.
        {"a damaged base block, and a first bin older than the log", damagedOlderBin, {{"hive.LOG1", toC}},
         hive::LOAD_RECOVERED, recovered(fromLogBase(toC), s.c, 3, hive::get32(toC.data() + hive::BB_FLAGS)), 4,
         "base block rebuilt from hive.LOG1"},
        {"a damaged base block, and a first bin newer than the log", damagedNewerBin, {{"hive.LOG1", toC}},
         hive::LOAD_CORRUPT, {}, 4, "hive.LOG1: its timestamp is not the primary's first hive bin's or later (0x1d2100000000005)"},
    });
}

TEST(LoadHive, CleanHiveIgnoresItsLogs)
{
    const States s = states();
    // Equal sequence numbers make the primary clean.
    const Bytes clean = withSequence(s.a, 5, 5);
    TempDir dir;
    std::string path = dir.path + "/Hive.dat";
    save(path, clean);
    // Entries that would apply were the hive dirty, numbered past the primary, and an old-format log.
    save(dir.path + "/hive.dat.log1",
         newLog(s.a, 5, {entry(s.b, changedPages(s.a, s.b), 5), entry(s.c, changedPages(s.b, s.c), 6)}));
    // Logs with entries 5 and 6 under names in other letter cases, and an old-format one: a clean
    // hive applies none, but nextSequence still goes past them.
    save(dir.path + "/Hive.dat.LOG", oldLog(s.c, changedPages(s.a, s.c), 5, T));
    Loaded l = load(path);
    EXPECT_EQ(hive::LOAD_CLEAN, l.r.status) << l.r.why;
    EXPECT_TRUE(clean == l.image);
    EXPECT_EQ(7u, l.r.nextSequence);  // above the entries' 6
}

TEST(LoadHive, DirtyWithoutLogs)
{
    const States s = states();
    const Bytes p = withSequence(s.a, 9, 8);
    TempDir dir;
    std::string path = dir.path + "/hive";
    save(path, p);
    // An empty log is named in the refusal rather than skipped silently.
    save(dir.path + "/hive.LOG1", Bytes());  // empty, as Windows leaves an unused one
    Loaded refused = load(path);
    EXPECT_EQ(hive::LOAD_DIRTY, refused.r.status);
    EXPECT_EQ(path + ": dirty, and no transaction log beside it can bring it up to date (hive.LOG1: empty)", refused.r.why);
    EXPECT_TRUE(refused.image.empty());
    EXPECT_EQ(10u, refused.r.nextSequence);

    // With stale allowed, the dirty primary is loaded as it is, next number still 10.
    Loaded stale = load(path, true);
    EXPECT_EQ(hive::LOAD_STALE, stale.r.status);
    EXPECT_TRUE(p == stale.image);
    EXPECT_EQ(10u, stale.r.nextSequence);

    // Cut to 8192 bytes against the 20480 its base block gives, it is corrupt even when stale is
    // allowed.
    save(path, cut(p, 8192));
    Loaded truncated = load(path, true);
    EXPECT_EQ(hive::LOAD_CORRUPT, truncated.r.status);
    EXPECT_NE(std::string::npos, truncated.r.why.find("shorter than its base block says")) << truncated.r.why;
}

TEST(LoadHive, WhatIsNoLogBesideIt)
{
    // A FIFO must not hang the load, a folder is not a log, and other names are not the hive's logs.
    const States s = states();
    const Bytes p = withSequence(s.a, 3, 2);
    TempDir dir;
    std::string path = dir.path + "/hive";
    save(path, p);
    // A FIFO and a folder under log names are reported as not regular files; the other names do
    // not count as this hive's logs and are not mentioned.
    ASSERT_EQ(0, mkfifo((dir.path + "/hive.LOG2").c_str(), 0600));
    ASSERT_EQ(0, mkdir((dir.path + "/hive.LOG").c_str(), 0700));
    const Bytes log = newLog(s.a, 2, {entry(s.b, changedPages(s.a, s.b), 2)});
    for (const char *other : {"hive.LOG3", "hive.LOG1.bak", "hive2.LOG1", "hiv.LOG1", "hive.LO1"}) save(dir.path + "/" + other, log);
    Loaded refused = load(path);
    EXPECT_EQ(hive::LOAD_DIRTY, refused.r.status);
    EXPECT_EQ(path + ": dirty, and no transaction log beside it can bring it up to date (hive.LOG2: not a regular file; "
                     "hive.LOG: not a regular file)",
              refused.r.why);
    // With a real LOG1 beside it, the same hive recovers to b at number 2.
    save(dir.path + "/hive.LOG1", log);
    Loaded l = load(path);
    EXPECT_EQ(hive::LOAD_RECOVERED, l.r.status) << l.r.why;
    EXPECT_TRUE(recovered(p, s.b, 2, 0) == l.image);
}

TEST(LoadHive, NotHives)
{
    const States s = states();
    Bytes noRegf = s.a;
    // Changes the first byte of the signature.
    noRegf[0] = 'R';
    Bytes version = s.a;
    hive::put32(version.data() + hive::BB_MINOR, 9);
    // Minor version 9 with equal sequence numbers, so only the version is wrong.
    version = withSequence(version, 1, 1);
    Bytes logAsPrimary = newLog(s.a, 1, {});
    // A log's base block padded to a's length, so the file type is what is refused.
    logAsPrimary.resize(s.a.size());
    const struct {
        const char *name;
        Bytes bytes;
        const char *whyHas;
    } cases[] = {
        {"shorter than a base block", cut(s.a, 100), "not a hive: 100 bytes"},
        {"no signature", noRegf, "no regf signature"},
        {"a version not supported", version, "version 1.9"},
        {"a log's base block", logAsPrimary, "file type 6"},
        {"a damaged base block and no log", badChecksum(s.a), "no transaction log beside it can rebuild it"},
        {"shorter than its base block says", cut(s.a, 12288), "shorter than its base block says (20480)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        save(dir.path + "/hive", c.bytes);
        Loaded l = load(dir.path + "/hive");
        EXPECT_EQ(hive::LOAD_CORRUPT, l.r.status);
        EXPECT_NE(std::string::npos, l.r.why.find(c.whyHas)) << l.r.why;
    }
}

TEST(LoadHive, ReadError)
{
    TempDir dir;
    // A folder opened for reading: reading it fails, giving LOAD_IO.
    int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Bytes image{1, 2, 3};
    hive::LoadResult r = hive::loadHive(fd, dir.path, false, image);
    close(fd);
    EXPECT_EQ(hive::LOAD_IO, r.status);
    // The image passed in with 3 bytes comes back empty.
    EXPECT_TRUE(image.empty());
}

// The log a commit writes, in either format: byte for byte what the fixture writer makes from the same
// pages, and what loadHive applies to a primary the commit marked dirty, giving exactly the image the
// commit wrote from, with its number.
TEST(LogWriter, AgreesWithTheFixtureWriterAndWithRecovery)
{
    const States s = states();
    const uint32_t seq = 9;
    // The image a commit writes: b's bins with number 9 in both fields, a later time and flag 1.
    Bytes after = withSequence(s.b, seq, seq);
    hive::put64(after.data() + hive::BB_TIMESTAMP, T + 1000);
    hive::put32(after.data() + hive::BB_FLAGS, 1);
    hive::put32(after.data() + hive::BB_CHECKSUM, hive::baseBlockChecksum(after.data()));
    const std::vector<uint32_t> pages = changedPages(s.a, s.b);
    // One changed page in each of b's two bins.
    ASSERT_EQ(2u, pages.size());
    static const struct {
        uint32_t format;
        const char *name;
    } cases[] = {{hive::TYPE_LOG_NEW, "hive.LOG1"}, {hive::TYPE_LOG_OLD, "hive.LOG1"}, {hive::TYPE_LOG_OLD, "hive.LOG"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of type " + std::to_string(c.format));
        Bytes log;
        // The writer hands over each piece with its offset; the log grows to cover every write,
        // and returning true reports success.
        ASSERT_TRUE(hive::writeLog(c.format, after.data(), pages, seq, [&](const uint8_t *p, size_t n, uint64_t at) {
            if (log.size() < at + n) log.resize(at + n);
            memcpy(log.data() + at, p, n);
            return true;
        }));
        // logSize predicts the exact length from the format, the page count and the bins size.
        EXPECT_EQ(hive::logSize(c.format, pages.size(), hive::get32(after.data() + hive::BB_BINS_SIZE)), log.size());
        // The new-format entry carries flag 1, as in after's base block; the old-format log
        // carries after's time.
        Bytes fixture = c.format == hive::TYPE_LOG_NEW ? newLog(after, seq, {entry(after, pages, seq, 1)})
                                                       : oldLog(after, pages, seq, T + 1000);
        EXPECT_TRUE(fixture == log);

        // The primary as the commit leaves it once it is marked dirty: the old bins, the new base block
        // with the secondary number one below.
        Bytes primary = s.a;
        // a's bins under after's base block with the secondary number 8, rechecksummed, so the
        // primary is dirty and one entry, number 9, brings it up to after exactly.
        memcpy(primary.data(), after.data(), hive::BASE_BLOCK_SIZE);
        hive::put32(primary.data() + hive::BB_SEQ2, seq - 1);
        hive::put32(primary.data() + hive::BB_CHECKSUM, hive::baseBlockChecksum(primary.data()));
        TempDir dir;
        save(dir.path + "/hive", primary);
        save(dir.path + "/" + c.name, log);
        Loaded l = load(dir.path + "/hive");
        EXPECT_EQ(hive::LOAD_RECOVERED, l.r.status) << l.r.why;
        EXPECT_TRUE(l.image == after);
    }
}
