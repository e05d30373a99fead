// The Linux start-up: the registry is kept in hive files (REGREMOVE_HIVES, or the per-user store), and
// what the run changed is written when the process ends, however it ends.
#include "../platform/hivereg.h"
#include "regremove.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    char err[1024];
    if (hiveregConfigure(getenv("REGREMOVE_HIVES"), err, sizeof err) != 0) {
        fprintf(stderr, "regremove: %s\n", err);
        return 1;
    }
    atexit(hiveregCommit);
    return argvMain(argc, argv);
}
