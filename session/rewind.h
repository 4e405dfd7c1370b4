// Rewind: the last thirty seconds of play, run backwards while a control is
// held.
//
// Every quarter second of emulated time (35 refresh ticks make two) the
// whole machine is written as a save-state image into the snapshot ring
// (session/rewind_ring.h), which keeps the newest image in full and the
// older ones as differences.  Like quick saves and loads, snapshots and
// rewind steps are only requested from the refresh tick; the execution loop
// carries them out between two translated blocks.  While the control is
// held the game stands still: each step restores the image a quarter second
// older, presents its picture for a moment and reads nothing but the
// control; audio is paused.  Letting go resumes the game from the state
// shown, with the newer history gone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/guest.h"
#include "settings/config.h"

enum : int {
    REWIND_TICKS_PER_TWO_STEPS = 35,  // refresh ticks (70 Hz) per two snapshots
    REWIND_MAX_STEPS = 120,           // thirty seconds of quarter-second steps
    REWIND_STEP_SHOW_MS = 100,        // how long each step back is shown
};
enum : size_t {
    REWIND_MAX_BYTES = (size_t)64 << 20,  // everything the history holds
};

// active: this run takes snapshots (an interactive run; not the smoke test,
// whose frames must not change, nor a headless one).
int rewind_init(app_config* cfg, int active);
void rewind_shutdown(void);
// While message is non-null no snapshot is taken and the control shows it
// instead of rewinding (a recording or a playback must see every input).
// Kept across rewind_init (start-up sets it before).
void rewind_set_refusal(const char* message);
const char* rewind_refusal(void);  // null while rewinding is allowed

// Once per refresh tick, after its events: notices a new press of the
// control and counts toward the next snapshot.
void rewind_on_tick(guest_cpu* cpu);
int rewind_has_pending(void);
// Called by the execution loop between two blocks (through the save-state
// requests): takes the due snapshot, or runs the rewind until the control is
// let go, leaving in *target and *from the offsets to resume at.
void rewind_process_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from);

// What the history holds: images (the newest counts) and bytes of memory.
int rewind_images(void);
size_t rewind_bytes(void);
// Refresh tick (the scheduler's frame count) of the oldest and the newest image.
uint64_t rewind_oldest_tick(void);
uint64_t rewind_newest_tick(void);

struct rewind_stats {
    uint64_t snapshots;      // taken
    double snapshot_ms_sum;  // main-thread time they took
    double snapshot_ms_max;
    uint64_t steps;          // steps back shown
    uint64_t rewinds;        // holds of the control that rewound
    uint64_t refused;        // presses refused
};
rewind_stats rewind_get_stats(void);

// ---- for the tests --------------------------------------------------------------------

// With on set, each snapshot notes the CRC of guest memory without the key
// table (compute_guest_ram_crc_without_keys), which costs a pass over it.
void rewind_debug_note_ram_crc(int on);
// The note of the image the machine was last restored to (0 before any
// restore), and its tick.
uint32_t rewind_debug_restored_crc(void);
uint64_t rewind_debug_restored_tick(void);
