// The Linux start-up: the registry is kept in files, hive files or a Wine prefix's text registry
// (REGREMOVE_HIVES, REGREMOVE_WINDOWS, WINEPREFIX or ~/.wine, else the per-user store:
// platform/bindings.h), and what the run removed is written when it ends. A run edits files of one
// format: the Wine stand-in when the bindings are a prefix or Wine registry files (known by their first
// line), the hive one otherwise. A removal that could not be written makes the run end with 2 (the files
// are then as they were), so that scripts see it. A run ended early by an unknown root name has removed
// nothing, and its locks go with the process.
//
// The command line is checked strictly first: the scanners shared with Windows take the first of each
// option and pass over anything else, which there callers may rely on, but here a stray word, a second
// -key or an unknown option (a hoped-for --dry-run) would go unnoticed while a key is removed.
#include "../platform/eitherreg.h"
#include "../platform/hivereg.h"
#include "../platform/winereg.h"
#include "../winereg/text.h"
#include "regremove.h"
#include "save.h"

#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

static const char usage[] = "usage: regremove -root ROOT -parent PATH (-key NAME | -value NAME)\n";

static void printHelp()
{
    printf("%s"
           "Removes one registry key with its whole subtree, or one value, from Windows hive files or a\n"
           "Wine prefix's registry.\n"
           "\n"
           "  -root ROOT     HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_USERS or\n"
           "                 HKEY_CURRENT_CONFIG\n"
           "  -parent PATH   the parent key's path below the root, parts joined by backslashes\n"
           "  -key NAME      the key to remove, directly below the parent, with its subtree\n"
           "  -value NAME    the value to remove from the parent key\n"
           "  --help         this text;  --version  the version\n"
           "\n"
           "Which file holds which key:\n"
           "  REGREMOVE_HIVES='KEYPATH=FILE;...'  bindings, e.g. HKEY_LOCAL_MACHINE\\SOFTWARE=/mnt/SOFTWARE\n"
           "  REGREMOVE_WINDOWS=DIR               the folder holding Windows (a mounted system disk)\n"
           "  REGREMOVE_USER=NAME                 the profile for HKEY_CURRENT_USER in DIR/Users\n"
           "  WINEPREFIX=DIR                      a Wine prefix (without any of the above; else ~/.wine)\n"
           "  REGREMOVE_SAVE=FILE                 first write what is removed to FILE, a new .reg file\n"
           "                                      that reg import restores on Windows\n"
           "Others: REGREMOVE_ACCEPT_DIRTY=1, VERBOSE=1.\n"
           "\n"
           "Exit status: 0 a well-formed request (failures are printed with the registry's status),\n"
           "1 a refused one, nothing touched; 2 a removal that could not be written.\n"
           "More: man regremove\n",
           usage);
}

static int optionIndex(const char *const *options, int count, const char *word)
{
    int o = 0;
    while (o < count && strcmp(word, options[o]) != 0) o++;
    return o;
}

// Each option once, each with its value; --help and --version alone. Returns -1 to go on, or the exit
// code of a run that ends here.
static int checkCommandLine(int argc, char **argv)
{
    static const char *const options[] = {"-root", "-parent", "-key", "-value"};
    const int count = (int)(sizeof options / sizeof options[0]);
    bool seen[count] = {};
    // Words in pairs: an option, then its value.
    for (int i = 1; i < argc; i += 2) {
        const char *word = argv[i];
        if (argc == 2 && strcmp(word, "--help") == 0) {
            printHelp();
            return 0;
        }
        if (argc == 2 && strcmp(word, "--version") == 0) {
            printf("regremove %s\n", REGTOOLS_VERSION);
            return 0;
        }
        int o = optionIndex(options, count, word);
        const char *why = NULL;
        if (o == count)
            why = word[0] == '-' ? "unknown option" : "a word that is no option's value";
        else if (seen[o])
            why = "option given twice";
        // The shared scanners would take an option's name given as a value for the option itself. An
        // option last of all is theirs to refuse, with their own message.
        else if (i + 1 < argc && optionIndex(options, count, argv[i + 1]) < count)
            why = "option without a value";
        if (why) {
            fprintf(stderr, "regremove: %s: %s\n%s", why, word, usage);
            return 1;
        }
        seen[o] = true;
    }
    return -1;
}

// Whether the request is for HKEY_CURRENT_USER (a checked command line: each option once, with a value).
static bool namesCurrentUser(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2)
        if (strcmp(argv[i], "-root") == 0) return strcmp(argv[i + 1], "HKEY_CURRENT_USER") == 0;
    return false;
}

// Whether the files bound are Wine's text registries (wine) or hive files; a missing file is either. A
// run edits one format: a list naming both is refused. Returns "" or why.
static std::string chooseFormat(const std::vector<Binding> &bindings, bool &wine)
{
    std::string hiveFile, wineFile;
    for (const Binding &b : bindings) {
        char head[64];
        int fd = open(b.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = read(fd, head, sizeof head);
        close(fd);
        if (n < 0) continue;
        (winereg::looksLikeRegistry(head, (size_t)n) ? wineFile : hiveFile) = b.file;
    }
    wine = !wineFile.empty();
    if (wine && !hiveFile.empty())
        return "REGREMOVE_HIVES: both a Wine registry file (" + wineFile + ") and a hive file (" + hiveFile +
               "); a run edits one kind";
    return "";
}

int main(int argc, char **argv)
{
    int early = checkCommandLine(argc, argv);
    if (early >= 0) return early;
    std::vector<Binding> bindings;
    BindingSettings settings = {getenv("REGREMOVE_HIVES"), getenv("REGREMOVE_WINDOWS"), getenv("REGREMOVE_USER"),
                                namesCurrentUser(argc, argv)};
    bool named = (settings.hives && *settings.hives) || (settings.windows && *settings.windows);
    std::string err;
    std::string prefix = named ? "" : winePrefix(getenv("WINEPREFIX"), getenv("HOME"), err);
    if (err.empty()) err = prefix.empty() ? readBindings(settings, bindings) : prefixBindings(prefix, bindings);
    bool wine = !prefix.empty();
    if (err.empty() && !wine) err = chooseFormat(bindings, wine);
    if (!err.empty()) {
        fprintf(stderr, "regremove: %s\n", err.c_str());
        return 1;
    }
    useWineRegistry(wine);
    if (wine)
        wineregBind(bindings);
    else
        hiveregBind(bindings);
    const char *dirty = getenv("REGREMOVE_ACCEPT_DIRTY");
    hiveregAcceptDirty(dirty && dirty[0] == '1' && dirty[1] == '\0');
    saveBeforeRemovalTo(getenv("REGREMOVE_SAVE"));
    beforeRemoval = saveBeforeRemoval;
    int code = argvMain(argc, argv);
    fflush(stdout);
    // A registry file is replaced whole or not at all; a hive's log may hold a removal that its next
    // load completes, and the undo file then stays.
    int written = wine ? wineregCommit() : hiveregCommit();
    if (written != 0) {
        if (written != HIVEREG_WRITE_PENDING) dropSaveFile();
        return 2;
    }
    return code;
}
