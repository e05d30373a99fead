// Which file holds which key. A user's list is checked whole before anything is opened: a typo must
// not become an empty registry that answers "not found". A Windows disk mounted on Linux keeps
// Windows' mixed spellings (WINDOWS/system32/Config/software), so its folders and files are found
// without regard to letter case.
#include "bindings.h"

#include "../names/regnames.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// These are indices into rootKeyNames, as its entries stand: HKEY_CURRENT_USER is 1,
// HKEY_LOCAL_MACHINE 2, HKEY_USERS 3.
const int USERS = 3, LOCAL_MACHINE = 2, CURRENT_USER = 1;

// Splits one item at its first '=' into a key path and a file, filling b and returning "" on
// success or a one-line reason. For example, "HKEY_LOCAL_MACHINE\SOFTWARE=/h/sw.hive" gives root
// 2, path {"SOFTWARE"} and file "/h/sw.hive". A key name can never hold '=', but a file can.
// b.path is appended to, so b must start empty.
std::string parseBinding(const std::string &item, Binding &b)
{
    size_t eq = item.find('=');
    if (eq == std::string::npos) return "binding without '=': " + item;
    std::string keyPath = item.substr(0, eq);
    b.file = item.substr(eq + 1);
    if (b.file.empty() || b.file[0] != '/') return "file path is not absolute: " + item;
    size_t bs = keyPath.find('\\');
    // With no backslash, bs is npos, so the whole key path is the root and the path stays empty.
    std::string root = keyPath.substr(0, bs);
    b.root = -1;
    // Root names match only in their exact spelling; the null entry is skipped.
    for (int i = 0; i < 6; i++)
        if (rootKeyNames[i] && root == rootKeyNames[i]) b.root = i;
    if (b.root < 0) return "not a root key name: " + root;
    // Each pass takes the text between this backslash and the next, so a doubled or trailing
    // backslash gives an empty part, which is refused.
    while (bs != std::string::npos) {
        size_t next = keyPath.find('\\', bs + 1);
        std::string part = keyPath.substr(bs + 1, next == std::string::npos ? std::string::npos : next - bs - 1);
        if (part.empty()) return "empty key name in " + keyPath;
        b.path.push_back(part);
        bs = next;
    }
    return "";
}

bool sameKey(const std::string &a, const std::string &b)
{
    // Letter case is folded as the registry folds it, so "Software" and "SOFTWARE" name one key.
    return compareNamesUtf8(a.data(), a.size(), b.data(), b.size()) == 0;
}

// True when a's key path is b's or lies below it.
bool within(const Binding &a, const Binding &b)
{
    // A key under another root, or with a shorter path, cannot lie below b.
    if (a.root != b.root || a.path.size() < b.path.size()) return false;
    for (size_t i = 0; i < b.path.size(); i++)
        if (!sameKey(a.path[i], b.path[i])) return false;
    return true;
}

// Builds a list in parseList's syntax that binds each named root to its own file under
// XDG_DATA_HOME, or else HOME/.local/share. It returns "" when neither is an absolute path. The
// trailing ';' leaves an empty item, which parseList skips.
std::string defaultStore()
{
    std::string dir;
    const char *data = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (data && data[0] == '/')
        dir = data;
    else if (home && home[0] == '/')
        dir = std::string(home) + "/.local/share";
    else
        return "";
    std::string list;
    for (const char *r : rootKeyNames)
        if (r) list += std::string(r) + "=" + dir + "/regremove/" + r + ".hive;";
    return list;
}

std::string parseList(const std::string &list, bool mustExist, std::vector<Binding> &out)
{
    size_t start = 0;
    // The loop runs while start <= size, so the text after the last ';' (or the whole list when
    // there is none) is read. Empty items from ";;" or a trailing ';' are skipped.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        Binding b;
        std::string err = parseBinding(item, b);
        if (!err.empty()) return err;
        for (const Binding &o : out) {
            // Every new binding is checked against each kept one: a path within the other both
            // ways is the same key bound twice, and one way is a nesting. Either is refused, so
            // each key has at most one file.
            if (within(b, o) && within(o, b)) return "two bindings on " + bindingKeyText(b);
            if (within(b, o) || within(o, b))
                return "binding inside another binding: " + bindingKeyText(within(b, o) ? b : o);
        }
        // Other failures (no permission) are the registry's to report, when the file is opened.
        struct stat st;
        // Without mustExist, stat is skipped and found is -1, so neither check below applies: the
        // default files need not exist yet.
        int found = mustExist ? stat(b.file.c_str(), &st) : -1;
        if (found != 0 && mustExist && (errno == ENOENT || errno == ENOTDIR)) return "no such file: " + b.file;
        if (found == 0 && S_ISDIR(st.st_mode)) return "a folder, not a hive file: " + b.file;
        out.push_back(b);
    }
    return "";
}

