// regdump ROOT PATH: a key's subtree as Wine's registry holds it, for comparison with hivex's view of a
// hive: each key depth first ("K path subkeys -"), path parts as UTF-16LE in hex joined by /, then its
// values ("V name type data"), the name as UTF-16LE in hex, the data in hex or, over 32 bytes, its size
// and FNV-1a hash. Read with the wide calls, which hand out the stored bytes as they are.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

static std::string hexUnits(const WCHAR *s, DWORD len)
{
    std::string out;
    char b[8];
    for (DWORD i = 0; i < len; i++) {
        snprintf(b, sizeof b, "%02x%02x", s[i] & 0xff, s[i] >> 8);
        out += b;
    }
    return out;
}

static std::string data(const BYTE *d, DWORD len)
{
    char b[48];
    if (len > 32) {
        unsigned f = 2166136261u;
        for (DWORD i = 0; i < len; i++) f = (f ^ d[i]) * 16777619u;
        snprintf(b, sizeof b, "%lu bytes %08x", (unsigned long)len, f);
        return b;
    }
    std::string out;
    for (DWORD i = 0; i < len; i++) {
        snprintf(b, sizeof b, "%02x", d[i]);
        out += b;
    }
    return out;
}

static void dump(HKEY key, const std::string &path)
{
    DWORD subkeys = 0;
    RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    printf("K %s %lu -\n", path.c_str(), (unsigned long)subkeys);
    static WCHAR name[32768];
    static BYTE bytes[1 << 20];
    for (DWORD i = 0;; i++) {
        DWORD nameLen = 32768, len = sizeof bytes, type = 0;
        if (RegEnumValueW(key, i, name, &nameLen, NULL, &type, bytes, &len) != ERROR_SUCCESS) break;
        printf("V %s %lu %s\n", hexUnits(name, nameLen).c_str(), (unsigned long)type, data(bytes, len).c_str());
    }
    for (DWORD i = 0;; i++) {
        DWORD nameLen = 256;
        WCHAR sub[256];
        if (RegEnumKeyExW(key, i, sub, &nameLen, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) break;
        HKEY k;
        if (RegOpenKeyExW(key, sub, 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
        dump(k, path + "/" + hexUnits(sub, nameLen));
        RegCloseKey(k);
    }
}

int main(int argc, char **argv)
{
    if (argc != 3 || strcmp(argv[1], "HKEY_CURRENT_USER") != 0) {
        fprintf(stderr, "usage: regdump HKEY_CURRENT_USER PATH\n");
        return 2;
    }
    HKEY k;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, argv[2], 0, KEY_READ, &k) != ERROR_SUCCESS) {
        fprintf(stderr, "regdump: cannot open %s\n", argv[2]);
        return 1;
    }
    dump(k, "");
    RegCloseKey(k);
    return 0;
}
