// Keyboard and game-controller input: the game's key table and port 60h, bindings, the game port and rumble.
#include "settings/input.h"

#include <cstring>

#include "core/speculation.h"
#include "settings/key_hold.h"

// ---- tables ------------------------------------------------------------------

// Table entries each action holds at 0x80, and its press code for port 60h
// (the release code is the press code with bit 7 set).  Jump holds both Alt
// and Space because the game tests either.
struct action_keys {
    uint8_t entries[2];
    uint8_t count;
    uint8_t press_code;
};

static const action_keys k_action_keys[CONFIG_ACTION_COUNT] = {
    {{0x4B, 0}, 1, 0x4B},     // left
    {{0x4D, 0}, 1, 0x4D},     // right
    {{0x48, 0}, 1, 0x48},     // up
    {{0x50, 0}, 1, 0x50},     // down
    {{0x38, 0x39}, 2, 0x39},  // jump
    {{0x1D, 0}, 1, 0x1D},     // fire
    {{0x19, 0}, 1, 0x19},     // pause
};

// SDL scancode -> PC/XT set-1 make code of the same physical key, for SDL
// scancodes 4..230 (index = scancode).  Zero where the XT keyboard has no
// such key (F11, F12, Print Screen, Pause, keypad /, non-US #, GUI keys) and
// for every scancode 100..223.
static const uint8_t k_passthrough[231] = {
    // 0..3: not keys
    0, 0, 0, 0,
    // 4..29: A..Z
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    // 30..39: 1..9, 0
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // 40..44: Return, Escape, Backspace, Tab, Space
    0x1C, 0x01, 0x0E, 0x0F, 0x39,
    // 45..56: - = [ ] \ non-US-# ; ' ` , . /
    0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x00, 0x27, 0x28, 0x29, 0x33, 0x34, 0x35,
    // 57: Caps Lock; 58..67: F1..F10; 68, 69: F11, F12
    0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x00, 0x00,
    // 70..72: Print Screen, Scroll Lock, Pause
    0x00, 0x46, 0x00,
    // 73..78: Insert, Home, Page Up, Delete, End, Page Down
    0x52, 0x47, 0x49, 0x53, 0x4F, 0x51,
    // 79..82: Right, Left, Down, Up
    0x4D, 0x4B, 0x50, 0x48,
    // 83..88: Num Lock, KP /, KP *, KP -, KP +, KP Enter
    0x45, 0x00, 0x37, 0x4A, 0x4E, 0x1C,
    // 89..99: KP 1..9, KP 0, KP .
    0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53,
    // 100..223: nothing
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 224..230: LCtrl, LShift, LAlt, LGUI, RCtrl, RShift, RAlt
    0x1D, 0x2A, 0x38, 0x00, 0x1D, 0x36, 0x38,
};
static_assert(sizeof k_passthrough == 231, "one entry per scancode 0..230");

// Rumble requested when the sound-effect driver starts one of these.
struct sfx_rumble {
    const char* name;
    uint16_t low, high;
    uint32_t ms;
    uint8_t hurt;  // rate-limited against the last hurt rumble
};

static const sfx_rumble k_sfx_rumbles[] = {
    {"xplosion", 0xE000, 0x9000, 260, 0}, {"jadeexpl", 0xE000, 0x9000, 260, 0},
    {"nmeexpl", 0x8000, 0x5000, 140, 0},  {"kiteuhoh", 0xA000, 0x6000, 180, 1},
    {"kitedust", 0xA000, 0x6000, 180, 1}, {"ktegoose", 0xA000, 0x6000, 180, 1},
};

// ---- state -------------------------------------------------------------------

// The controller's controls, each pressed and released like a key: SDL's
// buttons 0..20, then the left stick's four directions past the dead zone.
// They share the quick-tap hold with the host keys, numbered after them.
enum {
    PAD_STICK_LEFT = INPUT_PAD_BUTTONS,
    PAD_STICK_RIGHT,
    PAD_STICK_UP,
    PAD_STICK_DOWN,
    PAD_CONTROLS,
    HOLD_PAD_FIRST = SDL_NUM_SCANCODES,  // hold slot of control 0
};
static_assert(HOLD_PAD_FIRST + PAD_CONTROLS <= KEY_HOLD_KEYS, "every control has a hold slot");

static app_config g_default_cfg = {};

// Quick taps kept down until the game has seen them (while enabled: the
// interactive run, where refresh ticks give them a clock), and the count of
// keyboard port reads, which the frame scheduler also watches.
static key_hold g_hold = {};
static struct {
    int tap_hold = 0;
    uint64_t port60_reads = 0;
} g_keys;