// The entries of a folder whose name is `name` in any letter case. Directories only, or files only.
std::vector<std::string> entriesNamed(const std::string &dir, const char *name, bool folder)
{
    std::vector<std::string> found;
    // A folder that cannot be opened gives no entries, which findPath reports as a missing part.
    DIR *d = opendir(dir.c_str());
    if (!d) return found;
    while (struct dirent *e = readdir(d)) {
        // A null name matches every entry.
        if (name && strcasecmp(e->d_name, name) != 0) continue;
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        std::string path = dir + "/" + e->d_name;
        // stat follows symbolic links, so a link to a folder counts as a folder.
        if (stat(path.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) found.push_back(e->d_name);
    }
    closedir(d);
    // Sorting makes the result and the "both ... and ..." message independent of readdir's order.
    std::sort(found.begin(), found.end());
    return found;
}

// Follows dir/part/part... in any letter case; "" and a reason when a part is missing or ambiguous.
std::string findPath(const std::string &dir, const std::vector<const char *> &parts, bool fileLast, std::string &why)
{
    std::string at = dir;
    for (size_t i = 0; i < parts.size(); i++) {
        bool last = i + 1 == parts.size();
        // Only the last part, when fileLast is set, is looked for as a regular file; every earlier
        // part must be a folder.
        std::vector<std::string> found = entriesNamed(at, parts[i], !(last && fileLast));
        // Two entries whose names differ only in case (Config and config) are both found; the path
        // is refused rather than one being picked.
        if (found.size() > 1) {
            why = "both " + at + "/" + found[0] + " and " + at + "/" + found[1];
            return "";
        }
        if (found.empty()) {
            why = "no " + std::string(parts[i]) + " in " + at;
            return "";
        }
        // The spelling found on disk is kept, so the path returned can be opened as it is.
        at += "/" + found[0];
    }
    return at;
}

// Profiles that are a person's: Windows' templates and shared folders hold no user's registry.
bool personalProfile(const std::string &name)
{
    for (const char *other : {"Default", "Default User", "All Users", "Public"})
        if (strcasecmp(name.c_str(), other) == 0) return false;
    return true;
}

std::string windowsBindings(const BindingSettings &s, std::vector<Binding> &out)
{
    std::string dir = s.windows;
    if (dir.empty() || dir[0] != '/') return "folder path is not absolute: " + dir;
    std::string why;
    // Windows/System32/config is found in any letter case.
    std::string config = findPath(dir, {"Windows", "System32", "config"}, false, why);
    if (config.empty()) return why;
    static const struct {
        int root;
        const char *key, *file;
    } hives[] = {
        {LOCAL_MACHINE, "SAM", "SAM"},          {LOCAL_MACHINE, "SECURITY", "SECURITY"},
        {LOCAL_MACHINE, "SOFTWARE", "SOFTWARE"}, {LOCAL_MACHINE, "SYSTEM", "SYSTEM"},
        {USERS, ".DEFAULT", "DEFAULT"},
    };
    // A missing hive file is skipped; it is an error only when none of the five is found.
    for (const auto &h : hives) {
        std::string file = findPath(config, {h.file}, true, why);
        if (!file.empty()) out.push_back(Binding{h.root, {h.key}, file, {}});
    }
    if (out.empty()) return "no hive files in " + config;
    // Without a Users folder there are no profiles, and nothing is bound to HKEY_CURRENT_USER.
    std::string users = findPath(dir, {"Users"}, false, why);
    std::vector<std::string> profiles;
    if (!users.empty())
        for (const std::string &p : entriesNamed(users, nullptr, true))
            if (personalProfile(p) && !findPath(users + "/" + p, {"NTUSER.DAT"}, true, why).empty()) profiles.push_back(p);
    // REGREMOVE_USER narrows the list to the one profile it names, matched in any case. Its
    // message keeps its own prefix, which readBindings passes on unchanged.
    if (s.user && *s.user) {
        auto it = std::find_if(profiles.begin(), profiles.end(),
                               [&](const std::string &p) { return strcasecmp(p.c_str(), s.user) == 0; });
        if (it == profiles.end()) return std::string("REGREMOVE_USER: no profile ") + s.user + " with an NTUSER.DAT in " + dir + "/Users";
        profiles = {*it};
    }
    // Several profiles with no choice are refused only when currentUser is set; otherwise none is
    // bound.
    if (profiles.size() > 1 && s.currentUser) {
        std::string list;
        for (const std::string &p : profiles) list += (list.empty() ? "" : ", ") + p;
        return "several profiles in " + users + " (" + list + "): choose one with REGREMOVE_USER";
    }
    // The lookup is repeated for the one profile left; it succeeded when the profile was counted.
    if (profiles.size() == 1)
        out.push_back(Binding{CURRENT_USER, {}, findPath(users + "/" + profiles[0], {"NTUSER.DAT"}, true, why), {}});
    return "";
}

}  // namespace

