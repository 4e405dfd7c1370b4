// Game-folder chooser's model: listing, sorting and marking folders, the cursor and view, parent and enter, drives, the demo row and drops.
#include "settings/folder_pick.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"

// Compile-time choice of path rules, passed to every path helper so backslashes, drive letters and
// the drive list apply only on Windows.
static const int k_windows = FOLDER_PICK_WINDOWS;

enum {
    // One listing's names arrive packed in this buffer, each ended by a NUL. 4096 * 64 gives
    // 262144 bytes, about 64 bytes per name when the row table is full.
    LIST_BYTES = FOLDER_PICK_ENTRY_MAX * 64,  // names of one listing, one after another
};

// The single chooser state that every public function reads and writes. keep_cursor_in_view keeps
// cursor in 0..count-1 (0 when empty) and top in 0..max(count-rows, 0).
static struct {
    // The folder listed; "" is the Windows drive list.
    char dir[FOLDER_PICK_PATH_MAX] = {};
    // Absolute path of the demo folder, set only when it holds the game; empty means no demo row.
    char demo_dir[FOLDER_PICK_PATH_MAX] = {};
    char chosen[FOLDER_PICK_PATH_MAX] = {};
    char message[FOLDER_PICK_LINE_MAX] = {};
    folder_pick_entry entries[FOLDER_PICK_ENTRY_MAX] = {};
    int count = 0;
    int cursor = 0;
    int top = 0;
    // Height of the view in rows; folder_pick_set_rows keeps it at least 1.
    int rows = FOLDER_PICK_ROWS_DEFAULT;
} g_fp;

// ---- paths ------------------------------------------------------------------------------

static int is_sep(char c, int windows) { return c == '/' || (windows && c == '\\'); }

// Example: "/a/b/" is trimmed to "/a/b", cut stops after the '/' at index 2, keep drops that
// separator, and out is "/a". "a//b" gives "a" because the loop below collapses the doubled
// separator.
int folder_pick_parent_path(const char* path, int windows, char* out, size_t size)
{
    // An empty path has no parent, so on Windows the drive list ("") is the top, and
    // folder_pick_up stops there.
    if (!path || !*path || size == 0) return 0;
    size_t n = strlen(path);
    while (n > 1 && is_sep(path[n - 1], windows)) n--;  // "a/b/" is "a/b"
    // The top of a tree: "/" on POSIX; a drive's root ("C:", "C:\") on
    // Windows, whose parent is the drive list.
    if (n == 1 && is_sep(path[0], windows)) return 0;
    // "C:" and "C:\" (already trimmed to "C:") go up to the drive list.
    if (windows && n == 2 && path[1] == ':') {
        out[0] = '\0';
        return 1;
    }
    size_t cut = n;
    while (cut > 0 && !is_sep(path[cut - 1], windows)) cut--;
    if (cut == 0) {
        // A name without a separator: its parent is the folder above "."
        // or, for a drive without its root ("C:name"), that drive.
        snprintf(out, size, "%s", windows && n >= 2 && path[1] == ':' ? "" : "..");
        return 1;
    }
    size_t keep = cut;
    // Keep the separator of a root: "/x" -> "/", "C:\x" -> "C:\".
    const int root = (keep == 1) || (windows && keep == 3 && path[1] == ':');
    if (!root) keep--;
    while (keep > 1 && is_sep(path[keep - 1], windows) && !(windows && keep == 3 && path[1] == ':')) keep--;
    // A parent too long for out is refused rather than cut, so callers see the same 0 as at the
    // top.
    if (keep >= size) return 0;
    memcpy(out, path, keep);
    out[keep] = '\0';
    return 1;
}

int folder_pick_join(const char* dir, const char* name, int windows, char* out, size_t size)
{
    const size_t n = strlen(dir);
    // A separator is added only between a non-empty dir and a name, and only when dir does not
    // already end in one: "/" + "x" is "/x", and "" + "C:" is "C:".
    const char* sep = (n > 0 && !is_sep(dir[n - 1], windows)) ? (windows ? "\\" : "/") : "";
    const int w = snprintf(out, size, "%s%s%s", dir, sep, name);
    // snprintf reports the length it needed, so a result that does not fit returns 0 instead of a
    // cut path.
    return w >= 0 && (size_t)w < size;
}

