// The game's scene hooks, each noted by name (with its argument) through the
// including file's `note(const std::string&)`, for tests that check which
// hooks translated or interpreted code reaches.  Include in exactly one source
// file of a program, after `note` is declared.
#pragma once

#include <string>

#include "core/zx_contract.h"

void scene_on_level_enter(void) { note("level enter"); }
void scene_on_level_exit(void) { note("level exit"); }
void scene_on_gameplay_wait_enter(guest_cpu*, int kind) { note("wait enter " + std::to_string(kind)); }
void scene_on_gameplay_wait_exit(void) { note("wait exit"); }
void scene_on_spawn_window(guest_cpu*) { note("spawn window"); }
void scene_on_sprite_clear(void) { note("sprite clear"); }
void scene_on_sprite_push(guest_cpu*, int layer) { note("sprite push " + std::to_string(layer)); }
void scene_on_despawn_check(guest_cpu*) { note("despawn check"); }
