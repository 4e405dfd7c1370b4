// Hooks accepted and ignored until the scene renderer lands.
#include "scene/scene.h"

int scene_init(int verify_scene, int verify_widescreen)
{
    (void)verify_scene;
    (void)verify_widescreen;
    return 1;
}

void scene_on_level_enter(void) {}
void scene_on_level_exit(void) {}
void scene_on_gameplay_wait_enter(guest_cpu* cpu, int kind)
{
    (void)cpu;
    (void)kind;
}
void scene_on_gameplay_wait_exit(void) {}
void scene_on_spawn_window(guest_cpu* cpu) { (void)cpu; }
void scene_on_sprite_clear(void) {}
void scene_on_sprite_push(guest_cpu* cpu, int layer)
{
    (void)cpu;
    (void)layer;
}
void scene_on_despawn_check(guest_cpu* cpu) { (void)cpu; }

// Nothing is verified yet, so a requested verification cannot pass.
void scene_print_verify_report(void) {}
int scene_verify_ok(void) { return 0; }
void scene_print_widescreen_report(void) {}
int scene_verify_widescreen_ok(void) { return 0; }

// Never in a level, and no scene state to keep yet.
int scene_is_in_level(void) { return 0; }
void scene_save_state(uint8_t* buf) { (void)buf; }
void scene_load_state(const uint8_t* buf) { (void)buf; }