// Characters (code points) of UTF-8 text: every byte that does not continue
// a sequence starts one.
static size_t utf8_chars(const char* s)
{
    size_t n = 0;
    for (; *s; s++)
        if (((unsigned char)*s & 0xC0) != 0x80) n++;
    return n;
}

void folder_pick_display_name(const char* utf8, size_t max_chars, char* out, size_t size)
{
    if (size == 0) return;
    const size_t total = utf8_chars(utf8);
    const size_t keep = total <= max_chars ? total : (max_chars >= 2 ? max_chars - 2 : 0);
    size_t o = 0, chars = 0;
    for (const char* p = utf8; *p && chars < keep && o + 1 < size; p++) {
        const unsigned char c = (unsigned char)*p;
        if ((c & 0xC0) == 0x80) continue;  // the rest of a character already shown
        // Control bytes and the lead byte of every multi-byte character become one '?' each, since
        // the font has ASCII only.
        out[o++] = c < 0x80 && c >= 0x20 ? (char)c : '?';
        chars++;
    }
    if (total > max_chars)
        for (size_t i = 0; i < 2 && i < max_chars && o + 1 < size; i++) out[o++] = '.';
    out[o] = '\0';
}

void folder_pick_display_path(const char* utf8, size_t max_chars, char* out, size_t size)
{
    const size_t total = utf8_chars(utf8);
    // Below 3 characters there is no room for ".." and one character, so the name cut is used
    // instead.
    if (total <= max_chars || max_chars < 3) {
        folder_pick_display_name(utf8, max_chars, out, size);
        return;
    }
    // Skip characters from the start until the rest fits after "..".
    size_t skip = total - (max_chars - 2);
    const char* p = utf8;
    while (*p && skip > 0) {
        p++;
        while (((unsigned char)*p & 0xC0) == 0x80) p++;
        skip--;
    }
    char tail[FOLDER_PICK_LINE_MAX];
    folder_pick_display_name(p, max_chars - 2, tail, sizeof tail);
    snprintf(out, size, "..%s", tail);
}

// ---- looking at folders -----------------------------------------------------------------

static int game_file_there(const char* dir, const char* name)
{
    char found[FOLDER_PICK_NAME_MAX];
    // The name is looked up ignoring case, and the spelling found is the one joined and checked.
    if (!plat_find_name_nocase(dir, name, found, sizeof found)) return 0;
    char path[FOLDER_PICK_PATH_MAX + FOLDER_PICK_NAME_MAX];
    if (!folder_pick_join(dir, found, k_windows, path, sizeof path)) return 0;
    return !plat_is_dir(path);
}

int folder_pick_holds_game(const char* dir)
{
    // An empty dir, such as the drive list, never holds the game.
    if (!dir || !*dir) return 0;
    return game_file_there(dir, "ZX.BUM") && game_file_there(dir, "MUS.BUM");
}

void folder_pick_absolute(const char* path, char* out, size_t size)
{
    if (!*path) {
        snprintf(out, size, "%s", "");
        return;
    }
    std::error_code ec;
    // The bytes are taken as UTF-8. If absolute() fails, the path as given is still normalized.
    const std::filesystem::path p(reinterpret_cast<const char8_t*>(path));
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    if (ec) a = p;
    std::u8string u8 = a.lexically_normal().u8string();
    // "/a/b/" -> "/a/b" (a root keeps its separator)
    while (u8.size() > 1 && (u8.back() == '/' || (k_windows && u8.back() == '\\')) &&
           !(k_windows && u8.size() == 3 && u8[1] == ':'))
        u8.pop_back();
    snprintf(out, size, "%s", std::string(u8.begin(), u8.end()).c_str());
}

// ---- the listing ------------------------------------------------------------------------

static int name_order(const void* a, const void* b)
{
    const folder_pick_entry* x = (const folder_pick_entry*)a;
    const folder_pick_entry* y = (const folder_pick_entry*)b;
    // Compares ignoring ASCII case, then breaks ties with strcmp so names that differ only in case
    // get a fixed order.
    for (const char *p = x->name, *q = y->name;; p++, q++) {
        const int c = tolower((unsigned char)*p), d = tolower((unsigned char)*q);
        if (c != d) return c - d;
        if (!c) break;
    }
    return strcmp(x->name, y->name);
}

