// A session of the demo recorded in a real window, then played back
// headless: the machine must end exactly as it did when recorded.
//
// The program runs as a process of its own under the display the tests run
// in (Xvfb); xdotool types into its window through the X server, with key
// holds and gaps drawn at random (the seed is printed), while two processes
// of this test burn CPU beside it, so refresh ticks land at other points of
// the game's progress than on a quiet machine.  The recording is played back
// headless twice; both runs must report the recorded tick count and CRC.
// A copy with one key press removed must be reported as diverged (status 3),
// and files that are no recording are refused with one line and status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "session/replay_file.h"
#include "session/savestate.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bytes read_bytes(const std::string& path)
{
    const std::string s = read_text(path);
    return bytes(s.begin(), s.end());
}

void write_bytes(const std::string& path, const bytes& b)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char*)b.data(), (std::streamsize)b.size());
}

// Starts argv[0] with its standard output and error in files; returns the pid.
pid_t spawn(const std::vector<std::string>& args, const std::string& dir, const std::string& out,
            const std::string& err)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        FILE* o = freopen(out.c_str(), "w", stdout);
        FILE* e = freopen(err.c_str(), "w", stderr);
        (void)o;
        (void)e;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Exit status of the child, or -1 if it did not end within the time.
int wait_for(pid_t pid, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Two processes that only burn CPU, ended by their pids when the test ends.
struct cpu_hogs {
    pid_t pids[2] = {0, 0};
    cpu_hogs()
    {
        for (pid_t& p : pids) {
            p = fork();
            if (p == 0) {
                volatile uint64_t n = 0;
                for (;;) n = n + 1;
            }
        }
    }
    ~cpu_hogs()
    {
        for (pid_t p : pids) {
            if (p <= 0) continue;
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
};

std::string run_capture(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    const int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// The "TAG ticks=N crc=X" line of a run's output, or "".
std::string done_line(const std::string& out, const char* tag)
{
    const size_t at = out.find(tag);
    if (at == std::string::npos) return "";
    const size_t end = out.find('\n', at);
    return out.substr(at + strlen(tag), end == std::string::npos ? std::string::npos : end - at - strlen(tag));
}

struct key_write {
    uint32_t tick;  // refresh ticks before it
    size_t value_at;  // file offset of the written value
    uint8_t index, value;
};

// Every key-table write of the recording's timeline.
std::vector<key_write> key_writes(const bytes& file)
{
    std::vector<key_write> w;
    replay_file f;
    if (replay_file_parse(file.data(), file.size(), &f) != REPLAY_PARSE_OK) return w;
    uint32_t ticks = 0;
    for (size_t at = 0; at < f.ops_size;) {
        const uint8_t op = f.ops[at++];
        if (op == REPLAY_OP_SKIP) {
            uint64_t n;
            at += replay_read_varint(f.ops + at, f.ops + f.ops_size, &n);
        } else if (op == REPLAY_OP_INPUT) {
            const uint32_t count = f.ops[at];
            for (uint32_t i = 0; i < count; i++) {
                const size_t v = at + 2 + 2 * i;
                w.push_back({ticks, (size_t)(f.ops + v - file.data()), f.ops[at + 1 + 2 * i], f.ops[v]});
            }
            at += 2 + 2 * count;
        } else if (op == REPLAY_OP_TICK) {
            ticks++;
        } else if (op == REPLAY_OP_TICK_CRC) {
            ticks++;
            at += 4;
        }
    }
    return w;
}

void xdo(const std::string& args)
{
    const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

// The id of the program's own window (searched by its pid), "" when none
// appeared.  A loaded machine can take a while to bring up a GL window under
// Xvfb, so the search goes on for up to 45 s, or until the program has ended.
std::string find_window(pid_t pid)
{
    int st = 0;
    std::string wid;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (wid.empty() && std::chrono::steady_clock::now() < until) {
        wid = run_capture("xdotool search --pid " + std::to_string(pid) + " --name '^Jade Kite$' 2>/dev/null", &st);
        if (!wid.empty()) break;
        // Still running (a zombie counts: it is reaped by the caller)?
        if (kill(pid, 0) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return wid.substr(0, wid.find('\n'));
}

// What a failed window search leaves to go on: the windows the X server
// has, with their names, and what the program wrote on stderr.
std::string window_diagnosis(const std::string& err_path)
{
    int st = 0;
    const std::string windows =
        run_capture("xdotool search --name '.' getwindowname %@ 2>&1 | head -20", &st);
    std::string err = read_text(err_path);
    if (err.size() > 2000) err = err.substr(err.size() - 2000);
    return "windows:\n" + windows + "stderr:\n" + err;
}

TEST(ReplayWindow, RecordedUnderLoadReplaysHeadlessToTheSameCrc)
{
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs a display (run under xvfb-run)";
    const std::string dir = JK_REPLAY_WORK_DIR;
    mkdir(dir.c_str(), 0755);
    const std::string rec = dir + "/session.jkr";
    const std::string ini = dir + "/session.ini";
    remove(rec.c_str());
    remove(ini.c_str());
    const std::string jk = JK_JADEKITE;
    const std::string data = JK_DEMO_DIR;

    std::string record_done;
    {
        cpu_hogs hogs;
        const pid_t pid = spawn({jk, "--data", data, "--config", ini, "--record", rec, "--skip-intro"}, dir,
                                dir + "/record.out", dir + "/record.err");
        ASSERT_GT(pid, 0);
        // The program's own window (search by its pid), focused for XTEST.
        const std::string wid = find_window(pid);
        if (wid.empty()) {
            const std::string why = window_diagnosis(dir + "/record.err");
            kill(pid, SIGTERM);
            wait_for(pid, 60);
            FAIL() << "no window\n" << why;
        }
        xdo("windowfocus --sync " + wid);

        const unsigned seed = (unsigned)std::chrono::steady_clock::now().time_since_epoch().count();
        printf("key timing seed %u\n", seed);
        std::mt19937 rng(seed);
        auto ms = [&](int lo, int hi) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(lo, hi)(rng)));
        };
        // Through the title, the menus, the story and the banded screen into
        // the level, then run right and jump a few times, each hold and gap
        // its own length; a screenshot shows where the session got to.
        ms(1500, 2500);
        const char* const menu_keys[] = {"Return", "Return", "Return", "space", "Return"};
        for (const char* k : menu_keys) {
            xdo(std::string("keydown ") + k);
            ms(30, 160);
            xdo(std::string("keyup ") + k);
            ms(400, 900);
        }
        xdo("keydown space");
        ms(600, 1200);
        xdo("keyup space");
        ms(300, 600);
        xdo("keydown Right");
        for (int j = 0; j < 4; j++) {
            ms(150, 700);
            xdo("keydown space");
            ms(40, 400);
            xdo("keyup space");
        }
        ms(100, 500);
        xdo("key F12");
        ms(100, 300);
        xdo("keyup Right");
        xdo("keydown Left");
        ms(200, 600);
        xdo("keyup Left");
        ms(200, 500);
        // SDL turns SIGTERM into a quit event: the program ends its run and
        // writes the recording.
        kill(pid, SIGTERM);
        ASSERT_EQ(wait_for(pid, 60), 0) << read_text(dir + "/record.err");
        record_done = done_line(read_text(dir + "/record.out"), "RECORD_DONE ");
    }
    ASSERT_FALSE(record_done.empty()) << read_text(dir + "/record.out");
    printf("recorded: %s\n", record_done.c_str());

    // The keys reached the game: presses and releases of each.
    const bytes file = read_bytes(rec);
    const std::vector<key_write> writes = key_writes(file);
    for (uint8_t code : {0x1C, 0x39, 0x4D, 0x4B}) {
        int down = 0, up = 0;
        for (const key_write& w : writes) {
            if (w.index != code) continue;
            down += w.value == 0x80;
            up += w.value == 0x00;
        }
        EXPECT_GE(down, 1) << "key " << (int)code;
        EXPECT_GE(up, 1) << "key " << (int)code;
    }

    // The display settings of a playback do not matter: the widths the game
    // was widened to are in the recording.
    const std::string play = jk + " --data " + data + " --config " + ini + " --headless --replay ";
    const char* const display[2] = {" --widescreen 21:9", " --no-widescreen --no-interp"};
    for (int run = 0; run < 2; run++) {
        int status = -1;
        const std::string out = run_capture(play + rec + display[run] + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(done_line(out, "REPLAY_DONE "), record_done) << out;
    }

    // Without the presses of Right in the key table the player does not run:
    // the game goes another way, from the first of them on.  (The menus read
    // port 60h, which is left as it was.)
    bytes changed = file;
    int removed = 0;
    uint32_t tick = 0;
    for (const key_write& w : writes) {
        if (w.index != 0x4D || w.value != 0x80) continue;
        if (removed++ == 0) tick = w.tick;
        changed[w.value_at] = 0x00;
    }
    ASSERT_GT(removed, 0);
    const size_t body = changed.size() - 4;
    const uint32_t crc = crc32_update(0, changed.data(), body);
    for (int i = 0; i < 4; i++) changed[body + i] = (uint8_t)(crc >> (8 * i));
    write_bytes(dir + "/changed.jkr", changed);
    int status = -1;
    const std::string out = run_capture(play + dir + "/changed.jkr 2>&1", &status);
    EXPECT_EQ(status, 3) << out;
    const size_t d = out.find("REPLAY_DIVERGED tick=");
    ASSERT_NE(d, std::string::npos) << out;
    EXPECT_GE((uint32_t)atoi(out.c_str() + d + 21), tick) << out;
    EXPECT_EQ(out.find("REPLAY_DONE"), std::string::npos) << out;
}

// Runs the program in a window with `args` (in the work directory), plays
// `keys` into it, ends it with SIGTERM and returns its standard output.
std::string window_session(const std::vector<std::string>& args, void (*keys)(void), const std::string& name)
{
    const std::string dir = JK_REPLAY_WORK_DIR;
    std::vector<std::string> argv = {JK_JADEKITE, "--data", JK_DEMO_DIR, "--config", dir + "/" + name + ".ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv, dir, dir + "/" + name + ".out", dir + "/" + name + ".err");
    EXPECT_GT(pid, 0);
    const std::string wid = find_window(pid);
    EXPECT_FALSE(wid.empty()) << "no window\n" << window_diagnosis(dir + "/" + name + ".err");
    if (!wid.empty()) {
        xdo("windowfocus --sync " + wid);
        keys();
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_for(pid, 60), 0) << read_text(dir + "/" + name + ".err");
    return read_text(dir + "/" + name + ".out");
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void hold(const char* key, int ms)
{
    xdo(std::string("keydown ") + key);
    sleep_ms(ms);
    xdo(std::string("keyup ") + key);
}

// A session can start from a save slot: the recording carries the slot's
// state, so it plays back after the slot file is gone.
TEST(ReplayWindow, ASessionStartedFromASlotReplaysWithoutTheSlotFile)
{
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs a display (run under xvfb-run)";
    const std::string dir = JK_REPLAY_WORK_DIR;
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(system(("rm -rf '" + dir + "/saves'").c_str()), 0);
    // Into the level and a quick save to slot 1.
    window_session({"--skip-intro"}, [] {
        sleep_ms(1500);
        for (const char* k : {"Return", "Return", "Return", "space", "Return"}) {
            hold(k, 80);
            sleep_ms(600);
        }
        hold("space", 900);
        sleep_ms(500);
        hold("Right", 700);
        sleep_ms(300);
        xdo("key F5");
        sleep_ms(800);
    }, "make_slot");
    const std::string slot = dir + "/saves/slot_1.jks";
    ASSERT_EQ(access(slot.c_str(), F_OK), 0);

    const std::string rec = dir + "/from_slot.jkr";
    remove(rec.c_str());
    const std::string out = window_session({"--load-slot", "1", "--record", rec}, [] {
        sleep_ms(500);
        xdo("keydown Right");
        sleep_ms(600);
        hold("space", 200);
        sleep_ms(400);
        xdo("keyup Right");
        sleep_ms(300);
    }, "record_slot");
    const std::string done = done_line(out, "RECORD_DONE ");
    ASSERT_FALSE(done.empty()) << out;
    replay_file f;
    const bytes file = read_bytes(rec);
    ASSERT_EQ(replay_file_parse(file.data(), file.size(), &f), REPLAY_PARSE_OK);
    EXPECT_NE(f.flags & REPLAY_FLAG_FROM_SLOT, 0u);
    EXPECT_EQ(f.save_size, read_bytes(slot).size());

    ASSERT_EQ(remove(slot.c_str()), 0);
    int status = -1;
    const std::string play = run_capture(std::string(JK_JADEKITE) + " --data " + JK_DEMO_DIR + " --config " + dir +
                                             "/play_slot.ini --headless --replay " + rec + " 2>&1",
                                         &status);
    EXPECT_EQ(status, 0) << play;
    EXPECT_EQ(done_line(play, "REPLAY_DONE "), done) << play;
}

TEST(ReplayWindow, FilesThatAreNoRecordingAreRefusedWithOneLine)
{
    const std::string dir = JK_REPLAY_WORK_DIR;
    mkdir(dir.c_str(), 0755);
    const std::string play = std::string(JK_JADEKITE) + " --data " + JK_DEMO_DIR + " --config " + dir +
                             "/refuse.ini --headless --replay ";
    write_bytes(dir + "/text.jkr", bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    bytes cut = read_bytes(dir + "/session.jkr");
    if (cut.size() > 100) cut.resize(cut.size() / 2);
    write_bytes(dir + "/cut.jkr", cut);
    for (const char* name : {"text.jkr", "cut.jkr", "missing.jkr"}) {
        int status = -1;
        const std::string out = run_capture(play + dir + "/" + name + " 2>&1 >/dev/null", &status);
        EXPECT_EQ(status, 1) << name;
        EXPECT_EQ(out.rfind("REPLAY_REFUSED ", 0), 0u) << name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << name << ": " << out;
    }
}

}  // namespace

namespace {

// A session recorded with run-ahead (two frames) in a window: the frames
// run ahead were shown, and the recording plays back headless to the
// recorded CRC without run-ahead and with it asked for.
TEST(ReplayWindow, RecordedWithRunAheadReplaysToTheSameCrcWithoutIt)
{
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs a display (run under xvfb-run)";
    const std::string dir = JK_REPLAY_WORK_DIR;
    mkdir(dir.c_str(), 0755);
    const std::string rec = dir + "/runahead.jkr";
    remove(rec.c_str());
    const std::string out = window_session({"--skip-intro", "--runahead", "2", "--record", rec}, [] {
        sleep_ms(1500);
        for (const char* k : {"Return", "Return", "Return", "space", "Return"}) {
            hold(k, 80);
            sleep_ms(600);
        }
        hold("space", 900);
        sleep_ms(500);
        xdo("keydown Right");
        for (int j = 0; j < 3; j++) {
            sleep_ms(300);
            hold("space", 150);
        }
        xdo("keyup Right");
        sleep_ms(300);
    }, "record_runahead");
    const std::string done = done_line(out, "RECORD_DONE ");
    ASSERT_FALSE(done.empty()) << out;
    const std::string ahead = done_line(out, "RUNAHEAD ");
    ASSERT_FALSE(ahead.empty()) << out;
    const size_t shown = ahead.find("shown=");
    ASSERT_NE(shown, std::string::npos) << ahead;
    EXPECT_GT(atoi(ahead.c_str() + shown + 6), 0) << ahead;
    printf("recorded: %s\n%s\n", done.c_str(), ahead.c_str());
    for (const char* runahead : {"0", "2"}) {
        int status = -1;
        const std::string play = run_capture(std::string(JK_JADEKITE) + " --data " + JK_DEMO_DIR + " --config " + dir +
                                                 "/play_runahead.ini --headless --runahead " + runahead + " --replay " +
                                                 rec + " 2>&1",
                                             &status);
        EXPECT_EQ(status, 0) << play;
        EXPECT_EQ(done_line(play, "REPLAY_DONE "), done) << "--runahead " << runahead << "\n" << play;
    }
}

}  // namespace
