/*
 * Between captureBegin and captureEnd, which must be called in pairs in that order, descriptor 1
 * points at a temporary file whose bytes captureEnd returns as a string.
 */
#include "capture.h"

#include <stdio.h>
#include <unistd.h>

static int savedFd = -1;
static FILE *sink;

void captureBegin()
{
    // Flushing first keeps text printed before the capture out of the file.
    fflush(stdout);
    sink = tmpfile();
    savedFd = dup(1);
    dup2(fileno(sink), 1);
}

std::string captureEnd()
{
    fflush(stdout);
    dup2(savedFd, 1);
    close(savedFd);
    std::string out;
    rewind(sink);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, sink)) > 0) out.append(buf, n);
    fclose(sink);
    return out;
}
