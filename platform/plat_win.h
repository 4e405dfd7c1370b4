// Windows only: UTF-8 paths as wide-character strings for the system calls.
#pragma once
#ifdef _WIN32

#include <cstddef>

// Converts UTF-8 into `out` (out_len wide characters with the terminator);
// 0 when the text is not valid UTF-8 or does not fit.
int plat_widen(const char* utf8, wchar_t* out, size_t out_len);

// Wide paths up to this many characters (the long-path limit of the system).
enum { PLAT_WPATH_MAX = 32768 };

#endif
