// drivetype.exe: the windowed start-up. Opens no console; the exit code is the drive-type code.
#include <windows.h>

#include "../platform/startup.h"
#include "drivetype.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return buildArgv(commandLineTail(GetCommandLineA()));
}
