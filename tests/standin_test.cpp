// What the stand-ins kept in files share (platform/standin.h), on its own: the keys above the
// bindings, and the handle table over a stand-in of a few keys.
#include "../platform/standin.h"

#include <gtest/gtest.h>

namespace {

Binding binding(int root, std::vector<std::string> path)
{
    return Binding{root, std::move(path), "/f", {}};
}

// A stand-in of keys 0 to 9 below each root key, each a place of its own; key 9 is deleted.
struct Keys {
    typedef int Place;
    static standin::Handles<int> table;
    static int open;
    static standin::Handles<int> &handles() { return table; }
    static bool root(int index, int *out)
    {
        *out = 100 + index;
        return rootKeyNames[index] != nullptr;
    }
    static bool gone(const int &k) { return k == 9; }
    static LONG ready(const int &) { return 0; }
    static LONG walk(const int &from, const char *path, int *out, bool)
    {
        if (LONG s = checkPath(path)) return s;
        *out = from;
        size_t len;
        while (const char *name = nextName(path, &len)) {
            if (len != 1 || name[0] < '0' || name[0] > '9') return ERROR_FILE_NOT_FOUND;
            *out = name[0] - '0';
        }
        return 0;
    }
    static void opened(const int &) { open++; }
    static void closed(const int &) { open--; }
};
standin::Handles<int> Keys::table;
int Keys::open;

}  // namespace

TEST(FixedKeys, OneKeyPerNameWhateverItsSpelling)
{
    std::vector<Binding> bindings = {binding(2, {"Software", "A"}), binding(2, {"SOFTWARE", "b"}), binding(3, {}),
                                     binding(2, {"System"})};
    std::vector<standin::FixedKey> keys;
    standin::fixedKeys(bindings, keys);
    ASSERT_EQ(10u, keys.size());  // the six roots, Software, A, b, System
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(-1, keys[i].parent);
        EXPECT_EQ(rootKeyNames[i] ? rootKeyNames[i] : "", keys[i].name);
    }
    EXPECT_EQ(2, keys[3].binding);
    EXPECT_EQ(-1, keys[2].binding);
    // Listed in the order the bindings name them, spelled as first named.
    EXPECT_EQ((std::vector<int>{6, 9}), keys[2].kids);
    EXPECT_EQ("Software", keys[6].name);
    EXPECT_EQ(-1, keys[6].binding);
    EXPECT_EQ((std::vector<int>{7, 8}), keys[6].kids);
    EXPECT_EQ(0, keys[7].binding);
    EXPECT_EQ(1, keys[8].binding);
    EXPECT_EQ(3, keys[9].binding);
    EXPECT_EQ(6, standin::fixedChild(keys, 2, "software", 8));
    EXPECT_EQ(8, standin::fixedChild(keys, 6, "B", 1));
    EXPECT_EQ(-1, standin::fixedChild(keys, 6, "Software", 8));
    EXPECT_EQ(-1, standin::fixedChild(keys, 2, "Soft", 4));
    standin::fixedKeys({}, keys);
    EXPECT_EQ(6u, keys.size());
}

TEST(Handles, MadeFoundAndRefusedAsThePlatformDoes)
{
    HKEY a, b, c;
    ASSERT_EQ(0, standin::openKey<Keys>(HKEY_LOCAL_MACHINE, "1", 0, KEY_READ, &a));
    ASSERT_EQ(0, standin::openKey<Keys>(HKEY_LOCAL_MACHINE, "2\\\\", 0, KEY_ALL_ACCESS, &b));
    EXPECT_NE(a, b);
    EXPECT_EQ(2, Keys::open);
    int k = -1;
    EXPECT_EQ(0, standin::handleOf<Keys>(b, &k));
    EXPECT_EQ(2, k);
    // Access is the handle's; the predefined keys hold every access.
    EXPECT_EQ(ERROR_ACCESS_DENIED, standin::setValue<Keys>(a));
    EXPECT_EQ(0, standin::needAccess<Keys>(b, KEY_SET_VALUE, &k));
    EXPECT_EQ(0, standin::needAccess<Keys>(HKEY_USERS, KEY_ALL_ACCESS, &k));
    EXPECT_EQ(103, k);
    // A handle closed is refused, until its slot is handed out again.
    EXPECT_EQ(0, standin::closeKey<Keys>(a));
    EXPECT_EQ(1, Keys::open);
    EXPECT_EQ(ERROR_INVALID_HANDLE, standin::closeKey<Keys>(a));
    EXPECT_EQ(ERROR_INVALID_HANDLE, standin::handleOf<Keys>(a, &k));
    ASSERT_EQ(0, standin::openKey<Keys>(b, "3", 0, KEY_READ, &c));
    EXPECT_EQ(a, c);
    EXPECT_EQ(0, standin::handleOf<Keys>(c, &k));
    EXPECT_EQ(3, k);
    // Values never handed out, a predefined key the table leaves out, a deleted key.
    for (uintptr_t v : {(uintptr_t)0, (uintptr_t)1, standin::SLOT_STEP + 1, 99 * standin::SLOT_STEP})
        EXPECT_EQ(ERROR_INVALID_HANDLE, standin::handleOf<Keys>((HKEY)v, &k)) << v;
    EXPECT_EQ(ERROR_INVALID_HANDLE, standin::handleOf<Keys>((HKEY)(uintptr_t)0x80000004u, &k));
    HKEY d = c;
    ASSERT_EQ(0, standin::openKey<Keys>(HKEY_CURRENT_USER, "9", 0, KEY_READ, &d));
    EXPECT_EQ(ERROR_KEY_DELETED, standin::handleOf<Keys>(d, &k));
    // The calls that hand out a handle clear the caller's first, and refuse what they can't use.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, standin::openKey<Keys>(HKEY_CURRENT_USER, "x", 0, KEY_READ, &d));
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(ERROR_BAD_PATHNAME, standin::openKey<Keys>(HKEY_CURRENT_USER, "\\1", 0, KEY_READ, &d));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, standin::openKey<Keys>(HKEY_CURRENT_USER, "1", 0, KEY_READ, nullptr));
    d = c;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, standin::createKey<Keys>(c, nullptr, 0, KEY_READ, &d, nullptr));
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(ERROR_ACCESS_DENIED, standin::createKey<Keys>(c, "x", 0, KEY_READ, &d, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, standin::createKey<Keys>(c, "1", REG_OPTION_CREATE_LINK, KEY_READ, &d, nullptr));
    DWORD disposition = 0;
    ASSERT_EQ(0, standin::createKey<Keys>(c, "4", 0, KEY_READ, &d, &disposition));
    EXPECT_EQ((DWORD)REG_OPENED_EXISTING_KEY, disposition);
    EXPECT_EQ(0, standin::closeKey<Keys>(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(4, Keys::open);
}