static struct {
    app_config* cfg = nullptr;
    uint8_t key_action_down[CONFIG_ACTION_COUNT] = {};
    uint8_t pad_action_down[CONFIG_ACTION_COUNT] = {};
    uint8_t effective_action[CONFIG_ACTION_COUNT] = {};
    uint8_t pad_hand[PAD_CONTROLS] = {};  // the controller's controls as the player holds them
    uint8_t pad_game[PAD_CONTROLS] = {};  // as the game is told (a quick release may wait)
    input_pad_state pad_told = {};        // the controller as its events and readings told it since a release of all
    uint8_t last_sc = 0;
    SDL_GameController* pad = nullptr;
    int pad_start_prev = 0;
    int pad_start_pressed = 0;  // a Start press came as an event since the last menu poll
    int headless = 1;
    int controller_subsystem = 0;
    uint64_t rumble_count = 0;
    uint64_t last_hurt_rumble_ms = 0;
    uint16_t last_rumble_low = 0, last_rumble_high = 0;
    uint32_t last_rumble_ms = 0;
    int dmg_prev_valid = 0;
    uint16_t dmg_prev_level = 0, dmg_prev_lives = 0, dmg_prev_health = 0;
    uint8_t rewind_key_down = 0, rewind_pad_down = 0;  // the rewind control, held on either
} g_input;

static app_config* input_cfg(void)
{
    if (!g_input.cfg) {
        config_set_defaults(&g_default_cfg);
        g_input.cfg = &g_default_cfg;
    }
    return g_input.cfg;
}

// ---- guest writes ------------------------------------------------------------

static void write_key(guest_cpu* cpu, uint8_t code, int down)
{
    if (!cpu || !cpu->ram || code == 0 || code >= INPUT_KEY_TABLE_SIZE) return;
    cpu->ram[INPUT_KEY_TABLE_LINEAR + code] = down ? 0x80 : 0x00;
    g_input.last_sc = down ? code : (uint8_t)(code | 0x80);
}

// Writes the action to the guest when its combined state changed, so a key
// held on both keyboard and controller is released only when both let go.
static void update_action_state(guest_cpu* cpu, int action)
{
    const uint8_t held = g_input.key_action_down[action] || g_input.pad_action_down[action];
    if (held == g_input.effective_action[action]) return;
    g_input.effective_action[action] = held;
    if (!cpu || !cpu->ram) return;
    const action_keys& k = k_action_keys[action];
    for (int i = 0; i < k.count; i++) cpu->ram[INPUT_KEY_TABLE_LINEAR + k.entries[i]] = held ? 0x80 : 0x00;
    g_input.last_sc = held ? k.press_code : (uint8_t)(k.press_code | 0x80);
}

static void update_all_actions(guest_cpu* cpu)
{
    for (int a = 0; a < CONFIG_ACTION_COUNT; a++) update_action_state(cpu, a);
}

uint8_t input_passthrough_code(int sdl_scancode)
{
    if (sdl_scancode < 4 || sdl_scancode > 230) return 0;
    return k_passthrough[sdl_scancode];
}

int input_action_held(int action)
{
    return (action >= 0 && action < CONFIG_ACTION_COUNT) ? g_input.effective_action[action] : 0;
}

// ---- controller ------------------------------------------------------------------

static void open_first_controller(void)
{
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n && !g_input.pad; i++) {
        if (SDL_IsGameController(i)) g_input.pad = SDL_GameControllerOpen(i);
    }
}

// Every control of the controller let go, as held and as told to the game.
static void forget_pad_controls(void)
{
    memset(g_input.pad_hand, 0, sizeof g_input.pad_hand);
    memset(g_input.pad_game, 0, sizeof g_input.pad_game);
    memset(&g_input.pad_told, 0, sizeof g_input.pad_told);
    memset(g_input.pad_action_down, 0, sizeof g_input.pad_action_down);
    g_input.pad_start_pressed = 0;
}

static void close_controller(guest_cpu* cpu)
{
    if (g_input.pad) SDL_GameControllerClose(g_input.pad);
    g_input.pad = nullptr;
    forget_pad_controls();
    update_all_actions(cpu);
    g_input.pad_start_prev = 0;
}

// Whether a controller event comes from the open controller.
static int from_open_pad(SDL_JoystickID which)
{
    if (!g_input.pad) return 0;
    SDL_Joystick* joy = SDL_GameControllerGetJoystick(g_input.pad);
    return joy && SDL_JoystickInstanceID(joy) == which;
}

