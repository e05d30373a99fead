// The undo file (REGREMOVE_SAVE): what a removal is about to take, written first as a registry file
// that reg import restores, in the forms that import back byte for byte. The subtree is read through
// the registry calls the removal itself makes, so every registry the tool runs over has it. What a
// registry file can't carry is said on standard error, one line each.
#include "save.h"

#include "../names/regnames.h"
#include "regremove.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char *saveFile;
bool written;

struct Save {
    std::u16string text;
    std::vector<std::string> lost;  // what the file can't give back, one line each
};

void put(std::u16string &out, const char *ascii)
{
    while (*ascii) out += (char16_t)(unsigned char)*ascii++;
}

std::u16string units(const std::string &utf8)
{
    std::u16string u;
    utf8ToUtf16(utf8.data(), utf8.size(), u);
    return u;
}

std::string utf8(const std::u16string &u)
{
    std::string s;
    utf16ToUtf8(u.data(), u.size(), s);
    return s;
}

// A line break or NUL can't stand in a name: the importers read lines.
bool writableName(const std::u16string &name)
{
    for (char16_t c : name)
        if (c == 0 || c == '\r' || c == '\n') return false;
    return true;
}

// "name"= or @=, with \ and " escaped; its length in characters, where the wrapping of hex data starts.
size_t putName(std::u16string &out, const std::u16string &name)
{
    size_t start = out.size();
    if (name.empty()) {
        put(out, "@=");
        return 2;
    }
    out += u'"';
    for (char16_t c : name) {
        if (c == '\\' || c == '"') out += u'\\';
        out += c;
    }
    put(out, "\"=");
    return out.size() - start;
}

// Bytes as xx, with the line broken as Windows breaks it: once a line reaches 77 characters, a backslash,
// CRLF and two spaces.
void putHex(std::u16string &out, size_t lineLen, DWORD type, const std::string &data)
{
    char prefix[24];
    if (type == REG_BINARY)
        snprintf(prefix, sizeof prefix, "hex:");
    else
        snprintf(prefix, sizeof prefix, "hex(%x):", (unsigned)type);
    put(out, prefix);
    lineLen += strlen(prefix);
    for (size_t i = 0; i < data.size(); i++) {
        char byte[4];
        snprintf(byte, sizeof byte, "%02x", (unsigned char)data[i]);
        put(out, byte);
        if (i + 1 == data.size()) break;
        out += u',';
        lineLen += 3;
        if (lineLen >= 77) {
            put(out, "\\\r\n  ");
            lineLen = 2;
        }
    }
}

bool isString(DWORD type) { return type == REG_SZ || type == 2 || type == 7; }

// A REG_SZ that "text" gives back exactly: even, one NUL at its end and none before, no line break.
bool plainString(DWORD type, const std::string &data, std::u16string &text)
{
    size_t size = data.size();
    if (type != REG_SZ || size < 2 || size % 2 || data[size - 1] || data[size - 2]) return false;
    text.clear();
    for (size_t i = 0; i + 2 < size; i += 2) {
        char16_t c = (char16_t)((unsigned char)data[i] | (unsigned char)data[i + 1] << 8);
        if (c == 0 || c == '\r' || c == '\n') return false;
        text += c;
    }
    return true;
}

void putValue(Save &save, const std::string &keyPath, const std::u16string &name, DWORD type, const std::string &data)
{
    std::string shown = name.empty() ? "(default)" : "\"" + utf8(name) + "\"";
    if (!writableName(name)) {
        save.lost.push_back("value " + shown + " of " + keyPath + " not saved: its name holds a NUL or a line break");
        return;
    }
    size_t lineLen = putName(save.text, name);
    std::u16string text;
    if (plainString(type, data, text)) {
        save.text += u'"';
        for (char16_t c : text) {
            if (c == '\\' || c == '"') save.text += u'\\';
            save.text += c;
        }
        save.text += u'"';
    } else if (type == REG_DWORD && data.size() == 4) {
        char number[16];
        snprintf(number, sizeof number, "dword:%08x",
                 (unsigned)(unsigned char)data[0] | (unsigned)(unsigned char)data[1] << 8 |
                     (unsigned)(unsigned char)data[2] << 16 | (unsigned)(unsigned char)data[3] << 24);
        put(save.text, number);
    } else {
        putHex(save.text, lineLen, type, data);
        // The importers end string data with a NUL unit when it has none, and can't store an odd length.
        if (isString(type) && data.size() % 2)
            save.lost.push_back("value " + shown + " of " + keyPath + ": string data of odd length (" +
                                std::to_string(data.size()) + " bytes) does not come back exactly through reg import");
        else if (isString(type) && (data.size() < 2 || data[data.size() - 1] || data[data.size() - 2]))
            save.lost.push_back("value " + shown + " of " + keyPath +
                                ": string data without a NUL at its end may come back from reg import with one added");
    }
    put(save.text, "\r\n");
}

