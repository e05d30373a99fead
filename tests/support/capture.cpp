#include "capture.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

static int savedFd = -1;
static FILE *sink;

void captureBegin()
{
    fflush(stdout);
    sink = tmpfile();
    savedFd = dup(1);
    dup2(fileno(sink), 1);
}

static std::string readBack(FILE *f)
{
    std::string out;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

std::string captureEnd()
{
    fflush(stdout);
    dup2(savedFd, 1);
    close(savedFd);
    return readBack(sink);
}

ChildResult runInChild(int (*call)(void *), void *arg)
{
    ChildResult r{-1000, "", ""};
    // Whatever this process has buffered would otherwise be written twice, once by the child.
    fflush(stdout);
    fflush(stderr);
    // Files rather than pipes: the child can write any amount without anyone reading as it goes.
    FILE *out = tmpfile(), *err = tmpfile();
    if (!out || !err) {
        if (out) fclose(out);
        if (err) fclose(err);
        r.error = "no temporary file for the child's output\n";
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        int code = call(arg);
        fflush(stdout);
        fflush(stderr);
        // Not exit: the test framework's own end-of-process work belongs to the parent.
        _exit(code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        fclose(out);
        fclose(err);
        r.error = "the child could not be started or waited for\n";
        return r;
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.output = readBack(out);
    r.error = readBack(err);
    return r;
}
