// Asks the platform for the type of the drive that holds the first argument, prints the code as a
// line of its own and hands it back as the exit code.
#include "drivetype.h"

#include <stdio.h>

UINT reportDriveType(int argc, char **argv)
{
    // Without an argument entry 1 was never set; the query then means the current drive.
    const char *root = argc > 1 ? argv[1] : NULL;
    UINT code = root == refusedArg ? DRIVE_NO_ROOT_DIR : GetDriveTypeA(root);
    printf("%d\n", (int)code);
    return code;
}

// For a person reading the result; the output line and the exit code carry the number alone.
const char *driveTypeDescription(UINT code)
{
    switch (code) {
    case DRIVE_NO_ROOT_DIR: return "is invalid. Specified path doesn't exist.";
    case DRIVE_REMOVABLE: return "is a removable drive.";
    case DRIVE_FIXED: return "is a fixed local drive.";
    case DRIVE_REMOTE: return "is a remote (network) drive.";
    case DRIVE_CDROM: return "is a CD-ROM drive.";
    case DRIVE_RAMDISK: return "is a RAM disk.";
    default: return "cannot be determined.";
    }
}