static folder_pick_entry* add_row(int kind, const char* name, int game)
{
    // Returns null when the table is full, which is how list_into_rows notices a cut listing.
    if (g_fp.count >= FOLDER_PICK_ENTRY_MAX) return nullptr;
    folder_pick_entry* e = &g_fp.entries[g_fp.count++];
    e->kind = kind;
    e->game = game;
    snprintf(e->name, sizeof e->name, "%s", name);
    return e;
}

static void keep_cursor_in_view(void)
{
    // The cursor is clamped first and top follows it. Example: count 20, rows 16, cursor 19 gives
    // top 4, which is also max_top. With count 0 the cursor ends at 0.
    if (g_fp.cursor >= g_fp.count) g_fp.cursor = g_fp.count - 1;
    if (g_fp.cursor < 0) g_fp.cursor = 0;
    if (g_fp.cursor < g_fp.top) g_fp.top = g_fp.cursor;
    if (g_fp.cursor >= g_fp.top + g_fp.rows) g_fp.top = g_fp.cursor - g_fp.rows + 1;
    const int max_top = g_fp.count > g_fp.rows ? g_fp.count - g_fp.rows : 0;
    if (g_fp.top > max_top) g_fp.top = max_top;
    if (g_fp.top < 0) g_fp.top = 0;
}

static int first_of_kind(int kind)
{
    for (int i = 0; i < g_fp.count; i++)
        if (g_fp.entries[i].kind == kind) return i;
    return -1;
}

// Lists `dir` into the rows; 0 (rows untouched) when it cannot be listed.
static int list_into_rows(const char* dir)
{
    char* names = nullptr;
    int listed = 0;
    const int drives = k_windows && !*dir;
    // An unreadable folder returns before anything is reset, so the listing shown stays.
    if (!drives && !plat_dir_readable(dir)) return 0;
    names = (char*)malloc(LIST_BYTES);
    if (!names) return 0;
    listed = drives ? plat_list_drives(names, LIST_BYTES) : plat_list_dir(dir, names, LIST_BYTES);
    // From here the old rows are replaced, even when the listing returned no names.
    g_fp.count = 0;
    g_fp.top = 0;
    g_fp.cursor = 0;
    snprintf(g_fp.dir, sizeof g_fp.dir, "%s", dir);
    // The demo, play and parent rows come first in that order and stay out of the sort below.
    if (g_fp.demo_dir[0]) add_row(FOLDER_PICK_DEMO, "Demo game (bundled)", 1);
    if (!drives && folder_pick_holds_game(dir)) add_row(FOLDER_PICK_PLAY, "Play this folder", 1);
    char parent[FOLDER_PICK_PATH_MAX];
    // The parent row appears only where a parent exists, so "/" and the drive list have none.
    if (folder_pick_parent_path(dir, k_windows, parent, sizeof parent)) add_row(FOLDER_PICK_PARENT, "..", 0);
    const int first_folder = g_fp.count;
    int cut = 0;
    const char* p = names;
    for (int i = 0; i < listed; i++, p += strlen(p) + 1) {
        // Dot-names are skipped in folders but not in the drive list.
        if (!drives && p[0] == '.') continue;  // hidden folders, "." and ".."
        char path[FOLDER_PICK_PATH_MAX + FOLDER_PICK_NAME_MAX];
        if (!drives && (!folder_pick_join(dir, p, k_windows, path, sizeof path) || !plat_is_dir(path))) continue;
        // A name too long for a row is skipped rather than cut, so joining it later names the real
        // folder.
        if (strlen(p) >= FOLDER_PICK_NAME_MAX) continue;
        // A game mark of -1 leaves the look inside each sub-folder to folder_pick_entry_at, so
        // listing does not open every folder.
        if (!add_row(drives ? FOLDER_PICK_DRIVE : FOLDER_PICK_DIR, p, -1)) {
            cut = 1;
            break;
        }
    }
    free(names);
    qsort(&g_fp.entries[first_folder], (size_t)(g_fp.count - first_folder), sizeof g_fp.entries[0], name_order);
    // A new listing clears the old message. After a cut, the count excludes the fixed rows, e.g.
    // 4096 - 3 = 4093.
    g_fp.message[0] = '\0';
    if (cut) folder_pick_set_message("Only the first %d folders are listed", g_fp.count - first_folder);
    const int play = first_of_kind(FOLDER_PICK_PLAY);
    // The cursor rests on the play row, else the first folder, else row 0.
    g_fp.cursor = play >= 0 ? play : (first_folder < g_fp.count ? first_folder : 0);
    keep_cursor_in_view();
    return 1;
}

