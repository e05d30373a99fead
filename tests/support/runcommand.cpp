// Starts a program under test through CreateProcessA with an exact command line and collects its
// standard output and standard error, both sent to one file, with its exit code.
#include "runcommand.h"

#include <windows.h>

#include <stdio.h>

// Runs a command line with its standard output going to a file; returns the exit code.
RunResult runCommand(const std::string &commandLine, const std::string &environment, const Launch &how)
{
    RunResult r{-1, "", ""};
    char outName[MAX_PATH];
    GetTempFileNameA(".", "out", 0, outName);
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE out = CreateFileA(outName, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, NULL);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = how.handles ? STARTF_USESTDHANDLES : 0;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi;
    std::string line = commandLine;
    if (!CreateProcessA(how.program, &line[0], NULL, NULL, how.handles, how.handles ? 0 : DETACHED_PROCESS,
                        environment.empty() ? NULL : (void *)environment.data(), how.directory, &si, &pi)) {
        r.error = "cannot start: " + commandLine.substr(0, 200) + " (" + std::to_string(GetLastError()) + ")\n";
    } else {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code;
        GetExitCodeProcess(pi.hProcess, &code);
        r.exitCode = (int)code;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(out);
    FILE *f = fopen(outName, "rb");
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) r.output.append(buf, n);
    if (f) fclose(f);
    DeleteFileA(outName);
    return r;
}
