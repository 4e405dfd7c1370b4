// VGA adapter model (see vga.h).
#include "video/vga.h"

#include <cstring>

#include "video/video.h"
#include "session/savestate.h"

// The save-state module's block size and this layout must agree; a mismatch fails the build.
static_assert((uint32_t)VGA_STATE_SIZE == (uint32_t)SAVESTATE_VGA_SIZE, "the display adapter's block of a save state");

uint8_t g_pal[VGA_PAL_ENTRIES * 3] = {};

// The mode starts at 3, as vga_init sets it.
static struct {
    uint8_t mode;
    uint8_t overscan;
    uint8_t dac_w_idx;
    uint8_t dac_w_comp;  // 0 = R, 1 = G, 2 = B
    uint8_t dac_r_idx;
    uint8_t dac_r_comp;
    uint8_t crtc_idx;    // 0..31
    uint8_t crtc_regs[32];
    uint8_t attr_idx;    // 0..31
    uint8_t attr_flip;   // 0 = next 3C0h write is an index, 1 = data
    uint32_t vblank_polls;  // status reads since the last retrace transition
    uint8_t in_vblank;
} g_vga = {3, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0};

enum : uint8_t {
    CRTC_START_HIGH = 0x0C,
    CRTC_START_LOW = 0x0D,
    ATTR_OVERSCAN = 0x11,
    STATUS_RETRACE = 0x09,  // bit 3 vertical retrace, bit 0 display disabled
    STATUS_ACTIVE = 0x00,
};

// vga_state block layout.
enum : uint32_t {
    // Byte offsets in the block: the palette fills 0..767, the 32 CRTC registers start at 773, and
    // the poll count is little-endian at 812..815; bytes not listed stay 0.
    VS_PAL = 0,
    VS_DAC_W_IDX = 768,
    VS_DAC_W_COMP = 769,
    VS_DAC_R_IDX = 770,
    VS_DAC_R_COMP = 771,
    VS_CRTC_IDX = 772,
    VS_CRTC_REGS = 773,
    VS_ATTR_FLIP = 805,
    VS_ATTR_IDX = 806,
    VS_OVERSCAN = 807,
    VS_MODE = 808,
    VS_VBLANK_POLLS = 812,
    VS_IN_VBLANK = 816,
};

// Zeroing the whole record also resets the flip-flop and the retrace phase before the mode is set
// back to 3.
void vga_init(void)
{
    memset(g_pal, 0, sizeof g_pal);
    memset(&g_vga, 0, sizeof g_vga);
    g_vga.mode = 3;
}

void vga_clear_palette_and_crtc(void)
{
    memset(g_pal, 0, sizeof g_pal);
    memset(g_vga.crtc_regs, 0, sizeof g_vga.crtc_regs);
}

// Bit 7 is dropped, so 0x93 is stored as mode 0x13.
void video_set_mode(uint8_t mode) { g_vga.mode = (uint8_t)(mode & 0x7F); }
void video_set_overscan(uint8_t colour) { g_vga.overscan = colour; }
uint8_t video_get_mode(void) { return g_vga.mode; }
uint8_t video_get_overscan(void) { return g_vga.overscan; }

// Writes alternate index, data. Only data for index 0x11 is kept, as the overscan colour; data for
// any other index is dropped but still flips back to index.
void video_attr_out(uint8_t value)
{
    if (g_vga.attr_flip == 0) {
        g_vga.attr_idx = (uint8_t)(value & 0x1F);
        g_vga.attr_flip = 1;
        return;
    }
    if (g_vga.attr_idx == ATTR_OVERSCAN) g_vga.overscan = value;
    g_vga.attr_flip = 0;
}

// Setting either index restarts that side at the red component.
void video_dac_read_index(uint8_t value)
{
    g_vga.dac_r_idx = value;
    g_vga.dac_r_comp = 0;
}

void video_dac_write_index(uint8_t value)
{
    g_vga.dac_w_idx = value;
    g_vga.dac_w_comp = 0;
}

