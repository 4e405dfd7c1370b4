// Local time, and the processor time of the calling thread.
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

int plat_local_time(time_t t, struct tm* out)
{
    // (time_t)-1 is the error value of time(), so it is refused rather than converted into a date.
    if (!out || t == (time_t)-1) return 0;
#ifdef _WIN32
    return localtime_s(out, &t) == 0;
#else
    return localtime_r(&t, out) != nullptr;
#endif
}

double plat_thread_cpu_ns(void)
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
    // FILETIME holds a count of 100-nanosecond units split into two 32-bit halves; joined, kernel
    // plus user time times 100 gives nanoseconds, so 15625 units become 1562500 ns.
    const unsigned long long k = ((unsigned long long)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
    const unsigned long long u = ((unsigned long long)user.dwHighDateTime << 32) | user.dwLowDateTime;
    return (double)(k + u) * 100.0;  // 100 ns units
#else
    struct timespec ts;
    // A failed query gives 0.0, the same as on Windows.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0.0;
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
#endif
}
