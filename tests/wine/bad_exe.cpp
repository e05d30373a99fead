// Deliberately bad builds, for the test that scripts/check-exe.sh refuses them: built without ASLR
// and DEP, or (BAD_IMPORT) importing a DLL beyond the allowed ones.
#include <windows.h>

int main()
{
#ifdef BAD_IMPORT
    MessageBeep(0);
#endif
    return 0;
}
