// The test binary is linked with --wrap=exit, so that the code under test comes back here.
#include "exit_trap.h"

#include <stdio.h>

jmp_buf exitTrap;
bool exitTrapArmed = false;

extern "C" void __real_exit(int code);

extern "C" void __wrap_exit(int code)
{
    if (exitTrapArmed) {
        exitTrapArmed = false;
        fflush(stdout);
        longjmp(exitTrap, code + 1);
    }
    __real_exit(code);
}
