// Turns the command line into the argument vector that the drive-type report reads. Words are cut
// out in place; an argument that holds a double quote is gathered, word by word, in a heap buffer.
#include "drivetype.h"

#include <stdlib.h>
#include <string.h>

enum { MAX_ARGS = 64, ARG_SIZE = 1024, PATH_SIZE = 132 };

char refusedArg[1];

static char progPath[PATH_SIZE];
static char noWords[1];

static bool oddQuotes(const char *word)
{
    bool odd = false;
    for (const char *q = strchr(word, '"'); q; q = strchr(q + 1, '"')) odd = !odd;
    return odd;
}

// Buffers are never released: the vector lives until the process ends.
static char *startQuoted(const char *word)
{
    const char *text = word[0] == '"' ? word + 1 : word;
    if (strlen(text) >= ARG_SIZE) return refusedArg;
    char *arg = (char *)malloc(ARG_SIZE);
    return arg ? strcpy(arg, text) : refusedArg;  // NOLINT(clang-analyzer-security.insecureAPI.strcpy): measured above
}

static char *appendWord(char *arg, const char *word)
{
    if (arg == refusedArg) return arg;
    if (strlen(arg) + 1 + strlen(word) >= ARG_SIZE) return refusedArg;
    strcat(arg, " ");         // NOLINT(clang-analyzer-security.insecureAPI.strcpy): measured above
    return strcat(arg, word);  // NOLINT(clang-analyzer-security.insecureAPI.strcpy)
}

int buildArgv(char *cmdLine)
{
    char *argv[MAX_ARGS];
    int argc = 1;
    bool inQuote = false;

    GetModuleFileNameA(NULL, progPath, PATH_SIZE);
    progPath[PATH_SIZE - 1] = '\0';  // older systems leave a cut path unterminated
    argv[0] = progPath;

    if (!cmdLine) cmdLine = noWords;
    for (char *word = strtok(cmdLine, " \t"); word && argc < MAX_ARGS; word = strtok(NULL, " \t")) {
        if (inQuote) {
            argv[argc - 1] = appendWord(argv[argc - 1], word);
            // A refused argument drops its buffer; like every argument buffer it goes with the process.
            inQuote ^= oddQuotes(word);  // NOLINT(clang-analyzer-unix.Malloc)
        } else if (strchr(word, '"')) {
            argv[argc++] = startQuoted(word);
            inQuote = oddQuotes(word);
        } else {
            argv[argc++] = word;
        }
        char *last = argv[argc - 1];
        if (!inQuote && word[strlen(word) - 1] == '"' && last != refusedArg) last[strlen(last) - 1] = '\0';
    }
    return (int)reportDriveType(argc, argv);
}
