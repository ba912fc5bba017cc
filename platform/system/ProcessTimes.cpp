/*
 * Reads the process's user CPU time from getrusage; returns -1.0 when the call fails.
 */
#include "platform/system/ProcessTimes.h"

#include <sys/resource.h>

double getProcessUserSeconds()
{
    rusage usage {};

    if (getrusage (RUSAGE_SELF, &usage) != 0)
        return -1.0;

    return static_cast<double> (usage.ru_utime.tv_sec) + static_cast<double> (usage.ru_utime.tv_usec) / 1.0e6;
}
