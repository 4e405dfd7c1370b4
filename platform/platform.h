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

// Puts file `from` in the place of `to` in one step: at every moment `to` is
// either the old file or the new one, never missing.  The directory entry is
// made durable where the system allows.  1 on success; on failure both files
// are left as they were.
int plat_replace_file(const char* from, const char* to);

// Flushes the stream and pushes its bytes to the disk; 1 on success.
int plat_flush_file(FILE* f);

// Local broken-down time of t; 1 on success.
int plat_local_time(time_t t, struct tm* out);

// Processor time the calling thread has used, in nanoseconds (time spent
// waiting for the processor while other programs run does not count).
double plat_thread_cpu_ns(void);