void video_dac_write_data(uint8_t value)
{
    const uint8_t v = (uint8_t)(value & 0x3F);
    // 6 -> 8 bits: the two top bits repeated below, so 0x3F -> 0xFF, 0x20 -> 0x82.
    g_pal[g_vga.dac_w_idx * 3u + g_vga.dac_w_comp] = (uint8_t)((v << 2) | (v >> 4));
    // After blue the index moves on; being 8-bit it wraps from 255 to 0, so 768 writes fill the
    // whole palette.
    if (++g_vga.dac_w_comp > 2) {
        g_vga.dac_w_comp = 0;
        g_vga.dac_w_idx++;
    }
}

uint8_t video_dac_read(void)
{
    // Shifting back recovers the 6-bit value written: 0x20, stored as 0x82, reads as 0x20.
    const uint8_t v = (uint8_t)(g_pal[g_vga.dac_r_idx * 3u + g_vga.dac_r_comp] >> 2);
    if (++g_vga.dac_r_comp > 2) {
        g_vga.dac_r_comp = 0;
        g_vga.dac_r_idx++;
    }
    return v;
}

// Masked, so crtc_regs is always indexed within its 32 entries.
void video_crtc_index(uint8_t value) { g_vga.crtc_idx = (uint8_t)(value & 0x1F); }
void video_crtc_data(uint8_t value) { g_vga.crtc_regs[g_vga.crtc_idx] = value; }
uint8_t video_crtc_read(void) { return g_vga.crtc_regs[g_vga.crtc_idx]; }

// A status read also clears the attribute flip-flop. Reads run in a cycle of four: active, retrace
// (the read that enters it runs one scheduler step first), retrace, active; so a loop waiting for
// retrace drives one step_frame per cycle.
uint8_t video_vblank_status(guest_cpu* cpu)
{
    g_vga.attr_flip = 0;
    const uint32_t n = ++g_vga.vblank_polls;
    if (g_vga.in_vblank) {
        // n counts reads since the last transition; the second read in a phase leaves it.
        if (n <= 1) return STATUS_RETRACE;
        g_vga.in_vblank = 0;
        g_vga.vblank_polls = 0;
        return STATUS_ACTIVE;
    }
    if (n <= 1) return STATUS_ACTIVE;
    g_vga.in_vblank = 1;
    g_vga.vblank_polls = 0;
    step_frame(cpu, 1);
    return STATUS_RETRACE;
}

uint16_t video_get_crtc_start(void)
{
    // Example: 0Ch = 0x12 and 0Dh = 0x34 give 0x1234.
    return (uint16_t)((g_vga.crtc_regs[CRTC_START_HIGH] << 8) | g_vga.crtc_regs[CRTC_START_LOW]);
}

void compose_vga_frame(const uint8_t* ram, uint8_t* rgba)
{
    // Palette as whole pixels (bytes R, G, B, 255 in memory order), then one
    // lookup per pixel over the at most two runs the 64 KiB wrap splits the
    // screen into.
    uint32_t lut[VGA_PAL_ENTRIES];
    // Built from the palette at each call, so palette writes show in the next composed frame.
    for (uint32_t n = 0; n < VGA_PAL_ENTRIES; n++) {
        const uint8_t px[4] = {g_pal[n * 3], g_pal[n * 3 + 1], g_pal[n * 3 + 2], 255};
        memcpy(&lut[n], px, 4);
    }
    const uint32_t start = video_get_crtc_start();
    const uint8_t* window = ram + VGA_WINDOW_LINEAR;
    const uint32_t total = VGA_SCREEN_W * VGA_SCREEN_H;
    // start is at most 0xFFFF, so first is at least 1. Example: start 0x4000 gives 49152 pixels
    // from window offset 0x4000, then 14848 from offset 0; start 0 gives all 64000 in one run.
    const uint32_t first = total < 0x10000u - start ? total : 0x10000u - start;
    uint32_t* out = (uint32_t*)(void*)rgba;
    for (uint32_t i = 0; i < first; i++) {
        const uint32_t v = lut[window[start + i]];
        memcpy(out + i, &v, 4);
    }
    for (uint32_t i = first; i < total; i++) {
        const uint32_t v = lut[window[i - first]];
        memcpy(out + i, &v, 4);
    }
}

