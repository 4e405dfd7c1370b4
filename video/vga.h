// VGA adapter model: BIOS mode and overscan, the DAC palette, the CRTC with
// its display start address, the attribute controller flip-flop and the
// vertical-retrace model that hands control to the frame scheduler.
//
// The model holds no frame buffer: mode 13h pixels stay in guest memory at
// linear 0xA0000 and compose_vga_frame() reads them out through the palette.
#pragma once

#include <cstdint>

#include "core/guest.h"

enum : uint32_t {
    VGA_STATE_SIZE = 820u,      // vga_state block of a save-state file
    VGA_SCREEN_W = 320u,
    VGA_SCREEN_H = 200u,
    VGA_WINDOW_LINEAR = 0xA0000u,  // the 64 KiB window the picture is read from
    VGA_PAL_ENTRIES = 256u,
};

// Palette: entry n is the three bytes R, G, B at g_pal[3n .. 3n + 2], each
// already expanded from the DAC's 6 bits to 8.  Read-only outside this module.
extern uint8_t g_pal[VGA_PAL_ENTRIES * 3];

// Every register back to its power-on value (mode 3, all else 0).
void vga_init(void);
// What the display's initialisation does: palette and CRTC registers cleared,
// the rest (mode, indices, retrace phase) kept.
void vga_clear_palette_and_crtc(void);

// BIOS video service (INT 10h).
void video_set_mode(uint8_t mode);
void video_set_overscan(uint8_t colour);
uint8_t video_get_mode(void);
uint8_t video_get_overscan(void);

// Port entries (called by the port bus).
void video_attr_out(uint8_t value);          // 3C0h write
void video_dac_read_index(uint8_t value);    // 3C7h write
void video_dac_write_index(uint8_t value);   // 3C8h write
void video_dac_write_data(uint8_t value);    // 3C9h write
uint8_t video_dac_read(void);                // 3C9h read
void video_crtc_index(uint8_t value);        // 3D4h write
void video_crtc_data(uint8_t value);         // 3D5h write
uint8_t video_crtc_read(void);               // 3D5h read
// 3DAh read: 0x09 during the modelled retrace, 0x00 otherwise; the read that
// starts a retrace runs step_frame(cpu, 1) before it returns.
uint8_t video_vblank_status(guest_cpu* cpu);

// Display start address: CRTC 0Ch (high) and 0Dh (low).
uint16_t video_get_crtc_start(void);

// The displayed mode 13h picture: 320 x 200 pixels of bytes R, G, B, A (= 255)
// into rgba (256 000 bytes), read from ram at 0xA0000 + ((start + i) & 0xFFFF).
void compose_vga_frame(const uint8_t* ram, uint8_t* rgba);

// Save states: the 820-byte vga_state block.  Save returns block (a null
// block is returned unchanged); load restores every field and then re-bases
// the frame scheduler's clocks (a null block does nothing).
uint8_t* video_save_state(uint8_t* block);
void video_load_state(const uint8_t* block);
// The adapter's registers and palette kept aside for a stretch run ahead
// and put back afterwards (no clock is touched, unlike a loaded state).
void vga_hold_state(void);
void vga_restore_held_state(void);
