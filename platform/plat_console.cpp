// The console the program writes to: attaching to the parent's on Windows, the kind of each standard stream.
#include "platform/platform.h"

#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

static struct {
    UINT saved_output_cp;  // the console's code page before the run, 0 = not changed
} g_console = {0};

static int handle_kind(HANDLE h)
{
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return PLAT_STREAM_NONE;
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK: return PLAT_STREAM_FILE;
    case FILE_TYPE_PIPE: return PLAT_STREAM_PIPE;
    case FILE_TYPE_CHAR: {
        DWORD mode = 0;
        return GetConsoleMode(h, &mode) ? PLAT_STREAM_TERMINAL : PLAT_STREAM_OTHER;  // NUL is a character device too
    }
    default: return PLAT_STREAM_NONE;
    }
}

static void restore_code_page(void)
{
    if (g_console.saved_output_cp) SetConsoleOutputCP(g_console.saved_output_cp);
}

void plat_console_init(void)
{
    // What the parent gave, before attaching changes the standard handles.
    const int out_kind = handle_kind(GetStdHandle(STD_OUTPUT_HANDLE));
    const int err_kind = handle_kind(GetStdHandle(STD_ERROR_HANDLE));
    const int keep_out = out_kind == PLAT_STREAM_FILE || out_kind == PLAT_STREAM_PIPE || out_kind == PLAT_STREAM_TERMINAL;
    const int keep_err = err_kind == PLAT_STREAM_FILE || err_kind == PLAT_STREAM_PIPE || err_kind == PLAT_STREAM_TERMINAL;
    int console = out_kind == PLAT_STREAM_TERMINAL || err_kind == PLAT_STREAM_TERMINAL;
    if (!(keep_out && keep_err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        console = 1;
        if (!keep_out) freopen("CONOUT$", "w", stdout);
        if (!keep_err) freopen("CONOUT$", "w", stderr);
    }
    if (console) {
        const UINT cp = GetConsoleOutputCP();
        if (cp != 0 && cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            g_console.saved_output_cp = cp;
            atexit(restore_code_page);
        }
    }
}

int plat_stream_kind(int fd)
{
    if (fd != 1 && fd != 2) return PLAT_STREAM_NONE;
    const intptr_t os = _get_osfhandle(fd);
    if (os == -1 || os == -2) return PLAT_STREAM_NONE;
    return handle_kind((HANDLE)os);
}

int plat_display_available(void) { return 1; }

void plat_write_stdout_raw(const void* data, size_t size)
{
    if (!size) return;
    fflush(stdout);
    const int fd = _fileno(stdout);
    const int old_mode = _setmode(fd, _O_BINARY);
    fwrite(data, 1, size, stdout);
    fflush(stdout);
    if (old_mode != -1) _setmode(fd, old_mode);
}

#else
#include <sys/stat.h>
#include <unistd.h>

void plat_console_init(void) {}

int plat_stream_kind(int fd)
{
    if (fd != 1 && fd != 2) return PLAT_STREAM_NONE;
    struct stat st;
    if (fstat(fd, &st) != 0) return PLAT_STREAM_NONE;
    if (isatty(fd)) return PLAT_STREAM_TERMINAL;
    if (S_ISREG(st.st_mode)) return PLAT_STREAM_FILE;
    if (S_ISFIFO(st.st_mode)) return PLAT_STREAM_PIPE;
    return PLAT_STREAM_OTHER;
}

int plat_display_available(void)
{
    const char* x = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    return (x && x[0]) || (w && w[0]);
}

void plat_write_stdout_raw(const void* data, size_t size)
{
    if (size) fwrite(data, 1, size, stdout);
}

#endif
