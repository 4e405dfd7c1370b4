// Start-up message text without SDL: paths as the platform writes them, the cmd quoting trap, the missing-folder
// and translation lines, the width of help lines, and whether a failure needs a message box.
#pragma once

#include <cstddef>

enum {
    STARTUP_HELP_COLUMNS = 79,  // every --help line fits a console 80 columns wide
};

// The separator the platform shows in paths.
#ifdef _WIN32
enum { STARTUP_PLATFORM_WINDOWS = 1 };
#else
enum { STARTUP_PLATFORM_WINDOWS = 0 };
#endif

// `path` as the platform writes it: on Windows every '/' becomes '\' (the
// program joins names with '/'); elsewhere unchanged, since '\' is an
// ordinary character in a Linux name.  Cut to fit out.
void startup_path_for_display(const char* path, int windows, char* out, size_t size);

// 1 when a --data value holds a quotation mark: cmd read `"C:\Games\X\"` as
// an escaped mark, so the value ends in `"` or runs on with the rest of the
// line (`demo" --fps 60`).
int startup_is_quoting_trap(const char* value);
// Two lines (no final newline) that say what happened and what to type: the
// folder without the trailing backslash, or with the backslash doubled.
void startup_quoting_trap_message(const char* value, char* out, size_t size);

// "The folder given with --data does not exist: <shown>".
void startup_missing_dir_message(const char* shown_dir, char* out, size_t size);

// `text` quoted for a POSIX shell (single quotes), cut to fit out.
void startup_shell_quote(const char* text, char* out, size_t size);

// The command that translates the files of the folder `absolute_dir` (shown
// as the platform writes it), as the README gives it: ./run.sh on Linux;
// on Windows ./build-windows.sh, run on Linux or WSL from the program's
// source, with a drive path given as WSL sees it (C:\X -> /mnt/c/X).
void startup_translate_hint_text(int windows, const char* absolute_dir, char* out, size_t size);

// Columns a line of UTF-8 text takes up to its newline or end: one per
// character (continuation bytes take none).
int startup_text_columns(const char* utf8);

// Where standard error goes, as the platform layer sees it (plat_stream_kind).
// A failure at start-up is shown in a message box only when nobody would
// read standard error: no stream at all (a Windows program started by a
// double-click) or one that is neither a terminal, a file nor a pipe (a
// Linux program started from a file manager writes to the session's log
// socket or to /dev/null); and only with a display to show it on.  Files and
// pipes mean a person or a test reads the text: no box that waits for a
// click.  JADEKITE_MESSAGE_BOX=0 turns the box off, =1 on whatever the stream.
int startup_wants_message_box(int stderr_kind, int display_available, const char* env_value);