static int pad_start_held(void)
{
    return g_input.pad && SDL_GameControllerGetButton(g_input.pad, SDL_CONTROLLER_BUTTON_START) != 0;
}

// ---- life cycle ------------------------------------------------------------------

int input_init(app_config* cfg, int headless)
{
    if (g_input.pad) SDL_GameControllerClose(g_input.pad);
    if (cfg) {
        g_input.cfg = cfg;
    } else {
        config_set_defaults(&g_default_cfg);
        g_input.cfg = &g_default_cfg;
    }
    memset(g_input.key_action_down, 0, sizeof g_input.key_action_down);
    forget_pad_controls();
    memset(g_input.effective_action, 0, sizeof g_input.effective_action);
    g_input.last_sc = 0;
    g_input.pad = nullptr;
    g_input.pad_start_prev = 0;
    g_input.headless = headless != 0;
    g_input.rumble_count = 0;
    g_input.last_hurt_rumble_ms = 0;
    g_input.last_rumble_low = g_input.last_rumble_high = 0;
    g_input.last_rumble_ms = 0;
    g_input.rewind_key_down = g_input.rewind_pad_down = 0;
    input_reset_damage_tracker();
    if (!g_input.headless) {
        // Without the controller subsystem input works from the keyboard only.
        if (!g_input.controller_subsystem && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0)
            g_input.controller_subsystem = 1;
        if (g_input.controller_subsystem) open_first_controller();
    }
    return 1;
}

void input_shutdown(void)
{
    if (g_input.pad) SDL_GameControllerClose(g_input.pad);
    g_input.pad = nullptr;
    if (g_input.controller_subsystem) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_input.controller_subsystem = 0;
}

// ---- events ------------------------------------------------------------------------

static void apply_key(guest_cpu* cpu, int sc, int down)
{
    const app_config* cfg = input_cfg();
    int matched = 0;
    for (int a = 0; a < CONFIG_ACTION_COUNT; a++) {
        if (cfg->key_bindings[a] != sc) continue;
        matched = 1;
        g_input.key_action_down[a] = (uint8_t)down;
        update_action_state(cpu, a);
    }
    if (matched) return;
    write_key(cpu, input_passthrough_code(sc), down);
}

// The rewind key, while rewinding is on, belongs to the host: the game
// never sees it.
static int is_rewind_key(int sc)
{
    const app_config* cfg = input_cfg();
    return cfg->rewind && sc == cfg->key_rewind;
}

int input_rewind_key_event(const SDL_Event* event)
{
    if (!event || (event->type != SDL_KEYDOWN && event->type != SDL_KEYUP)) return 0;
    if (!is_rewind_key((int)event->key.keysym.scancode)) return 0;
    if (!event->key.repeat) g_input.rewind_key_down = event->type == SDL_KEYDOWN;
    return 1;
}

// The seven actions as the controller's controls hold them for the game.
static void update_pad_actions(guest_cpu* cpu)
{
    const app_config* cfg = input_cfg();
    const uint8_t* c = g_input.pad_game;
    uint8_t* down = g_input.pad_action_down;
    down[ACTION_LEFT] = c[PAD_STICK_LEFT] || c[SDL_CONTROLLER_BUTTON_DPAD_LEFT];
    down[ACTION_RIGHT] = c[PAD_STICK_RIGHT] || c[SDL_CONTROLLER_BUTTON_DPAD_RIGHT];
    down[ACTION_UP] = c[PAD_STICK_UP] || c[SDL_CONTROLLER_BUTTON_DPAD_UP];
    down[ACTION_DOWN] = c[PAD_STICK_DOWN] || c[SDL_CONTROLLER_BUTTON_DPAD_DOWN];
    static const int k_pad_actions[CONFIG_PAD_ACTION_COUNT] = {ACTION_JUMP, ACTION_FIRE, ACTION_PAUSE};
    for (int i = 0; i < CONFIG_PAD_ACTION_COUNT; i++) {
        const int32_t b = cfg->pad_bindings[i];
        down[k_pad_actions[i]] = (b >= 0 && b < INPUT_PAD_BUTTONS) ? c[b] : 0;
    }
    update_all_actions(cpu);
}

