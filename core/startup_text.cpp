// Start-up message text without SDL: paths as the platform writes them, the quoting trap, help line widths, the message box rule.
#include "core/startup_text.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

void startup_path_for_display(const char* path, int windows, char* out, size_t size)
{
    if (!size) return;
    size_t n = 0;
    for (const char* p = path; *p && n + 1 < size; p++) out[n++] = (windows && *p == '/') ? '\\' : *p;
    out[n] = '\0';
}

int startup_is_quoting_trap(const char* value) { return value && strchr(value, '"') != nullptr; }

void startup_quoting_trap_message(const char* value, char* out, size_t size)
{
    // cmd's rules turn `\"` into a mark inside the value: what comes before
    // the first mark is the folder that was meant (its backslash consumed).
    std::string folder(value, strcspn(value, "\""));
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\\')) folder.pop_back();
    if (folder.empty()) folder = "C:\\Games\\X";
    snprintf(out, size,
             "The --data value %s holds a quotation mark.\n"
             "In cmd a backslash right before the closing quotation mark keeps the mark, and the rest of the line,\n"
             "in the folder name.  Type the folder without the trailing backslash: --data \"%s\"\n"
             "or with the backslash doubled: --data \"%s\\\\\"",
             value, folder.c_str(), folder.c_str());
}

void startup_missing_dir_message(const char* shown_dir, char* out, size_t size)
{
    snprintf(out, size, "The folder given with --data does not exist: %s", shown_dir);
}

void startup_shell_quote(const char* text, char* out, size_t size)
{
    // Single quotes keep every character as it is; a single quote itself
    // ends the quoting, is escaped and starts it again.
    size_t n = 0;
    const auto put = [&](char c) {
        if (n + 1 < size) out[n++] = c;
    };
    put('\'');
    for (const char* p = text; *p; p++) {
        if (*p == '\'') {
            put('\'');
            put('\\');
            put('\'');
            put('\'');
        } else {
            put(*p);
        }
    }
    put('\'');
    if (size > 0) out[n < size ? n : size - 1] = '\0';
}

void startup_translate_hint_text(int windows, const char* absolute_dir, char* out, size_t size)
{
    std::string dir = absolute_dir;
    if (windows) {
        // The build runs on Linux or WSL, which sees drive C: as /mnt/c.
        const char d = dir.size() >= 2 && dir[1] == ':' ? dir[0] : 0;
        if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) {
            std::string wsl = std::string("/mnt/") + (char)(d | 0x20);
            for (size_t i = 2; i < dir.size(); i++) wsl += dir[i] == '\\' ? '/' : dir[i];
            while (wsl.size() > 7 && wsl.back() == '/') wsl.pop_back();
            dir = wsl;
        }
    }
    std::string quoted(dir.size() * 4 + 3, '\0');
    startup_shell_quote(dir.c_str(), quoted.data(), quoted.size());
    if (windows)
        snprintf(out, size,
                 "on Linux or WSL, in the program's source (README.txt says where to get it): ./build-windows.sh --data %s",
                 quoted.c_str());
    else
        snprintf(out, size, "./run.sh --data %s", quoted.c_str());
}

int startup_text_columns(const char* utf8)
{
    int columns = 0;
    for (const unsigned char* p = (const unsigned char*)utf8; *p && *p != '\n'; p++)
        if ((*p & 0xC0) != 0x80) columns++;
    return columns;
}

int startup_wants_message_box(int stderr_kind, int display_available, const char* env_value)
{
    if (env_value && !strcmp(env_value, "0")) return 0;
    if (!display_available) return 0;
    if (env_value && !strcmp(env_value, "1")) return 1;
    return stderr_kind == PLAT_STREAM_NONE || stderr_kind == PLAT_STREAM_OTHER;
}
