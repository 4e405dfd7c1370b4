// Settings menu.
#pragma once

#include <SDL.h>

#include "core/guest.h"
#include "settings/config.h"

int menu_init(app_config* cfg, const char* config_path);
int menu_selftest(void);

void menu_open(void);
void menu_close(void);
void menu_toggle(void);
int menu_is_open(void);
int menu_is_capturing(void);
void menu_handle_event(guest_cpu* cpu, const SDL_Event* event);
void menu_poll_gamepad(guest_cpu* cpu);
// The menu's dirty flag, cleared by the read.
int menu_consume_dirty(void);
// Draws the menu into the on-screen-display layer.
void menu_render(void);
