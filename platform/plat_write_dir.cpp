// The folder the program writes its settings, saves and screenshots into: the start folder, or the user's own when that one is read-only.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

// "parent<sep>name" (no second separator when the parent ends in one); 0
// when it does not fit.
static int join(const char* parent, const char* name, char sep, char* out, size_t size)
{
    const size_t n = strlen(parent);
    const int has_sep = n > 0 && (parent[n - 1] == '/' || parent[n - 1] == '\\');
    const int len = has_sep ? snprintf(out, size, "%s%s", parent, name) : snprintf(out, size, "%s%c%s", parent, sep, name);
    if (len > 0 && (size_t)len < size) return 1;
    if (size) out[0] = 0;  // never a cut-off name
    return 0;
}

static int is_absolute_posix(const char* path) { return path && path[0] == '/'; }

int plat_user_dir_from_env(const plat_user_env* env, char* out, size_t size)
{
    if (size) out[0] = 0;
    if (env->windows) {
        if (!env->appdata || !env->appdata[0]) return 0;
        return join(env->appdata, "Jade Kite", '\\', out, size);
    }
    // A relative XDG_DATA_HOME is not valid and is passed over, as an
    // empty one is.
    if (is_absolute_posix(env->xdg_data_home)) return join(env->xdg_data_home, "jadekite", '/', out, size);
    if (!is_absolute_posix(env->home)) return 0;
    char share[PLAT_USER_DIR_MAX];
    return join(env->home, ".local/share", '/', share, sizeof share) && join(share, "jadekite", '/', out, size);
}

#ifdef _WIN32

// The value of an environment variable as UTF-8; 0 when unset or too long.
static int env_utf8(const wchar_t* name, char* out, size_t size)
{
    const wchar_t* v = _wgetenv(name);
    if (!v) return 0;
    return WideCharToMultiByte(CP_UTF8, 0, v, -1, out, (int)size, nullptr, nullptr) > 0;
}

int plat_user_dir(char* out, size_t size)
{
    char appdata[PLAT_USER_DIR_MAX];
    plat_user_env env = {nullptr, nullptr, env_utf8(L"APPDATA", appdata, sizeof appdata) ? appdata : nullptr, 1};
    return plat_user_dir_from_env(&env, out, size);
}

static unsigned long process_id(void) { return (unsigned long)GetCurrentProcessId(); }

#else

int plat_user_dir(char* out, size_t size)
{
    plat_user_env env = {getenv("XDG_DATA_HOME"), getenv("HOME"), nullptr, 0};
    return plat_user_dir_from_env(&env, out, size);
}

static unsigned long process_id(void) { return (unsigned long)getpid(); }

#endif

int plat_dir_writable(const char* dir)
{
    if (!plat_is_dir(dir)) return 0;
    // A file of a name nobody else uses is made and removed again: only
    // making one says whether the folder takes files (permissions, a
    // read-only mount, a full quota or an administrator's rule alike).
    for (int attempt = 0; attempt < 8; attempt++) {
        char name[64], path[PLAT_USER_DIR_MAX];
        snprintf(name, sizeof name, ".jadekite-write-test-%lu-%d.tmp", process_id(), attempt);
        if (!join(dir, name, '/', path, sizeof path)) return 0;
        FILE* f = plat_fopen_new(path);
        if (!f) {
            // Only a name already taken is worth another try.
            if (errno == EEXIST) continue;
            return 0;
        }
        const int written = fputc('\n', f) != EOF;
        const int closed = fclose(f) == 0;
        plat_remove(path);
        return written && closed;
    }
    return 0;
}

int plat_make_dirs(const char* path)
{
    char buf[PLAT_USER_DIR_MAX];
    const size_t n = strlen(path);
    if (n == 0 || n >= sizeof buf) return 0;
    memcpy(buf, path, n + 1);
    // Each folder from the top down; a part that is there already (the
    // root, a drive) is passed over.
    for (size_t i = 1; i < n; i++) {
        if (buf[i] != '/' && buf[i] != '\\') continue;
        if (buf[i - 1] == '/' || buf[i - 1] == '\\' || buf[i - 1] == ':') continue;
        const char sep = buf[i];
        buf[i] = 0;
        if (!plat_is_dir(buf)) plat_make_dir(buf);
        buf[i] = sep;
    }
    return plat_make_dir(buf);
}

int plat_choose_write_dir(const char* start_dir, const char* user_dir, const plat_write_dir_ops* ops, char* out,
                          size_t size)
{
    if (size) out[0] = 0;
    if (ops->writable(start_dir)) {
        snprintf(out, size, "%s", start_dir);
        return PLAT_WRITE_START;
    }
    if (!user_dir || !user_dir[0] || strlen(user_dir) >= size) return PLAT_WRITE_NONE;
    if (!ops->make_dirs(user_dir) || !ops->writable(user_dir)) return PLAT_WRITE_NONE;
    snprintf(out, size, "%s", user_dir);
    return PLAT_WRITE_USER;
}
