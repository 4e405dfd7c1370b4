// No input mapping yet: events are dropped and the ports read idle.
#include "settings/input.h"

int input_init(app_config* cfg, int headless)
{
    (void)cfg;
    (void)headless;
    return 1;
}

void input_shutdown(void) {}
void input_handle_sdl_event(guest_cpu* cpu, const SDL_Event* event)
{
    (void)cpu;
    (void)event;
}
void input_rumble_sfx(const char* name) { (void)name; }
int input_get_rumble_count(void) { return 0; }
uint8_t input_get_last_scancode(void) { return 0; }
uint8_t input_gameport_in(void) { return 0; }
void input_gameport_trigger(void) {}
