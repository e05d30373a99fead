// The drive-type report and the native drivetype program: the printed line, the exit code, and
// the paths a person hands it from a shell.
#include "../../tests/support/capture.h"
#include "../drivetype.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// The parent's environment, which runTool passes on to the child.
extern char **environ;

// argc is given apart from the vector, so a test can pass fewer than the vector holds. The
// returned text is whatever captureEnd reports for the span of the call.
static std::string report(int argc, std::vector<char *> argv, UINT *code)
{
    captureBegin();
    *code = reportDriveType(argc, argv.data());
    return captureEnd();
}

TEST(Report, PrintsAndReturnsTheCode)
{
    // Only argv[1] is asked about, so the fourth case's extra paths change nothing. refusedArg is
    // answered with DRIVE_NO_ROOT_DIR without any query.
    char prog[] = "drivetype", shm[] = "/dev/shm", root[] = "/", none[] = "/no/such/root", extra[] = "/proc";
    struct {
        std::vector<char *> argv;
        UINT code;
    } cases[] = {
        {{prog, shm}, DRIVE_RAMDISK},
        {{prog, root}, DRIVE_FIXED},
        {{prog, none}, DRIVE_NO_ROOT_DIR},
        {{prog, shm, extra, none}, DRIVE_RAMDISK},
        {{prog, refusedArg}, DRIVE_NO_ROOT_DIR},
    };
    // The printed line must be the decimal code followed by a newline, and it must equal the
    // returned code.
    for (auto &c : cases) {
        UINT code;
        std::string out = report((int)c.argv.size(), c.argv, &code);
        EXPECT_EQ(c.code, code) << c.argv[1];
        EXPECT_EQ(std::to_string(c.code) + "\n", out) << c.argv[1];
    }
}

// With no argument the entry after the program path holds nothing defined: it must not be read.
TEST(Report, WithoutArgumentAsksAboutTheCurrentDirectory)
{
    char prog[] = "drivetype";
    // If the report read this entry, the answer would be DRIVE_NO_ROOT_DIR, so DRIVE_RAMDISK shows
    // that the NULL root, the working directory, was the one asked about.
    char *unset = (char *)"/no/such/root";
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The directory is restored before any EXPECT runs, so later tests do not start in /dev/shm.
    ASSERT_EQ(0, chdir("/dev/shm"));
    UINT code;
    std::string out = report(1, {prog, unset}, &code);
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_EQ((UINT)DRIVE_RAMDISK, code);
    EXPECT_EQ("6\n", out);
}

TEST(Report, DescriptionsForEveryCode)
{
    const char *expected[] = {"cannot be determined.",        "is invalid. Specified path doesn't exist.",
                              "is a removable drive.",        "is a fixed local drive.",
                              "is a remote (network) drive.", "is a CD-ROM drive.",
                              "is a RAM disk.",               "cannot be determined."};
    // Codes 0 to 7 reach each case of the switch and one past it; 0, 7 and 0xffffffff all fall to
    // the default.
    for (UINT code = 0; code < 8; code++) EXPECT_STREQ(expected[code], driveTypeDescription(code)) << code;
    EXPECT_STREQ("cannot be determined.", driveTypeDescription(0xffffffffu));
}

struct ToolRun {
    int exitCode;
    std::string out, err;
};

// Reads the whole file as bytes; a file that cannot be opened gives "".
static std::string slurp(const char *name)
{
    std::string s;
    FILE *f = fopen(name, "rb");
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    if (f) fclose(f);
    return s;
}