std::string bindingKeyText(const Binding &b)
{
    // b.root must index a named root. For example, root 2 with path {"SOFTWARE"} gives
    // "HKEY_LOCAL_MACHINE\SOFTWARE".
    std::string s = rootKeyNames[b.root];
    for (const std::string &p : b.path) s += "\\" + p;
    return s;
}

std::string winePrefix(const char *wineprefix, const char *home, std::string &why)
{
    struct stat st;
    why.clear();
    // A WINEPREFIX that is set is used, or refused with a reason in why. Only when it is unset or
    // empty is ~/.wine tried, and then a missing folder returns "" with why empty, so the caller
    // can tell "no prefix" from "bad prefix" by why.
    if (wineprefix && *wineprefix) {
        if (wineprefix[0] != '/') why = std::string("WINEPREFIX: not an absolute path: ") + wineprefix;
        else if (stat(wineprefix, &st) != 0 || !S_ISDIR(st.st_mode)) why = std::string("WINEPREFIX: no such folder: ") + wineprefix;
        return why.empty() ? wineprefix : "";
    }
    if (!home || home[0] != '/') return "";
    std::string dotWine = std::string(home) + "/.wine";
    return stat(dotWine.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dotWine : "";
}

std::string prefixBindings(const std::string &prefix, std::vector<Binding> &out)
{
    out.clear();
    std::string system = prefix + "/system.reg", user = prefix + "/user.reg", userdef = prefix + "/userdef.reg";
    struct stat st;
    // Only system.reg must exist; user.reg and userdef.reg are not checked here.
    if (stat(system.c_str(), &st) != 0) return "not a Wine prefix (no system.reg): " + prefix;
    const int CLASSES_ROOT = 0, CURRENT_CONFIG = 5;
    // Several keys share one file: HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG go to system.reg with
    // key names in the fourth member, and HKEY_CURRENT_USER and one HKEY_USERS subkey both go to
    // user.reg.
    out = {
        Binding{LOCAL_MACHINE, {}, system, {}},
        Binding{CLASSES_ROOT, {}, system, {"Software", "Classes"}},
        Binding{CURRENT_CONFIG, {}, system, {"System", "CurrentControlSet", "Hardware Profiles", "Current"}},
        Binding{CURRENT_USER, {}, user, {}},
        Binding{USERS, {".Default"}, userdef, {}},
        Binding{USERS, {"S-1-5-21-0-0-0-1000"}, user, {}},
    };
    return "";
}

std::string readBindings(const BindingSettings &settings, std::vector<Binding> &out)
{
    out.clear();
    // A null or empty setting counts as unset.
    bool hives = settings.hives && *settings.hives, windows = settings.windows && *settings.windows;
    if (!hives && !windows) {
        // With neither set, the default store is used, and its files need not exist.
        std::string list = defaultStore();
        if (list.empty()) return "REGREMOVE_HIVES: neither REGREMOVE_HIVES nor HOME is set: no place for the registry";
        std::string e = parseList(list, false, out);
        return e.empty() ? e : "REGREMOVE_HIVES: " + e;
    }
    if (hives) {
        // The user's own list must name files that exist.
        std::string e = parseList(settings.hives, true, out);
        if (!e.empty()) return "REGREMOVE_HIVES: " + e;
    }
    if (windows) {
        std::vector<Binding> disk;
        std::string e = windowsBindings(settings, disk);
        // The 15 characters compared are "REGREMOVE_USER:".
        if (!e.empty()) return e.compare(0, 15, "REGREMOVE_USER:") == 0 ? e : "REGREMOVE_WINDOWS: " + e;
        // The user's own list wins wherever the two meet.
        size_t given = out.size();
        for (const Binding &b : disk) {
            bool overlaps = false;
            // Each binding from the disk is checked only against the first `given` entries, which
            // are the user's; any overlap drops the disk binding.
            for (size_t i = 0; i < given; i++) overlaps = overlaps || within(b, out[i]) || within(out[i], b);
            if (!overlaps) out.push_back(b);
        }
    }
    return "";
}
