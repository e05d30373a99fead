// drivetype on Linux. The shell has already split and unquoted the words, so the vector goes to the
// report as it is: joining it into one line and splitting that again would fold runs of blanks in
// a path. DRIVETYPE_DESCRIBE set and not empty adds the description on standard error. --help and
// --version, alone, are answered instead (a path of that name is still reached as ./--help).
#include "drivetype.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("usage: drivetype [PATH]\n"
               "Prints the drive-type code of the file system holding PATH (the current directory without\n"
               "one) and exits with it: 0 cannot be determined, 1 invalid path, 2 removable, 3 fixed,\n"
               "4 remote, 5 CD-ROM, 6 RAM disk. DRIVETYPE_DESCRIBE=1 adds the description on standard\n"
               "error. More: man drivetype\n");
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("drivetype %s\n", REGTOOLS_VERSION);
        return 0;
    }
    UINT code = reportDriveType(argc, argv);
    const char *describe = getenv("DRIVETYPE_DESCRIBE");
    if (describe && *describe) {
        fflush(stdout);
        fprintf(stderr, "%s %s\n", argc > 1 ? argv[1] : ".", driveTypeDescription(code));
    }
    return (int)code;
}
