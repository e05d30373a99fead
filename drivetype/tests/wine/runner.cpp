// Runs the real drivetype.exe with exact command lines and checks the line it prints (with CR LF)
// and its exit code, on drive letters of every type (set up by drives.sh).
#include "../../../tests/support/runcommand.h"
#include "../../../tests/support/scenarios.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

struct WineCase {
    const char *name;
    const char *args;       // the command line after the program name, as CreateProcessA gets it
    const char *directory;  // the program's current directory, or NULL
    int code;
};

static const WineCase cases[] = {
    {"fixed disk", " C:\\", NULL, 3},
    {"fixed disk of type hd", " R:\\", NULL, 3},
    {"CD-ROM", " M:\\", NULL, 5},
    {"network", " N:\\", NULL, 4},
    {"floppy is removable", " O:\\", NULL, 2},
    {"RAM disk", " P:\\", NULL, 6},
    {"unmapped letter has no root", " Q:\\", NULL, 1},
    {"quoted root", " \"M:\\\"", NULL, 5},
    {"later arguments ignored", " \"N:\\\" C:\\ Q:\\", NULL, 4},
    {"first argument decides", " Q:\\ C:\\", NULL, 1},
    {"tabs and spaces before the argument", " \t  \t P:\\", NULL, 6},
    {"quoted root with blanks around the argument", "   \"O:\\\"   ", NULL, 2},
    {"argument glued to a quoted program name", "M:\\", NULL, 5},
    {"no argument: the current directory's drive", "", "P:\\", 6},
    {"no argument on a CD-ROM", "", "M:\\", 5},
    {"blanks only: the current directory's drive", " \t ", "N:\\", 4},
    {"overlong quoted argument", NULL, NULL, 1},
};

// With a case's name (letters and digits, the rest '_', as CTest knows it) only that case runs, so that
// each is a test of its own; with none, all of them. --count N checks that the build knows every case.
int main(int argc, char **argv)
{
    const int caseCount = (int)(sizeof cases / sizeof cases[0]);
    if (argc == 3 && strcmp(argv[1], "--count") == 0) {
        printf("%d cases\n", caseCount);
        return atoi(argv[2]) == caseCount ? 0 : 1;
    }
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: runner DIR-OF-DRIVETYPE.EXE [CASE] | runner --count N\n");
        return 2;
    }
    std::string program = std::string("\"") + argv[1] + "\\drivetype.exe\"";
    std::string overlong = " \"C:\\" + std::string(1100, 'x') + "\"";
    const char *only = argc == 3 ? argv[2] : NULL;
    int ran = 0, failed = 0;
    for (const WineCase &c : cases) {
        if (only && testName(c.name) != only) continue;
        ran++;
        std::string line = program + (c.args ? c.args : overlong);
        RunResult r = runCommand(line, "", Launch{c.directory, true, NULL});
        std::string expected = std::to_string(c.code) + "\r\n";
        if (r.error.empty() && r.exitCode == c.code && r.output == expected) {
            printf("ok   %s\n", c.name);
        } else {
            failed++;
            printf("FAIL %s: exit code %d, output \"%s\" %s(expected %d)\n", c.name, r.exitCode,
                   r.output.c_str(), r.error.c_str(), c.code);
        }
    }
    if (ran == 0) {
        fprintf(stderr, "runner: no case named %s\n", only);
        return 2;
    }
    printf("%d passed, %d failed\n", ran - failed, failed);
    return failed ? 1 : 0;
}
