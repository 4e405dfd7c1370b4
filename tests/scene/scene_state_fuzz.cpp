// libFuzzer target: arbitrary scene state and arbitrary game data drawn
// through every path of the renderer.  Input layout, so that short inputs
// already reach the drawing code:
//   68 bytes   the current snapshot's fields (marked valid, inside the wait)
//   16 bytes   per staged sprite, up to 16 of them, the first one byte short
//              of a whole entry ending the list
//   then patches of guest memory: area (1 byte, one of the bases below),
//   offset (2 bytes), length (1 byte), that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scene/scene.h"

// The scheduler and the VGA model are not part of this target.
static uint16_t g_fuzz_start = 0;
uint16_t video_get_crtc_start(void) { return g_fuzz_start; }
void video_on_logic_tick(int ticks_ago) { (void)ticks_ago; }
void video_on_logic_wait_exit(int allow_interp) { (void)allow_interp; }
void config_set_defaults(app_config* cfg) { memset(cfg, 0, sizeof *cfg); }
// No recording or playback runs here.


static std::vector<uint8_t> g_fuzz_ram(GUEST_RAM_SIZE);
static std::vector<uint32_t> g_fuzz_out(576 * 200);
static std::vector<uint8_t> g_fuzz_vp(576 * 160);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(SCENE_STATE_SIZE, 0);
    size_t n = size < 68 ? size : 68;
    memcpy(block.data() + SCENE_STATE_OFF_CURR, data, n);
    data += n;
    size -= n;
    block[SCENE_STATE_OFF_CURR] = 1;  // valid
    block[SCENE_STATE_OFF_IN_LEVEL] = block[SCENE_STATE_OFF_CURR + 51] & 1;
    block[SCENE_STATE_OFF_IN_WAIT] = 1;
    block[SCENE_STATE_OFF_ALLOW_INTERP] = (block[SCENE_STATE_OFF_CURR + 55] & 1) ^ 1;
    size_t sprites = 0;
    while (size >= 16 && sprites < 16) {
        memcpy(block.data() + SCENE_STATE_OFF_CURR + 68 + sprites * 16, data, 16);
        data += 16;
        size -= 16;
        sprites++;
        if (size && (*data & 0x80)) break;  // the patches follow
    }
    int32_t count;
    memcpy(&count, block.data() + SCENE_STATE_OFF_CURR + 64, 4);
    if (count >= 0 && (size_t)count > sprites) count = (int32_t)sprites;  // keep damaged counts as they came
    memcpy(block.data() + SCENE_STATE_OFF_CURR + 64, &count, 4);

    std::fill(g_fuzz_ram.begin(), g_fuzz_ram.end(), 0);
    static const uint32_t k_areas[] = {0x6100, 0x20000, 0x30000, 0x40000, 0x50000,
                                       0x60000, 0x70000, 0x80000, 0x90000, 0xA0000};
    while (size >= 4) {
        const uint32_t base = k_areas[data[0] % (sizeof k_areas / sizeof k_areas[0])];
        const uint32_t off = (uint32_t)data[1] | ((uint32_t)data[2] << 8);
        size_t len = data[3];
        data += 4;
        size -= 4;
        if (len > size) len = size;
        for (size_t i = 0; i < len; i++) g_fuzz_ram[(base + off + i) & GUEST_ADDR_MASK] = data[i];
        data += len;
        size -= len;
    }
    g_fuzz_start = (uint16_t)(block[SCENE_STATE_OFF_CURR + 62] | (block[SCENE_STATE_OFF_CURR + 63] << 8));

    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.ram = g_fuzz_ram.data();
    scene_init(1, 1);
    scene_load_state(block.data());
    static const uint8_t k_pal[768] = {7, 0, 0, 9};
    int w = 0, h = 0, wide = 0;
    for (int req : {288, 410, 576}) {
        scene_set_widescreen_width(req);
        if (scene_compose_rgba(&cpu, 0.37, k_pal, g_fuzz_out.data(), 576, 200, req, &w, &h, &wide))
            scene_record_presented_frame(&cpu, wide, w, h, g_fuzz_out.data());
    }
    scene_render_viewport(&cpu, scene_get_prev(), scene_get_curr(), 0.5, g_fuzz_vp.data(), 576, 160);
    // A further capture from the same memory, then the object-window hooks.
    scene_on_sprite_clear();
    for (int i = 0; i < 8; i++) {
        cpu.eax = (uint32_t)(i * 0x1111);
        cpu.ebp = (uint32_t)(i * 0x40);
        cpu.es = 0x9000;
        scene_on_sprite_push(&cpu, i & 1);
    }
    scene_on_gameplay_wait_enter(&cpu, 1 + (block[SCENE_STATE_OFF_CURR + 4] & 1));
    scene_on_spawn_window(&cpu);
    scene_on_despawn_check(&cpu);
    scene_compose_rgba(&cpu, 0.5, k_pal, g_fuzz_out.data(), 576, 200, 576, &w, &h, &wide);
    scene_on_gameplay_wait_exit();
    return 0;
}
