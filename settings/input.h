// Keyboard and game-controller input, key mapping, rumble and the game port.
//
// The game reads its own 128-byte key table in guest memory (DS:0x018A,
// indexed by PC/XT set-1 make code, 0x80 = held) and the last scan code
// through port 60h.  The seven game actions follow the user's bindings;
// every other key is passed through as the PC key it is.  No keyboard
// interrupt is emulated: the host writes the table directly.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "core/guest.h"
#include "settings/config.h"

enum : uint32_t {
    INPUT_KEY_TABLE_LINEAR = 0x628Au,  // DS:0x018A with DS = 0x0610
    INPUT_KEY_TABLE_SIZE = 128u,
    INPUT_LEVEL_LINEAR = 0xA2D9u,      // DS:0x41D9, word
    INPUT_LIVES_LINEAR = 0xA2F9u,      // DS:0x41F9, word
    INPUT_HEALTH_LINEAR = 0xA2FBu,     // DS:0x41FB, word
};

enum {
    INPUT_STICK_DEAD_ZONE = 12000,  // |axis| must exceed this to count
    INPUT_PAD_BUTTONS = 21,         // SDL controller buttons 0..20
    INPUT_PAD_START = 6,            // SDL_CONTROLLER_BUTTON_START: the menu button
    INPUT_HURT_RUMBLE_GAP_MS = 120,
};

// One reading of a game controller: the left stick and every button.
struct input_pad_state {
    int32_t axis_x, axis_y;                 // -32768 .. 32767
    uint8_t buttons[INPUT_PAD_BUTTONS];     // 1 = held, by SDL button number
};

int input_init(app_config* cfg, int headless);
void input_shutdown(void);

// Keyboard events, the open controller's button and axis events (every press
// and release, however short) and controller hot-plug.
void input_handle_sdl_event(guest_cpu* cpu, const SDL_Event* event);
// Reads the open controller once per emulated tick (after its events).
void input_poll_controller(guest_cpu* cpu);
// The one reading of controller events, for the game and the settings menu
// alike: a button or left-stick event of the open controller is written into
// `pad` (returns 1); any other event (another controller's, another axis, no
// controller event) leaves it and returns 0.
int input_pad_event(const SDL_Event* event, input_pad_state* pad);
// The open controller as it is now (returns 1), or nothing held without one (0).
int input_read_pad(input_pad_state* pad);
// Applies one controller reading: a button or stick direction found other
// than its events left it is pressed or released now (what the poll does
// with the state it read; the tests drive it directly).
void input_apply_pad_state(guest_cpu* cpu, const input_pad_state* pad);
// 1 once per press of the controller's Start button (a press seen as an
// event since the last call counts even if Start is up again).
int input_poll_menu_toggle(void);
// Every key up, the table cleared; returns whether Start is held now.
int input_release_all(guest_cpu* cpu);
// The rewind control: the key bound to it (its events never reach the
// game while rewinding is on) or the controller button bound to it.  A
// release of everything lets go of it too.
int input_rewind_held(void);
// A key event of the rewind key (1: taken, the state follows it); others 0.
int input_rewind_key_event(const SDL_Event* event);
// Reads the controller's rewind button now.
void input_poll_rewind_button(void);
// The control's state as kept here, and putting it back (a restored machine
// releases everything, the player's hand has not moved).
void input_get_rewind_state(uint8_t* key, uint8_t* pad);
void input_set_rewind_state(uint8_t key, uint8_t pad);
// Scripted input: code 1..127 pressed or released.
void input_inject_scancode(guest_cpu* cpu, int code, int down);

// A read of port 60h: the last scan code (reads are counted).
uint8_t input_get_last_scancode(void);
// Keyboard port reads so far (the scheduler tells waiting from working by them).
uint64_t input_port60_reads(void);

// Quick taps: while on, a key, controller button or stick direction released
// before the game has seen its press stays down (in its table and as the last
// scan code) until it has: for at least three refresh ticks, then until the
// keyboard port was read or, in a level, a logic frame begun after the press
// has ended; at most twelve ticks.  Off by default (no refresh ticks to
// count); the interactive run turns it on.
void input_set_tap_hold(int on);
// One refresh tick (before its events): kept releases that are now due go
// to the game.
void input_tick(guest_cpu* cpu, int in_level);
// The game left its wait for a logic frame (begun = 1) or entered it (0).
void input_on_logic_frame(int begun);
// The last scan code without counting a port read, and setting it (a
// recorded session looks at it and plays it back).
uint8_t input_peek_last_scancode(void);
void input_set_last_scancode(uint8_t code);
uint8_t input_gameport_in(void);
void input_gameport_trigger(void);
SDL_GameController* input_get_controller(void);

// The set-1 make code a host key passes through as (0 = not passed on).
uint8_t input_passthrough_code(int sdl_scancode);
// Whether the guest was last told that `action` is held.
int input_action_held(int action);

// Rumble: low and high motor strengths 0..0xFFFF.
void input_rumble(uint16_t low, uint16_t high, uint32_t ms);
void input_rumble_sfx(const char* name);
void input_rumble_sfx_at(const char* name, uint64_t now_ms);
void input_track_damage_rumble(guest_cpu* cpu, int in_level);
void input_track_damage_rumble_at(guest_cpu* cpu, int in_level, uint64_t now_ms);
void input_reset_damage_tracker(void);
int input_get_rumble_count(void);
// Motor strengths and duration of the last counted request (0 before any).
void input_get_last_rumble(uint16_t* low, uint16_t* high, uint32_t* ms);
