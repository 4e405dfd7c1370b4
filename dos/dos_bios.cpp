// Minimal services until the full DOS model lands: program exit and the
// fallback lines for everything else; the port bus routes nothing yet.
#include "dos/dos_bios.h"

#include <cstdio>

#include "audio/audio.h"

int dos_init(const char* data_dir)
{
    (void)data_dir;
    return 1;
}

void dos_shutdown(void) {}

void dos_int(guest_cpu* cpu, int number)
{
    const uint8_t ah = reg8hi(cpu->eax);
    if (number == 0x21 && ah == 0x4C) {
        cpu->exit_code = reg8lo(cpu->eax);
        cpu->running = 0;
        return;
    }
    fprintf(stderr, "Unhandled INT 0x%02X\n", number);
}

uint8_t io_in8(guest_cpu* cpu, uint16_t port)
{
    (void)cpu;
    (void)port;
    return 0;
}

void io_out8(guest_cpu* cpu, uint16_t port, uint8_t value)
{
    (void)cpu;
    (void)port;
    (void)value;
}

void io_out16(guest_cpu* cpu, uint16_t port, uint16_t value)
{
    io_out8(cpu, port, (uint8_t)value);
    io_out8(cpu, (uint16_t)(port + 1), (uint8_t)(value >> 8));
}

uint16_t io_in16(guest_cpu* cpu, uint16_t port)
{
    uint8_t lo = io_in8(cpu, port);
    uint8_t hi = io_in8(cpu, (uint16_t)(port + 1));
    return (uint16_t)(lo | (hi << 8));
}

void ctvoice_call(guest_cpu* cpu) { audio_ctvoice_call(cpu); }

const char* dos_get_current_ems_xed_name(void) { return ""; }
