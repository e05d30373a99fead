/*
 * Supports the hive tests with temporary folders, child processes and outside readers. spawn forks
 * and execs a program with its standard output and error on given descriptors. runTool sends both
 * to temporary files and reads them back after waitTool; startTool drops them and leaves the wait
 * to its caller. The readers run hivex's tools, the fixture tool or the system's python3, writing
 * any script beside the hive.
 */
#include "hive_test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char **environ;

TempDir::TempDir()
{
    char tmpl[] = "/tmp/regremove-test-XXXXXX";
    // mkdtemp replaces the six X's with a unique suffix and creates the folder for its owner only.
    path = mkdtemp(tmpl);
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path.c_str());
}

static int spawn(const std::string &exe, const std::vector<std::string> &args, const std::vector<std::string> &env,
                 int out, int err)
{
    // Every inherited VERBOSE, in any case, is dropped before env is appended, so a tool sees
    // VERBOSE only when a caller passes it, as the traced scenarios do with VERBOSE=1.
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++)
        if (strncasecmp(*e, "VERBOSE=", 8) != 0) envs.push_back(*e);
    for (const std::string &e : env) envs.push_back(e);
    std::vector<char *> argv, envp;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string &e : envs) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // Flushing every stdio stream before fork keeps text buffered in this process from being
    // written a second time by the child.
    fflush(nullptr);
    int pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        execve(exe.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; _exit ends the child without flushing stdio or running
        // atexit handlers, and waitTool then returns 127.
        _exit(127);
    }
    return pid;
}

int waitTool(int pid)
{
    int status;
    if (waitpid(pid, &status, 0) != pid) return -1000;
    // A normal exit gives its status and a killed child gives minus its signal, for example -9 for
    // SIGKILL.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

ChildResult runTool(const std::string &exe, const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    FILE *out = tmpfile(), *err = tmpfile();
    int pid = spawn(exe, args, env, fileno(out), fileno(err));
    ChildResult r{waitTool(pid), "", ""};
    char buf[4096];
    size_t n;
    // The child wrote through the same open file, which moved the shared offset, so each file is
    // rewound before reading.
    rewind(out);
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) r.output.append(buf, n);
    rewind(err);
    while ((n = fread(buf, 1, sizeof buf, err)) > 0) r.error.append(buf, n);
    fclose(out);
    fclose(err);
    return r;
}

int startTool(const std::string &exe, const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    int null = open("/dev/null", O_WRONLY);
    int pid = spawn(exe, args, env, null, null);
    close(null);
    return pid;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void copyFile(const std::string &from, const std::string &to)
{
    writeFile(to, readFile(from));
}

std::string makeHive(const std::string &path, const std::string &description)
{
    std::string desc = path + ".txt";
    writeFile(desc, description);
    ChildResult r = runTool(MKHIVE_EXE, {path, desc});
    return r.exitCode == 0 ? "" : r.error;
}

std::string exportHive(const std::string &path)
{
    ChildResult r = runTool("/usr/bin/hivexregedit", {"--export", path, "\\"});
    return r.exitCode == 0 ? r.output : "";
}

std::string exportLoaded(const std::string &path)
{
    std::string image = path + ".loaded";
    ChildResult r = runTool(HIVERECOVER_EXE, {path, image});
    std::string text = r.exitCode == 0 ? exportHive(image) : "";
    unlink(image.c_str());
    return text;
}

int hivexsh(const std::string &path, const std::string &script, bool write)
{
    std::string file = path + ".hivexsh";
    writeFile(file, script);
    std::vector<std::string> args;
    if (write) args.push_back("-w");
    args.push_back("-f");
    args.push_back(file);
    args.push_back(path);
    return runTool("/usr/bin/hivexsh", args).exitCode;
}

// The script walks keys with a stack and pushes each key's subkeys reversed, so they pop in list
// order and the dump is depth first in list order.
static const char *const PYREGF_DUMP = R"(import pyregf, sys
def h(s): return '-' if s is None else s.encode('utf-16-le', 'surrogatepass').hex()
def data(d):
    if len(d) <= 32: return d.hex()
    f = 2166136261
    for b in d: f = (f ^ b) * 16777619 % 2**32
    return '%d bytes %08x' % (len(d), f)
f = pyregf.file(); f.open(sys.argv[1])
todo = [(f.get_root_key(), '')]
while todo:
    k, path = todo.pop()
    print('K', path, k.get_number_of_sub_keys(), h(k.get_class_name()))
    for v in k.values:
        print('V', h(v.get_name()), v.get_type(), data(v.get_data() or b''))
    todo.extend(reversed([(s, path + '/' + h(s.get_name())) for s in k.sub_keys]))
)";

std::string pyregfDump(const std::string &hivePath)
{
    writeFile(hivePath + ".py", PYREGF_DUMP);
    // The system's python3, which has pyregf; the one first on PATH may not.
    ChildResult r = runTool("/usr/bin/python3", {hivePath + ".py", hivePath});
    return r.exitCode == 0 ? r.output : "pyregf failed: " + r.error;
}
