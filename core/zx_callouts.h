// The game's call-outs at fixed offsets of its code: one table for the interpreter and the translator.
//
// A call-out is a host call made before the instruction at its offset.
// Plain data without the runtime's declarations, so that the translator (a
// build tool) reads the same table: it writes each call as C++ before the
// instruction at `at`; the interpreter makes it when it reaches `at`.  Both
// save the guest registers before the call and reload them after it.
#pragma once

#include <cstdint>

enum zx_callout_kind : uint8_t {
    ZX_CALLOUT_LEVEL_ENTER = 1,
    ZX_CALLOUT_LEVEL_EXIT,
    ZX_CALLOUT_WAIT_ENTER,
    ZX_CALLOUT_WAIT_EXIT,
    ZX_CALLOUT_SPAWN_WINDOW,
    ZX_CALLOUT_SPRITE_CLEAR,
    ZX_CALLOUT_SPRITE_PUSH,
    ZX_CALLOUT_DESPAWN_CHECK,
    // An intro display step: when the host says to skip it, it returns to
    // its caller at once (the near return offset popped) instead of running.
    ZX_CALLOUT_SKIP_INTRO,
};

// The arguments a call-out passes.
enum zx_callout_args : uint8_t {
    ZX_CALLOUT_NO_ARGS,   // f()
    ZX_CALLOUT_CPU,       // f(cpu)
    ZX_CALLOUT_CPU_INT,   // f(cpu, arg)
};

struct zx_callout {
    uint16_t at;            // offset in the game's code segment
    zx_callout_kind kind;   // what it calls
    const char* function;   // the host function it calls (core/zx_contract.h)
    zx_callout_args args;
    int arg;                // the int argument of ZX_CALLOUT_CPU_INT
};

inline constexpr zx_callout k_zx_callouts[] = {
    {0x051B, ZX_CALLOUT_LEVEL_ENTER, "scene_on_level_enter", ZX_CALLOUT_NO_ARGS, 0},
    {0x051E, ZX_CALLOUT_LEVEL_ENTER, "scene_on_level_enter", ZX_CALLOUT_NO_ARGS, 0},
    {0x04FE, ZX_CALLOUT_LEVEL_EXIT, "scene_on_level_exit", ZX_CALLOUT_NO_ARGS, 0},
    {0x0510, ZX_CALLOUT_LEVEL_EXIT, "scene_on_level_exit", ZX_CALLOUT_NO_ARGS, 0},
    {0x0677, ZX_CALLOUT_LEVEL_EXIT, "scene_on_level_exit", ZX_CALLOUT_NO_ARGS, 0},
    {0x0685, ZX_CALLOUT_LEVEL_EXIT, "scene_on_level_exit", ZX_CALLOUT_NO_ARGS, 0},
    {0x069D, ZX_CALLOUT_LEVEL_EXIT, "scene_on_level_exit", ZX_CALLOUT_NO_ARGS, 0},
    {0x0557, ZX_CALLOUT_WAIT_ENTER, "scene_on_gameplay_wait_enter", ZX_CALLOUT_CPU_INT, 1},
    {0x9F4A, ZX_CALLOUT_WAIT_ENTER, "scene_on_gameplay_wait_enter", ZX_CALLOUT_CPU_INT, 2},
    {0x055D, ZX_CALLOUT_WAIT_EXIT, "scene_on_gameplay_wait_exit", ZX_CALLOUT_NO_ARGS, 0},
    {0x9F50, ZX_CALLOUT_WAIT_EXIT, "scene_on_gameplay_wait_exit", ZX_CALLOUT_NO_ARGS, 0},
    {0x185F, ZX_CALLOUT_SPAWN_WINDOW, "scene_on_spawn_window", ZX_CALLOUT_CPU, 0},
    {0x9A4E, ZX_CALLOUT_SPRITE_CLEAR, "scene_on_sprite_clear", ZX_CALLOUT_NO_ARGS, 0},
    {0x9A7F, ZX_CALLOUT_SPRITE_PUSH, "scene_on_sprite_push", ZX_CALLOUT_CPU_INT, 0},
    {0x9AC4, ZX_CALLOUT_SPRITE_PUSH, "scene_on_sprite_push", ZX_CALLOUT_CPU_INT, 1},
    {0x9903, ZX_CALLOUT_DESPAWN_CHECK, "scene_on_despawn_check", ZX_CALLOUT_CPU, 0},
    {0x2EAE, ZX_CALLOUT_SKIP_INTRO, "video_should_skip_intro", ZX_CALLOUT_NO_ARGS, 0},
    {0x2EFF, ZX_CALLOUT_SKIP_INTRO, "video_should_skip_intro", ZX_CALLOUT_NO_ARGS, 0},
};

inline constexpr int k_zx_callout_count = (int)(sizeof k_zx_callouts / sizeof k_zx_callouts[0]);

// Each offset has one call-out, and each kind calls one function with one
// set of arguments.
constexpr bool zx_callouts_agree(void)
{
    for (const zx_callout& a : k_zx_callouts)
        for (const zx_callout& b : k_zx_callouts) {
            if (&a != &b && a.at == b.at) return false;
            if (a.kind != b.kind) continue;
            if (a.args != b.args) return false;
            for (int i = 0; a.function[i] || b.function[i]; i++)
                if (a.function[i] != b.function[i]) return false;
        }
    return true;
}
static_assert(zx_callouts_agree());
