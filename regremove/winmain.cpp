// regremove.exe: the windowed start-up. Opens no console; the exit code is the request's.
#include <windows.h>

#include "../platform/startup.h"
#include "regremove.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return cmdLineMain(commandLineTail(GetCommandLineA()));
}
