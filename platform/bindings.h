// Which file holds which key, for every registry this system keeps in files: the list a user gives
// (REGREMOVE_HIVES), a whole Windows installation found on a disk (REGREMOVE_WINDOWS), or the per-user
// store. What a file holds and how it is read is the registry stand-ins' business, not this unit's.
#ifndef PLATFORM_BINDINGS_H
#define PLATFORM_BINDINGS_H

#include <string>
#include <vector>

struct Binding {
    int root;                       // the predefined key's index (rootKeyNames)
    std::vector<std::string> path;  // key names below it, UTF-8
    std::string file;               // absolute
};

struct BindingSettings {
    const char *hives;    // "KEYPATH=FILE;..." (REGREMOVE_HIVES), or null
    const char *windows;  // the folder holding Windows (REGREMOVE_WINDOWS), or null
    const char *user;     // the profile whose NTUSER.DAT is HKEY_CURRENT_USER there (REGREMOVE_USER), or null
    // Whether the request names HKEY_CURRENT_USER: only then is a choice among several profiles needed.
    bool currentUser;
};

// The bindings the settings give; without hives or windows, one file per root key in the per-user
// store ($XDG_DATA_HOME/regremove/ or ~/.local/share/regremove/), where a missing file is an empty
// registry. A file named by the user must be there. Returns "" or a one-line reason that names the
// setting; opens no file.
std::string readBindings(const BindingSettings &settings, std::vector<Binding> &out);

// "HKEY_LOCAL_MACHINE\SOFTWARE"
std::string bindingKeyText(const Binding &b);

#endif
