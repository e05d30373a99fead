// Drive types of mounts: the classification over parsed mountinfo lines and sysfs facts, and the
// answers for this machine's own mounts compared with what findmnt says about them.
#include "../mounts.h"
#include "../drivetype.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

// One mountinfo line, the sysfs facts paired with it, and the code classifyMount should give. The
// facts are given directly, not read from this machine.
struct MountCase {
    const char *line;
    BlockFacts facts;
    unsigned code;
};

// Unless isBlock is set, classifyMount ignores the removable and usb bits, so noDevice suits
// network, memory and pseudo mounts.
static const BlockFacts noDevice = {false, false, false};
static const BlockFacts fixedDisk = {true, false, false};
static const BlockFacts removableDisk = {true, true, false};
static const BlockFacts usbDisk = {true, false, true};

// The type lists are checked before the block facts. Thus a removable optical disc and a loop
// image both give CDROM, and overlay, which is on no list and has no device, falls through to
// FIXED.
static const MountCase mountCases[] = {
    {"28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", fixedDisk, DRIVE_FIXED},
    {"40 28 8:17 / /media/stick rw shared:5 - vfat /dev/sdb1 rw,fmask=0022", removableDisk, DRIVE_REMOVABLE},
    {"41 28 8:33 / /media/usb rw - ext4 /dev/sdc1 rw", usbDisk, DRIVE_REMOVABLE},
    {"42 28 0:45 /@home /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/@home", fixedDisk, DRIVE_FIXED},
    {"43 28 0:46 / / rw - overlay overlay rw,lowerdir=/a:/b,upperdir=/c", noDevice, DRIVE_FIXED},
    {"44 28 0:50 / /mnt/nfs rw - nfs4 server:/export rw,vers=4.2", noDevice, DRIVE_REMOTE},
    {"45 28 0:51 / /mnt/nfs3 rw - nfs server:/export rw", noDevice, DRIVE_REMOTE},
    {"46 28 0:52 / /mnt/share rw - cifs //server/share rw", noDevice, DRIVE_REMOTE},
    {"47 28 0:53 / /mnt/smb3 rw - smb3 //server/share rw", noDevice, DRIVE_REMOTE},
    {"48 28 0:54 / /mnt/ssh rw,nosuid - fuse.sshfs user@host:/srv rw,user_id=0", noDevice, DRIVE_REMOTE},
    {"49 28 0:55 / /mnt/host rw - 9p hostshare rw,trans=virtio", noDevice, DRIVE_REMOTE},
    {"50 28 0:56 / /mnt/ceph rw - ceph 10.0.0.1:/ rw", noDevice, DRIVE_REMOTE},
    {"51 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro", removableDisk, DRIVE_CDROM},
    {"52 28 11:0 / /media/dvd ro - udf /dev/sr0 ro", removableDisk, DRIVE_CDROM},
    {"53 28 7:0 / /mnt/image ro - iso9660 /dev/loop0 ro", fixedDisk, DRIVE_CDROM},
    {"26 24 0:24 / /dev/shm rw - tmpfs tmpfs rw,size=1024k", noDevice, DRIVE_RAMDISK},
    {"54 28 0:57 / /mnt/ram rw - ramfs ramfs rw", noDevice, DRIVE_RAMDISK},
    {"22 28 0:21 / /proc rw,relatime - proc proc rw", noDevice, DRIVE_UNKNOWN},
    {"23 28 0:22 / /sys rw - sysfs sysfs rw", noDevice, DRIVE_UNKNOWN},
    {"33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu", noDevice, DRIVE_UNKNOWN},
    {"42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw", noDevice, DRIVE_UNKNOWN},
    {"25 24 0:25 / /dev/pts rw - devpts devpts rw,mode=600", noDevice, DRIVE_UNKNOWN},
    {"55 28 0:58 / /var/lib/lxcfs rw - fuse.lxcfs lxcfs rw", noDevice, DRIVE_UNKNOWN},
};

// Takes the word right after the " - " separator, e.g. ext4 from the first line. Every table line
// holds that separator.
static std::string fsTypeOf(const MountCase &c)
{
    std::string rest = strstr(c.line, " - ") + 3;
    return rest.substr(0, rest.find(' '));
}

// Shows the type and the set fact bits in listings instead of the case's raw bytes.
static void PrintTo(const MountCase &c, std::ostream *os)
{
    *os << fsTypeOf(c) << (c.facts.removable ? " removable" : "") << (c.facts.usb ? " usb" : "");
}

class MountTable : public testing::TestWithParam<MountCase> {};

