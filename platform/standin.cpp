// What the stand-ins kept in files share and holds no state of its own: the keys above the bindings,
// a list of bindings read, text out of UTF-16LE.
#include "standin.h"

#include <stdio.h>

namespace standin {

// Root entries come first, so a root's index here equals its index in the root table. Each
// binding's path is then walked from its root, reusing a key already named. For bindings
// Software\A and Software\B under one root, Software is added once, with kids A then B. When two
// bindings end on one key, the later's index is kept.
void fixedKeys(const std::vector<Binding> &bindings, std::vector<FixedKey> &out)
{
    out.clear();
    for (const char *name : rootKeyNames) out.push_back(FixedKey{name ? name : "", -1, {}, -1});
    for (size_t b = 0; b < bindings.size(); b++) {
        int n = bindings[b].root;
        for (const std::string &name : bindings[b].path) {
            int next = fixedChild(out, n, name.data(), name.size());
            if (next < 0) {
                next = (int)out.size();
                out.push_back(FixedKey{name, n, {}, -1});
                out[n].kids.push_back(next);
            }
            n = next;
        }
        out[n].binding = (int)b;
    }
}

// Searches only the parent's kids, one by one.
int fixedChild(const std::vector<FixedKey> &keys, int parent, const char *name, size_t len)
{
    for (int k : keys[parent].kids)
        if (compareNamesUtf8(keys[k].name.data(), keys[k].name.size(), name, len) == 0) return k;
    return -1;
}

int configure(const char *list, char *err, size_t errLen, void (*bind)(const std::vector<Binding> &),
              void (*unbind)())
{
    std::vector<Binding> bindings;
    std::string e = readBindings(BindingSettings{list, nullptr, nullptr, false}, bindings);
    // A list that can't be used unbinds before reporting, so no earlier binding stays in use; the
    // reason is cut to errLen.
    if (!e.empty()) {
        unbind();
        snprintf(err, errLen, "%s", e.c_str());
        return -1;
    }
    bind(bindings);
    return 0;
}

void utf16leText(const uint8_t *bytes, size_t length, std::string &out)
{
    // An odd last byte is dropped: 5 bytes give 2 units.
    std::u16string units(length / 2, u'\0');
    for (size_t i = 0; i < units.size(); i++) units[i] = (char16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    out.clear();
    utf16ToUtf8(units.data(), units.size(), out);
}

}  // namespace standin
