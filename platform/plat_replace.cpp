// Replacing a file by another in one step.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "platform/plat_win.h"

// One call that replaces an existing file, and returns only once the move is
// on the disk.  Removing the old file first and renaming afterwards would
// leave nothing in place if the program stopped in between.
int plat_replace_file(const char* from, const char* to)
{
    wchar_t* wfrom = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    wchar_t* wto = (wchar_t*)malloc(PLAT_WPATH_MAX * sizeof(wchar_t));
    const int ok = wfrom && wto && plat_widen(from, wfrom, PLAT_WPATH_MAX) && plat_widen(to, wto, PLAT_WPATH_MAX) &&
                   MoveFileExW(wfrom, wto, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    free(wfrom);
    free(wto);
    return ok;
}

#else
#include <fcntl.h>
#include <unistd.h>

// rename() replaces atomically; syncing the directory afterwards makes the new
// entry itself durable (best effort: not every file system allows it).
static void sync_parent_dir(const char* path)
{
    const char* slash = strrchr(path, '/');
    char* dir = nullptr;
    if (!slash) {
        dir = strdup(".");
    } else if (slash == path) {
        dir = strdup("/");
    } else {
        dir = strndup(path, (size_t)(slash - path));
    }
    if (!dir) return;
    const int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    free(dir);
}

int plat_replace_file(const char* from, const char* to)
{
    if (rename(from, to) != 0) return 0;
    sync_parent_dir(to);
    return 1;
}

#endif