// Hands a press or release of hold slot `slot` to the game: a host key, or
// from HOLD_PAD_FIRST on a control of the controller.
static void apply_slot(guest_cpu* cpu, int slot, int down)
{
    if (slot < HOLD_PAD_FIRST) {
        apply_key(cpu, slot, down);
        return;
    }
    if (slot - HOLD_PAD_FIRST >= PAD_CONTROLS) return;
    g_input.pad_game[slot - HOLD_PAD_FIRST] = (uint8_t)down;
    update_pad_actions(cpu);
}

// The player pressed or released hold slot `slot`.  A quick release waits
// until the game has seen the press (input_tick hands it over).
static void player_press(guest_cpu* cpu, int slot, int down)
{
    if (g_keys.tap_hold) {
        if (down) {
            key_hold_press(&g_hold, slot);
        } else if (!key_hold_release(&g_hold, slot)) {
            return;  // given to the game once it has seen the press
        }
    }
    apply_slot(cpu, slot, down);
}

static void handle_key(guest_cpu* cpu, const SDL_KeyboardEvent* key, int down)
{
    if (key->repeat) return;
    const int sc = (int)key->keysym.scancode;
    if (is_rewind_key(sc)) {
        g_input.rewind_key_down = (uint8_t)down;
        return;
    }
    if (sc < 0 || sc >= HOLD_PAD_FIRST) {
        apply_key(cpu, sc, down);  // no key SDL knows: nothing to hold
        return;
    }
    player_press(cpu, sc, down);
}

// A control of the controller, pressed or let go (by its event, or found so
// when the controller is read): only a change is a press or a release.
static void pad_control(guest_cpu* cpu, int control, int down)
{
    if (control < 0 || control >= PAD_CONTROLS || g_input.pad_hand[control] == (uint8_t)(down != 0)) return;
    g_input.pad_hand[control] = (uint8_t)(down != 0);
    player_press(cpu, HOLD_PAD_FIRST + control, down != 0);
}

// The left stick's directions from one axis position.
static void pad_stick(guest_cpu* cpu, int axis, int32_t value)
{
    const int32_t dz = INPUT_STICK_DEAD_ZONE;
    if (axis == SDL_CONTROLLER_AXIS_LEFTX) {
        pad_control(cpu, PAD_STICK_LEFT, value < -dz);
        pad_control(cpu, PAD_STICK_RIGHT, value > dz);
    } else if (axis == SDL_CONTROLLER_AXIS_LEFTY) {
        pad_control(cpu, PAD_STICK_UP, value < -dz);
        pad_control(cpu, PAD_STICK_DOWN, value > dz);
    }
}

// Every control from one state of the controller: those it shows other
// than the player was last found holding are pressed or released now.
static void pad_controls(guest_cpu* cpu, const input_pad_state* pad)
{
    for (int b = 0; b < INPUT_PAD_BUTTONS; b++) pad_control(cpu, b, pad->buttons[b] != 0);
    pad_stick(cpu, SDL_CONTROLLER_AXIS_LEFTX, pad->axis_x);
    pad_stick(cpu, SDL_CONTROLLER_AXIS_LEFTY, pad->axis_y);
}

void input_set_tap_hold(int on)
{
    g_keys.tap_hold = on != 0;
    key_hold_reset(&g_hold);
}

void input_tick(guest_cpu* cpu, int in_level)
{
    if (!g_keys.tap_hold) return;
    g_hold.in_play = in_level != 0;
    key_hold_tick(&g_hold);
    for (int slot = key_hold_due_release(&g_hold); slot >= 0; slot = key_hold_due_release(&g_hold))
        apply_slot(cpu, slot, 0);
}

void input_on_logic_frame(int begun)
{
    if (begun) {
        key_hold_frame_begun(&g_hold);
    } else {
        key_hold_frame_ended(&g_hold);
    }
}

uint64_t input_port60_reads(void) { return g_keys.port60_reads; }

