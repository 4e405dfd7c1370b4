// The record of host functions the session reaches the scheduler, the display and the machine through.
#include <cstdarg>
#include <cstdio>

#include "session/session.h"

static double stand_in_now_ns(void) { return 0.0; }
static uint64_t stand_in_frame_count(void) { return 0; }
static void stand_in_rebase_clocks(void) {}
static int stand_in_present_until(guest_cpu*, int, double) { return 1; }
static void stand_in_run_timer(guest_cpu*) {}
static void stand_in_notify(const char*) {}
static void stand_in_set_audio_paused(int) {}
static int stand_in_last_frame(session_frame*) { return 0; }
// Reports success with a page count of 0, so a state saved without a host carries no EMS pages.
static int stand_in_save_dos(guest_cpu*, uint8_t*, uint8_t*, uint32_t* page_count)
{
    *page_count = 0;
    return 1;
}
static int stand_in_load_dos(guest_cpu*, const uint8_t*, const uint8_t*, uint32_t) { return 1; }
static void stand_in_save_block(uint8_t*) {}
static void stand_in_load_block(const uint8_t*) {}
static void stand_in_load_audio(guest_cpu*, const uint8_t*) {}
static int stand_in_in_level(void) { return 0; }
// Clears running at once, so anything that runs the guest until running is cleared returns
// straight away.
static void stand_in_run_guest(guest_cpu* cpu, uint16_t) { cpu->running = 0; }
static void stand_in_nothing(void) {}
static void stand_in_copy_snapshot(scene_snapshot*) {}
// Returns 0, the result a refused request gives.
static int stand_in_show_ahead(const scene_snapshot*, const scene_snapshot*) { return 0; }

// Fills every entry; a default-constructed session_host would leave them all null.
static session_host stand_ins(void)
{
    session_host h;
    h.now_ns = stand_in_now_ns;
    h.frame_count = stand_in_frame_count;
    h.rebase_clocks = stand_in_rebase_clocks;
    h.present_until = stand_in_present_until;
    h.run_timer = stand_in_run_timer;
    h.notify = stand_in_notify;
    h.set_audio_paused = stand_in_set_audio_paused;
    h.last_frame = stand_in_last_frame;
    h.save_dos = stand_in_save_dos;
    h.load_dos = stand_in_load_dos;
    h.save_vga = h.save_audio = h.save_scene = stand_in_save_block;
    h.load_vga = h.load_scene = stand_in_load_block;
    h.load_audio = stand_in_load_audio;
    h.in_level = stand_in_in_level;
    h.run_guest = stand_in_run_guest;
    h.hold_machine = h.restore_machine = h.mark_graph = stand_in_nothing;
    h.copy_snapshot = stand_in_copy_snapshot;
    h.show_ahead = stand_in_show_ahead;
    return h;
}

static struct {
    session_host host = stand_ins();
} g_session;

void session_set_host(const session_host* host)
{
    const session_host s = stand_ins();
    session_host h = host ? *host : s;
    // Every entry is callable: what the host leaves out does nothing.
    if (!h.now_ns) h.now_ns = s.now_ns;
    if (!h.frame_count) h.frame_count = s.frame_count;
    if (!h.rebase_clocks) h.rebase_clocks = s.rebase_clocks;
    if (!h.present_until) h.present_until = s.present_until;
    if (!h.run_timer) h.run_timer = s.run_timer;
    if (!h.notify) h.notify = s.notify;
    if (!h.set_audio_paused) h.set_audio_paused = s.set_audio_paused;
    if (!h.last_frame) h.last_frame = s.last_frame;
    if (!h.save_dos) h.save_dos = s.save_dos;
    if (!h.load_dos) h.load_dos = s.load_dos;
    if (!h.save_vga) h.save_vga = s.save_vga;
    if (!h.load_vga) h.load_vga = s.load_vga;
    if (!h.save_audio) h.save_audio = s.save_audio;
    if (!h.load_audio) h.load_audio = s.load_audio;
    if (!h.save_scene) h.save_scene = s.save_scene;
    if (!h.load_scene) h.load_scene = s.load_scene;
    if (!h.in_level) h.in_level = s.in_level;
    if (!h.run_guest) h.run_guest = s.run_guest;
    if (!h.hold_machine) h.hold_machine = s.hold_machine;
    if (!h.restore_machine) h.restore_machine = s.restore_machine;
    if (!h.copy_snapshot) h.copy_snapshot = s.copy_snapshot;
    if (!h.show_ahead) h.show_ahead = s.show_ahead;
    if (!h.mark_graph) h.mark_graph = s.mark_graph;
    // The record is replaced as a whole, so no entry from an earlier host survives.
    g_session.host = h;
}

// Points at the static record, so a caller holding it sees later session_set_host calls.
const session_host* session_get_host(void) { return &g_session.host; }

void session_notify(const char* format, ...)
{
    // Messages longer than 159 characters are cut short by vsnprintf, which always terminates the
    // buffer.
    char text[160];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_session.host.notify(text);
}

