// The console the program writes to: attaching to the parent's on Windows, the kind of each standard stream.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

size_t plat_utf8_complete_length(const char* text, size_t size)
{
    // The last lead byte among the final three: cut before it when its
    // sequence is longer than what follows it.
    const unsigned char* p = (const unsigned char*)text;
    for (size_t back = 1; back <= 3 && back <= size; back++) {
        const unsigned char c = p[size - back];
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t need = c >= 0xF8 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;  // 0xF8..0xFF lead nothing
        return need > back ? size - back : size;
    }
    return size;
}

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

enum { CONSOLE_PUMP_BYTES = 4096 };

// A stream shown in a console goes through a pipe to a thread that writes it
// with WriteConsoleW: the C library would pass its bytes through the ANSI
// code page (or one byte at a time), which garbles UTF-8.
struct console_pump {
    FILE* stream;   // stdout or stderr
    HANDLE read;    // the pipe's end the thread reads
    HANDLE thread;  // null: the stream is not pumped
};

static struct {
    HANDLE console_out;  // CONOUT$ of the console the program is attached to
    console_pump pumps[2];
} g_console = {nullptr, {{nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}}};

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

static void console_write_utf8(const char* text, size_t size)
{
    wchar_t wide[CONSOLE_PUMP_BYTES + 8];  // each pump thread its own
    DWORD written = 0;
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, (int)size, wide, (int)(sizeof wide / sizeof wide[0]));
    if (n <= 0 || !WriteConsoleW(g_console.console_out, wide, (DWORD)n, &written, nullptr))
        WriteFile(g_console.console_out, text, (DWORD)size, &written, nullptr);
}

static DWORD WINAPI console_pump_main(void* arg)
{
    const console_pump* pump = (const console_pump*)arg;
    char buf[CONSOLE_PUMP_BYTES + 4];
    size_t have = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pump->read, buf + have, CONSOLE_PUMP_BYTES, &got, nullptr) || got == 0) break;
        have += got;
        // A character cut by the end of a read waits for its other bytes.
        const size_t whole = plat_utf8_complete_length(buf, have);
        if (whole) console_write_utf8(buf, whole);
        memmove(buf, buf + whole, have - whole);
        have -= whole;
    }
    if (have) console_write_utf8(buf, have);
    return 0;
}

// At exit: what is still buffered goes out, the pipes close, and each thread
// writes the rest before the process ends.
static void console_pumps_drain(void)
{
    fflush(stdout);
    fflush(stderr);
    for (console_pump& pump : g_console.pumps)
        if (pump.thread) _close(_fileno(pump.stream));
    for (console_pump& pump : g_console.pumps) {
        if (!pump.thread) continue;
        WaitForSingleObject(pump.thread, 2000);
        CloseHandle(pump.thread);
        CloseHandle(pump.read);
        pump.thread = nullptr;
    }
}

// Points `stream` (already open on the console) at a new pipe read by a
// pump thread.
static void console_pump_start(console_pump* pump, FILE* stream)
{
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return;
    const int fd = _open_osfhandle((intptr_t)write, _O_TEXT | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(read);
        CloseHandle(write);
        return;
    }
    pump->stream = stream;
    pump->read = read;
    pump->thread = CreateThread(nullptr, 0, console_pump_main, pump, 0, nullptr);
    if (!pump->thread) {
        _close(fd);
        CloseHandle(read);
        return;
    }
    fflush(stream);
    _dup2(fd, _fileno(stream));  // the stream's descriptor now writes into the pipe
    _close(fd);
}

void plat_console_init(void)
{
    // What the parent gave, before attaching changes the standard handles.
    const int out_kind = handle_kind(GetStdHandle(STD_OUTPUT_HANDLE));
    const int err_kind = handle_kind(GetStdHandle(STD_ERROR_HANDLE));
    const int redirected_out = out_kind == PLAT_STREAM_FILE || out_kind == PLAT_STREAM_PIPE;
    const int redirected_err = err_kind == PLAT_STREAM_FILE || err_kind == PLAT_STREAM_PIPE;
    if (redirected_out && redirected_err) return;
    // The console of cmd or PowerShell (AttachConsole fails harmlessly when
    // the program is attached to it already).
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    g_console.console_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (g_console.console_out == INVALID_HANDLE_VALUE) {
        g_console.console_out = nullptr;
        return;
    }
    if (!redirected_out && freopen("CONOUT$", "w", stdout)) console_pump_start(&g_console.pumps[0], stdout);
    if (!redirected_err && freopen("CONOUT$", "w", stderr)) console_pump_start(&g_console.pumps[1], stderr);
    setvbuf(stderr, nullptr, _IONBF, 0);
    atexit(console_pumps_drain);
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
