// Guest machine: the register record saved to and restored from the fixed-size image a save state keeps.
#include "core/guest.h"

static void put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t* p, uint32_t v)
{
    // Little-endian: byte i holds bits 8i..8i+7, so 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Block layout, matching the guest_cpu offsets up to 70: eight 32-bit registers at 0..31 in eax,
// ecx, edx, ebx, esp, ebp, esi, edi order, six segment words at 32..43, flag bytes at 44..51,
// in_irq at 52, then the fault words, counters and resume offsets; guest_load_regs reads the same
// offsets, so both must change together.
void guest_save_regs(const guest_cpu* cpu, uint16_t resume_ip, uint16_t resume_from, uint8_t out[GUEST_REGIMAGE_SIZE])
{
    // Zeroing first keeps the gaps at 53 and 58..59 at 0, so the image depends only on the saved
    // fields.
    memset(out, 0, GUEST_REGIMAGE_SIZE);
    const uint32_t gpr[8] = {cpu->eax, cpu->ecx, cpu->edx, cpu->ebx, cpu->esp, cpu->ebp, cpu->esi, cpu->edi};
    for (int i = 0; i < 8; i++) put32(out + 4 * i, gpr[i]);
    const uint16_t seg[6] = {cpu->es, cpu->cs, cpu->ss, cpu->ds, cpu->fs, cpu->gs};
    for (int i = 0; i < 6; i++) put16(out + 32 + 2 * i, seg[i]);
    const uint8_t fl[8] = {cpu->cf, cpu->zf, cpu->sf, cpu->of, cpu->pf, cpu->df, cpu->iflag, cpu->running};
    memcpy(out + 44, fl, 8);
    out[52] = cpu->in_irq;
    put16(out + 54, cpu->fault_target);
    put16(out + 56, cpu->fault_from);
    put32(out + 60, cpu->poll_count);
    put32(out + 64, cpu->exit_code);
    put16(out + 68, resume_ip);
    put16(out + 70, resume_from);
}

// cpu->ram is left untouched.
void guest_load_regs(guest_cpu* cpu, const uint8_t in[GUEST_REGIMAGE_SIZE], uint16_t* resume_ip, uint16_t* resume_from)
{
    uint32_t* gpr[8] = {&cpu->eax, &cpu->ecx, &cpu->edx, &cpu->ebx, &cpu->esp, &cpu->ebp, &cpu->esi, &cpu->edi};
    for (int i = 0; i < 8; i++) *gpr[i] = get32(in + 4 * i);
    uint16_t* seg[6] = {&cpu->es, &cpu->cs, &cpu->ss, &cpu->ds, &cpu->fs, &cpu->gs};
    for (int i = 0; i < 6; i++) *seg[i] = get16(in + 32 + 2 * i);
    uint8_t* fl[8] = {&cpu->cf, &cpu->zf, &cpu->sf, &cpu->of, &cpu->pf, &cpu->df, &cpu->iflag, &cpu->running};
    // Flag bytes are kept at exactly 0 or 1 whatever the block holds.
    for (int i = 0; i < 8; i++) *fl[i] = in[44 + i] != 0;
    cpu->in_irq = in[52] != 0;
    cpu->fault_target = get16(in + 54);
    cpu->fault_from = get16(in + 56);
    cpu->poll_count = get32(in + 60);
    cpu->exit_code = get32(in + 64);
    // A null pointer skips that offset while the registers are still restored.
    if (resume_ip) *resume_ip = get16(in + 68);
    if (resume_from) *resume_from = get16(in + 70);
}
