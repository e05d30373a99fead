// The kernel calls of drivetype on Linux. The drive type of a path is that of the mounted file
// system holding it, found in /proc/self/mountinfo, with sysfs telling whether its disk is
// removable; statfs answers when the mount table can't be read.
#include "drives.h"
#include "mounts.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

static bool under(const char *path, const char *mountPoint)
{
    size_t n = strlen(mountPoint);
    if (strcmp(mountPoint, "/") == 0) return true;
    return strncmp(path, mountPoint, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// The mount holding path: the deepest mount point above it, and of several at the same point the
// last one, which hides the others.
static bool findMount(const char *path, MountInfo *found)
{
    FILE *f = fopen("/proc/self/mountinfo", "r");
    if (!f) return false;
    static MountInfo m;
    char *line = NULL;
    size_t cap = 0;
    size_t best = 0;
    bool any = false;
    while (getline(&line, &cap, f) > 0) {
        if (!parseMountInfoLine(line, &m) || !under(path, m.mountPoint)) continue;
        size_t len = strlen(m.mountPoint);
        if (!any || len >= best) {
            *found = m;
            best = len;
            any = true;
        }
    }
    free(line);
    fclose(f);
    return any;
}

static bool readFlag(const char *dir, const char *name)
{
    char file[PATH_MAX + 32];
    snprintf(file, sizeof file, "%s/%s", dir, name);
    FILE *f = fopen(file, "r");
    if (!f) return false;
    int c = fgetc(f);
    fclose(f);
    return c == '1';
}

static void blockFacts(const MountInfo *m, BlockFacts *facts)
{
    *facts = BlockFacts{false, false, false};
    unsigned maj = m->major, min = m->minor;
    struct stat st;
    // Some file systems (btrfs) show an anonymous device; the source names the real one.
    if (maj == 0) {
        if (m->source[0] != '/' || stat(m->source, &st) != 0 || !S_ISBLK(st.st_mode)) return;
        maj = major(st.st_rdev);
        min = minor(st.st_rdev);
    }
    char link[64];
    static char dev[PATH_MAX];
    snprintf(link, sizeof link, "/sys/dev/block/%u:%u", maj, min);
    if (!realpath(link, dev)) return;
    facts->isBlock = true;
    facts->usb = strstr(dev, "/usb") != NULL;
    // A partition has no removable flag of its own; its disk is the directory above.
    size_t len = strlen(dev);
    if (readFlag(dev, "partition") && len + sizeof "/.." <= sizeof dev) memcpy(dev + len, "/..", sizeof "/..");
    facts->removable = readFlag(dev, "removable");
}

UINT GetDriveTypeA(const char *root)
{
    static char path[PATH_MAX];
    if (!realpath(root ? root : ".", path)) return DRIVE_NO_ROOT_DIR;
    static MountInfo m;
    BlockFacts facts = {false, false, false};
    if (findMount(path, &m)) {
        blockFacts(&m, &facts);
        return classifyMount(m.fsType, &facts);
    }
    struct statfs fs;
    if (statfs(path, &fs) != 0) return DRIVE_UNKNOWN;
    return classifyMount(fsTypeFromMagic((unsigned)fs.f_type), &facts);
}

DWORD GetModuleFileNameA(HMODULE, char *path, DWORD size)
{
    if (!size) return 0;
    ssize_t n = readlink("/proc/self/exe", path, size - 1);
    if (n < 0) n = 0;
    path[n] = '\0';
    return (DWORD)n;
}
