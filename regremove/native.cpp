// The Linux start-up: the registry is kept in hive files (REGREMOVE_HIVES, or the per-user store), and
// what the run removed is written when it ends. A removal that could not be written makes the run end
// with 2 (the hive is then as it was), so that scripts see it. A run ended early by an unknown root
// name has removed nothing, and its locks go with the process.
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
    const char *dirty = getenv("REGREMOVE_ACCEPT_DIRTY");
    hiveregAcceptDirty(dirty && dirty[0] == '1' && dirty[1] == '\0');
    int code = argvMain(argc, argv);
    fflush(stdout);
    if (hiveregCommit() != 0) return 2;
    return code;
}