// Kept apart from save states, in the live record's own layout.
static struct {
    uint8_t pal[VGA_PAL_ENTRIES * 3] = {};
    decltype(g_vga) regs = {};
} g_vga_held;

void vga_hold_state(void)
{
    memcpy(g_vga_held.pal, g_pal, sizeof g_pal);
    // The whole record is copied, the retrace phase and poll count included.
    g_vga_held.regs = g_vga;
}

void vga_restore_held_state(void)
{
    memcpy(g_pal, g_vga_held.pal, sizeof g_pal);
    // Every register comes back, so port traffic during the run ahead leaves no trace.
    g_vga = g_vga_held.regs;
}

uint8_t* video_save_state(uint8_t* block)
{
    // A null block is returned as it came.
    if (!block) return block;
    // Zeroed first, so the gaps at 809..811 and 817..819 are written as 0.
    memset(block, 0, VGA_STATE_SIZE);
    memcpy(block + VS_PAL, g_pal, sizeof g_pal);
    block[VS_DAC_W_IDX] = g_vga.dac_w_idx;
    block[VS_DAC_W_COMP] = g_vga.dac_w_comp;
    block[VS_DAC_R_IDX] = g_vga.dac_r_idx;
    block[VS_DAC_R_COMP] = g_vga.dac_r_comp;
    block[VS_CRTC_IDX] = g_vga.crtc_idx;
    memcpy(block + VS_CRTC_REGS, g_vga.crtc_regs, sizeof g_vga.crtc_regs);
    block[VS_ATTR_FLIP] = g_vga.attr_flip;
    block[VS_ATTR_IDX] = g_vga.attr_idx;
    block[VS_OVERSCAN] = g_vga.overscan;
    block[VS_MODE] = g_vga.mode;
    // Little-endian bytes, whatever the host's byte order.
    for (uint32_t i = 0; i < 4; i++) block[VS_VBLANK_POLLS + i] = (uint8_t)(g_vga.vblank_polls >> (8 * i));
    block[VS_IN_VBLANK] = g_vga.in_vblank;
    return block;
}

void video_load_state(const uint8_t* block)
{
    if (!block) return;
    memcpy(g_pal, block + VS_PAL, sizeof g_pal);
    g_vga.dac_w_idx = block[VS_DAC_W_IDX];
    g_vga.dac_w_comp = block[VS_DAC_W_COMP];
    g_vga.dac_r_idx = block[VS_DAC_R_IDX];
    g_vga.dac_r_comp = block[VS_DAC_R_COMP];
    g_vga.crtc_idx = block[VS_CRTC_IDX];
    memcpy(g_vga.crtc_regs, block + VS_CRTC_REGS, sizeof g_vga.crtc_regs);
    g_vga.attr_flip = block[VS_ATTR_FLIP];
    g_vga.attr_idx = block[VS_ATTR_IDX];
    g_vga.overscan = block[VS_OVERSCAN];
    g_vga.mode = block[VS_MODE];
    // Cleared before the four bytes are OR-ed in. Any loaded count is harmless: the next status
    // read only tests whether the count has passed 1.
    g_vga.vblank_polls = 0;
    for (uint32_t i = 0; i < 4; i++) g_vga.vblank_polls |= (uint32_t)block[VS_VBLANK_POLLS + i] << (8 * i);
    g_vga.in_vblank = block[VS_IN_VBLANK];
    // A block comes from a file: keep every index inside the arrays it selects
    // and the two flags at 0/1, whatever the bytes say.
    if (g_vga.dac_w_comp > 2) g_vga.dac_w_comp = 0;
    if (g_vga.dac_r_comp > 2) g_vga.dac_r_comp = 0;
    g_vga.crtc_idx &= 0x1F;
    g_vga.attr_idx &= 0x1F;
    g_vga.attr_flip = g_vga.attr_flip != 0;
    g_vga.in_vblank = g_vga.in_vblank != 0;
    // The scheduler's clocks restart at the moment of loading, so the time since the save is not
    // caught up as due ticks; the retrace phase is kept from the block.
    video_rebase_clocks();
}
