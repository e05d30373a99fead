// Which drive type a mounted file system is, from the facts the kernel gives about it. Pure: the
// callers read /proc, statfs and sysfs, so the rules can be tested on any machine.
#include "mounts.h"

#include <stdlib.h>
#include <string.h>

enum { UNKNOWN = 0, REMOVABLE = 2, FIXED = 3, REMOTE = 4, CDROM = 5, RAMDISK = 6 };

static const char *const networkTypes[] = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "ncp", "9p", "ceph", "afs", "coda", "lustre",
    "glusterfs", "orangefs", "pvfs2", "beegfs", "gpfs", "davfs", "virtiofs", "vboxsf", "vmhgfs",
    "fuse.sshfs", "fuse.s3fs", "fuse.rclone", "fuse.gcsfuse", "fuse.davfs", "fuse.curlftpfs",
    "fuse.glusterfs", "fuse.ceph-fuse", "fuse.cephfs", "fuse.mfs", "fuse.juicefs", "fuse.goofys",
    "fuse.blobfuse", "fuse.blobfuse2", "fuse.smbnetfs", "fuse.lizardfs", "fuse.afpfs",
    "fuse.httpfs", "fuse.vmhgfs-fuse", NULL};
static const char *const discTypes[] = {"iso9660", "udf", NULL};
// devtmpfs is tmpfs under another name: its files live in memory like any RAM disk's.
static const char *const ramTypes[] = {"tmpfs", "ramfs", "devtmpfs", NULL};
static const char *const pseudoTypes[] = {
    "proc", "sysfs", "cgroup", "cgroup2", "devpts", "securityfs", "debugfs", "tracefs", "pstore",
    "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs", "binfmt_misc", "efivarfs",
    "selinuxfs", "rpc_pipefs", "nfsd", "nsfs", "sockfs", "pipefs", "anon_inodefs", "fuse.lxcfs",
    NULL};

static bool listed(const char *const *list, const char *name)
{
    for (; *list; list++)
        if (strcmp(*list, name) == 0) return true;
    return false;
}

unsigned classifyMount(const char *fsType, const BlockFacts *facts)
{
    if (listed(networkTypes, fsType)) return REMOTE;
    if (listed(discTypes, fsType)) return CDROM;
    if (listed(ramTypes, fsType)) return RAMDISK;
    if (listed(pseudoTypes, fsType)) return UNKNOWN;
    if (facts->isBlock && (facts->removable || facts->usb)) return REMOVABLE;
    return FIXED;
}

// Copies a field, undoing the \ooo escapes the kernel puts in place of blanks and backslashes.
static void unescape(char *dst, size_t size, const char *src)
{
    size_t n = 0;
    while (*src && n + 1 < size) {
        if (src[0] == '\\' && src[1] >= '0' && src[1] <= '3' && src[2] >= '0' && src[2] <= '7' &&
            src[3] >= '0' && src[3] <= '7') {
            dst[n++] = (char)((src[1] - '0') * 64 + (src[2] - '0') * 8 + (src[3] - '0'));
            src += 4;
        } else {
            dst[n++] = *src++;
        }
    }
    dst[n] = '\0';
}

// Fields: id parent major:minor root mount-point options [optional...] - type source super-options
bool parseMountInfoLine(char *line, MountInfo *m)
{
    char *field[8];
    int n = 0;
    bool dash = false;
    char *save;
    for (char *f = strtok_r(line, " \n", &save); f; f = strtok_r(NULL, " \n", &save)) {
        if (n < 6) {  // NOLINT(bugprone-branch-clone): the fields before and after the dash go alike
            field[n++] = f;
        } else if (!dash) {
            dash = strcmp(f, "-") == 0;
        } else if (n < 8) {
            field[n++] = f;
        }
    }
    if (n < 7) return false;
    char *colon;
    m->major = (unsigned)strtoul(field[2], &colon, 10);
    if (*colon != ':') return false;
    m->minor = (unsigned)strtoul(colon + 1, NULL, 10);
    unescape(m->mountPoint, sizeof m->mountPoint, field[4]);
    unescape(m->fsType, sizeof m->fsType, field[6]);
    unescape(m->source, sizeof m->source, n > 7 ? field[7] : "");
    return true;
}

const char *fsTypeFromMagic(unsigned magic)
{
    switch (magic) {
    case 0x6969: return "nfs";
    case 0x517b: return "smbfs";
    case 0xff534d42: return "cifs";
    case 0xfe534d42: return "smb3";
    case 0x01021997: return "9p";
    case 0x00c36400: return "ceph";
    case 0x9660: return "iso9660";
    case 0x15013346: return "udf";
    case 0x01021994: return "tmpfs";
    case 0x858458f6: return "ramfs";
    case 0x9fa0: return "proc";
    case 0x62656572: return "sysfs";
    case 0x27e0eb: return "cgroup";
    case 0x63677270: return "cgroup2";
    default: return "";
    }
}
