// Input-to-picture latency probe: plays the demo in a window, presses the jump key through XTest and polls the window's pixels.
//
// Everything it measures is seen from outside the program, as a player sees
// it: a key goes in through the X server (XTestFakeKeyEvent) and the window's
// pixels are read back (XShmGetImage) every half millisecond until they show
// the answer.  Two moments are taken per jump, on CLOCK_MONOTONIC from the
// key press:
//   first change  the first poll in which the player's area differs from the
//                 quiet picture before the press (the jump pose);
//   full move     the first poll in which the player's top edge has risen as
//                 far as the first logic frame of a jump takes it (vy = -10,
//                 gravity 1: nine game pixels), as drawn without
//                 interpolation.
// Where the player stands and how high the first step reaches in window
// pixels is learnt once, from a run without interpolation: the bounding box
// of every pixel that changes during a jump is the player's area, and the top
// edge of the first changed picture is the full-move line.
//
// The demo starts from a save made at the start of the level (the probe
// plays through the title and menus once and presses F5), in a fresh working
// folder, so every configuration starts from the same place.  Then for each
// configuration the program is started, the jumps are made with a random
// pause between them (so the press falls anywhere in the game's 23.3 Hz logic
// frame), and medians and 90th percentiles are printed side by side, with
// the machine's load.  --present adds the presenters and pacings beside the
// default (vsync off, a frame-rate limit, the SDL renderer); --baseline PROG
// measures a second build of the program beside the first, configuration by
// configuration in the same rounds (before and after a change); --only TEXT
// keeps the configurations whose name holds TEXT.  Needs a
// display: bench_latency.sh runs it under Xvfb.
//   bench_video_latency <jadekite> <demo data> [--jumps N] [--rounds R] [--present] [--shots DIR]
//                       [--baseline PROG] [--only TEXT] [--self-check]
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// ---- clock, processes --------------------------------------------------------------------------

double now_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void sleep_ms(double ms)
{
    if (ms <= 0.0) return;
    timespec ts;
    ts.tv_sec = (time_t)(ms / 1000.0);
    ts.tv_nsec = (long)((ms - ts.tv_sec * 1000.0) * 1e6);
    nanosleep(&ts, nullptr);
}

struct child {
    pid_t pid = -1;
};

