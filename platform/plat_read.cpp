// Opening a file for reading only when it is a regular file of a bounded size, without ever waiting on a FIFO or device.
#include "platform/platform.h"

#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/plat_win.h"

// Attributes tell missing from directory before anything is opened; type and size are then read
// from the opened handle itself, so the file measured is the one handed back.
FILE* plat_open_read(const char* path, long long max_bytes, int* status)
{
    int st = PLAT_READ_UNREADABLE;
    FILE* f = nullptr;
    wchar_t* wpath = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    if (path && wpath && plat_widen(path, wpath, PLAT_WPATH_MAX)) {
        const DWORD attrs = GetFileAttributesW(wpath);
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            const DWORD e = GetLastError();
            // Only a missing file or folder counts as missing; any other failure, such as denied
            // access, is unreadable.
            st = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? PLAT_READ_MISSING : PLAT_READ_UNREADABLE;
        } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
            st = PLAT_READ_NOT_FILE;
        } else {
            // A device name (CON, NUL, COM1) or a pipe opens without waiting
            // and shows as other than a disk file.
            HANDLE h = CreateFileW(wpath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                st = PLAT_READ_UNREADABLE;
            } else if (GetFileType(h) != FILE_TYPE_DISK) {
                CloseHandle(h);
                st = PLAT_READ_NOT_FILE;
            } else {
                LARGE_INTEGER size;
                if (!GetFileSizeEx(h, &size)) {
                    CloseHandle(h);
                    st = PLAT_READ_UNREADABLE;
                } else if (size.QuadPart > max_bytes) {
                    CloseHandle(h);
                    st = PLAT_READ_TOO_LARGE;
                } else {
                    // On success the descriptor owns h, so CloseHandle is called only when the
                    // conversion fails.
                    const int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
                    if (fd < 0) {
                        CloseHandle(h);
                    } else {
                        f = _fdopen(fd, "rb");
                        if (!f) _close(fd);
                    }
                    st = f ? PLAT_READ_OK : PLAT_READ_UNREADABLE;
                }
            }
        }
    }
    free(wpath);
    if (status) *status = st;
    return f;
}

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FILE* plat_open_read(const char* path, long long max_bytes, int* status)
{
    int st = PLAT_READ_UNREADABLE;
    FILE* f = nullptr;
    // Non-blocking for the open alone: a FIFO opens at once instead of
    // waiting for a writer, and is then refused as no regular file.
    const int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    struct stat sb;
    if (fd < 0) {
        // ENOTDIR means a part of the path is not a directory, so nothing of that name can exist
        // and it counts as missing.
        st = (errno == ENOENT || errno == ENOTDIR) ? PLAT_READ_MISSING : PLAT_READ_UNREADABLE;
    } else if (fstat(fd, &sb) != 0) {
        close(fd);
    } else if (!S_ISREG(sb.st_mode)) {
        close(fd);
        st = PLAT_READ_NOT_FILE;
    } else if ((long long)sb.st_size > max_bytes) {
        close(fd);
        st = PLAT_READ_TOO_LARGE;
    } else {
        // Once the file is known to be regular, blocking mode is restored for the reads that
        // follow.
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        f = fdopen(fd, "rb");
        if (!f) close(fd);
        st = f ? PLAT_READ_OK : PLAT_READ_UNREADABLE;
    }
    if (status) *status = st;
    return f;
}

#endif

unsigned char* plat_read_file(const char* path, long long max_bytes, size_t* size, int* status)
{
    int st = PLAT_READ_OK;
    FILE* f = plat_open_read(path, max_bytes, &st);
    unsigned char* data = nullptr;
    size_t used = 0;
    if (f) {
        // Read in growing steps up to one byte past the limit: a file that
        // grew since it was looked at is caught too.
        size_t cap = 0;
        for (;;) {
            if (used == cap) {
                // Trace with max_bytes 100000: cap goes 0, 65536, then 131072 capped to 100001;
                // when used reaches 100001, cap exceeds the limit and the loop stops, so the check
                // below reports too large.
                if ((long long)cap > max_bytes) break;
                size_t next = cap ? cap * 2 : 65536;
                // Growth never passes max_bytes + 1, the one byte that proves the file is over the
                // limit.
                if ((long long)next > max_bytes + 1) next = (size_t)max_bytes + 1;
                if (next <= cap) break;
                // The extra byte past next holds the terminating zero written at data[used].
                unsigned char* p = (unsigned char*)realloc(data, next + 1);
                if (!p) {
                    st = PLAT_READ_UNREADABLE;
                    break;
                }
                data = p;
                cap = next;
            }
            const size_t got = fread(data + used, 1, cap - used, f);
            used += got;
            // A zero read without a stream error is end of file.
            if (got == 0) {
                if (ferror(f)) st = PLAT_READ_UNREADABLE;
                break;
            }
        }
        if (st == PLAT_READ_OK && (long long)used > max_bytes) st = PLAT_READ_TOO_LARGE;
        fclose(f);
        // When the loop stopped before allocating anything, one byte is allocated so that success
        // always returns a non-null buffer, here holding just the terminator.
        if (st == PLAT_READ_OK && !data) data = (unsigned char*)malloc(1);
        if (st != PLAT_READ_OK || !data) {
            free(data);
            data = nullptr;
            // An allocation failure on that path turns success into unreadable.
            if (st == PLAT_READ_OK) st = PLAT_READ_UNREADABLE;
        } else {
            data[used] = 0;
        }
    }
    if (status) *status = st;
    // The size is 0 whenever no buffer is returned.
    if (size) *size = data ? used : 0;
    return data;
}

const char* plat_read_status_text(int status)
{
    // Any value outside the enumeration, negative ones included, falls to "cannot be read".
    switch (status) {
    case PLAT_READ_OK: return "is readable";
    case PLAT_READ_MISSING: return "does not exist";
    case PLAT_READ_NOT_FILE: return "is not a regular file";
    case PLAT_READ_TOO_LARGE: return "is larger than a file of its kind can be";
    default: return "cannot be read";
    }
}