// The values of an open key, each as stored.
LONG saveValues(Save &save, HKEY key, const std::string &keyPath, const std::u16string *only)
{
    std::vector<char16_t> name(65536);
    std::string data(4096, '\0');
    for (DWORD i = 0;; i++) {
        DWORD nameLen = (DWORD)name.size(), dataLen = (DWORD)data.size(), type = 0;
        LONG s = RegEnumValueW(key, i, name.data(), &nameLen, NULL, &type, (BYTE *)&data[0], &dataLen);
        if (s == ERROR_MORE_DATA && dataLen > data.size()) {
            data.resize(dataLen);
            i--;
            continue;
        }
        if (s == ERROR_NO_MORE_ITEMS) return 0;
        if (s != 0) return s;
        std::u16string n(name.data(), nameLen);
        if (only && compareNames(n.data(), n.size(), only->data(), only->size()) != 0) continue;
        putValue(save, keyPath, n, type, data.substr(0, dataLen));
    }
}

// A key opened as itself, its values and its subtree, depth first in the registry's order.
LONG saveKey(Save &save, HKEY parent, const std::string &name, const std::string &keyPath)
{
    HKEY key;
    LONG s = RegOpenKeyExA(parent, name.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &key);
    if (s != 0) return s;
    put(save.text, "\r\n[");
    save.text += units(keyPath);
    put(save.text, "]\r\n");
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, "SymbolicLinkValue", NULL, &type, NULL, NULL) == 0 && type == REG_LINK)
        save.lost.push_back(keyPath + " is a registry link: reg import makes it a plain key holding its SymbolicLinkValue");
    s = saveValues(save, key, keyPath, nullptr);
    std::vector<std::string> subkeys;
    std::vector<char> buf(1 << 18);
    for (DWORD i = 0; s == 0; i++) {
        DWORD len = (DWORD)buf.size();
        s = RegEnumKeyExA(key, i, buf.data(), &len, NULL, NULL, NULL, NULL);
        if (s == 0) subkeys.emplace_back(buf.data(), len);
    }
    if (s == ERROR_NO_MORE_ITEMS) s = 0;
    for (size_t i = 0; i < subkeys.size() && s == 0; i++) {
        std::string sub = keyPath + "\\" + subkeys[i];
        if (writableName(units(subkeys[i])))
            s = saveKey(save, key, subkeys[i], sub);
        else
            save.lost.push_back(sub + " and its subtree not saved: its name holds a line break");
    }
    RegCloseKey(key);
    return s;
}

