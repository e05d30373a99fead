// Names as the registry compares them, shared by every file format and both stand-ins: the root key table,
// the calls' UTF-8 against the files' UTF-16, and case folded code unit by code unit with the simple
// upper-case mapping, as Windows does (no multi-letter folds, surrogates unchanged).
#ifndef NAMES_REGNAMES_H
#define NAMES_REGNAMES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The predefined keys by their handle's index (HKEY_CLASSES_ROOT is 0x80000000 + 0, ...); null where
// there is none.
extern const char *const rootKeyNames[6];
// A predefined key's index in rootKeyNames from its handle's value, or -1 for any other handle.
inline int predefinedIndex(uintptr_t handle)
{
    return handle >= 0x80000000u && handle <= 0x80000005u ? (int)(handle - 0x80000000u) : -1;
}

// The simple upper-case mapping of one UTF-16 code unit: ASCII, which most names are, folded here, the
// rest looked up in the table generated from Unicode.
uint16_t upcaseBeyondAscii(uint16_t c);
inline uint16_t upcaseUnit(uint16_t c)
{
    if (c < 0x80) return c >= 'a' && c <= 'z' ? (uint16_t)(c - ('a' - 'A')) : c;
    return upcaseBeyondAscii(c);
}

// UTF-8 (as the calls take names on Linux) to UTF-16. Surrogate code points written as three bytes
// each are accepted, so that every name read from a file, lone surrogates included, comes back to the
// same units. Returns false for bytes that are not such UTF-8.
bool utf8ToUtf16(const char *s, size_t len, std::u16string &out);
// UTF-16 to UTF-8; a lone surrogate becomes its three-byte form.
void utf16ToUtf8(const char16_t *s, size_t len, std::string &out);

// Compares two names as the registry orders them: unit by unit after upcasing, then by length.
int compareNames(const char16_t *a, size_t aLen, const char16_t *b, size_t bLen);
// The same for UTF-8 names as utf8ToUtf16 reads them. Bytes that are not such UTF-8 end a name's units
// with one last item that sorts above every unit, compared with another such item by the raw bytes
// from there on: the order stays total, and a name that is not UTF-8 never equals one that is.
int compareNamesUtf8(const char *a, size_t aLen, const char *b, size_t bLen);

// The hash an "lh" subkey list keeps for a name: 37 * h + each upcased unit.
uint32_t nameHash(const char16_t *s, size_t len);

#endif
