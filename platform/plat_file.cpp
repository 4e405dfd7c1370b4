// Opening and removing files by UTF-8 path.
#include "platform/platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>

#include "platform/plat_win.h"

// Returns 1 only when the whole string, terminator included (length -1), converts into out; with
// MB_ERR_INVALID_CHARS invalid UTF-8 fails instead of being replaced, and a null argument, zero
// out_len or out_len above PLAT_WPATH_MAX gives 0 without converting.
int plat_widen(const char* utf8, wchar_t* out, size_t out_len)
{
    if (!utf8 || !out || out_len == 0 || out_len > (size_t)PLAT_WPATH_MAX) return 0;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, (int)out_len);
    return n > 0;
}

FILE* plat_fopen(const char* path, const char* mode)
{
    wchar_t wmode[16];
    if (!plat_widen(mode, wmode, sizeof wmode / sizeof wmode[0])) return nullptr;
    // PLAT_WPATH_MAX wide characters (32768 of two bytes, 64 KiB) are allocated per call and freed
    // on every path before returning.
    wchar_t* wpath = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    if (!wpath) return nullptr;
    FILE* f = plat_widen(path, wpath, PLAT_WPATH_MAX) ? _wfopen(wpath, wmode) : nullptr;
    free(wpath);
    return f;
}

FILE* plat_fopen_new(const char* path)
{
    wchar_t* wpath = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    if (!wpath) return nullptr;
    // _O_CREAT with _O_EXCL fails when the name exists, so no file is truncated; _O_BINARY matches
    // the "wb" given to _fdopen.
    const int fd = plat_widen(path, wpath, PLAT_WPATH_MAX)
                       ? _wopen(wpath, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE)
                       : -1;
    free(wpath);
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, "wb");
    // On success the FILE owns the descriptor and fclose releases both; only a failed _fdopen
    // needs the descriptor closed here.
    if (!f) _close(fd);
    return f;
}

int plat_remove(const char* path)
{
    wchar_t* wpath = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    if (!wpath) return 0;
    // The && skips DeleteFileW when the path does not convert; DeleteFileW's nonzero success
    // becomes 1.
    const int ok = plat_widen(path, wpath, PLAT_WPATH_MAX) && DeleteFileW(wpath);
    free(wpath);
    return ok;
}

int plat_remove_dir(const char* path)
{
    wchar_t* wpath = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    if (!wpath) return 0;
    const int ok = plat_widen(path, wpath, PLAT_WPATH_MAX) && RemoveDirectoryW(wpath);
    free(wpath);
    return ok;
}

#else
#include <fcntl.h>
#include <unistd.h>

FILE* plat_fopen(const char* path, const char* mode) { return fopen(path, mode); }

FILE* plat_fopen_new(const char* path)
{
    // Same create-only rule as the Windows branch; 0644 is further reduced by the process umask.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}
// unlink and rmdir return 0 on success, mapped to 1.
int plat_remove(const char* path) { return unlink(path) == 0; }
int plat_remove_dir(const char* path) { return rmdir(path) == 0; }

#endif
