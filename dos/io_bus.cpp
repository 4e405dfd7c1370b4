// Port I/O bus: a fixed routing table from x86 port numbers to the models.
// Unclaimed ports read 0 and drop writes (the interrupt controller, the VGA
// sequencer and the OPL status reads of the music driver land there).
#include "audio/audio.h"
#include "dos/dos_bios.h"
#include "settings/input.h"
#include "video/vga.h"

uint8_t io_in8(guest_cpu* cpu, uint16_t port)
{
    switch (port) {
    case 0x60: return input_get_last_scancode();
    case 0x61: return audio_speaker_in61();
    case 0x201: return input_gameport_in();
    case 0x3C9: return video_dac_read();
    case 0x3D5: return video_crtc_read();
    case 0x3DA: return video_vblank_status(cpu);
    default: return 0;
    }
}

void io_out8(guest_cpu* cpu, uint16_t port, uint8_t value)
{
    (void)cpu;
    switch (port) {
    case 0x40:
    case 0x42:
    case 0x43: audio_pit_out(port, value); return;
    case 0x61: audio_speaker_out61(value); return;
    case 0x201: input_gameport_trigger(); return;
    case 0x388:
    case 0x389: audio_opl_out(port, value); return;
    case 0x3C0: video_attr_out(value); return;
    case 0x3C7: video_dac_read_index(value); return;
    case 0x3C8: video_dac_write_index(value); return;
    case 0x3C9: video_dac_write_data(value); return;
    case 0x3D4: video_crtc_index(value); return;
    case 0x3D5: video_crtc_data(value); return;
    default: return;
    }
}

void io_out16(guest_cpu* cpu, uint16_t port, uint16_t value)
{
    io_out8(cpu, port, (uint8_t)value);
    io_out8(cpu, (uint16_t)(port + 1), (uint8_t)(value >> 8));
}

uint16_t io_in16(guest_cpu* cpu, uint16_t port)
{
    const uint8_t lo = io_in8(cpu, port);
    const uint8_t hi = io_in8(cpu, (uint16_t)(port + 1));
    return (uint16_t)(lo | (hi << 8));
}

void ctvoice_call(guest_cpu* cpu) { audio_ctvoice_call(cpu); }