void input_handle_sdl_event(guest_cpu* cpu, const SDL_Event* event)
{
    if (!event) return;
    switch (event->type) {
    case SDL_KEYDOWN: handle_key(cpu, &event->key, 1); break;
    case SDL_KEYUP: handle_key(cpu, &event->key, 0); break;
    case SDL_CONTROLLERDEVICEADDED:
        if (!g_input.headless && !g_input.pad && SDL_IsGameController(event->cdevice.which))
            g_input.pad = SDL_GameControllerOpen(event->cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED: {
        if (!g_input.pad) break;
        SDL_Joystick* joy = SDL_GameControllerGetJoystick(g_input.pad);
        if (!joy || SDL_JoystickInstanceID(joy) == event->cdevice.which) close_controller(cpu);
        break;
    }
    // Every press and release as it happened, however short: a read of the
    // controller once per tick would miss a tap between two reads.
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
        if (!input_pad_event(event, &g_input.pad_told)) break;
        if (event->type == SDL_CONTROLLERBUTTONDOWN && event->cbutton.button == SDL_CONTROLLER_BUTTON_START)
            g_input.pad_start_pressed = 1;
        // The told state differs from the controls held only where the event
        // moved it: that control is pressed or released.
        pad_controls(cpu, &g_input.pad_told);
        break;
    default: break;
    }
}

int input_pad_event(const SDL_Event* event, input_pad_state* pad)
{
    if (!event || !pad) return 0;
    if (event->type == SDL_CONTROLLERBUTTONDOWN || event->type == SDL_CONTROLLERBUTTONUP) {
        const int b = event->cbutton.button;
        if (!from_open_pad(event->cbutton.which) || b < 0 || b >= INPUT_PAD_BUTTONS) return 0;
        pad->buttons[b] = event->type == SDL_CONTROLLERBUTTONDOWN;
        return 1;
    }
    if (event->type != SDL_CONTROLLERAXISMOTION || !from_open_pad(event->caxis.which)) return 0;
    if (event->caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
        pad->axis_x = event->caxis.value;
    } else if (event->caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
        pad->axis_y = event->caxis.value;
    } else {
        return 0;
    }
    return 1;
}

int input_read_pad(input_pad_state* pad)
{
    memset(pad, 0, sizeof *pad);
    if (!g_input.pad) return 0;
    pad->axis_x = SDL_GameControllerGetAxis(g_input.pad, SDL_CONTROLLER_AXIS_LEFTX);
    pad->axis_y = SDL_GameControllerGetAxis(g_input.pad, SDL_CONTROLLER_AXIS_LEFTY);
    for (int b = 0; b < INPUT_PAD_BUTTONS && b < SDL_CONTROLLER_BUTTON_MAX; b++)
        pad->buttons[b] = SDL_GameControllerGetButton(g_input.pad, (SDL_GameControllerButton)b) != 0;
    return 1;
}

// What the reading shows that no event told (events dropped while the game
// ran back or the menu was open, a release of everything since) is taken as
// a press or release now.
void input_apply_pad_state(guest_cpu* cpu, const input_pad_state* pad)
{
    if (!pad) return;
    const app_config* cfg = input_cfg();
    g_input.pad_told = *pad;
    pad_controls(cpu, pad);
    const int32_t rb = cfg->pad_rewind;
    g_input.rewind_pad_down = cfg->rewind && rb >= 0 && rb < INPUT_PAD_BUTTONS && pad->buttons[rb] != 0;
    update_pad_actions(cpu);  // the bindings may have changed
}

void input_poll_controller(guest_cpu* cpu)
{
    input_pad_state s;
    if (input_read_pad(&s)) input_apply_pad_state(cpu, &s);
}

int input_poll_menu_toggle(void)
{
    if (!g_input.pad) {
        g_input.pad_start_prev = g_input.pad_start_pressed = 0;
        return 0;
    }
    // A press seen as an event counts even when Start is up again by now.
    const int held = pad_start_held();
    const int pressed = g_input.pad_start_pressed || (held && !g_input.pad_start_prev);
    g_input.pad_start_prev = held;
    g_input.pad_start_pressed = 0;
    return pressed;
}

int input_release_all(guest_cpu* cpu)
{
    if (cpu && cpu->ram) memset(cpu->ram + INPUT_KEY_TABLE_LINEAR, 0, INPUT_KEY_TABLE_SIZE);
    memset(g_input.key_action_down, 0, sizeof g_input.key_action_down);
    forget_pad_controls();  // controls still held are pressed again at the next reading
    memset(g_input.effective_action, 0, sizeof g_input.effective_action);
    g_input.pad_start_prev = pad_start_held();
    g_input.rewind_key_down = g_input.rewind_pad_down = 0;
    key_hold_reset(&g_hold);
    return g_input.pad_start_prev;
}

int input_rewind_held(void) { return g_input.rewind_key_down || g_input.rewind_pad_down; }

void input_get_rewind_state(uint8_t* key, uint8_t* pad)
{
    if (key) *key = g_input.rewind_key_down;
    if (pad) *pad = g_input.rewind_pad_down;
}

void input_set_rewind_state(uint8_t key, uint8_t pad)
{
    g_input.rewind_key_down = key != 0;
    g_input.rewind_pad_down = pad != 0;
}

void input_poll_rewind_button(void)
{
    const app_config* cfg = input_cfg();
    const int32_t b = cfg->pad_rewind;
    g_input.rewind_pad_down = g_input.pad && cfg->rewind && b >= 0 && b < SDL_CONTROLLER_BUTTON_MAX &&
                              SDL_GameControllerGetButton(g_input.pad, (SDL_GameControllerButton)b) != 0;
}

void input_inject_scancode(guest_cpu* cpu, int code, int down)
{
    if (code < 1 || code > 127) return;
    write_key(cpu, (uint8_t)code, down);
}

uint8_t input_get_last_scancode(void)
{
    // A stretch run ahead is not the game seeing a key: no quick tap is let go for it.
    if (speculation_active()) return g_input.last_sc;
    g_keys.port60_reads++;
    g_hold.port_polls++;
    return g_input.last_sc;
}
uint8_t input_peek_last_scancode(void) { return g_input.last_sc; }
void input_set_last_scancode(uint8_t code) { g_input.last_sc = code; }
// No buttons pressed, no axis timers running.
uint8_t input_gameport_in(void) { return 0xF0; }
void input_gameport_trigger(void) {}
SDL_GameController* input_get_controller(void) { return g_input.pad; }

// ---- rumble ------------------------------------------------------------------------

void input_rumble(uint16_t low, uint16_t high, uint32_t ms)
{
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_RUMBLE);
        return;
    }
    if (!input_cfg()->rumble) return;
    g_input.rumble_count++;
    g_input.last_rumble_low = low;
    g_input.last_rumble_high = high;
    g_input.last_rumble_ms = ms;
    if (!g_input.headless && g_input.pad) SDL_GameControllerRumble(g_input.pad, low, high, ms);
}

