// drivetype on Linux. The shell has already split and unquoted the words, so the vector goes to the
// report as it is: joining it into one line and splitting that again would fold runs of blanks in
// a path. DRIVETYPE_DESCRIBE set and not empty adds the description on standard error.
#include "drivetype.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    UINT code = reportDriveType(argc, argv);
    const char *describe = getenv("DRIVETYPE_DESCRIBE");
    if (describe && *describe) {
        fflush(stdout);
        fprintf(stderr, "%s %s\n", argc > 1 ? argv[1] : ".", driveTypeDescription(code));
    }
    return (int)code;
}
