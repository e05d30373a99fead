// The windowed start-up's rule for where the arguments begin. Written out rather than taken from the
// C runtime, whose own rule differs for a quoted program name glued to the first argument.
#include "startup.h"

char *commandLineTail(char *line)
{
    char *p = line;
    if (!p) return p;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') p++;
        if (*p == '"') p++;
    } else {
        while ((unsigned char)*p > ' ') p++;
    }
    while (*p && (unsigned char)*p <= ' ') p++;
    return p;
}
