// What the process start-up of a windowed program hands its entry: the command line after the
// program name and the blanks and control characters that follow it.
#ifndef PLATFORM_STARTUP_H
#define PLATFORM_STARTUP_H

char *commandLineTail(char *line);

#endif
