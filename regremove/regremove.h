// regremove: removes one registry key with its whole subtree, or one value of a key.
#ifndef REGREMOVE_H
#define REGREMOVE_H

#include "../platform/registry.h"

enum { NAME_BUF = 512, CMDLINE_BUF = 1024 };

extern int verbose;

void trace(const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Option scanners: 1 found, 0 not found, OPTION_TOO_LONG when the value does not fit its buffer.
enum { OPTION_TOO_LONG = -1 };
int findOption(const char *line, const char *name, char *out);
int findArg(int argc, char **argv, const char *name, char *out);
int cmdLineMain(const char *cmdLine);
// Called once a request is complete and checked, just before anything is removed: a key (value null)
// or a value (key null). A nonzero return refuses the request, exit code 1. Set by the Linux start-up
// only; null elsewhere.
extern int (*beforeRemoval)(HKEY root, const char *rootName, const char *parent, const char *key, const char *value);
int argvMain(int argc, char **argv);

HKEY rootKeyFromName(const char *name);
HKEY openKey(HKEY &parent, const char *path, DWORD options = 0);
DWORD getNbrValues(HKEY &key);
void getValueNameData(HKEY &key, int index, char *name, char *data);
void delValue(HKEY key, const char *name);
enum { NOT_A_LINK = 0, A_LINK = 1, MAYBE_A_LINK = -1 };
int linkState(HKEY &key, const char *keyPath);

int buildKeyPath(char *out, const char *parent, const char *key);
void delKeyValues(HKEY &root, const char *keyPath);
void delKey(HKEY &root, const char *parent, const char *key);
LONG RegDeleteKeyNT(HKEY parent, const char *name);

#endif
