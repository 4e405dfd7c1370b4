// Native scene renderer: hooks, composition, interpolation, widescreen and
// verification.
#pragma once

#include "core/zx_contract.h"

int scene_init(int verify_scene, int verify_widescreen);
void scene_print_verify_report(void);
int scene_verify_ok(void);
void scene_print_widescreen_report(void);
int scene_verify_widescreen_ok(void);
