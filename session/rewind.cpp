// Rewind: snapshots of the machine every quarter second into the history ring, and running back while the control is held.
#include "session/rewind.h"

#include <SDL.h>

#include <cstring>

#include "session/rewind_ring.h"
#include "session/savestate.h"
#include "session/session.h"
#include "settings/input.h"

static app_config g_rewind_default_cfg = {};

static struct {
    app_config* cfg = nullptr;
    int active = 0;
    const char* refusal = nullptr;
    rewind_ring ring = {};
    int ring_ready = 0;
    int tick_acc = 0;   // twice the refresh ticks since the last snapshot
    int held_prev = 0;  // the control was held at the last tick
    int snapshot_due = 0;
    int rewind_due = 0;
    int note_crc = 0;
    uint32_t restored_crc = 0;
    uint64_t restored_tick = 0;
    rewind_stats stats = {};
} g_rw;

static app_config* rewind_cfg(void)
{
    if (!g_rw.cfg) {
        config_set_defaults(&g_rewind_default_cfg);
        g_rw.cfg = &g_rewind_default_cfg;
    }
    return g_rw.cfg;
}

int rewind_init(app_config* cfg, int active)
{
    rewind_shutdown();
    g_rw.cfg = cfg;
    rewind_cfg();
    g_rw.active = active != 0;
    g_rw.tick_acc = 0;
    g_rw.held_prev = 0;
    g_rw.snapshot_due = g_rw.rewind_due = 0;
    g_rw.restored_crc = 0;
    g_rw.restored_tick = 0;
    memset(&g_rw.stats, 0, sizeof g_rw.stats);
    if (!g_rw.active) return 1;
    // The image buffers have room for the largest machine (every EMS page).
    g_rw.ring_ready = rewind_ring_init(&g_rw.ring, SAVESTATE_MAX_FILE_SIZE, REWIND_MAX_STEPS, REWIND_MAX_BYTES);
    if (!g_rw.ring_ready) g_rw.active = 0;
    return g_rw.ring_ready;
}

void rewind_shutdown(void)
{
    if (g_rw.ring_ready) rewind_ring_free(&g_rw.ring);
    g_rw.ring_ready = 0;
    g_rw.active = 0;
    g_rw.snapshot_due = g_rw.rewind_due = 0;
}

void rewind_set_refusal(const char* message)
{
    g_rw.refusal = message;
    if (message) g_rw.snapshot_due = g_rw.rewind_due = 0;
}

const char* rewind_refusal(void) { return g_rw.refusal; }

void rewind_debug_note_ram_crc(int on) { g_rw.note_crc = on != 0; }
uint32_t rewind_debug_restored_crc(void) { return g_rw.restored_crc; }
uint64_t rewind_debug_restored_tick(void) { return g_rw.restored_tick; }

int rewind_images(void) { return g_rw.ring_ready ? rewind_ring_images(&g_rw.ring) : 0; }
size_t rewind_bytes(void) { return g_rw.ring_ready ? rewind_ring_bytes(&g_rw.ring) : 0; }
uint64_t rewind_oldest_tick(void) { return g_rw.ring_ready ? rewind_ring_oldest_mark(&g_rw.ring).stamp : 0; }

uint64_t rewind_newest_tick(void)
{
    rewind_mark m = {0, 0};
    if (g_rw.ring_ready) rewind_ring_newest(&g_rw.ring, nullptr, nullptr, &m);
    return m.stamp;
}

rewind_stats rewind_get_stats(void) { return g_rw.stats; }

// ---- requests ---------------------------------------------------------------------------

static void request_rewind(void)
{
    if (g_rw.refusal) {
        g_rw.stats.refused++;
        session_notify("%s", g_rw.refusal);
        return;
    }
    if (!g_rw.active || !rewind_cfg()->rewind) return;
    if (rewind_ring_images(&g_rw.ring) == 0) {
        session_notify("Nothing to Rewind");
        return;
    }
    g_rw.rewind_due = 1;
}

void rewind_on_tick(guest_cpu* cpu)
{
    (void)cpu;
    const int held = input_rewind_held();
    if (held && !g_rw.held_prev) request_rewind();
    g_rw.held_prev = held;
    if (!g_rw.active || g_rw.refusal) return;
    if (!rewind_cfg()->rewind) {
        // Turned off: the history goes, and a later start begins afresh.
        if (rewind_ring_images(&g_rw.ring)) rewind_ring_clear(&g_rw.ring);
        g_rw.tick_acc = 0;
        return;
    }
    g_rw.tick_acc += 2;
    if (g_rw.tick_acc >= REWIND_TICKS_PER_TWO_STEPS) {
        g_rw.tick_acc -= REWIND_TICKS_PER_TWO_STEPS;
        g_rw.snapshot_due = 1;
    }
}

