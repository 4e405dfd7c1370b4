// The game's call-outs (intro skip and the scene hooks) as no-ops, for test
// programs that run translated code without the scene module.  Include in
// exactly one source file of a program.
#pragma once

#include "core/zx_contract.h"

int video_should_skip_intro(void) { return 0; }
void scene_on_level_enter(void) {}
void scene_on_level_exit(void) {}
void scene_on_gameplay_wait_enter(guest_cpu*, int) {}
void scene_on_gameplay_wait_exit(void) {}
void scene_on_spawn_window(guest_cpu*) {}
void scene_on_sprite_clear(void) {}
void scene_on_sprite_push(guest_cpu*, int) {}
void scene_on_despawn_check(guest_cpu*) {}
