// The two entries: options from a command-line string or from an argument vector, the checks that
// make one complete request, and the dispatch to value or key removal. Decides the exit code.
#include "regremove.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#define ENVIRONMENT _environ
#else
extern char **environ;
#define ENVIRONMENT environ
#endif

// Returns 1 with the value copied and terminated, or OPTION_TOO_LONG with out emptied; the
// terminator needs a byte, so at most NAME_BUF - 1 characters fit.
static int copyValue(char *out, const char *value, size_t len)
{
    // A cut name could name another, existing key: refuse instead.
    if (len >= NAME_BUF) {
        out[0] = '\0';
        return OPTION_TOO_LONG;
    }
    memcpy(out, value, len);
    out[len] = '\0';
    return 1;
}

// Finds the first word that is exactly name followed by a space, and copies the next word, or the
// text up to a closing quote, into out. For -value in -root R -value "My Value", the quote is
// skipped and the eight characters My Value are copied. Returns 0 when no such word has a value.
int findOption(const char *line, const char *name, char *out)
{
    size_t nameLen = strlen(name);
    const char *p = line;
    for (;;) {
        if (!p || !*p) return 0;
        while (*p == ' ') p++;
        if (strncmp(p, name, nameLen) == 0) {
            p += nameLen;
            // A longer word that only begins with name, such as -keys, is no match: the scan goes
            // on from the rest of that word.
            if (*p != ' ') continue;
            while (*p == ' ') p++;
            if (!*p) continue;
            const char *end;
            if (*p == '"') {
                p++;
                end = strchr(p, '"');
            } else {
                end = strchr(p, ' ');
            }
            return copyValue(out, p, end ? (size_t)(end - p) : strlen(p));
        }
        // Jumps to the next space; when none is left, p becomes null and the next pass returns 0.
        if (*p) p = strchr(p, ' ');
    }
}

// Takes the first word equal to name. An option given last still counts as found, with an empty
// value.
int findArg(int argc, char **argv, const char *name, char *out)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], name) != 0) continue;
        const char *value = i + 1 < argc ? argv[i + 1] : "";
        return copyValue(out, value, strlen(value));
    }
    return 0;
}

// Where the two entries differ: how an option is looked up.
struct OptionSource {
    const char *line;
    int argc;
    char **argv;
};

static int lookUp(const OptionSource &src, const char *name, char *out)
{
    int found = src.line ? findOption(src.line, name, out) : findArg(src.argc, src.argv, name, out);
    if (found == OPTION_TOO_LONG) printf("Argument \"%s\" must be shorter than %d characters.\n", name, NAME_BUF);
    return found;
}

// Called before the removal, with key or value null for the other kind; a nonzero result ends the
// request with 1 before anything is removed.
int (*beforeRemoval)(HKEY root, const char *rootName, const char *parent, const char *key, const char *value);

static int runRequest(const OptionSource &src)
{
    char rootName[NAME_BUF], parent[NAME_BUF], key[NAME_BUF], value[NAME_BUF];
    int found = lookUp(src, "-root", rootName);
    if (found == 0) printf("Argument \"-root\" must be defined.\n");
    if (found != 1) return 1;
    found = lookUp(src, "-parent", parent);
    if (found == 0) printf("Argument \"-parent\" must be defined.\n");
    if (found != 1) return 1;
    int keyGiven = lookUp(src, "-key", key);
    if (keyGiven == OPTION_TOO_LONG) return 1;
    int valueGiven = lookUp(src, "-value", value);
    if (valueGiven == OPTION_TOO_LONG) return 1;
    // Both results are 0 or 1 by now, so equal means that neither option or both were given.
    if (keyGiven == valueGiven) {
        printf("You must define \"-key\" or \"-value\"!");
        return 1;
    }
    HKEY root = rootKeyFromName(rootName);
    if (keyGiven) {
        char path[NAME_BUF];
        // An empty name would make the platform remove the parent and all its values.
        if (key[0] == '\0') {
            printf("Argument \"-key\" must not be empty.\n");
            return 1;
        }
        if (!buildKeyPath(path, parent, key)) {
            printf("Key path \"-parent\\-key\" must be shorter than %d characters.\n", NAME_BUF);
            return 1;
        }
        if (beforeRemoval && beforeRemoval(root, rootName, parent, key, NULL) != 0) return 1;
        trace("Remove Key: %s\\%s\\%s\n", rootName, parent, key);
        delKey(root, parent, key);
    } else {
        if (beforeRemoval && beforeRemoval(root, rootName, parent, NULL, value) != 0) return 1;
        trace("Remove Key value: key=%s\\%s value=%s\n", rootName, parent, value);
        HKEY k = openKey(root, parent);
        delValue(k, value);
        RegCloseKey(k);
    }
    // Reached whatever the removal did: its failures are printed, not returned.
    return 0;
}

int cmdLineMain(const char *cmdLine)
{
    char line[CMDLINE_BUF];
    if (!cmdLine) cmdLine = "";
    size_t len = strlen(cmdLine);
    if (len >= CMDLINE_BUF) {
        printf("Command line must be shorter than %d characters.\n", CMDLINE_BUF);
        return 1;
    }
    // Copying len + 1 bytes takes the terminator too; the check above leaves room for it.
    memcpy(line, cmdLine, len + 1);
    // This entry never traces, whatever the environment holds.
    verbose = 0;
    OptionSource src = {line, 0, NULL};
    return runRequest(src);
}

// atoi's reading of the text, without its overflow: any nonzero number switches tracing on.
static int traceLevel(const char *text)
{
    while (isspace((unsigned char)*text)) text++;
    int sign = 1;
    if (*text == '+' || *text == '-') sign = *text++ == '-' ? -1 : 1;
    long long n = 0;
    for (; isdigit((unsigned char)*text); text++)
        if (n <= INT_MAX) n = n * 10 + (*text - '0');
    if (n > INT_MAX) n = INT_MAX;
    return (int)(sign * n);
}

// The first VERBOSE in the environment's order, whatever its letter case.
static const char *verboseSetting()
{
    static const char name[] = "VERBOSE";
    const size_t len = sizeof name - 1;
    // An entry matches only when its first seven characters fold to VERBOSE and an equals sign
    // follows, so verbose=1 matches and VERBOSE2=1 does not. The result points into the
    // environment itself.
    for (char **e = ENVIRONMENT; e && *e; e++) {
        size_t i = 0;
        while (i < len && toupper((unsigned char)(*e)[i]) == name[i]) i++;
        if (i == len && (*e)[len] == '=') return *e + len + 1;
    }
    return NULL;
}

int argvMain(int argc, char **argv)
{
    const char *setting = verboseSetting();
    // Verbose=On is printed whenever the variable exists, even when its value reads as 0 and
    // tracing stays off.
    if (setting) {
        printf("Verbose=On\n");
        verbose = traceLevel(setting);
    }
    OptionSource src = {NULL, argc, argv};
    return runRequest(src);
}
