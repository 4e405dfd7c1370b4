// Making directories, listing them and finding a directory entry with
// letter case ignored.
#include "platform/platform.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "platform/plat_win.h"
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

// Letters compare through tolower, every other byte exactly; the strings match only when both end
// at the same place, so "ab" and "ABC" differ.
static int ascii_ieq(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return 0;
    return *a == *b;
}

// Copies the name with its NUL or, when that does not fit, writes nothing and returns 0: a 5-byte
// name needs out_size 6.
static int copy_name(const char* name, char* out, size_t out_size)
{
    const size_t n = strlen(name);
    if (n >= out_size) return 0;
    memcpy(out, name, n + 1);
    return 1;
}

// Appends one listed name at *used; 1 when it was stored.
static int list_add(const char* name, char* out, size_t out_size, size_t* used)
{
    // "." and ".." are never stored, so counts returned by the listings leave them out.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    // Names are packed back to back, each ending in NUL; one that does not fit in the remaining
    // space is skipped, and a shorter later name may still be stored.
    if (!copy_name(name, out + *used, out_size - *used)) return 0;
    *used += strlen(name) + 1;
    return 1;
}

#ifdef _WIN32

int plat_make_dir(const char* path)
{
    wchar_t* wpath = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    if (!wpath) return 0;
    int ok = 0;
    // The result of CreateDirectoryW is not used: success means the path is a directory
    // afterwards, so a directory that already existed also returns 1.
    if (plat_widen(path, wpath, PLAT_WPATH_MAX)) {
        CreateDirectoryW(wpath, nullptr);
        const DWORD attr = GetFileAttributesW(wpath);
        ok = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
    }
    free(wpath);
    return ok;
}

int plat_is_dir(const char* path)
{
    wchar_t* wpath = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    if (!wpath) return 0;
    int ok = 0;
    if (plat_widen(path, wpath, PLAT_WPATH_MAX)) {
        const DWORD attr = GetFileAttributesW(wpath);
        ok = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
    }
    free(wpath);
    return ok;
}

// Calls visit(name, ctx) for each entry of `dir`, its name in UTF-8, until
// visit returns nonzero.
static void win_each_entry(const char* dir, int (*visit)(const char* name, void* ctx), void* ctx)
{
    const size_t dir_len = strlen(dir);
    char* pattern = (char*)malloc(dir_len + 3);
    wchar_t* wpattern = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    if (pattern && wpattern) {
        memcpy(pattern, dir, dir_len);
        size_t n = dir_len;
        // A separator is added unless the path already ends in one or in a drive colon: "data"
        // becomes "data\*", "C:" becomes "C:*" and "" becomes "*".
        if (n > 0 && dir[n - 1] != '/' && dir[n - 1] != '\\' && dir[n - 1] != ':') pattern[n++] = '\\';
        pattern[n++] = '*';
        pattern[n] = 0;
        WIN32_FIND_DATAW fd;
        HANDLE h = plat_widen(pattern, wpattern, PLAT_WPATH_MAX) ? FindFirstFileW(wpattern, &fd) : INVALID_HANDLE_VALUE;
        if (h != INVALID_HANDLE_VALUE) {
            char entry[MAX_PATH * 4];
            do {
                // An entry whose name does not convert to UTF-8 within the buffer is skipped, not
                // passed to visit.
                if (WideCharToMultiByte(CP_UTF8, 0, fd.cFileName, -1, entry, (int)sizeof entry, nullptr, nullptr) > 0 &&
                    visit(entry, ctx))
                    break;
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
    }
    free(pattern);
    free(wpattern);
}

// State for one case-insensitive search; found holds copy_name's result for the match, 0 when
// nothing matched.
struct find_walk {
    const char* name;
    char* out;
    size_t out_size;
    int found;
};

static int find_visit(const char* entry, void* ctx)
{
    find_walk* w = (find_walk*)ctx;
    // The first match in listing order ends the walk, even when it is too long for out; then found
    // is 0.
    if (!ascii_ieq(entry, w->name)) return 0;
    w->found = copy_name(entry, w->out, w->out_size);
    return 1;
}

int plat_find_name_nocase(const char* dir, const char* name, char* out, size_t out_size)
{
    find_walk w = {name, out, out_size, 0};
    win_each_entry(dir, find_visit, &w);
    return w.found;
}

struct list_walk {
    char* out;
    size_t out_size;
    size_t used;
    int count;
};

static int list_visit(const char* entry, void* ctx)
{
    list_walk* w = (list_walk*)ctx;
    // Returning 0 keeps the walk going over every entry.
    w->count += list_add(entry, w->out, w->out_size, &w->used);
    return 0;
}

int plat_list_dir(const char* dir, char* out, size_t out_size)
{
    list_walk w = {out, out_size, 0, 0};
    win_each_entry(dir, list_visit, &w);
    return w.count;
}

static int readable_visit(const char* entry, void* ctx)
{
    (void)entry;
    *(int*)ctx = 1;
    // One entry is enough, so the walk stops here.
    return 1;
}

int plat_dir_readable(const char* dir)
{
    // Every folder but a drive's root lists "." first; a root lists its
    // first entry (an empty drive counts as unreadable, and shows nothing
    // either way).
    int any = 0;
    win_each_entry(dir, readable_visit, &any);
    return any;
}

int plat_list_drives(char* out, size_t out_size)
{
    const DWORD mask = GetLogicalDrives();
    size_t used = 0;
    int count = 0;
    for (int d = 0; d < 26; d++) {
        // Bit d of the mask stands for drive letter 'A' + d; each drive is stored as a root such
        // as "C:\".
        if (!(mask & (1u << d))) continue;
        const char name[4] = {(char)('A' + d), ':', '\\', 0};
        count += list_add(name, out, out_size, &used);
    }
    return count;
}

#else

int plat_dir_readable(const char* dir)
{
    DIR* d = opendir(dir);
    if (!d) return 0;
    closedir(d);
    return 1;
}

int plat_list_drives(char* out, size_t out_size)
{
    (void)out;
    (void)out_size;
    // No drive letters here; out is left untouched.
    return 0;
}

int plat_list_dir(const char* dir, char* out, size_t out_size)
{
    DIR* d = opendir(dir);
    if (!d) return 0;
    int count = 0;
    size_t used = 0;
    while (const dirent* e = readdir(d)) count += list_add(e->d_name, out, out_size, &used);
    closedir(d);
    return count;
}

int plat_make_dir(const char* path)
{
    // The result of mkdir is ignored, as on Windows: an existing directory at path counts as
    // success.
    mkdir(path, 0755);
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int plat_is_dir(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int plat_find_name_nocase(const char* dir, const char* name, char* out, size_t out_size)
{
    DIR* d = opendir(dir);
    if (!d) return 0;
    int found = 0;
    while (const dirent* e = readdir(d)) {
        // The first entry in readdir order that matches wins; when it does not fit in out, the
        // search still stops and returns 0.
        if (ascii_ieq(e->d_name, name)) {
            found = copy_name(e->d_name, out, out_size);
            break;
        }
    }
    closedir(d);
    return found;
}

#endif
