// The session: save states, rewind and replay, which act on the whole run, as the frame scheduler drives them.
//
// The scheduler calls in at a few points named for what they mean: each
// pump of the guest (a playback runs the recorded pump itself), each
// refresh tick around the game's timer handler, and between two guest
// blocks, where a pending request (a save, a load, a rewind snapshot or a
// rewind) is carried out.  The session never calls the scheduler or the
// display by name: it reaches them through the record of host functions
// below, filled once at start-up, so the dependency points one way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/guest.h"

struct scene_snapshot;  // scene/scene.h

// What the session holds the main thread for while it asks for frames.
enum session_wait_kind : int {
    // A rewind step on screen: frames until until_ns while the rewind
    // control is held; the game gets no input.  0 once it is let go.
    SESSION_WAIT_REWIND_STEP = 0,
    // A refresh tick of a playback: counted, then (in a window) frames until
    // it is due, with the display hotkeys working.  until_ns is not used.
    SESSION_WAIT_REFRESH_TICK = 1,
};

// The frame presented last: RGBA rows of `stride` pixels.
struct session_frame {
    const uint8_t* rgba = nullptr;
    int w = 0;
    int h = 0;
    int stride = 0;
};

// What the session needs of the scheduler, the display and the machine it
// saves and restores.
struct session_host {
    double (*now_ns)(void) = nullptr;           // the scheduler's clock
    uint64_t (*frame_count)(void) = nullptr;    // refresh ticks so far
    void (*rebase_clocks)(void) = nullptr;      // after the game stood still
    // Presents frames for a wait of the given kind; 0 when the wait ended
    // early (the window was closed, or the rewind control let go).  A
    // refresh tick's wait also brings the audio up to the tick.
    int (*present_until)(guest_cpu* cpu, int kind, double until_ns) = nullptr;
    // The game's timer handler for a refresh tick, when the game has it on.
    void (*run_timer)(guest_cpu* cpu) = nullptr;
    void (*notify)(const char* text) = nullptr;  // one on-screen message
    void (*set_audio_paused)(int paused) = nullptr;
    int (*last_frame)(session_frame* out) = nullptr;  // 0 when nothing was presented
    // The machine's blocks of a save state, each of the size the file has
    // room for (session/savestate.h), and whether the game is in a level.
    int (*save_dos)(guest_cpu* cpu, uint8_t* state, uint8_t* pages, uint32_t* page_count) = nullptr;
    int (*load_dos)(guest_cpu* cpu, const uint8_t* state, const uint8_t* pages, uint32_t page_count) = nullptr;
    void (*save_vga)(uint8_t* block) = nullptr;
    void (*load_vga)(const uint8_t* block) = nullptr;
    void (*save_audio)(uint8_t* block) = nullptr;
    void (*load_audio)(guest_cpu* cpu, const uint8_t* block) = nullptr;
    void (*save_scene)(uint8_t* block) = nullptr;
    void (*load_scene)(const uint8_t* block) = nullptr;
    int (*in_level)(void) = nullptr;
    // Run-ahead (session/runahead.h): runs the game's code from an offset
    // until running is cleared; keeps aside and puts back what the DOS,
    // display and scene modules hold; a copy of the scene's newest
    // snapshot; the snapshots presented frames blend between (null, null:
    // the game's own; 0 when refused); a mark in the frame-time graph.
    void (*run_guest)(guest_cpu* cpu, uint16_t start) = nullptr;
    void (*hold_machine)(void) = nullptr;
    void (*restore_machine)(void) = nullptr;
    void (*copy_snapshot)(scene_snapshot* out) = nullptr;
    int (*show_ahead)(const scene_snapshot* from, const scene_snapshot* to) = nullptr;
    void (*mark_graph)(void) = nullptr;
};

// Takes a copy; null (or a null entry) leaves stand-ins that do nothing
// (a clock at 0, no frames, waits that end at once).
void session_set_host(const session_host* host);
// The record the session's own modules call through (never null).
const session_host* session_get_host(void);
// One on-screen message through the host, formatted.
__attribute__((format(printf, 1, 2))) void session_notify(const char* format, ...);

// ---- the scheduler's calls ----------------------------------------------------------------------

// A pump of the guest begins.  1: a playback ran the recorded pump and the
// live scheduler must not run.  0: run it, then session_pump_end with *mark.
int session_pump(guest_cpu* cpu, uint64_t* mark);
void session_pump_end(guest_cpu* cpu, uint64_t mark);
// A live refresh tick has read its events and is about to run the timer
// handler; session_after_timer once the handler returned.
void session_on_tick(guest_cpu* cpu);
void session_after_timer(guest_cpu* cpu);
// The rewind control was pressed while the game does not run live (a
// playback): the rewind says why it does not rewind.
void session_on_rewind_control(guest_cpu* cpu);

// A save, a load, a rewind snapshot or a rewind waits for the execution
// loop, which carries it out between two blocks (the resume offsets may
// change).
int session_has_pending(void);
void session_run_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from);
