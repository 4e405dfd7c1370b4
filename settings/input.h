// Keyboard and gamepad input, key mapping, rumble and the game port.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "core/guest.h"
#include "settings/config.h"

int input_init(app_config* cfg, int headless);
void input_shutdown(void);
void input_handle_sdl_event(guest_cpu* cpu, const SDL_Event* event);
void input_rumble_sfx(const char* name);
int input_get_rumble_count(void);
uint8_t input_get_last_scancode(void);
uint8_t input_gameport_in(void);
void input_gameport_trigger(void);