void input_rumble_sfx_at(const char* name, uint64_t now_ms)
{
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_RUMBLE);
        return;
    }
    if (!name || !*name || !input_cfg()->rumble) return;
    for (const sfx_rumble& r : k_sfx_rumbles) {
        if (strcmp(name, r.name) != 0) continue;
        if (r.hurt) {
            if (now_ms - g_input.last_hurt_rumble_ms < INPUT_HURT_RUMBLE_GAP_MS) return;
            g_input.last_hurt_rumble_ms = now_ms;
        }
        input_rumble(r.low, r.high, r.ms);
        return;
    }
}

void input_rumble_sfx(const char* name) { input_rumble_sfx_at(name, SDL_GetTicks64()); }

void input_track_damage_rumble_at(guest_cpu* cpu, int in_level, uint64_t now_ms)
{
    if (speculation_active()) return;  // the health it would see is undone
    if (!cpu || !cpu->ram || !in_level) {
        g_input.dmg_prev_valid = 0;
        return;
    }
    const uint16_t level = ram_rd16(cpu->ram, INPUT_LEVEL_LINEAR);
    const uint16_t lives = ram_rd16(cpu->ram, INPUT_LIVES_LINEAR);
    const uint16_t health = ram_rd16(cpu->ram, INPUT_HEALTH_LINEAR);
    if (g_input.dmg_prev_valid && g_input.dmg_prev_level == level) {
        if (lives < g_input.dmg_prev_lives) {
            input_rumble(0xFFFF, 0xA000, 380);
            g_input.last_hurt_rumble_ms = now_ms;
        } else if (health < g_input.dmg_prev_health && g_input.dmg_prev_health <= 7) {
            input_rumble(0xB000, 0x7000, 220);
            g_input.last_hurt_rumble_ms = now_ms;
        }
    }
    g_input.dmg_prev_level = level;
    g_input.dmg_prev_lives = lives;
    g_input.dmg_prev_health = health;
    g_input.dmg_prev_valid = 1;
}

void input_track_damage_rumble(guest_cpu* cpu, int in_level)
{
    input_track_damage_rumble_at(cpu, in_level, SDL_GetTicks64());
}

void input_reset_damage_tracker(void)
{
    g_input.dmg_prev_valid = 0;
    g_input.dmg_prev_level = 0;
    g_input.dmg_prev_lives = 0;
    g_input.dmg_prev_health = 0;
}

int input_get_rumble_count(void) { return (int)g_input.rumble_count; }

void input_get_last_rumble(uint16_t* low, uint16_t* high, uint32_t* ms)
{
    if (low) *low = g_input.last_rumble_low;
    if (high) *high = g_input.last_rumble_high;
    if (ms) *ms = g_input.last_rumble_ms;
}
