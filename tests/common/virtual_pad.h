// An SDL virtual game controller for tests (SDL's own joystick driver):
// every button and axis of SDL's game-controller order.
#pragma once

#include <SDL.h>

#include <cstring>

// Attaches one named `name`; rumble requests go to `rumble` when it is given.
// Returns its device index, below 0 on failure (SDL_GetError says why).
static inline int virtual_pad_attach(const char* name, int(SDLCALL* rumble)(void*, Uint16, Uint16))
{
    SDL_VirtualJoystickDesc d;
    memset(&d, 0, sizeof d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1u;
    d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1u;
    d.name = name;
    d.Rumble = rumble;
    return SDL_JoystickAttachVirtualEx(&d);
}
