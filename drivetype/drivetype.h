// drivetype: splits its command line into an argument vector and reports the drive type of the
// first argument, which is also the exit code.
#ifndef DRIVETYPE_DRIVETYPE_H
#define DRIVETYPE_DRIVETYPE_H

#include "drives.h"

// Stands in for a quoted argument that could not be kept whole (too long for its buffer, or no
// memory for one). The report answers "no such root" for it instead of asking about a cut path.
extern char refusedArg[];

int buildArgv(char *cmdLine);
UINT reportDriveType(int argc, char **argv);
const char *driveTypeDescription(UINT code);

#endif
