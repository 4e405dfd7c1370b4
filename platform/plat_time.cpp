// Local time.
#include "platform/platform.h"

int plat_local_time(time_t t, struct tm* out)
{
    if (!out || t == (time_t)-1) return 0;
#ifdef _WIN32
    return localtime_s(out, &t) == 0;
#else
    return localtime_r(&t, out) != nullptr;
#endif
}