TEST_P(MountTable, ClassifiesTheFileSystem)
{
    // parseMountInfoLine cuts its line in place, so the constant line is copied into a writable
    // string first.
    std::string line = GetParam().line;
    MountInfo m;
    ASSERT_TRUE(parseMountInfoLine(&line[0], &m));
    EXPECT_EQ(GetParam().code, classifyMount(m.fsType, &GetParam().facts)) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(Lines, MountTable, testing::ValuesIn(mountCases),
                         [](const testing::TestParamInfo<MountCase> &i) {
                             // Types repeat in the table (ext4 at 0 and 2), so the index keeps the
                             // names apart; for example, fuse.sshfs at index 9 becomes
                             // fuse_sshfs_9.
                             std::string n = fsTypeOf(i.param) + "_" + std::to_string(i.index);
                             for (char &c : n)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return n;
                         });

TEST(MountInfoLine, ReadsTheFieldsAroundOptionalOnes)
{
    // Two optional fields come before the dash. \040 and \011 are the kernel's octal escapes,
    // which unescape turns into a space and a tab.
    char line[] = "36 35 98:0 /mnt1 /mnt/My\\040Disk\\011x rw,noatime master:1 shared:2 - ext3 "
                  "/dev/root rw,errors=continue\n";
    MountInfo m;
    ASSERT_TRUE(parseMountInfoLine(line, &m));
    // 98:0 is split at the colon into major and minor.
    EXPECT_EQ(98u, m.major);
    EXPECT_EQ(0u, m.minor);
    EXPECT_STREQ("/mnt/My Disk\tx", m.mountPoint);
    EXPECT_STREQ("ext3", m.fsType);
    EXPECT_STREQ("/dev/root", m.source);
}

TEST(MountInfoLine, RefusesWhatIsNotOne)
{
    // In order: an empty line; a line of six fields with no type; a line whose fields never meet a
    // lone "-", so nothing is gathered after it; and a device field with no colon.
    const char *bad[] = {"", "36 35 98:0 /mnt1 /mnt rw", "36 35 98:0 /mnt1 /mnt rw shared:1 ext3 /dev/x rw",
                         "36 35 980 / /mnt rw - ext3 /dev/x rw"};
    for (const char *b : bad) {
        std::string line = b;
        MountInfo m;
        EXPECT_FALSE(parseMountInfoLine(&line[0], &m)) << b;
    }
}

TEST(StatfsFallback, NamesTheTypesWeClassify)
{
    // Each magic number goes through fsTypeFromMagic and then through the same rules as a
    // mountinfo type. 0xef53 is not in the switch and gives "", which no list holds, so with
    // noDevice it falls to FIXED.
    EXPECT_EQ((unsigned)DRIVE_REMOTE, classifyMount(fsTypeFromMagic(0x6969), &noDevice));
    EXPECT_EQ((unsigned)DRIVE_REMOTE, classifyMount(fsTypeFromMagic(0xff534d42), &noDevice));
    EXPECT_EQ((unsigned)DRIVE_CDROM, classifyMount(fsTypeFromMagic(0x9660), &noDevice));
    EXPECT_EQ((unsigned)DRIVE_RAMDISK, classifyMount(fsTypeFromMagic(0x01021994), &noDevice));
    EXPECT_EQ((unsigned)DRIVE_UNKNOWN, classifyMount(fsTypeFromMagic(0x9fa0), &noDevice));
    EXPECT_EQ((unsigned)DRIVE_FIXED, classifyMount(fsTypeFromMagic(0xef53), &noDevice));
}

// What findmnt says is the type of the file system holding path, or "" when it can't tell.
static std::string findmntType(const char *path)
{
    // --target finds the mount holding the path, -n drops the header and -o FSTYPE leaves only the
    // type. stderr is discarded, so when findmnt cannot answer there is no output line.
    std::string cmd = std::string("findmnt -n -o FSTYPE --target '") + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[128] = "";
    // With no output line, buf is emptied and the result is "".
    if (!fgets(buf, sizeof buf, p)) buf[0] = '\0';
    pclose(p);
    std::string t = buf;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
}

// A path on this machine, the file system types it may have, and the code expected when it has one
// of them.
struct RealMount {
    const char *path;
    const char *types;  // the types findmnt may name for it, space-separated
    unsigned code;
};

// "/dev/shm/." checks that realpath removes the trailing dot before the mount lookup.
static const RealMount realMounts[] = {
    {"/", "ext2 ext3 ext4 xfs btrfs f2fs zfs overlay", DRIVE_FIXED},
    {"/dev/shm", "tmpfs", DRIVE_RAMDISK},
    {"/dev/shm/.", "tmpfs", DRIVE_RAMDISK},
    {"/proc", "proc", DRIVE_UNKNOWN},
    {"/sys", "sysfs", DRIVE_UNKNOWN},
};

// A path is checked only when findmnt names one of its listed types. A machine with another root
// type, or with no findmnt, skips the path instead of failing.
TEST(RealMounts, AgreeWithFindmnt)
{
    for (const RealMount &r : realMounts) {
        std::string type = findmntType(r.path);
        if (type.empty() || (" " + std::string(r.types) + " ").find(" " + type + " ") == std::string::npos) {
            printf("skipped %s: findmnt says \"%s\"\n", r.path, type.c_str());
            continue;
        }
        EXPECT_EQ(r.code, GetDriveTypeA(r.path)) << r.path << " (" << type << ")";
    }
}

TEST(RealMounts, PathsThatDoNotExistAreNoRoot)
{
    // realpath fails for each of these paths, and GetDriveTypeA maps that failure to
    // DRIVE_NO_ROOT_DIR.
    EXPECT_EQ((unsigned)DRIVE_NO_ROOT_DIR, GetDriveTypeA("/no/such/dir/anywhere"));
    EXPECT_EQ((unsigned)DRIVE_NO_ROOT_DIR, GetDriveTypeA(""));
    EXPECT_EQ((unsigned)DRIVE_NO_ROOT_DIR, GetDriveTypeA("C:\\"));
}
