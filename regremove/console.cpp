// The argument-vector start-up: the only way in that reads VERBOSE and can trace.
#include "regremove.h"

int main(int argc, char **argv)
{
    return argvMain(argc, argv);
}
