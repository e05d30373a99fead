// The undo file of the Linux tool: before a removal, what it takes, written as a registry file.
#ifndef REGREMOVE_SAVE_H
#define REGREMOVE_SAVE_H

#include "../platform/registry.h"

// Where to write it (REGREMOVE_SAVE); null or empty: nowhere.
void saveBeforeRemovalTo(const char *file);
// The removal hook (regremove.h): writes the file for a key (value null) or a value (key null) that the
// removal will find. 0 to go on (a request that will be refused or finds nothing writes nothing), 1 when
// the file exists already or can't be written: the request is then refused.
int saveBeforeRemoval(HKEY root, const char *rootName, const char *parent, const char *key, const char *value);
// Removes the file written by this run: its removal could not be written after all.
void dropSaveFile();

#endif