void folder_pick_init(const char* start_dir, const char* demo_dir)
{
    g_fp.count = g_fp.cursor = g_fp.top = 0;
    g_fp.chosen[0] = g_fp.message[0] = g_fp.dir[0] = '\0';
    g_fp.demo_dir[0] = '\0';
    if (demo_dir && *demo_dir && folder_pick_holds_game(demo_dir))
        folder_pick_absolute(demo_dir, g_fp.demo_dir, sizeof g_fp.demo_dir);
    char dir[FOLDER_PICK_PATH_MAX];
    folder_pick_absolute(start_dir && *start_dir ? start_dir : ".", dir, sizeof dir);
    // The nearest folder that can be listed, up to the top.
    for (;;) {
        if (list_into_rows(dir)) break;
        char up[FOLDER_PICK_PATH_MAX];
        if (!folder_pick_parent_path(dir, k_windows, up, sizeof up)) break;
        snprintf(dir, sizeof dir, "%s", up);
    }
    // If even the top could not be listed, the rows are empty. One more try is made, and failing
    // that only the demo row is offered.
    if (g_fp.count == 0 && !list_into_rows(dir)) {
        // Nothing at all can be listed: the demo row, if any, still plays.
        if (g_fp.demo_dir[0]) add_row(FOLDER_PICK_DEMO, "Demo game (bundled)", 1);
        folder_pick_set_message("Cannot open the folder %s", dir);
    }
    // The demo has the cursor unless the folder shown holds the game.
    if (g_fp.demo_dir[0] && first_of_kind(FOLDER_PICK_PLAY) < 0) g_fp.cursor = 0;
    keep_cursor_in_view();
}

int folder_pick_open(const char* dir)
{
    char abs[FOLDER_PICK_PATH_MAX];
    // Made absolute first, so g_fp.dir and every path joined from it are absolute.
    folder_pick_absolute(dir, abs, sizeof abs);
    if (list_into_rows(abs)) return 1;
    // On failure the old listing stays; on success list_into_rows has already cleared the message.
    folder_pick_set_message("Cannot open the folder %s", abs);
    return 0;
}

const char* folder_pick_dir(void) { return g_fp.dir; }
int folder_pick_count(void) { return g_fp.count; }
int folder_pick_cursor(void) { return g_fp.cursor; }
const char* folder_pick_message(void) { return g_fp.message; }
const char* folder_pick_chosen(void) { return g_fp.chosen; }
int folder_pick_rows(void) { return g_fp.rows; }
int folder_pick_top(void) { return g_fp.top; }

const folder_pick_entry* folder_pick_entry_at(int i)
{
    if (i < 0 || i >= g_fp.count) return nullptr;
    folder_pick_entry* e = &g_fp.entries[i];
    // The mark is looked at once and kept in the row. Only sub-folder rows are ever checked; the
    // other rows carry 0 or 1 from add_row.
    if (e->game < 0) {
        char path[FOLDER_PICK_PATH_MAX + FOLDER_PICK_NAME_MAX];
        e->game = e->kind == FOLDER_PICK_DIR && folder_pick_join(g_fp.dir, e->name, k_windows, path, sizeof path) &&
                  folder_pick_holds_game(path);
    }
    return e;
}

void folder_pick_set_message(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(g_fp.message, sizeof g_fp.message, format, ap);
    va_end(ap);
}

void folder_pick_move(int delta)
{
    // No wrap-around: cursor 2 with delta -5 stops at 0.
    g_fp.cursor += delta;
    keep_cursor_in_view();
}

void folder_pick_set_cursor(int i)
{
    g_fp.cursor = i;
    keep_cursor_in_view();
}

void folder_pick_set_rows(int rows)
{
    // Zero or negative rows becomes 1, keeping max_top and the view rules meaningful.
    g_fp.rows = rows > 0 ? rows : 1;
    keep_cursor_in_view();
}