// Starts the program in the working folder, its output in log_path.
child spawn(const std::vector<std::string>& args, const char* log_path)
{
    child c;
    c.pid = fork();
    if (c.pid == 0) {
        const int fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        // No sound device is needed to measure the picture.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

// Ends a child this probe started (by its own pid) and reaps it.
void stop(child* c)
{
    if (c->pid <= 0) return;
    kill(c->pid, SIGTERM);
    for (int i = 0; i < 300; i++) {
        int status = 0;
        if (waitpid(c->pid, &status, WNOHANG) == c->pid) {
            c->pid = -1;
            return;
        }
        sleep_ms(10);
    }
    kill(c->pid, SIGKILL);
    waitpid(c->pid, nullptr, 0);
    c->pid = -1;
}

int alive(const child& c)
{
    if (c.pid <= 0) return 0;
    int status = 0;
    return waitpid(c.pid, &status, WNOHANG) == 0;
}

// ---- the window --------------------------------------------------------------------------------

Display* g_dpy = nullptr;

long window_pid(Window w)
{
    static Atom pid_atom = XInternAtom(g_dpy, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(g_dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        if (n == 1 && format == 32) pid = *(long*)data;
        XFree(data);
    }
    return pid;
}

// The viewable top-level window of the process, or 0 (searched one level
// below the root too, for a window manager's frame).
Window find_window(pid_t pid)
{
    Window root = DefaultRootWindow(g_dpy), parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(g_dpy, root, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(g_dpy, kids[i], &a) || a.map_state != IsViewable) continue;
        if (window_pid(kids[i]) == pid) {
            found = kids[i];
            break;
        }
        Window r2, p2, *k2 = nullptr;
        unsigned n2 = 0;
        if (XQueryTree(g_dpy, kids[i], &r2, &p2, &k2, &n2)) {
            for (unsigned j = 0; j < n2 && !found; j++)
                if (window_pid(k2[j]) == pid) found = k2[j];
            if (k2) XFree(k2);
        }
    }
    if (kids) XFree(kids);
    return found;
}

Window wait_window(const child& c, double timeout_ms)
{
    const double end = now_ms() + timeout_ms;
    while (now_ms() < end && alive(c)) {
        const Window w = find_window(c.pid);
        if (w) {
            XWindowAttributes a;
            if (XGetWindowAttributes(g_dpy, w, &a) && a.width >= 64 && a.height >= 64) {
                XRaiseWindow(g_dpy, w);
                XSetInputFocus(g_dpy, w, RevertToPointerRoot, CurrentTime);
                XSync(g_dpy, False);
                return w;
            }
        }
        sleep_ms(50);
    }
    return 0;
}

// ---- reading pixels ------------------------------------------------------------------------------

struct grab {
    XImage* img = nullptr;
    XShmSegmentInfo shm = {};
    int x = 0, y = 0, w = 0, h = 0;
};

int grab_open(grab* g, int x, int y, int w, int h)
{
    const int scr = DefaultScreen(g_dpy);
    g->img = XShmCreateImage(g_dpy, DefaultVisual(g_dpy, scr), DefaultDepth(g_dpy, scr), ZPixmap, nullptr, &g->shm,
                             (unsigned)w, (unsigned)h);
    if (!g->img) return 0;
    g->shm.shmid = shmget(IPC_PRIVATE, (size_t)g->img->bytes_per_line * h, IPC_CREAT | 0600);
    if (g->shm.shmid < 0) return 0;
    g->shm.shmaddr = g->img->data = (char*)shmat(g->shm.shmid, nullptr, 0);
    g->shm.readOnly = False;
    if (!XShmAttach(g_dpy, &g->shm)) return 0;
    XSync(g_dpy, False);
    shmctl(g->shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    g->x = x;
    g->y = y;
    g->w = w;
    g->h = h;
    return 1;
}

void grab_close(grab* g)
{
    if (!g->img) return;
    XShmDetach(g_dpy, &g->shm);
    XDestroyImage(g->img);
    shmdt(g->shm.shmaddr);
    *g = grab{};
}

// The pixels (0x00RRGGBB words, row by row) of the rectangle, and the
// moment they were read (the middle of the round trip).
int grab_read(grab* g, Window w, std::vector<uint32_t>* out, double* at_ms)
{
    const double t0 = now_ms();
    if (!XShmGetImage(g_dpy, w, g->img, g->x, g->y, AllPlanes)) return 0;
    const double t1 = now_ms();
    if (at_ms) *at_ms = (t0 + t1) / 2.0;
    out->resize((size_t)g->w * g->h);
    for (int r = 0; r < g->h; r++) {
        const uint32_t* row = (const uint32_t*)(g->img->data + (size_t)r * g->img->bytes_per_line);
        for (int c = 0; c < g->w; c++) (*out)[(size_t)r * g->w + c] = row[c] & 0xFFFFFFu;
    }
    return 1;
}

int save_png(const std::string& path, const std::vector<uint32_t>& px, int w, int h)
{
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        rgb[3 * i + 0] = (uint8_t)(px[i] >> 16);
        rgb[3 * i + 1] = (uint8_t)(px[i] >> 8);
        rgb[3 * i + 2] = (uint8_t)px[i];
    }
    return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

// ---- keys --------------------------------------------------------------------------------------

void key(KeySym sym, int down)
{
    XTestFakeKeyEvent(g_dpy, XKeysymToKeycode(g_dpy, sym), down ? True : False, CurrentTime);
    XFlush(g_dpy);
}

void tap(KeySym sym, double hold_ms = 120.0)
{
    key(sym, 1);
    sleep_ms(hold_ms);
    key(sym, 0);
}

// ---- picture comparisons --------------------------------------------------------------------------

// Top row (in the rectangle) of the pixels that differ between a and b, ignoring
// the pixels marked in skip; -1 when none differs.
int top_changed_row(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int h,
                    const std::vector<uint8_t>* skip = nullptr)
{
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            const size_t i = (size_t)r * w + c;
            if (a[i] != b[i] && !(skip && (*skip)[i])) return r;
        }
    return -1;
}

// Waits until the rectangle has not changed for quiet_ms; 1 with the quiet
// picture in out, 0 on timeout.
int wait_quiet(grab* g, Window w, double quiet_ms, double timeout_ms, std::vector<uint32_t>* out)
{
    const double end = now_ms() + timeout_ms;
    std::vector<uint32_t> cur;
    double since = now_ms();
    if (!grab_read(g, w, out, nullptr)) return 0;
    while (now_ms() < end) {
        sleep_ms(5.0);
        if (!grab_read(g, w, &cur, nullptr)) return 0;
        if (cur != *out) {
            *out = cur;
            since = now_ms();
        } else if (now_ms() - since >= quiet_ms) {
            return 1;
        }
    }
    return 0;
}

// ---- statistics --------------------------------------------------------------------------------

// Nearest-rank percentile (p in 0..1) of the values; NaN when empty.
double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    int rank = (int)std::ceil(p * (double)v.size());
    if (rank < 1) rank = 1;
    return v[(size_t)rank - 1];
}

// ---- the run ---------------------------------------------------------------------------------------

struct options {
    std::string prog, data, shots;
    std::string baseline;  // a second program measured beside the first, same configurations
    std::string only;      // measure only the configurations whose name holds this
    int jumps = 40;
    int rounds = 2;
    int present = 0;
    int self_check = 0;
};

options g_opt;
std::string g_work;

// Common arguments: a fixed window (scale 2: 640 x 480), no sound, a
// settings file of the run's own.
std::vector<std::string> program_args(const std::string& ini, const std::vector<std::string>& extra,
                                      const std::string& prog = g_opt.prog)
{
    std::vector<std::string> a = {prog, "--data", g_opt.data, "--config", ini, "--scale", "2", "--mute",
                                  "--no-widescreen", "--aspect", "crop43", "--filter", "nearest"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Plays from the title into the level and saves there to slot 1.
int make_level_save(void)
{
    child c = spawn(program_args("setup.ini", {"--skip-intro", "--no-interp"}), "setup.log");
    const Window w = wait_window(c, 15000.0);
    if (!w) {
        fprintf(stderr, "latency: no window for the setup run (see %s/setup.log)\n", g_work.c_str());
        stop(&c);
        return 0;
    }
    sleep_ms(2500.0);  // the title waits for a key
    const KeySym keys[] = {XK_Return, XK_Return, XK_Return, XK_space, XK_Return};
    for (KeySym k : keys) {
        tap(k);
        sleep_ms(1500.0);
    }
    sleep_ms(1000.0);
    // The banded screen takes Space once it waits for a key: held until the
    // level has surely started (a held key jumps once in the level).
    key(XK_space, 1);
    sleep_ms(6000.0);
    key(XK_space, 0);
    sleep_ms(2500.0);
    tap(XK_F5);
    int ok = 0;
    for (int i = 0; i < 100 && !ok; i++) {
        struct stat st;
        ok = stat("saves/slot_1.jks", &st) == 0 && st.st_size > 0;
        sleep_ms(50.0);
    }
    sleep_ms(500.0);
    stop(&c);
    if (!ok) fprintf(stderr, "latency: the setup run made no save (see %s/setup.log)\n", g_work.c_str());
    return ok;
}

// What is learnt about the player from a run without interpolation.
struct player_area {
    int x = 0, y = 0, w = 0, h = 0;  // in window pixels
    int full_row = 0;                // top edge of the player after the first step, in the area
};

struct config {
    std::string name;
    std::vector<std::string> args;
    std::string prog;  // the program measured (the baseline's or the one under test)
    std::vector<double> first_ms, full_ms;
    int misses = 0;   // presses with no full move seen in time
    int started = 0;  // the program ran and its window was found
};

// One run of the program with the level loaded; returns its window or 0.
Window start_level(child* c, const std::string& ini, const std::vector<std::string>& extra, const char* log,
                   const std::string& prog = g_opt.prog)
{
    std::vector<std::string> args = {"--load-slot", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    *c = spawn(program_args(ini, args, prog), log);
    const Window w = wait_window(*c, 15000.0);
    if (w) sleep_ms(2000.0);  // the load, the interpolation's hold, the picture settles
    return w;
}

// Learns the player's area in two steps.  First, a few jumps: the pixels
// that change while the player jumps, less those that change on their own
// (a flying enemy) over a few seconds with no key pressed, widened a little;
// the columns of the player are the run of columns around the one with the
// most changes, and the rows those changes span within them.  Then one more
// jump watched in that area alone: the top edge of its first changed
// picture is the full-move line.
int learn_player(player_area* out)
{
    child c;
    const Window w = start_level(&c, "learn.ini", {"--no-interp"}, "learn.log");
    if (!w) {
        fprintf(stderr, "latency: no window for the learning run\n");
        stop(&c);
        return 0;
    }
    XWindowAttributes a;
    XGetWindowAttributes(g_dpy, w, &a);
    grab full;
    if (!grab_open(&full, 0, 0, a.width, a.height)) {
        fprintf(stderr, "latency: no shared-memory image\n");
        stop(&c);
        return 0;
    }
    const int W = a.width, H = a.height;
    std::vector<uint32_t> base, cur, prev;
    std::vector<uint8_t> noisy((size_t)W * H, 0), moved((size_t)W * H, 0);
    grab_read(&full, w, &prev, nullptr);
    for (double end = now_ms() + 4000.0; now_ms() < end;) {
        sleep_ms(5.0);
        grab_read(&full, w, &cur, nullptr);
        for (size_t i = 0; i < cur.size(); i++)
            if (cur[i] != prev[i]) noisy[i] = 1;
        prev = cur;
    }
    // widened by 8 pixels each way
    std::vector<uint8_t> wide(noisy);
    for (int r = 0; r < H; r++)
        for (int col = 0; col < W; col++)
            if (noisy[(size_t)r * W + col])
                for (int dr = -8; dr <= 8; dr++)
                    for (int dc = -8; dc <= 8; dc++) {
                        const int rr = r + dr, cc = col + dc;
                        if (rr >= 0 && rr < H && cc >= 0 && cc < W) wide[(size_t)rr * W + cc] = 1;
                    }
    noisy.swap(wide);
    if (!g_opt.shots.empty()) {
        std::vector<uint32_t> mask(noisy.size());
        for (size_t i = 0; i < mask.size(); i++) mask[i] = noisy[i] ? 0xFF4040u : prev[i];
        save_png(g_opt.shots + "/learn_noise.png", mask, W, H);
    }
    for (int jump = 0; jump < 2; jump++) {
        if (!wait_quiet(&full, w, 300.0, 3000.0, &base)) grab_read(&full, w, &base, nullptr);
        key(XK_space, 1);
        for (double end = now_ms() + 1500.0; now_ms() < end;) {
            grab_read(&full, w, &cur, nullptr);
            for (size_t i = 0; i < cur.size(); i++)
                if (cur[i] != base[i] && !noisy[i]) moved[i] = 1;
            if (now_ms() > end - 1300.0) key(XK_space, 0);
            sleep_ms(1.0);
        }
        key(XK_space, 0);
    }
    std::vector<int> per_col(W, 0);
    for (int r = 0; r < H; r++)
        for (int col = 0; col < W; col++) per_col[col] += moved[(size_t)r * W + col];
    const int peak = (int)(std::max_element(per_col.begin(), per_col.end()) - per_col.begin());
    if (per_col[peak] < 20) {
        grab_close(&full);
        stop(&c);
        fprintf(stderr, "latency: the player did not move on the jump key (see %s/learn.log)\n", g_work.c_str());
        return 0;
    }
    int x0 = peak, x1 = peak;
    while (x0 > 0 && per_col[x0 - 1] > 0) x0--;
    while (x1 < W - 1 && per_col[x1 + 1] > 0) x1++;
    int y0 = H, y1 = -1;
    for (int r = 0; r < H; r++)
        for (int col = x0; col <= x1; col++)
            if (moved[(size_t)r * W + col]) {
                y0 = std::min(y0, r);
                y1 = std::max(y1, r);
            }
    const int pad = 4;
    out->x = std::max(0, x0 - pad);
    out->y = std::max(0, y0 - pad);
    out->w = std::min(W, x1 + pad + 1) - out->x;
    out->h = std::min(H, y1 + pad + 1) - out->y;
    grab_close(&full);

    // The full-move line: the first changed picture of a jump in the area.
    grab g;
    int first_top = -1;
    if (grab_open(&g, out->x, out->y, out->w, out->h)) {
        if (!wait_quiet(&g, w, 300.0, 3000.0, &base)) grab_read(&g, w, &base, nullptr);
        key(XK_space, 1);
        for (double end = now_ms() + 1000.0; now_ms() < end && first_top < 0;) {
            grab_read(&g, w, &cur, nullptr);
            first_top = top_changed_row(base, cur, out->w, out->h);
            if (first_top >= 0 && !g_opt.shots.empty()) {
                save_png(g_opt.shots + "/learn_area_quiet.png", base, out->w, out->h);
                save_png(g_opt.shots + "/learn_area_first_step.png", cur, out->w, out->h);
            }
            sleep_ms(0.5);
        }
        key(XK_space, 0);
        grab_close(&g);
    }
    stop(&c);
    if (first_top < 0) {
        fprintf(stderr, "latency: no first step seen in the player's area\n");
        return 0;
    }
    out->full_row = first_top;
    return 1;
}

// The top edge may sit a pixel lower when a filter softens it.
const int k_full_slack_px = 1;

std::string file_name(std::string name)
{
    for (char& ch : name)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return name;
}

// One session of the program: `jumps` jumps timed.
void measure(config* cfg, const player_area& p, int jumps, int round)
{
    child c;
    char log[64];
    snprintf(log, sizeof log, "run_%d.log", round);
    const Window w = start_level(&c, "run.ini", cfg->args, log, cfg->prog);
    if (!w) {
        fprintf(stderr, "latency: %s: no window\n", cfg->name.c_str());
        stop(&c);
        return;
    }
    cfg->started = 1;
    grab g;
    if (!grab_open(&g, p.x, p.y, p.w, p.h)) {
        stop(&c);
        return;
    }
    std::vector<uint32_t> base, cur;
    for (int j = 0; j < jumps && alive(c); j++) {
        // a quiet picture: the player stands
        if (!wait_quiet(&g, w, 250.0, 4000.0, &base)) continue;
        sleep_ms((double)(rand() % 1000) / 10.0);  // anywhere in a logic frame and beyond
        if (!grab_read(&g, w, &base, nullptr)) break;
        const double pressed = now_ms();
        key(XK_space, 1);
        double first = -1.0, full = -1.0, at = 0.0;
        while (now_ms() - pressed < 1000.0) {
            if (!grab_read(&g, w, &cur, &at)) break;
            const int top = top_changed_row(base, cur, p.w, p.h);
            if (top >= 0 && first < 0.0) first = at - pressed;
            if (top >= 0 && top <= p.full_row + k_full_slack_px) {
                full = at - pressed;
                break;
            }
            sleep_ms(0.5);
        }
        key(XK_space, 0);
        if (first >= 0.0 && full >= 0.0) {
            cfg->first_ms.push_back(first);
            cfg->full_ms.push_back(full);
        } else {
            cfg->misses++;
        }
        if (j == 0 && round == 0 && !g_opt.shots.empty() && full >= 0.0)
            save_png(g_opt.shots + "/full_" + file_name(cfg->name) + ".png", cur, p.w, p.h);
    }
    grab_close(&g);
    // The program's own view of the last jumps: the frame-time graph
    // (Shift+F7, with its input-to-present line) and the readout (F7).
    if (round == 0 && !g_opt.shots.empty() && alive(c)) {
        key(XK_Shift_L, 1);
        tap(XK_F7);
        key(XK_Shift_L, 0);
        sleep_ms(100.0);
        tap(XK_F7);
        sleep_ms(600.0);
        XWindowAttributes a;
        grab full;
        if (XGetWindowAttributes(g_dpy, w, &a) && grab_open(&full, 0, 0, a.width, a.height)) {
            std::vector<uint32_t> px;
            if (grab_read(&full, w, &px, nullptr)) save_png(g_opt.shots + "/graph_" + file_name(cfg->name) + ".png", px, a.width, a.height);
            grab_close(&full);
        }
    }
    stop(&c);
}

std::string read_loadavg(void)
{
    char buf[128] = {};
    FILE* f = fopen("/proc/loadavg", "r");
    if (f) {
        if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
        fclose(f);
    }
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n')) s.pop_back();
    return s;
}

int program_has_option(const char* name)
{
    std::string cmd = "'" + g_opt.prog + "' --help 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    int found = 0;
    while (fgets(line, sizeof line, p))
        if (strstr(line, name)) found = 1;
    pclose(p);
    return found;
}

int usage(void)
{
    fprintf(stderr, "usage: bench_video_latency <jadekite> <demo data> [--jumps N] [--rounds R] [--present] "
                    "[--shots DIR] [--baseline PROG] [--only TEXT] [--self-check]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    char buf[4096];
    g_opt.prog = realpath(argv[1], buf) ? buf : argv[1];
    g_opt.data = realpath(argv[2], buf) ? buf : argv[2];
    for (int i = 3; i < argc; i++) {
        if (!strcmp(argv[i], "--jumps") && i + 1 < argc) g_opt.jumps = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--rounds") && i + 1 < argc) g_opt.rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--present")) g_opt.present = 1;
        else if (!strcmp(argv[i], "--self-check")) g_opt.self_check = 1;
        else if (!strcmp(argv[i], "--only") && i + 1 < argc) g_opt.only = argv[++i];
        else if (!strcmp(argv[i], "--baseline") && i + 1 < argc) g_opt.baseline = realpath(argv[++i], buf) ? buf : argv[i];
        else if (!strcmp(argv[i], "--shots") && i + 1 < argc) g_opt.shots = realpath(argv[++i], buf) ? buf : argv[i];
        else return usage();
    }
    if (g_opt.jumps < 1 || g_opt.rounds < 1) return usage();
    if (g_opt.self_check) {
        g_opt.jumps = 4;
        g_opt.rounds = 1;
    }
    g_dpy = XOpenDisplay(nullptr);
    if (!g_dpy) {
        fprintf(stderr, "latency: no X display (run under bench_latency.sh or xvfb-run)\n");
        return 1;
    }
    int ev, err, maj, min;
    if (!XTestQueryExtension(g_dpy, &ev, &err, &maj, &min) || !XShmQueryExtension(g_dpy)) {
        fprintf(stderr, "latency: the display lacks XTest or MIT-SHM\n");
        return 1;
    }
    char tmpl[] = "/tmp/jk_latency_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
    g_work = tmpl;
    srand(1234);

    // Configurations: interpolation on and off, each at every run-ahead the
    // program offers; with --present, the presenters and pacings beside the
    // default.
    const int has_runahead = program_has_option("--runahead");
    std::vector<config> cfgs;
    // The settings a player starts with (interpolation on, the default
    // run-ahead): the row the goal is judged on and the ratios' base.
    if (has_runahead) {
        config d;
        d.name = "interp on, default runahead";
        d.args = {"--interp"};
        cfgs.push_back(d);
    }
    const int ra_max = has_runahead && !g_opt.self_check ? 2 : 0;
    for (int interp = 1; interp >= 0; interp--)
        for (int ra = 0; ra <= ra_max; ra++) {
            config c;
            c.name = std::string(interp ? "interp on" : "interp off") + (has_runahead ? ", runahead " + std::to_string(ra) : "");
            c.args = {interp ? "--interp" : "--no-interp"};
            if (has_runahead) {
                c.args.push_back("--runahead");
                c.args.push_back(std::to_string(ra));
            }
            cfgs.push_back(c);
        }
    if (g_opt.present) {
        const struct {
            const char* name;
            std::vector<std::string> args;
        } extra[] = {
            {"interp on, no vsync", {"--interp", "--no-vsync"}},
            {"interp on, --fps 60", {"--interp", "--fps", "60"}},
            {"interp on, --fps 70", {"--interp", "--fps", "70"}},
            {"interp on, SDL renderer", {"--interp", "--no-gl"}},
            {"interp on, SDL renderer, no vsync", {"--interp", "--no-gl", "--no-vsync"}},
        };
        for (const auto& e : extra) {
            config c;
            c.name = e.name;
            c.args = e.args;
            cfgs.push_back(c);
        }
    }

    if (!g_opt.only.empty())
        cfgs.erase(std::remove_if(cfgs.begin(), cfgs.end(),
                                  [](const config& c) { return c.name.find(g_opt.only) == std::string::npos; }),
                   cfgs.end());
    if (cfgs.empty()) return usage();
    for (config& c : cfgs) c.prog = g_opt.prog;
    // The baseline program beside the one under test, in the configurations
    // it can take (the run-ahead rows only when it has the option too).
    if (!g_opt.baseline.empty()) {
        const std::string keep = g_opt.prog;
        g_opt.prog = g_opt.baseline;
        const int base_has_runahead = program_has_option("--runahead");
        g_opt.prog = keep;
        const size_t n = cfgs.size();
        for (size_t i = 0; i < n; i++) {
            config b = cfgs[i];
            const auto ra = std::find(b.args.begin(), b.args.end(), std::string("--runahead"));
            if (ra != b.args.end() && !base_has_runahead) {
                // without the option: the run-ahead 0 rows, as the program it is
                if (ra + 1 == b.args.end() || ra[1] != "0") continue;
                b.args.erase(ra, ra + 2);
            }
            b.name = "baseline: " + b.name;
            b.prog = g_opt.baseline;
            cfgs.push_back(b);
        }
    }
    const std::string load_before = read_loadavg();
    if (!make_level_save()) return 1;
    player_area p;
    if (!learn_player(&p)) return 1;
    printf("player area %dx%d at (%d,%d) in the window, full-move line %d px below its top\n", p.w, p.h, p.x, p.y,
           p.full_row);
    // Rounds alternate the configurations, so each sees the same machine load.
    const int per_round = (g_opt.jumps + g_opt.rounds - 1) / g_opt.rounds;
    for (int r = 0; r < g_opt.rounds; r++)
        for (config& c : cfgs) {
            measure(&c, p, per_round, r);
            fprintf(stderr, "latency: round %d %-46s %zu jumps\n", r + 1, c.name.c_str(), c.full_ms.size());
        }
    const std::string load_after = read_loadavg();

    printf("\nkey (XTest) to picture (XShmGetImage polled every 0.5 ms), demo level in a 640x480 window; ms\n");
    printf("%-46s %4s %6s %9s %9s %9s %9s %9s\n", "configuration", "n", "missed", "first med", "first p90",
           "full med", "full p90", "full/29ms");
    int failed = 0;
    for (const config& c : cfgs) {
        const double fm = percentile(c.first_ms, 0.5), f9 = percentile(c.first_ms, 0.9);
        const double um = percentile(c.full_ms, 0.5), u9 = percentile(c.full_ms, 0.9);
        printf("%-46s %4zu %6d %9.1f %9.1f %9.1f %9.1f %9.2f\n", c.name.c_str(), c.full_ms.size(), c.misses, fm, f9,
               um, u9, um / 29.0);
        if (c.full_ms.empty()) failed = 1;
    }
    printf("\nratios to \"%s\" (same run):\n", cfgs[0].name.c_str());
    const double base_first = percentile(cfgs[0].first_ms, 0.5), base_full = percentile(cfgs[0].full_ms, 0.5);
    for (size_t i = 1; i < cfgs.size(); i++)
        printf("  %-46s first med x%.2f  full med x%.2f\n", cfgs[i].name.c_str(),
               percentile(cfgs[i].first_ms, 0.5) / base_first, percentile(cfgs[i].full_ms, 0.5) / base_full);
    // The goal is judged on the settings a player starts with.
    if (g_opt.only.empty())
        printf("\ngoal (interpolation on, default run-ahead): first change median %.1f ms (< 25: %s), full move "
               "median %.1f ms (< 29: %s)\n",
               base_first, base_first < 25.0 ? "met" : "not met", base_full, base_full < 29.0 ? "met" : "not met");
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    printf("machine: %ld cores, load average before \"%s\", after \"%s\"\n", cores, load_before.c_str(),
           load_after.c_str());
    XCloseDisplay(g_dpy);
    if (g_opt.shots.empty()) {
        std::string rm = "rm -rf '" + g_work + "'";
        if (system(rm.c_str()) != 0) fprintf(stderr, "latency: %s left behind\n", g_work.c_str());
    } else {
        printf("working folder (logs, saves): %s\n", g_work.c_str());
    }
    return failed;
}
