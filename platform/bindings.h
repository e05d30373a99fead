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
    std::vector<std::string> inside;  // the key's path in the file, when it is not the file's own root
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

// The Wine prefix a run uses when no file is named (neither REGREMOVE_HIVES nor REGREMOVE_WINDOWS):
// WINEPREFIX (wineprefix), else ~/.wine when it exists, as Wine's own tools do; "" for none. why is set
// when the WINEPREFIX given can't be used.
std::string winePrefix(const char *wineprefix, const char *home, std::string &why);
// A prefix's registry files as Wine maps the root keys to them: HKEY_LOCAL_MACHINE system.reg, whose
// Software\Classes is HKEY_CLASSES_ROOT and System\CurrentControlSet\Hardware Profiles\Current
// HKEY_CURRENT_CONFIG; HKEY_CURRENT_USER user.reg, which is also its user's key below HKEY_USERS;
// HKEY_USERS\.Default userdef.reg. A missing user file is an empty registry; a prefix without
// system.reg is refused. Returns "" or a one-line reason.
std::string prefixBindings(const std::string &prefix, std::vector<Binding> &out);

// "HKEY_LOCAL_MACHINE\SOFTWARE"
std::string bindingKeyText(const Binding &b);

#endif
