// Times as the registry keeps them: FILETIMEs, 100 ns units since 1601, shared by every format.
#ifndef NAMES_FILETIME_H
#define NAMES_FILETIME_H

#include <stdint.h>
#include <time.h>

const uint64_t FILETIME_PER_SECOND = 10000000ull;
const uint64_t SECONDS_1601_TO_1970 = 11644473600ull;

inline uint64_t fileTimeOfUnix(uint64_t seconds) { return (seconds + SECONDS_1601_TO_1970) * FILETIME_PER_SECOND; }
inline uint64_t unixOfFileTime(uint64_t fileTime) { return fileTime / FILETIME_PER_SECOND - SECONDS_1601_TO_1970; }

// The current time.
inline uint64_t fileTimeNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return fileTimeOfUnix((uint64_t)ts.tv_sec) + (uint64_t)ts.tv_nsec / 100;
}

#endif