// Example: count 40, rows 16, top 0, delta 30: top clamps to 24 and the cursor is dragged from 0
// to 24.
void folder_pick_scroll(int delta)
{
    const int max_top = g_fp.count > g_fp.rows ? g_fp.count - g_fp.rows : 0;
    g_fp.top += delta;
    if (g_fp.top > max_top) g_fp.top = max_top;
    if (g_fp.top < 0) g_fp.top = 0;
    if (g_fp.cursor < g_fp.top) g_fp.cursor = g_fp.top;
    if (g_fp.cursor >= g_fp.top + g_fp.rows) g_fp.cursor = g_fp.top + g_fp.rows - 1;
    if (g_fp.cursor >= g_fp.count) g_fp.cursor = g_fp.count - 1;
    if (g_fp.cursor < 0) g_fp.cursor = 0;
}

static int choose(const char* dir)
{
    snprintf(g_fp.chosen, sizeof g_fp.chosen, "%s", dir);
    return FOLDER_PICK_CHOSEN;
}

int folder_pick_up(void)
{
    char parent[FOLDER_PICK_PATH_MAX];
    if (!folder_pick_parent_path(g_fp.dir, k_windows, parent, sizeof parent)) return 0;
    char left[FOLDER_PICK_PATH_MAX];
    // Copied before the open, because a successful folder_pick_open overwrites g_fp.dir.
    snprintf(left, sizeof left, "%s", g_fp.dir);
    if (!folder_pick_open(parent)) return 0;
    // The cursor on the folder (or drive) just left.
    for (int i = 0; i < g_fp.count; i++) {
        const folder_pick_entry* e = &g_fp.entries[i];
        char path[FOLDER_PICK_PATH_MAX + FOLDER_PICK_NAME_MAX];
        // A drive row matches by its first two characters ("C:"), which is all of the drive root
        // just left. A folder row matches when its joined path equals the folder left exactly.
        // With no match, the cursor stays where the listing put it.
        if (e->kind == FOLDER_PICK_DRIVE ? strncmp(e->name, left, 2) == 0
                                         : e->kind == FOLDER_PICK_DIR &&
                                               folder_pick_join(g_fp.dir, e->name, k_windows, path, sizeof path) &&
                                               strcmp(path, left) == 0) {
            folder_pick_set_cursor(i);
            break;
        }
    }
    return 1;
}

int folder_pick_activate(void)
{
    // folder_pick_entry_at fills in the game mark before the switch reads it.
    const folder_pick_entry* e = folder_pick_entry_at(g_fp.cursor);
    if (!e) return FOLDER_PICK_STAY;
    char path[FOLDER_PICK_PATH_MAX];  // a longer one is refused, never cut
    switch (e->kind) {
    case FOLDER_PICK_DEMO: return choose(g_fp.demo_dir);
    case FOLDER_PICK_PLAY: return choose(g_fp.dir);
    // The result of going up is not returned. If the parent cannot be opened, the message already
    // says so.
    case FOLDER_PICK_PARENT: folder_pick_up(); return FOLDER_PICK_STAY;
    case FOLDER_PICK_DRIVE: folder_pick_open(e->name); return FOLDER_PICK_STAY;
    default: break;
    }
    if (!folder_pick_join(g_fp.dir, e->name, k_windows, path, sizeof path)) {
        folder_pick_set_message("The path of %s is too long", e->name);
        return FOLDER_PICK_STAY;
    }
    // A folder holding the game is chosen without being entered.
    if (e->game) return choose(path);
    folder_pick_open(path);
    return FOLDER_PICK_STAY;
}

int folder_pick_drop(const char* path)
{
    if (!path || !*path) return FOLDER_PICK_STAY;
    char dir[FOLDER_PICK_PATH_MAX];
    folder_pick_absolute(path, dir, sizeof dir);
    // A file dropped stands for the folder it is in.
    if (!plat_is_dir(dir)) {
        char up[FOLDER_PICK_PATH_MAX];
        if (!folder_pick_parent_path(dir, k_windows, up, sizeof up) || !plat_is_dir(up)) {
            folder_pick_set_message("Cannot open the folder %s", dir);
            return FOLDER_PICK_STAY;
        }
        snprintf(dir, sizeof dir, "%s", up);
    }
    // Chosen without changing the listing shown.
    if (folder_pick_holds_game(dir)) return choose(dir);
    folder_pick_open(dir);
    // Set after the open, because a successful open clears the message. If the open failed, this
    // message replaces its own.
    folder_pick_set_message("No ZX.BUM and MUS.BUM in %s", dir);
    return FOLDER_PICK_STAY;
}
