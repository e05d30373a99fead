// Removals from a registry file read by readRegistry, as byte ranges of its text: what a removal takes
// goes, a key left without any section gets one of its own, a touched key's time is updated, and every
// other byte is copied through as it was.
#ifndef WINEREG_EDIT_H
#define WINEREG_EDIT_H

#include "text.h"

namespace winereg {

// Bytes start..end of the text replaced by text (most often by nothing).
struct Patch {
    size_t start, end;
    std::string text;
};

// Removes a key that exists, not the root, and every key below it: all their sections, in every
// spelling. Its parent's time becomes now (a FILETIME); a parent left with no section and no key below
// it that has one gets a section of its own, as the server writes one, where the first removed
// section was, so that it survives.
std::vector<Patch> removeKey(const File &f, int key, uint64_t now);

// Removes every occurrence of a value from every section of a key (the server keeps the last one it
// reads, so an earlier one left behind would come back). False when the key has no such value. The
// key's time becomes now.
bool removeValue(const File &f, int key, const std::u16string &name, uint64_t now, std::vector<Patch> &out);

// Several removals made at once, as a run makes them: each key with every key below it, and every
// occurrence of each value, with the same rules as one by one (a key left with nothing gets a section
// of its own, the keys touched get the time now) and each byte range taken once.
struct ValueRemoval {
    int key;
    std::u16string name;
};
std::vector<Patch> removeAll(const File &f, const std::vector<int> &keys, const std::vector<ValueRemoval> &values,
                             uint64_t now);

// The text with the patches made; they must not overlap.
std::string applyPatches(const std::string &text, std::vector<Patch> patches);
// The same text as the pieces to write one after another, without making it: stretches of text and
// the patches' own texts, so both must outlive them. Sorts the patches.
std::vector<std::string_view> patchedPieces(const std::string &text, std::vector<Patch> &patches);

}  // namespace winereg

#endif
