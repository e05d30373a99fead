// Lets a fuzz target run code that ends the process (exit) and come back with the exit code.
#ifndef FUZZ_EXIT_TRAP_H
#define FUZZ_EXIT_TRAP_H

#include <setjmp.h>

extern jmp_buf exitTrap;
extern bool exitTrapArmed;

// Calls f; if it calls exit, returns the code given to exit.
#define CALL_TRAPPING_EXIT(result, call)                                                           \
    do {                                                                                           \
        int trapped_ = setjmp(exitTrap);                                                           \
        if (trapped_ == 0) {                                                                       \
            exitTrapArmed = true;                                                                  \
            result = (call);                                                                       \
        } else {                                                                                   \
            result = trapped_ - 1;                                                                 \
        }                                                                                          \
        exitTrapArmed = false;                                                                     \
    } while (0)

#endif
