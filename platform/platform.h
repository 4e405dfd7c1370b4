// What differs between the operating systems, behind one small interface.
// Paths are UTF-8 everywhere in the program; the Windows files turn them into
// wide-character strings at the system call, so names outside ASCII work.
// One file per concern:
//   plat_file.cpp     opening and removing files
//   plat_read.cpp     opening a regular file for reading, with a size limit
//   plat_dir.cpp      making directories, listing them, finding a name with case ignored
//   plat_replace.cpp  replacing a file by another in one step
//   plat_flush.cpp    pushing a file's bytes to the disk
//   plat_time.cpp     local time, the thread's processor time
//   plat_write_dir.cpp  the folder settings, saves and screenshots go to
//   plat_console.cpp  the console the program writes to, and what its streams are
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

// fopen / remove / rmdir with a UTF-8 path.
FILE* plat_fopen(const char* path, const char* mode);
// Opens a file that does not exist yet for writing ("wb"); null when the name
// is taken (errno EEXIST) or cannot be created.  Never replaces a file.
FILE* plat_fopen_new(const char* path);
int plat_remove(const char* path);  // 1: removed
int plat_remove_dir(const char* path);  // 1: removed (an empty directory)

// What plat_open_read found.
enum plat_read_status {
    PLAT_READ_OK = 0,
    PLAT_READ_MISSING,     // nothing there
    PLAT_READ_NOT_FILE,    // a directory, FIFO, device or socket: never opened for reading
    PLAT_READ_TOO_LARGE,   // longer than the limit for its kind
    PLAT_READ_UNREADABLE,  // there, but it cannot be opened or read (no access, symlink loop, bad name)
};

// Opens `path` for reading ("rb") only when it is a regular file (through
// symlinks) of at most max_bytes bytes.  Opening never waits: a FIFO or a
// device is refused without waiting for a writer.  Null with *status (when
// not null) saying why.
FILE* plat_open_read(const char* path, long long max_bytes, int* status);
// Reads a regular file of at most max_bytes bytes whole into a malloc'd
// buffer (one spare byte, set to 0, after the end); null with *status
// saying why.  A file that grows past the limit while read is refused too.
unsigned char* plat_read_file(const char* path, long long max_bytes, size_t* size, int* status);
// Short lower-case words for a status, to end a sentence: "is not a regular
// file", "is larger than the limit", ...
const char* plat_read_status_text(int status);

// Makes one directory; 1 when it exists afterwards as a directory (made now
// or already there).
int plat_make_dir(const char* path);

// 1 when the path names a directory (through symlinks).
int plat_is_dir(const char* path);

// The entry of directory `dir` whose name equals `name` with ASCII letter
// case ignored, copied into out (the name only, without the directory).
// 0 when none matches, the directory cannot be listed or the name does not
// fit.
int plat_find_name_nocase(const char* dir, const char* name, char* out, size_t out_size);

// Names of the entries of directory `dir` (without "." and ".."), each with
// its terminator, one after another in `out`; names that do not fit in the
// rest of `out` are left out.  Returns the number of names stored; 0 also
// when the directory cannot be listed.
int plat_list_dir(const char* dir, char* out, size_t out_size);

// 1 when `dir` is a folder whose entries can be listed.
int plat_dir_readable(const char* dir);

// The drives of the system as folder paths ("C:\\", "D:\\"), each with its
// terminator, one after another in `out`; the number stored.  0 on systems
// with one tree of folders.
int plat_list_drives(char* out, size_t out_size);

// Puts file `from` in the place of `to` in one step: at every moment `to` is
// either the old file or the new one, never missing.  The directory entry is
// made durable where the system allows.  1 on success; on failure both files
// are left as they were.
int plat_replace_file(const char* from, const char* to);

// Flushes the stream and pushes its bytes to the disk; 1 on success.
int plat_flush_file(FILE* f);

// Local broken-down time of t; 1 on success.
int plat_local_time(time_t t, struct tm* out);

// ---- the folder the program writes into ----------------------------------------

enum { PLAT_USER_DIR_MAX = 1024 };

// What the per-user folder is made from: the environment's values (null when
// unset) and which system's convention applies.
struct plat_user_env {
    const char* xdg_data_home;  // XDG_DATA_HOME (Linux)
    const char* home;           // HOME (Linux)
    const char* appdata;        // APPDATA (Windows)
    int windows;
};

// The per-user folder for those values: "$XDG_DATA_HOME/jadekite" when that
// is an absolute path, else "$HOME/.local/share/jadekite" (Linux), or
// "%APPDATA%\Jade Kite" (Windows).  0 when the values name none or it does
// not fit.
int plat_user_dir_from_env(const plat_user_env* env, char* out, size_t size);
// The same for this process's environment.
int plat_user_dir(char* out, size_t size);

// 1 when a file can be made in `dir`: one is created, written and removed
// (what permissions say is not asked: a read-only mount or the
// administrator's rules refuse it too).
int plat_dir_writable(const char* dir);
// Makes `path` and every missing folder above it; 1 when it is a directory
// afterwards.
int plat_make_dirs(const char* path);

// Which folder plat_choose_write_dir picked.
enum plat_write_dir_kind {
    PLAT_WRITE_START = 0,  // the start folder takes files
    PLAT_WRITE_USER,       // it does not: the per-user folder (made when missing)
    PLAT_WRITE_NONE,       // neither does
};
// The file-system operations the choice uses (plat_dir_writable and
// plat_make_dirs in the program).
struct plat_write_dir_ops {
    int (*writable)(const char* dir);
    int (*make_dirs)(const char* dir);
};
// The start folder when it takes files, else `user_dir` once it is made and
// takes files; the folder in `out` (empty for PLAT_WRITE_NONE).
int plat_choose_write_dir(const char* start_dir, const char* user_dir, const plat_write_dir_ops* ops, char* out,
                          size_t size);

// Where a standard stream goes.
enum plat_stream_kind {
    PLAT_STREAM_NONE = 0,  // nowhere: no handle (a Windows program started without a console)
    PLAT_STREAM_TERMINAL,  // a terminal or console
    PLAT_STREAM_FILE,      // a regular file
    PLAT_STREAM_PIPE,      // a pipe
    PLAT_STREAM_OTHER,     // anything else: a socket, /dev/null, ...
};

// At start, before anything is written.  On Windows the program has no
// console of its own (it is a windowed program): started from cmd or
// PowerShell it attaches to that console and writes its standard output and
// error there, except a stream already redirected to a file or a pipe, which
// is kept.  Console text is UTF-8 written as wide characters, whatever the
// console's code page (the streams go through a pipe to a thread that writes
// the console; what is left is written at exit).  Elsewhere nothing to do.
void plat_console_init(void);
// How many of the `size` bytes of UTF-8 text end on a whole character: a
// sequence cut off at the end is left out (bytes that are no UTF-8 count).
size_t plat_utf8_complete_length(const char* text, size_t size);
// What standard output (fd 1) or standard error (fd 2) is connected to now.
int plat_stream_kind(int fd);
// 1 when windows can be shown: always on Windows; elsewhere when DISPLAY or
// WAYLAND_DISPLAY names one.
int plat_display_available(void);
// Writes bytes to standard output unchanged: on Windows, where standard
// output turns "\n" into "\r\n", text that already ends its lines in
// "\r\n" (a DOS program's) would otherwise gain a second "\r".
void plat_write_stdout_raw(const void* data, size_t size);

// Processor time the calling thread has used, in nanoseconds (time spent
// waiting for the processor while other programs run does not count).
double plat_thread_cpu_ns(void);