// Runs the drivetype program with these arguments, as a shell would after unquoting them.
static ToolRun runTool(std::vector<std::string> args, const char *dir = NULL, const char *env = NULL)
{
    // Named for this process: ctest runs each test in a process of its own, several at once.
    std::string stem = testing::TempDir() + "drivetype." + std::to_string(getpid());
    // The file actions send the child's stdout and stderr into these files, truncated first so
    // that nothing from an earlier run stays in them.
    std::string outName = stem + ".out", errName = stem + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is the program path, and each argument is one entry, with no shell to split or
    // unquote it.
    std::vector<char *> argv{(char *)DRIVETYPE_EXE};
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(NULL);
    std::vector<char *> envp;
    // Any DRIVETYPE_DESCRIBE in the test's own environment is dropped, so only env, when it is
    // given, can turn the description on.
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "DRIVETYPE_DESCRIBE=", 19) != 0) envp.push_back(*e);
    if (env) envp.push_back((char *)env);
    envp.push_back(NULL);
    char cwd[4096];
    // The child inherits the working directory at spawn, so the parent moves into dir, spawns, and
    // then goes back to cwd. A failure at either step turns into exit code -1.
    if (dir && (!getcwd(cwd, sizeof cwd) || chdir(dir) != 0)) return {-1, "", "chdir failed"};
    pid_t pid;
    int rc = posix_spawn(&pid, DRIVETYPE_EXE, &fa, NULL, argv.data(), envp.data());
    if (dir && chdir(cwd) != 0) rc = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, "", "cannot start " DRIVETYPE_EXE};
    int status;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1. The files are read only after waitpid, when the child
    // has finished writing.
    ToolRun r = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outName.c_str()), slurp(errName.c_str())};
    unlink(outName.c_str());
    unlink(errName.c_str());
    return r;
}

TEST(Program, PathWithBlanksStaysOneArgument)
{
    // Two spaces and a tab in one name. Passed as a single argv entry, the name reaches the report
    // whole.
    std::string dir = "/dev/shm/drivetype  two\tblanks";
    mkdir(dir.c_str(), 0700);
    ToolRun r = runTool({dir});
    rmdir(dir.c_str());
    EXPECT_EQ(6, r.exitCode) << r.err;
    EXPECT_EQ("6\n", r.out);
    EXPECT_EQ("", r.err);
}

TEST(Program, CodesAndLines)
{
    // With two paths only the first counts. Empty args ask about the directory the child starts
    // in.
    struct {
        std::vector<std::string> args;
        const char *dir;
        int code;
    } cases[] = {
        {{"/"}, NULL, 3},
        {{"/dev/shm", "/"}, NULL, 6},
        {{"/no/such/root"}, NULL, 1},
        {{"/proc"}, NULL, 0},
        {{}, "/dev/shm", 6},
        {{}, "/", 3},
    };
    for (auto &c : cases) {
        ToolRun r = runTool(c.args, c.dir);
        EXPECT_EQ(c.code, r.exitCode) << (c.args.empty() ? c.dir : c.args[0]);
        EXPECT_EQ(std::to_string(c.code) + "\n", r.out) << (c.args.empty() ? c.dir : c.args[0]);
    }
}

TEST(Program, DescriptionOnlyWhenAskedAndOnlyOnStandardError)
{
    ToolRun plain = runTool({"/dev/shm"});
    EXPECT_EQ("", plain.err);
    ToolRun asked = runTool({"/dev/shm"}, NULL, "DRIVETYPE_DESCRIBE=1");
    EXPECT_EQ(6, asked.exitCode);
    EXPECT_EQ("6\n", asked.out);
    EXPECT_EQ("/dev/shm is a RAM disk.\n", asked.err);
    // Without a path, the description names ".", the child's working directory.
    ToolRun none = runTool({}, "/dev/shm", "DRIVETYPE_DESCRIBE=1");
    EXPECT_EQ(". is a RAM disk.\n", none.err);
}

// --help and --version alone are answered; a path of either name is still reached another way.
TEST(Program, HelpAndVersionAlone)
{
    ToolRun help = runTool({"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(0u, help.out.find("usage: drivetype [PATH]\n")) << help.out;
    EXPECT_NE(std::string::npos, help.out.find("man drivetype"));
    ToolRun version = runTool({"--version"});
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ(std::string("drivetype ") + REGTOOLS_VERSION + "\n", version.out);
    std::string dir = "/dev/shm/drivetype-help";
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/--help").c_str(), 0700);
    // "./--help" is not the lone --help word, so main reports it as a path.
    ToolRun path = runTool({"./--help"}, dir.c_str());
    rmdir((dir + "/--help").c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(6, path.exitCode);
    EXPECT_EQ("6\n", path.out);
}