int rewind_has_pending(void) { return g_rw.snapshot_due || g_rw.rewind_due; }

// ---- snapshots ---------------------------------------------------------------------------

static double ms_between(uint64_t t0, uint64_t t1)
{
    return (double)(t1 - t0) * 1000.0 / (double)SDL_GetPerformanceFrequency();
}

static void take_snapshot(guest_cpu* cpu, uint16_t ip, uint16_t from)
{
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const size_t size = savestate_write_image(cpu, ip, from, rewind_ring_spare(&g_rw.ring));
    if (size == 0) return;
    rewind_mark mark = {session_get_host()->frame_count(), 0};
    if (g_rw.note_crc) mark.check = compute_guest_ram_crc_without_keys(cpu->ram);
    rewind_ring_commit(&g_rw.ring, size, mark);
    const double ms = ms_between(t0, SDL_GetPerformanceCounter());
    g_rw.stats.snapshots++;
    g_rw.stats.snapshot_ms_sum += ms;
    if (ms > g_rw.stats.snapshot_ms_max) g_rw.stats.snapshot_ms_max = ms;
}

// ---- running back ---------------------------------------------------------------------------

// Puts the ring's newest image into the machine; 0 (and the history
// dropped) when it does not check out.
static int restore_newest(guest_cpu* cpu, uint16_t* target, uint16_t* from)
{
    size_t size = 0;
    rewind_mark mark = {0, 0};
    const uint8_t* image = rewind_ring_newest(&g_rw.ring, &size, nullptr, &mark);
    savestate_header h;
    if (!image || savestate_check_image(image, size, &h) != SAVESTATE_IMAGE_OK || savestate_check_machine(image, size)) {
        rewind_ring_clear(&g_rw.ring);
        session_notify("Rewind Failed");
        return 0;
    }
    savestate_apply_image(cpu, image, &h, target, from);
    g_rw.restored_crc = mark.check;
    g_rw.restored_tick = mark.stamp;
    return 1;
}

static void show_position(uint64_t start_tick, int at_oldest)
{
    const uint64_t back = start_tick > g_rw.restored_tick ? start_tick - g_rw.restored_tick : 0;
    const unsigned hundredths = (unsigned)(back * 100 / 70);
    if (at_oldest) {
        session_notify("<< Rewind -%u.%02u s (oldest)", hundredths / 100, hundredths % 100);
    } else {
        session_notify("<< Rewind -%u.%02u s", hundredths / 100, hundredths % 100);
    }
}

static void run_rewind(guest_cpu* cpu, uint16_t* target, uint16_t* from)
{
    const session_host* host = session_get_host();
    const uint64_t start_tick = host->frame_count();
    uint8_t key = 0, pad = 0;
    input_get_rewind_state(&key, &pad);
    host->set_audio_paused(1);
    g_rw.stats.rewinds++;
    // The first step goes to the newest image (at most a quarter second
    // old), every further one a quarter second back.
    int first = 1;
    while (cpu->running) {
        const int moved = first || rewind_ring_step_back(&g_rw.ring);
        first = 0;
        if (moved) {
            if (!restore_newest(cpu, target, from)) break;
            // The restored machine has every key up; the hand on the
            // control has not moved.
            input_set_rewind_state(key, pad);
            g_rw.stats.steps++;
            show_position(start_tick, rewind_ring_images(&g_rw.ring) == 1);
        } else if (rewind_ring_images(&g_rw.ring) == 0) {
            break;  // the history was damaged and is gone
        }
        const double until_ns = host->now_ns() + (double)REWIND_STEP_SHOW_MS * 1e6;
        if (!host->present_until(cpu, SESSION_WAIT_REWIND_STEP, until_ns)) break;
        input_get_rewind_state(&key, &pad);
    }
    input_release_all(cpu);
    host->set_audio_paused(0);
    host->rebase_clocks();
    g_rw.tick_acc = 0;
    g_rw.held_prev = 0;
}

void rewind_process_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from)
{
    const int snapshot = g_rw.snapshot_due;
    const int back = g_rw.rewind_due;
    g_rw.snapshot_due = g_rw.rewind_due = 0;
    if (!cpu || !cpu->ram || !target || !from || !g_rw.active || g_rw.refusal) return;
    // A rewind goes back anyway: a snapshot of this moment would only be
    // its first step.
    if (back) {
        run_rewind(cpu, target, from);
    } else if (snapshot) {
        take_snapshot(cpu, *target, *from);
    }
}
