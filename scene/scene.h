// Native scene renderer: hooks, composition, interpolation, widescreen and
// verification.
#pragma once

#include "core/zx_contract.h"

int scene_init(int verify_scene, int verify_widescreen);
void scene_print_verify_report(void);
int scene_verify_ok(void);
void scene_print_widescreen_report(void);
int scene_verify_widescreen_ok(void);

int scene_is_in_level(void);
// Save states: the 8276-byte scene block; both do nothing for a null buffer.
void scene_save_state(uint8_t* buf);
void scene_load_state(const uint8_t* buf);
