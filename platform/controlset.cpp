// CurrentControlSet resolved offline, as Windows links it at boot.
#include "controlset.h"

#include "../names/regnames.h"

#include <stdio.h>
#include <string.h>

namespace {

bool sameName(const char *a, size_t aLen, const char *b)
{
    // Equal when compareNamesUtf8 ranks the two names alike. The literal's length comes from
    // strlen, so b must end in a NUL, while a is passed with its length.
    return compareNamesUtf8(a, aLen, b, strlen(b)) == 0;
}

}  // namespace

bool isCurrentControlSet(int root, const std::string &systemName, const char *name, size_t len)
{
    // Root index 2 is HKEY_LOCAL_MACHINE. All three tests must hold, so a CurrentControlSet below
    // any other key or root is left as it is.
    return root == 2 && sameName(systemName.data(), systemName.size(), "SYSTEM") &&
           sameName(name, len, "CurrentControlSet");
}

std::string currentControlSetName(bool found, unsigned type, const std::string &data, std::string &why)
{
    if (!found) {
        why = "CurrentControlSet is not in the hive, and no SYSTEM\\Select\\Current value says which control set it stands for";
        return "";
    }
    // Windows reads it as a number: 4 bytes of REG_DWORD.
    if (type != 4 || data.size() != 4) {
        why = "CurrentControlSet is not in the hive, and SYSTEM\\Select\\Current is not a REG_DWORD";
        return "";
    }
    // The bytes are little-endian, so 01 00 00 00 gives 1. The top byte is widened to unsigned
    // before its 24-bit shift, so a byte of 0x80 or more can't shift into int's sign bit.
    unsigned n = (unsigned char)data[0] | (unsigned char)data[1] << 8 | (unsigned char)data[2] << 16 |
                 (unsigned)(unsigned char)data[3] << 24;
    // Zero and anything past 999 are refused, which keeps %03u to three digits: 12 becomes
    // "ControlSet012", 14 characters with its NUL, inside the 16-byte buffer.
    if (n == 0 || n > 999) {
        why = "CurrentControlSet is not in the hive, and SYSTEM\\Select\\Current (" + std::to_string(n) +
              ") names no control set";
        return "";
    }
    char name[16];
    snprintf(name, sizeof name, "ControlSet%03u", n);
    return name;
}
