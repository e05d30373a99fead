// Drive types for Linux mounts: one line of /proc/self/mountinfo parsed into its fields, what sysfs
// says about the block device under it, and the drive-type code those facts give.
#ifndef DRIVETYPE_MOUNTS_H
#define DRIVETYPE_MOUNTS_H

#include <limits.h>

struct MountInfo {
    unsigned major, minor;
    char mountPoint[PATH_MAX];  // with the kernel's octal escapes undone
    char fsType[64];
    char source[PATH_MAX];
};

struct BlockFacts {
    bool isBlock;    // backed by a block device known to sysfs
    bool removable;  // the kernel marks the disk (or the disk of the partition) removable
    bool usb;        // the device sits on a USB bus
};

// Changes the line (cuts it into fields); false when it is not a mountinfo line.
bool parseMountInfoLine(char *line, MountInfo *m);
unsigned classifyMount(const char *fsType, const BlockFacts *facts);
// The file system type name for a statfs magic number, or "" when it is not one we classify.
const char *fsTypeFromMagic(unsigned magic);

#endif