// "ROOT\A\B" from a path that may hold empty parts, which name nothing.
std::string fullPath(const char *rootName, const std::string &path)
{
    std::string out = rootName;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out += "\\" + path.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

// The name a key is stored under, which reg import gives the key it makes again: the request's may differ
// in letter case.
std::string storedName(HKEY from, const std::string &parentPath, const std::string &name)
{
    HKEY parent;
    if (RegOpenKeyExA(from, parentPath.c_str(), 0, KEY_READ, &parent) != 0) return name;
    std::vector<char> buf(1 << 18);
    std::string found = name;
    for (DWORD i = 0;; i++) {
        DWORD len = (DWORD)buf.size();
        if (RegEnumKeyExA(parent, i, buf.data(), &len, NULL, NULL, NULL, NULL) != 0) break;
        if (compareNamesUtf8(buf.data(), len, name.data(), name.size()) == 0) {
            found.assign(buf.data(), len);
            break;
        }
    }
    RegCloseKey(parent);
    return found;
}

// The file, new (never one that exists), flushed with its folder before anything is removed.
int writeSave(const Save &save)
{
    std::string bytes = "\xff\xfe";
    for (char16_t c : save.text) {
        bytes += (char)(c & 0xff);
        bytes += (char)(c >> 8);
    }
    int fd = open(saveFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            fprintf(stderr, "regremove: REGREMOVE_SAVE: %s exists and is never overwritten: nothing removed\n", saveFile);
        else
            fprintf(stderr, "regremove: REGREMOVE_SAVE: cannot create %s: %s: nothing removed\n", saveFile, strerror(errno));
        return 1;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    int err = done < bytes.size() ? (errno ? errno : EIO) : fsync(fd) != 0 ? errno : 0;
    if (close(fd) != 0 && !err) err = errno;
    std::string folder = saveFile;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (fsync(dir) != 0 && !err && errno != EINVAL) err = errno;
        close(dir);
    }
    if (err) {
        unlink(saveFile);
        fprintf(stderr, "regremove: REGREMOVE_SAVE: cannot write %s: %s: nothing removed\n", saveFile, strerror(err));
        return 1;
    }
    written = true;
    return 0;
}

}  // namespace

void saveBeforeRemovalTo(const char *file) { saveFile = file && *file ? file : nullptr; }

int saveBeforeRemoval(HKEY root, const char *rootName, const char *parent, const char *key, const char *value)
{
    if (!saveFile) return 0;
    Save save;
    put(save.text, "Windows Registry Editor Version 5.00\r\n");
    if (key) {
        // A removal that will be refused, or finds nothing, leaves no file: it takes nothing to undo.
        if (checkKeyRemovable(root, parent, key) != 0) return 0;
        // Reached as the removal reaches it, by its name below the parent: with an empty parent the
        // values step fails, but the key below the root is still removed whole.
        HKEY from, named;
        if (RegOpenKeyExA(root, parent, 0, KEY_READ, &from) != 0) return 0;
        if (RegOpenKeyExA(from, key, REG_OPTION_OPEN_LINK, KEY_READ, &named) != 0) {
            RegCloseKey(from);
            return 0;
        }
        RegCloseKey(named);
        // A name holding backslashes names a key further down; the last part is the key removed.
        std::string path = key;
        size_t cut = path.rfind('\\');
        std::string above = cut == std::string::npos ? "" : path.substr(0, cut), last = path.substr(cut + 1);
        std::string header = fullPath(rootName, std::string(parent) + "\\" + above);
        LONG s = saveKey(save, from, path, header + "\\" + storedName(from, above, last));
        RegCloseKey(from);
        if (s != 0) {
            fprintf(stderr, "regremove: REGREMOVE_SAVE: the subtree could not be read [%d]: nothing removed\n", (int)s);
            return 1;
        }
    } else {
        HKEY k;
        if (RegOpenKeyExA(root, parent, 0, KEY_READ, &k) != 0) return 0;
        std::u16string name = units(value);
        std::string keyPath = fullPath(rootName, parent);
        put(save.text, "\r\n[");
        save.text += units(keyPath);
        put(save.text, "]\r\n");
        size_t before = save.text.size(), lostBefore = save.lost.size();
        LONG s = saveValues(save, k, keyPath, &name);
        RegCloseKey(k);
        if (s == 0 && save.text.size() == before && save.lost.size() == lostBefore) return 0;
        if (s != 0) {
            fprintf(stderr, "regremove: REGREMOVE_SAVE: the value could not be read [%d]: nothing removed\n", (int)s);
            return 1;
        }
    }
    put(save.text, "\r\n");
    if (writeSave(save) != 0) return 1;
    fprintf(stderr, "regremove: %s: security descriptors, class names and last-write times are not saved: no "
                    "registry file holds them\n", saveFile);
    for (const std::string &line : save.lost) fprintf(stderr, "regremove: %s: %s\n", saveFile, line.c_str());
    return 0;
}

void dropSaveFile()
{
    if (written) unlink(saveFile);
    written = false;
}
