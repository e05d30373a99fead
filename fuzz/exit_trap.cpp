// The fuzz targets are linked with --wrap=exit, so that the code under test comes back here (see
// fuzz/CMakeLists.txt for why only they do this). The names are the linker's, reserved or not.
#include "exit_trap.h"

#include <stdio.h>

jmp_buf exitTrap;
bool exitTrapArmed = false;

extern "C" void __real_exit(int code); // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

extern "C" void __wrap_exit(int code) // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
{
    if (exitTrapArmed) {
        exitTrapArmed = false;
        fflush(stdout);
        // Back to the setjmp in CALL_TRAPPING_EXIT; the code under test holds nothing that needs unwinding.
        longjmp(exitTrap, code + 1); // NOLINT(cert-err52-cpp)
    }
    __real_exit(code);
}
