// The platform layer against the files it leaves on the disk, read back
// through the standard library.  Built for Linux and for Windows (run under
// Wine there): names are UTF-8 in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
static int fd_dup(int fd) { return _dup(fd); }
static int fd_dup2(int from, int to) { return _dup2(from, to); }
static int fd_close(int fd) { return _close(fd); }
static int fd_pipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY); }
#else
#include <sys/stat.h>
#include <unistd.h>
static int fd_dup(int fd) { return dup(fd); }
static int fd_dup2(int from, int to) { return dup2(from, to); }
static int fd_close(int fd) { return close(fd); }
static int fd_pipe(int fds[2]) { return pipe(fds); }
#endif

namespace fs = std::filesystem;

namespace {

fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string utf8_of(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

void set_time_zone(const char* tz)
{
#ifdef _WIN32
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz) setenv("TZ", tz, 1);
    else unsetenv("TZ");
    tzset();
#endif
}

class Platform : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::current_path() / ("platform_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const char* name) const { return utf8_of(dir / utf8_path(name)); }

    static void write_text(const std::string& path, const char* text)
    {
        std::ofstream f(utf8_path(path), std::ios::binary);
        ASSERT_TRUE(f.good()) << path;
        f << text;
    }
    static std::string read_text(const std::string& path)
    {
        std::ifstream f(utf8_path(path), std::ios::binary);
        if (!f) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    fs::path dir;
};

TEST_F(Platform, ReplaceFilePutsTheNewFileInPlaceOfTheOld)
{
    const std::string from = at("slot.tmp"), to = at("slot.jks");
    write_text(to, "old");
    write_text(from, "new");
    ASSERT_EQ(plat_replace_file(from.c_str(), to.c_str()), 1);
    EXPECT_EQ(read_text(to), "new");
    EXPECT_FALSE(fs::exists(utf8_path(from)));

    // no old file: the new one simply takes the name
    const std::string fresh = at("fresh.jks");
    write_text(from, "first");
    ASSERT_EQ(plat_replace_file(from.c_str(), fresh.c_str()), 1);
    EXPECT_EQ(read_text(fresh), "first");
}

TEST_F(Platform, ReplaceFileFailureLeavesTheOldFileAlone)
{
    const std::string to = at("keep.ini");
    write_text(to, "kept");
    EXPECT_EQ(plat_replace_file(at("missing.tmp").c_str(), to.c_str()), 0);
    EXPECT_EQ(read_text(to), "kept");
    // a directory in the way is not replaced by a file
    const std::string from = at("file.tmp");
    write_text(from, "x");
    fs::create_directory(utf8_path(at("adir")));
    write_text(at("adir/inside"), "y");
    EXPECT_EQ(plat_replace_file(from.c_str(), at("adir").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(utf8_path(at("adir"))));
    EXPECT_EQ(read_text(from), "x");
}

TEST_F(Platform, OpenNewNeverReplacesAFile)
{
    const std::string path = at("shot.bmp");
    FILE* f = plat_fopen_new(path.c_str());
    ASSERT_NE(f, nullptr);
    fputs("first", f);
    fclose(f);
    errno = 0;
    EXPECT_EQ(plat_fopen_new(path.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_text(path), "first");
    // Nor a directory, nor through a missing folder.
    fs::create_directory(at("adir"));
    EXPECT_EQ(plat_fopen_new(at("adir").c_str()), nullptr);
    EXPECT_EQ(plat_fopen_new(at("none/x.bmp").c_str()), nullptr);
    EXPECT_TRUE(fs::is_directory(at("adir")));
}

TEST_F(Platform, OpenReadTakesOnlyRegularFilesWithinTheLimit)
{
    write_text(at("five.txt"), "12345");
    write_text(at("empty.txt"), "");
    fs::create_directory(utf8_path(at("adir")));
#ifndef _WIN32
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);  // no writer: opening it the usual way would wait for ever
    const char* const device = "/dev/null";
#else
    const char* const device = "NUL";
#endif
    struct {
        std::string path;
        long long limit;
        int status;
        const char* content;  // what plat_read_file gives, when OK
    } cases[] = {
        {at("five.txt"), 5, PLAT_READ_OK, "12345"},
        {at("five.txt"), 4, PLAT_READ_TOO_LARGE, nullptr},
        {at("empty.txt"), 0, PLAT_READ_OK, ""},
        {at("missing.txt"), 100, PLAT_READ_MISSING, nullptr},
        {at("none/x.txt"), 100, PLAT_READ_MISSING, nullptr},
        {at("adir"), 100, PLAT_READ_NOT_FILE, nullptr},
        {device, 100, PLAT_READ_NOT_FILE, nullptr},
#ifndef _WIN32
        {at("fifo"), 100, PLAT_READ_NOT_FILE, nullptr},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        int status = -1;
        FILE* f = plat_open_read(c.path.c_str(), c.limit, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(f != nullptr, c.status == PLAT_READ_OK);
        if (f) fclose(f);
        size_t size = 99;
        status = -1;
        unsigned char* data = plat_read_file(c.path.c_str(), c.limit, &size, &status);
        EXPECT_EQ(status, c.status);
        if (c.content) {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(std::string((const char*)data, size), c.content);
            EXPECT_EQ(data[size], 0);
        } else {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
        }
        free(data);
    }
    EXPECT_STREQ(plat_read_status_text(PLAT_READ_NOT_FILE), "is not a regular file");
    EXPECT_EQ(plat_open_read(nullptr, 1, nullptr), nullptr);
}

TEST_F(Platform, IsDirTellsDirectoriesFromFiles)
{
    fs::create_directory(at("adir"));
    write_text(at("afile"), "x");
    std::error_code ec;
    fs::create_directory_symlink("adir", at("dirlink"), ec);  // may need privileges on some systems
    EXPECT_EQ(plat_is_dir(at("adir").c_str()), 1);
    if (!ec) {
        EXPECT_EQ(plat_is_dir(at("dirlink").c_str()), 1);
    }
    EXPECT_EQ(plat_is_dir(at("afile").c_str()), 0);
    EXPECT_EQ(plat_is_dir(at("missing").c_str()), 0);
}

TEST_F(Platform, FindNameIgnoresAsciiCaseOnly)
{
    write_text(at("Zx.Bum"), "a");
    write_text(at("LEVEL1.MAP"), "b");
    write_text(at("Ünï.dat"), "c");
    struct {
        const char* want;
        const char* found;  // null: no match
    } cases[] = {
        {"ZX.BUM", "Zx.Bum"},
        {"zx.bum", "Zx.Bum"},
        {"level1.map", "LEVEL1.MAP"},
        {"ZX.BU", nullptr},     // a prefix is not the name
        {"ZX.BUMM", nullptr},   // nor is a longer name
        {"Ünï.DAT", "Ünï.dat"},
        {"üNÏ.dat", nullptr},  // letters outside ASCII keep their case
        {"", nullptr},
    };
    for (const auto& c : cases) {
        char out[64] = "unchanged";
        const int found = plat_find_name_nocase(utf8_of(dir).c_str(), c.want, out, sizeof out);
        if (c.found) {
            EXPECT_EQ(found, 1) << c.want;
            EXPECT_STREQ(out, c.found) << c.want;
        } else {
            EXPECT_EQ(found, 0) << c.want;
        }
    }
}

TEST_F(Platform, FindNameFailsWhenTheNameDoesNotFitOrTheDirectoryIsMissing)
{
    write_text(at("LONGNAME.DAT"), "a");
    char out[12];
    EXPECT_EQ(plat_find_name_nocase(utf8_of(dir).c_str(), "longname.dat", out, sizeof out), 0);  // needs 13 bytes
    char fits[13];
    EXPECT_EQ(plat_find_name_nocase(utf8_of(dir).c_str(), "longname.dat", fits, sizeof fits), 1);
    EXPECT_STREQ(fits, "LONGNAME.DAT");
    EXPECT_EQ(plat_find_name_nocase(at("nowhere").c_str(), "longname.dat", fits, sizeof fits), 0);
}

TEST_F(Platform, ListDirGivesEveryNameThatFits)
{
    const std::string listed = at("listed");
    fs::create_directories(listed);
    for (const char* n : {"b.wav", "A.WAV", "longer_name.txt"}) write_text(listed + "/" + n, "x");
    fs::create_directories(listed + "/sub");
    char out[256];
    const int n = plat_list_dir(listed.c_str(), out, sizeof out);
    ASSERT_EQ(n, 4);
    std::vector<std::string> names;
    for (const char* p = out; names.size() < (size_t)n; p += strlen(p) + 1) names.push_back(p);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.WAV", "b.wav", "longer_name.txt", "sub"}));
    // Room for the two short names only (6 bytes each with the terminator).
    char small[13];
    const int m = plat_list_dir(listed.c_str(), small, sizeof small);
    EXPECT_GE(m, 1);
    EXPECT_LE(m, 3);
    EXPECT_EQ(plat_list_dir(at("nowhere").c_str(), out, sizeof out), 0);
}

TEST_F(Platform, ReadableDirsAndTheDriveList)
{
    const std::string listed = at("readable");
    fs::create_directories(listed + "/empty");
    write_text(at("plain.txt"), "x");
    struct {
        std::string path;
        int readable;
    } cases[] = {{listed, 1}, {listed + "/empty", 1}, {at("plain.txt"), 0}, {at("nowhere"), 0}};
    for (const auto& c : cases) EXPECT_EQ(plat_dir_readable(c.path.c_str()), c.readable) << c.path;
    // Drives are the Windows kind of top folder: "X:\", each one a folder.
    char out[26 * 4 + 1];
    const int n = plat_list_drives(out, sizeof out);
#ifdef _WIN32
    ASSERT_GE(n, 1);
    const char* p = out;
    for (int i = 0; i < n; i++, p += strlen(p) + 1) {
        EXPECT_EQ(strlen(p), 3u) << p;
        EXPECT_TRUE(p[0] >= 'A' && p[0] <= 'Z' && p[1] == ':' && p[2] == '\\') << p;
    }
#else
    EXPECT_EQ(n, 0);
#endif
}

TEST_F(Platform, MakeDirSaysWhetherADirectoryIsThereAfterwards)
{
    const std::string d = at("saves");
    EXPECT_EQ(plat_make_dir(d.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(utf8_path(d)));
    EXPECT_EQ(plat_make_dir(d.c_str()), 1);  // already there
    write_text(at("plainfile"), "x");
    EXPECT_EQ(plat_make_dir(at("plainfile").c_str()), 0);  // a file of that name is in the way
    EXPECT_EQ(plat_make_dir(at("no/such/parent").c_str()), 0);
    EXPECT_EQ(plat_remove_dir(d.c_str()), 1);
    EXPECT_FALSE(fs::exists(utf8_path(d)));
    EXPECT_EQ(plat_remove_dir(d.c_str()), 0);
}

TEST_F(Platform, FilesWithNamesOutsideAscii)
{
    const std::string path = at("配置-é.ini");
    FILE* f = plat_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("[video]\n", f);
    EXPECT_EQ(plat_flush_file(f), 1);
    // flushed: another handle sees the bytes before this one is closed
    EXPECT_EQ(read_text(path), "[video]\n");
    fclose(f);
    EXPECT_TRUE(fs::exists(utf8_path(path)));
    EXPECT_EQ(plat_remove(path.c_str()), 1);
    EXPECT_FALSE(fs::exists(utf8_path(path)));
    EXPECT_EQ(plat_remove(path.c_str()), 0);
    EXPECT_EQ(plat_fopen(path.c_str(), "rb"), nullptr);
}

// Standard output pointed at a file, then at a pipe: what the platform
// layer calls each, and the bytes that reach the file.  Windows turns "\n"
// into "\r\n" on standard output; the raw writer passes a DOS program's
// "\r\n" as it is.  Nothing is checked while the stream is away (gtest
// itself writes there).
TEST_F(Platform, StandardOutputKindsAndRawWrites)
{
    const std::string path = at("out.txt");
    // Text mode, as standard output has: the descriptor's mode comes along
    // with it when it takes the place of descriptor 1.
    FILE* f = plat_fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    int fds[2];
    ASSERT_EQ(fd_pipe(fds), 0);
    fflush(stdout);
    const int saved = fd_dup(1);
    ASSERT_GE(saved, 0);
    fd_dup2(fileno(f), 1);
    const int file_kind = plat_stream_kind(1);
    plat_write_stdout_raw("A\r\nB\n", 5);
    fputs("C\n", stdout);
    fflush(stdout);
    fd_dup2(fds[1], 1);
    const int pipe_kind = plat_stream_kind(1);
    fflush(stdout);
    fd_dup2(saved, 1);
    fd_close(saved);
    fd_close(fds[0]);
    fd_close(fds[1]);
    fclose(f);
    EXPECT_EQ(file_kind, PLAT_STREAM_FILE);
    EXPECT_EQ(pipe_kind, PLAT_STREAM_PIPE);
#ifdef _WIN32
    EXPECT_EQ(read_text(path), "A\r\nB\nC\r\n");
#else
    EXPECT_EQ(read_text(path), "A\r\nB\nC\n");
#endif
    EXPECT_EQ(plat_stream_kind(5), PLAT_STREAM_NONE);  // only 1 and 2 are asked about
}

// Text read from a pipe in pieces: a character cut at the end waits for the
// rest of its bytes.  The lengths are those of UTF-8 itself (1 to 4 bytes by
// the lead byte).
TEST(PlatformConsole, Utf8TextIsCutOnlyAtWholeCharacters)
{
    const struct {
        const char* text;
        size_t whole;
    } rows[] = {
        {"", 0},
        {"abc", 3},
        {"Kit\xC3\xA9", 5},
        {"Kit\xC3", 3},                  // é cut after its first byte
        {"\xE6\x95\xB0\xE6\x8D", 3},     // 数 whole, 据 cut after two bytes
        {"\xE6\x95\xB0\xE6", 3},
        {"\xF0\x9F\x99\x82", 4},         // a 4-byte character whole
        {"a\xF0\x9F\x99", 1},            // and cut after three
        {"\xA9\xA9\xA9\xA9", 4},         // no lead byte: nothing to wait for
        {"a\xFF", 2},
    };
    for (const auto& r : rows) EXPECT_EQ(plat_utf8_complete_length(r.text, strlen(r.text)), r.whole) << r.text;
}

TEST(PlatformTime, LocalTimeFollowsTheTimeZone)
{
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    const bool had_tz = old != nullptr;
    struct {
        const char* tz;
        time_t t;
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {"UTC0", 0, 1970, 0, 1, 0, 0, 0},
        {"UTC0", 365 * 86400 + 3661, 1971, 0, 1, 1, 1, 1},
        {"XST-5", 0, 1970, 0, 1, 5, 0, 0},   // five hours east
        {"XST+3", 0, 1969, 11, 31, 21, 0, 0},  // three hours west: the day before
        {"UTC0", 951782400, 2000, 1, 29, 0, 0, 0},  // leap day
    };
    for (const auto& c : cases) {
        set_time_zone(c.tz);
        struct tm out;
        memset(&out, 0, sizeof out);
        ASSERT_EQ(plat_local_time(c.t, &out), 1) << c.tz << " " << c.t;
        EXPECT_EQ(out.tm_year + 1900, c.year) << c.t;
        EXPECT_EQ(out.tm_mon, c.mon) << c.t;
        EXPECT_EQ(out.tm_mday, c.mday) << c.t;
        EXPECT_EQ(out.tm_hour, c.hour) << c.t;
        EXPECT_EQ(out.tm_min, c.min) << c.t;
        EXPECT_EQ(out.tm_sec, c.sec) << c.t;
    }
    struct tm out;
    EXPECT_EQ(plat_local_time((time_t)-1, &out), 0);
    EXPECT_EQ(plat_local_time(0, nullptr), 0);
    set_time_zone(had_tz ? saved.c_str() : nullptr);
}

// The per-user folder each system's convention gives for its environment.
TEST(PlatformUserDir, FollowsEachSystemsConvention)
{
    const std::string long_dir = "C:\\" + std::string(PLAT_USER_DIR_MAX, 'a');
    struct {
        const char *xdg, *home, *appdata;
        int windows;
        const char* want;  // null: none
    } cases[] = {
        {"/data/share", "/home/kim", nullptr, 0, "/data/share/jadekite"},
        {"/data/share/", "/home/kim", nullptr, 0, "/data/share/jadekite"},
        {"/data/share", nullptr, nullptr, 0, "/data/share/jadekite"},
        {nullptr, "/home/kim", nullptr, 0, "/home/kim/.local/share/jadekite"},
        {"", "/home/kim/", nullptr, 0, "/home/kim/.local/share/jadekite"},
        {"share", "/home/kim", nullptr, 0, "/home/kim/.local/share/jadekite"},  // relative: not valid
        {"share", nullptr, nullptr, 0, nullptr},
        {nullptr, "kim", nullptr, 0, nullptr},
        {nullptr, nullptr, "C:\\Users\\kim\\AppData\\Roaming", 0, nullptr},  // APPDATA is not Linux's
        {nullptr, nullptr, "C:\\Users\\kim\\AppData\\Roaming", 1, "C:\\Users\\kim\\AppData\\Roaming\\Jade Kite"},
        {nullptr, nullptr, "C:\\Users\\kim\\AppData\\Roaming\\", 1, "C:\\Users\\kim\\AppData\\Roaming\\Jade Kite"},
        {"/data/share", "/home/kim", nullptr, 1, nullptr},  // XDG and HOME are not Windows's
        {nullptr, nullptr, "", 1, nullptr},
        {nullptr, nullptr, "C:\\Users\\Zoë\\AppData\\Roaming", 1, "C:\\Users\\Zoë\\AppData\\Roaming\\Jade Kite"},
        {nullptr, nullptr, long_dir.c_str(), 1, nullptr},  // does not fit
    };
    for (const auto& c : cases) {
        const plat_user_env env = {c.xdg, c.home, c.appdata, c.windows};
        char out[PLAT_USER_DIR_MAX];
        const int got = plat_user_dir_from_env(&env, out, sizeof out);
        const std::string what = std::string(c.xdg ? c.xdg : "-") + " " + (c.home ? c.home : "-") + " " +
                                 std::string(c.appdata ? c.appdata : "-").substr(0, 40) + (c.windows ? " windows" : " linux");
        if (c.want) {
            EXPECT_EQ(got, 1) << what;
            EXPECT_STREQ(out, c.want) << what;
        } else {
            EXPECT_EQ(got, 0) << what;
            EXPECT_STREQ(out, "") << what;
        }
    }
}

TEST(PlatformUserDir, ReadsThisProcesssEnvironment)
{
    char out[PLAT_USER_DIR_MAX];
#ifdef _WIN32
    // The wide environment, as the program reads it (a name outside ASCII
    // comes out as UTF-8).
    const wchar_t* old = _wgetenv(L"APPDATA");
    const std::wstring saved = old ? old : L"";
    _wputenv_s(L"APPDATA", L"C:\\Users\\Zo\u00eb\\Roaming");
    EXPECT_EQ(plat_user_dir(out, sizeof out), 1);
    EXPECT_STREQ(out, "C:\\Users\\Zo\xC3\xAB\\Roaming\\Jade Kite");
    _wputenv_s(L"APPDATA", saved.c_str());
#else
    const char* old = getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/srv/share", 1);
    EXPECT_EQ(plat_user_dir(out, sizeof out), 1);
    EXPECT_STREQ(out, "/srv/share/jadekite");
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
#endif
}

TEST_F(Platform, WritableProbeMakesAFileAndLeavesNothing)
{
    EXPECT_EQ(plat_dir_writable(utf8_of(dir).c_str()), 1);
    EXPECT_TRUE(fs::is_empty(dir));  // the probe's file is gone again
    const std::string inner = at("größe");
    fs::create_directories(utf8_path(inner));
    EXPECT_EQ(plat_dir_writable(inner.c_str()), 1);
    EXPECT_TRUE(fs::is_empty(utf8_path(inner)));
    write_text(at("plainfile"), "x");
    EXPECT_EQ(plat_dir_writable(at("plainfile").c_str()), 0);        // a file, not a folder
    EXPECT_EQ(plat_dir_writable(at("plainfile/below").c_str()), 0);  // under a file
    EXPECT_EQ(plat_dir_writable(at("missing").c_str()), 0);
    EXPECT_FALSE(fs::exists(utf8_path(at("missing"))));
#ifndef _WIN32
    // No file can be made here, whoever asks (root included).
    EXPECT_EQ(plat_dir_writable("/proc"), 0);
#endif
}

TEST_F(Platform, MakeDirsMakesEveryMissingFolder)
{
    const std::string deep = at("share/jadekite/ünter");
    EXPECT_EQ(plat_make_dirs(deep.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(utf8_path(deep)));
    EXPECT_EQ(plat_make_dirs(deep.c_str()), 1);  // already there
    EXPECT_EQ(plat_make_dirs((deep + "/").c_str()), 1);
#ifdef _WIN32
    const std::string back = at("a") + "\\b\\c";
    EXPECT_EQ(plat_make_dirs(back.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
#endif
    write_text(at("plainfile"), "x");
    EXPECT_EQ(plat_make_dirs(at("plainfile/sub").c_str()), 0);
    EXPECT_EQ(plat_make_dirs(""), 0);
}

// The choice against a file system made of answers.
static struct {
    int start_writable, user_writable, make_ok;
    int make_calls, write_calls;
    std::string made;
} g_fake = {0, 0, 0, 0, 0, ""};

static int fake_writable(const char* dir)
{
    g_fake.write_calls++;
    return std::string(dir) == "/start" ? g_fake.start_writable : g_fake.user_writable;
}

static int fake_make_dirs(const char* dir)
{
    g_fake.make_calls++;
    g_fake.made = dir;
    return g_fake.make_ok;
}

TEST(PlatformWriteDir, StartFolderUnlessItIsReadOnly)
{
    const plat_write_dir_ops ops = {fake_writable, fake_make_dirs};
    struct {
        int start_writable, make_ok, user_writable;
        const char* user;
        int want_kind;
        const char* want_dir;
        int want_make_calls;
    } cases[] = {
        {1, 1, 1, "/home/kim/.local/share/jadekite", PLAT_WRITE_START, "/start", 0},
        {1, 0, 0, "", PLAT_WRITE_START, "/start", 0},
        {0, 1, 1, "/home/kim/.local/share/jadekite", PLAT_WRITE_USER, "/home/kim/.local/share/jadekite", 1},
        {0, 0, 1, "/home/kim/.local/share/jadekite", PLAT_WRITE_NONE, "", 1},  // cannot be made
        {0, 1, 0, "/home/kim/.local/share/jadekite", PLAT_WRITE_NONE, "", 1},  // made, but read-only too
        {0, 1, 1, "", PLAT_WRITE_NONE, "", 0},                                 // no folder of the user's
        {0, 1, 1, nullptr, PLAT_WRITE_NONE, "", 0},
    };
    for (const auto& c : cases) {
        g_fake = {c.start_writable, c.user_writable, c.make_ok, 0, 0, ""};
        char out[PLAT_USER_DIR_MAX];
        const int kind = plat_choose_write_dir("/start", c.user, &ops, out, sizeof out);
        const std::string what = std::string("start ") + (c.start_writable ? "writable" : "read-only") + ", user " +
                                 (c.user ? c.user : "null") + (c.make_ok ? " makes" : " fails") +
                                 (c.user_writable ? " writable" : " read-only");
        EXPECT_EQ(kind, c.want_kind) << what;
        EXPECT_STREQ(out, c.want_dir) << what;
        EXPECT_EQ(g_fake.make_calls, c.want_make_calls) << what;
        if (c.want_make_calls) {
            EXPECT_EQ(g_fake.made, c.user) << what;
        }
    }
    // A user folder longer than the room for the answer is not taken.
    g_fake = {0, 1, 1, 0, 0, ""};
    char small[8];
    EXPECT_EQ(plat_choose_write_dir("/start", "/home/kim/x", &ops, small, sizeof small), PLAT_WRITE_NONE);
    EXPECT_STREQ(small, "");
}

}  // namespace
