// Loading a hive from any primary and transaction logs. Whatever the files hold, loadHive must read
// nothing outside what it read (the sanitizers watch) and keep its word: a clean primary comes back as
// it is (or not at all when only its base block was to be read), and so does a stale one only when
// asked for; a recovered image is clean (sequence numbers
// equal, checksum right) and holds the bins its base block counts; a refusal leaves no image; the next
// sequence number is above the primary's and the recovered image's. Whatever image comes back then goes
// through the checker, which may refuse it but must not fault on it.
//
// An input: a flags byte (FLAG_*), the sizes of the primary's, LOG1's and LOG2's parts (3 bytes each,
// little-endian, cut to what is there), then the parts one after another, NAME.LOG's taking the rest.
// The primary's part is compact as hive_fuzz's: its base block's first 512 bytes then the bins, the
// rest of the base block zeros (a part shorter than that is the whole file, to show short files). The
// files are written into a folder of the process's own under /tmp and loaded from there.
#include "../hive/image.h"
#include "../hive/recover.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace hive;

const size_t HEADER = 10;
const size_t BASE_BLOCK_READ = 512;
enum : uint8_t {
    FLAG_STALE = 0x01,      // useStalePrimary
    FLAG_LOG1 = 0x02,       // each log's file is written only when its bit is set
    FLAG_LOG2 = 0x04,
    FLAG_LOG = 0x08,
    FLAG_LOWER = 0x10,      // the logs' names in lower case
    // Checksums and hashes that no mutation would get right, made right before the files are written,
    // so that what lies behind them is fuzzed too: the primary's base block checksum; each log's, and
    // both hashes of every new-format entry that lies whole in its log.
    FLAG_FIX_PRIMARY = 0x20,
    FLAG_FIX_LOGS = 0x40,
    FLAG_HEADER_ONLY = 0x80,  // readClean off: a clean primary is not read past its base block
};
const char *const SUFFIX[2][3] = {{".LOG1", ".LOG2", ".LOG"}, {".log1", ".log2", ".log"}};

std::string folder;

void require(bool ok, const char *what)
{
    if (ok) return;
    fprintf(stderr, "hive_recover_fuzz: %s\n", what);
    __builtin_trap();
}

void removeFiles()
{
    if (folder.empty()) return;
    unlink((folder + "/h").c_str());
    for (const auto &names : SUFFIX)
        for (const char *s : names) unlink((folder + "/h" + s).c_str());
    rmdir(folder.c_str());
}

void writeFile(const std::string &path, const uint8_t *p, size_t n)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0, "cannot write the input's files");
    for (size_t done = 0; done < n;) {
        ssize_t w = write(fd, p + done, n - done);
        require(w > 0, "cannot write the input's files");
        done += (size_t)w;
    }
    close(fd);
}

void fixChecksum(std::vector<uint8_t> &f)
{
    if (f.size() >= SECTOR) put32(f.data() + BB_CHECKSUM, baseBlockChecksum(f.data()));
}

void fixLog(std::vector<uint8_t> &log)
{
    fixChecksum(log);
    for (size_t at = SECTOR; at + LE_PAGE_REFS <= log.size();) {
        uint8_t *e = log.data() + at;
        uint32_t size = get32(e + LE_SIZE);
        if (get32(e + LE_SIGNATURE) != HVLE || size < LE_PAGE_REFS || size > log.size() - at) break;
        put64(e + LE_HASH1, logHash(e + LE_PAGE_REFS, size - LE_PAGE_REFS));
        put64(e + LE_HASH2, logHash(e, LE_HASH2));
        at += size;
    }
}

