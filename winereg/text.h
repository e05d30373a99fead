// Wine's text registry files (system.reg, user.reg, userdef.reg), read exactly as Wine's server reads
// them, and edited the way a careful person edits a text file: the byte ranges a removal takes are
// found, everything else is copied through untouched.
//
// A file is read as lines: sections ("[Path\\To\\Key] SECONDS") start the lines that belong to a key,
// up to the next section line; values, "#" options, comments and lines the server ignores fill them. A
// key exists when it or a key below it has a section, and every spelling of a key (in any letter case,
// through any escapes) is the same key. A file the server would refuse, or would read in a way that
// these ranges can't stand for, is refused here whole: it is never repaired.
#ifndef WINEREG_TEXT_H
#define WINEREG_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "../names/filetime.h"

#include <string>
#include <string_view>
#include <vector>

namespace winereg {

const char HEADER[] = "WINE REGISTRY Version 2";

enum Arch { ARCH_NONE, ARCH_WIN32, ARCH_WIN64 };

// A section line and the lines after it, up to the next section line or the end of the file.
struct Section {
    size_t start, end;
    int key;                   // the key it opens, or -1 for a section line the server can't read
    size_t seconds, secondsLen;  // the time after "]", in Unix seconds (no length: none there)
};

// A value's lines: the first one, and the lines a trailing backslash in hex data made part of it. A
// value exists once its name and "=" are read, even when its data is malformed (the server then keeps
// it empty, of type REG_NONE).
struct Value {
    size_t start, end;
    int section;
    std::u16string_view name;  // decoded; empty for the default value ("@=" and "\"\"=" alike)
};

// A "#time=" line of a key's section: where its hexadecimal FILETIME lies.
struct TimeLine {
    size_t at, len;
    int section;
};

// A key's subkeys, sections or values: a stretch of the file's table of them.
struct Ids {
    const int *first;
    size_t count;
    const int *begin() const { return first; }
    const int *end() const { return first + count; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    int operator[](size_t i) const { return first[i]; }
};

struct Key {
    std::u16string_view name;  // as first spelled in the file; empty for the file's own root
    int parent;                // -1 for the root
    Ids subkeys;
    Ids sections;
    Ids values;  // its values' lines, in file order, every section's
    bool link;
};

// Every name and list lies in the file's own tables, so that reading a large file costs a few
// allocations rather than several a key; a File is therefore moved, never copied.
struct File {
    File() = default;
    File(File &&) = default;
    File &operator=(File &&) = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    std::string text;
    Arch arch = ARCH_NONE;
    const char *eol = "\n";  // the first line's ending, for lines added
    std::vector<Key> keys;   // keys[0] is the root: the branch the file holds
    std::vector<Section> sections;
    std::vector<Value> values;  // in file order
    std::vector<TimeLine> times;
    // A key's subkey by its parent and folded name: open addressing over the keys' hashes, each
    // slot holding the hash beside the key (-1 where free), so that a probe that can't match reads
    // no key, and a large file's keys cost no allocation each.
    struct Slot {
        uint32_t hash;
        int key;
    };
    std::vector<Slot> index;
    // The keys' and values' names, decoded: room for them all is made before reading (a name takes
    // at least a byte of text a unit), so that it never moves.
    std::vector<char16_t> names;
    std::vector<int> lists;       // the keys' subkeys, sections and values
};

// Reads text as Wine's server would. Returns "" and fills f, or why the file is refused.
std::string readRegistry(std::string text, File &f);

// A value's type and data, as the server reads them from its lines (of a name written more than once,
// the server keeps the last one's).
void valueData(const File &f, int value, uint32_t &type, std::vector<uint8_t> &bytes);

// Does the text start as a registry file (its first line is the header)? Decides only what a file is
// meant to be, not whether it reads.
bool looksLikeRegistry(const char *text, size_t size);

// A unit as the server compares names: upper case by the simple mapping, but only where the mapping
// goes both ways. The letters that upper-case to a letter whose lower case is another (the dotless i,
// the long s, the micro sign, the final sigma, title-case digraphs, ...) stay themselves: Wine keeps
// "\x17f" and "s" apart, where Windows folds both to "S".
char16_t wineFold(char16_t c);
// Compares two names as the server does: 0 when they are the same name.
int compareWineNames(std::u16string_view a, std::u16string_view b);

// The subkey of parent named name (any letter case), or -1.
int findSubkey(const File &f, int parent, const std::u16string &name);
// The key at a path of components below the root, or -1.
int findKey(const File &f, const std::vector<std::u16string> &path);
// Does the key, or a key below it, have a section? Only then does it exist.
bool keyExists(const File &f, int key);

// Escapes: decodes the escaped text from p up to the unescaped `end` character (`"` or `]`), as the
// server does (\\, \", \a \b \e \f \n \r \t \v, octal, \x with 1 to 4 hex digits, any other escaped
// character for itself, raw UTF-8). Returns the position after `end`, or null when the line ends
// first; `unreadable` is set for bytes whose reading the server does not define (an escape cut by the
// line's end, bytes that are not UTF-8).
const char *decodeString(const char *p, const char *lineEnd, char end, std::u16string &out, bool &unreadable);
// Escapes units as the server writes them; `special` holds the two characters escaped besides "\".
void encodeString(const char16_t *s, size_t len, const char *special, std::string &out);

// A key path given as UTF-8, components parted by backslashes, as the names the file compares. False
// when the bytes are not UTF-8.
bool pathFromUtf8(const std::string &path, std::vector<std::u16string> &out);

}  // namespace winereg

#endif
