// Execution loop: drives translated chunks through the dispatcher, and the two
// synchronous host entries into guest code (timer interrupt, music driver).
#pragma once

#include "core/zx_contract.h"

enum : uint16_t {
    ZX_CODE_SEGMENT = 0x0610,
    ZX_START_OFFSET = 0x0100,
    ZX_TIMER_HANDLER = 0xEF1B,
    ZX_IRQ_RETURN = 0xFFFE,   // return offset pushed for the timer interrupt
    // The game's frame-wait routine: its first instruction is its loop head,
    // so a run may start there again while the game waits in it.
    ZX_FRAME_WAIT = 0xEE8A,
    MUS_CODE_SEGMENT = 0x0120,
    MUS_ENTRY = 0x0000,
    MUS_RETURN = 0xFFFF,      // return offset pushed for INT 88h
};

// Host services the loop itself uses (the session's pending requests, music bridge).
void session_run_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from);
void audio_mus_int88_pre(guest_cpu* cpu);
void audio_mus_int88_post(guest_cpu* cpu);

// ---- code with no translation ------------------------------------------------------
// On (the default): untranslated code is interpreted and each offset where
// interpretation starts is learned into the build's hints file.  Off: the
// run stops at the first untranslated offset with the fault report.
void zx_set_interpreter(int enabled);
int zx_interpreter_enabled(void);
// Offsets where interpretation started in this run (game and music driver).
uint32_t zx_interpreted_entries(void);
// Guest instructions interpreted in this run.
uint64_t zx_interpreted_instructions(void);
void zx_count_interpreted(uint64_t instructions);
// One more offset where interpretation started.
void zx_count_interpreted_entry(void);
// Counts `target` and, the first time in the run, adds it to the hints file
// of `t` and says so on stderr with the rebuild command.
void zx_learn_entry(int music, uint16_t target, uint16_t from, const zx_translation* t);

// Whether learned offsets may be written into the build's hints file: only
// in a plain play that started fresh.  Off for a run that started from a
// loaded state, a playback or a smoke run, and from the moment a state is
// loaded (the offsets of a state from elsewhere are no evidence about the
// program).  Off, the offsets are still counted and named on stderr.
void zx_set_learning(int enabled);
int zx_learning_enabled(void);
// Whether `offset` of the game is a place the dispatcher can resume at: an
// entry of the translation (any offset when the program names none).
int zx_resume_point_known(uint16_t offset);
// Interpreted game code handed the dispatcher this offset to go on at.
void zx_note_interpreted_exit(uint16_t offset);
// The whole game runs through the interpreter: every offset is a resume point.
void zx_set_resume_anywhere(int on);

// ---- whole-program interpretation ---------------------------------------------------
// A program whose files are not the ones the build was translated from runs
// entirely through the interpreter: no translated chunk of it is used, the
// game's call-outs fire at their offsets as in translated code.  Each offset
// where an interpreted stretch starts is learned into `hints_path` (empty:
// nothing is learned), so that translating those files later finds them.
enum zx_program : int { ZX_PROGRAM_GAME = 0, ZX_PROGRAM_MUSIC = 1 };
// (core/zx_untranslated.cpp; the execution loop learns of it through the
// runners below, so programs with a dispatcher of their own need no
// interpreter.)
void zx_set_whole_interpretation(int program, int on, const char* hints_path);
int zx_whole_interpretation(int program);

// What runs a stretch of the game's and the music driver's code: null is the
// translation (zx_step_chunk, mus_chunk).
typedef uint16_t (*zx_game_runner)(guest_cpu* cpu, uint16_t target, uint16_t from);
typedef uint16_t (*zx_music_runner)(guest_cpu* cpu, uint16_t target);
void zx_set_runners(zx_game_runner game, zx_music_runner music);

// Adds "entry 0xNNNN  # learned at run time" to the hints file at `path`
// unless an entry for the offset is already there.  Lines already in the file
// are never rewritten (the line is appended).  Returns 1 when added, 0 when
// already present, -1 when the file cannot be written.
int zx_hints_add_entry(const char* path, uint16_t offset);