bool sealed(const uint8_t *bb)
{
    return get32(bb + BB_SEQ1) == get32(bb + BB_SEQ2) && get32(bb + BB_CHECKSUM) == baseBlockChecksum(bb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER) return 0;
    if (folder.empty()) {
        char name[] = "/tmp/hive_recover_fuzz.XXXXXX";
        require(mkdtemp(name) != nullptr, "cannot make a folder for the input's files");
        folder = name;
        atexit(removeFiles);
    }
    const uint8_t flags = data[0];
    const uint8_t *parts[4];
    size_t lengths[4], left = size - HEADER;
    const uint8_t *at = data + HEADER;
    for (size_t i = 0; i < 4; i++) {
        size_t n = left;
        if (i < 3) {
            const uint8_t *l = data + 1 + 3 * i;
            n = (size_t)l[0] | (size_t)l[1] << 8 | (size_t)l[2] << 16;
            if (n > left) n = left;
        }
        parts[i] = at;
        lengths[i] = n;
        at += n;
        left -= n;
    }
    std::vector<uint8_t> primary(parts[0], parts[0] + lengths[0]);
    if (primary.size() >= BASE_BLOCK_READ)
        primary.insert(primary.begin() + BASE_BLOCK_READ, BASE_BLOCK_SIZE - BASE_BLOCK_READ, 0);
    if (flags & FLAG_FIX_PRIMARY) fixChecksum(primary);

    const std::string path = folder + "/h";
    writeFile(path, primary.data(), primary.size());
    for (size_t i = 0; i < 3; i++) {
        for (const auto &names : SUFFIX) unlink((path + names[i]).c_str());
        if ((flags & (FLAG_LOG1 << i)) == 0) continue;
        std::vector<uint8_t> log(parts[i + 1], parts[i + 1] + lengths[i + 1]);
        if (flags & FLAG_FIX_LOGS) fixLog(log);
        writeFile(path + SUFFIX[(flags & FLAG_LOWER) ? 1 : 0][i], log.data(), log.size());
    }

    std::vector<uint8_t> file(3, 0xAA);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    require(fd >= 0, "cannot open the primary written");
    const bool readClean = (flags & FLAG_HEADER_ONLY) == 0;
    LoadResult r = loadHive(fd, path, (flags & FLAG_STALE) != 0, file, readClean);
    close(fd);

    static const bool verbose = getenv("HIVE_RECOVER_FUZZ_VERBOSE") != nullptr;  // when replaying an input
    if (verbose) fprintf(stderr, "status %d, next %u: %s\n", (int)r.status, r.nextSequence, r.why.c_str());
    require(r.nextSequence != 0, "a next sequence number of 0");
    const bool hasBase = primary.size() >= BASE_BLOCK_SIZE && get32(primary.data() + BB_SIGNATURE) == REGF;
    switch (r.status) {
    case LOAD_CLEAN:
        require(readClean ? file == primary : file.empty(), "a clean primary did not come back as it is, or read when not asked");
        require(sealed(primary.data()), "a primary taken as clean is dirty");
        break;
    case LOAD_STALE:
        require((flags & FLAG_STALE) != 0, "a stale primary given without being asked for");
        require(file == primary, "a stale primary did not come back as it stands");
        break;
    case LOAD_RECOVERED: {
        require(file.size() >= BASE_BLOCK_SIZE, "a recovered image shorter than a base block");
        require(sealed(file.data()), "a recovered image is not clean");
        uint32_t bins = get32(file.data() + BB_BINS_SIZE);
        require(bins != 0 && bins % PAGE == 0 && bins <= file.size() - BASE_BLOCK_SIZE,
                "a recovered image does not hold the bins its base block counts");
        uint32_t seq = get32(file.data() + BB_SEQ1);
        require(r.nextSequence == 1 || r.nextSequence > seq, "the next sequence number is not above the recovered one");
        break;
    }
    case LOAD_DIRTY:
    case LOAD_CORRUPT:
    case LOAD_IO:
        require(file.empty(), "a refusal left an image");
        break;
    default:
        require(false, "an unknown load status");
    }
    if (hasBase && r.status != LOAD_CORRUPT && r.status != LOAD_IO) {
        uint32_t s1 = get32(primary.data() + BB_SEQ1), s2 = get32(primary.data() + BB_SEQ2), top = s1 > s2 ? s1 : s2;
        require(r.nextSequence == 1 || r.nextSequence > top, "the next sequence number is not above the primary's");
    }
    require(!r.why.empty() || r.status == LOAD_CLEAN, "a load other than a clean one says nothing about it");
    if (!file.empty()) {
        Image img;
        img.file.swap(file);
        checkImage(img);
    }
    return 0;
}
