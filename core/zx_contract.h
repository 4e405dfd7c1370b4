// The contract between translated guest code and the host runtime.
//
// Generated chunk sources include this header and nothing else.  It gives
// them the guest record and memory access, the primitives, the back-edge
// poll, and every host service translated code may call.
#pragma once

#include "core/guest.h"
#include "core/primitives.h"

// ---- produced by the translator ----------------------------------------------

// Runs the game chunk holding `target`; returns the next offset, or 0 with
// running cleared.  An offset with no translation is a fault.
uint16_t zx_step_chunk(guest_cpu* cpu, uint16_t target, uint16_t from);
// Runs the music driver from `entry`; same return rules, no fault message.
uint16_t mus_chunk(guest_cpu* cpu, uint16_t entry);
// What a generated dispatcher calls for an offset it has no translation for:
// prints the fault line, records target and from, stops the run, returns 0.
uint16_t zx_fault_uncompiled(guest_cpu* cpu, uint16_t target, uint16_t from);
// Nonzero when the translated program has a timer-interrupt handler entry.
extern const int zx_has_timer_handler;

// ---- execution loop (core/zx_dispatch.cpp) --------------------------------------

void zx_run(guest_cpu* cpu, uint16_t start);
void zx_invoke_irq0(guest_cpu* cpu);
void mus_int88(guest_cpu* cpu);

// ---- host call-outs ----------------------------------------------------------------

void video_pump(guest_cpu* cpu);
int video_should_skip_intro(void);
int savestate_has_pending(void);

void dos_int(guest_cpu* cpu, int number);
void ctvoice_call(guest_cpu* cpu);
uint8_t io_in8(guest_cpu* cpu, uint16_t port);
void io_out8(guest_cpu* cpu, uint16_t port, uint8_t value);
void io_out16(guest_cpu* cpu, uint16_t port, uint16_t value);

void scene_on_level_enter(void);
void scene_on_level_exit(void);
void scene_on_gameplay_wait_enter(guest_cpu* cpu, int kind);
void scene_on_gameplay_wait_exit(void);
void scene_on_spawn_window(guest_cpu* cpu);
void scene_on_sprite_clear(void);
void scene_on_sprite_push(guest_cpu* cpu, int layer);
void scene_on_despawn_check(guest_cpu* cpu);

// ---- back-edge poll ---------------------------------------------------------------
// Placed on loop back-edges.  Outside the timer handler every 1024th pass
// pumps the host; returns nonzero when the run must stop (the chunk then
// returns 0 at once).
static inline int zx_poll(guest_cpu* cpu)
{
    if (cpu->in_irq) return 0;
    if ((++cpu->poll_count & 0x3FFu) != 0) return 0;
    video_pump(cpu);
    return cpu->running == 0;
}
