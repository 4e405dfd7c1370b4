// Differential test of translated code against the reference CPU (Unicorn).
//
// One translated guest per executable (JK_GUEST_EXE, sections described in
// JK_META).  Every section runs from the same state under both: the
// translated chunks through the dispatcher, and the reference CPU from the
// same start; after the section's INT 3 the registers, the flags the section
// leaves defined, and all of memory are compared.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zx_contract.h"

struct test_section {
    unsigned defined;  // CF=1 ZF=2 SF=4 OF=8 PF=16 defined at the end
    const char* desc;
};
#include JK_META

// ---- the host side of translated code, reduced to what the sections use ----------

void dos_int(guest_cpu* cpu, int number)
{
    if (number == 3) cpu->running = 0;  // INT 3 ends a section
}
void mus_int88(guest_cpu*) {}
void ctvoice_call(guest_cpu*) {}
uint8_t io_in8(guest_cpu*, uint16_t) { return 0xFF; }
void io_out8(guest_cpu*, uint16_t, uint8_t) {}
void io_out16(guest_cpu*, uint16_t, uint16_t) {}
void video_pump(guest_cpu*) {}
uint16_t zx_fault_uncompiled(guest_cpu* cpu, uint16_t target, uint16_t from)
{
    cpu->running = 0;
    cpu->fault_target = target;
    cpu->fault_from = from;
    return 0;
}

namespace {

enum : uint32_t { LOAD_SEG = 0x0610, ENTRY = 0x0100 };

struct engines {
    guest_cpu cpu{};
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    uc_engine* uc = nullptr;
    uint8_t* uram = nullptr;  // the reference CPU's 1 MiB, mapped twice (20-bit wrap)
    uc_hook hook{};
};

void on_interrupt(uc_engine* uc, uint32_t, void*) { uc_emu_stop(uc); }

std::vector<uint8_t> read_file(const char* path)
{
    std::vector<uint8_t> v;
    FILE* f = fopen(path, "rb");
    if (!f) return v;
    int c;
    while ((c = fgetc(f)) != EOF) v.push_back((uint8_t)c);
    fclose(f);
    return v;
}

void put_regs(engines* e)
{
    const guest_cpu& c = e->cpu;
    const int regs[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                        UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    const uint32_t vals[] = {c.eax, c.ecx, c.edx, c.ebx, c.esp, c.ebp, c.esi, c.edi};
    for (int i = 0; i < 8; i++) uc_reg_write(e->uc, regs[i], &vals[i]);
    const int segs[] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
    const uint32_t svals[] = {c.es, c.cs, c.ss, c.ds, c.fs, c.gs};
    for (int i = 0; i < 6; i++) uc_reg_write(e->uc, segs[i], &svals[i]);
    const uint32_t fl = guest_pack_flags(&c);
    uc_reg_write(e->uc, UC_X86_REG_EFLAGS, &fl);
}

struct snapshot {
    uint32_t r[8];
    uint32_t s[6];
    uint32_t flags;
};

snapshot uc_snapshot(engines* e)
{
    snapshot s{};
    const int regs[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                        UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    for (int i = 0; i < 8; i++) uc_reg_read(e->uc, regs[i], &s.r[i]);
    const int segs[] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
    for (int i = 0; i < 6; i++) {
        s.s[i] = 0;
        uc_reg_read(e->uc, segs[i], &s.s[i]);
        s.s[i] &= 0xFFFF;
    }
    uc_reg_read(e->uc, UC_X86_REG_EFLAGS, &s.flags);
    return s;
}

snapshot our_snapshot(const guest_cpu& c)
{
    snapshot s{};
    const uint32_t r[] = {c.eax, c.ecx, c.edx, c.ebx, c.esp, c.ebp, c.esi, c.edi};
    for (int i = 0; i < 8; i++) s.r[i] = r[i];
    const uint32_t sv[] = {c.es, c.cs, c.ss, c.ds, c.fs, c.gs};
    for (int i = 0; i < 6; i++) s.s[i] = sv[i];
    s.flags = guest_pack_flags(&c);
    return s;
}

// Flag bits of the FLAGS image compared for a section: DF always, the
// arithmetic ones when the section leaves them defined.
uint32_t flag_mask(unsigned defined)
{
    uint32_t m = 1u << 10;
    if (defined & 1) m |= 1u << 0;
    if (defined & 2) m |= 1u << 6;
    if (defined & 4) m |= 1u << 7;
    if (defined & 8) m |= 1u << 11;
    if (defined & 16) m |= 1u << 2;
    return m;
}

}  // namespace

TEST(TranslatedVsReference, EverySectionMatches)
{
    engines e;
    const std::vector<uint8_t> exe = read_file(JK_GUEST_EXE);
    ASSERT_GT(exe.size(), 32u) << JK_GUEST_EXE;
    const size_t header = (size_t)(exe[8] | (exe[9] << 8)) * 16u;
    ASSERT_LT(header, exe.size());
    memcpy(e.ram.data() + LOAD_SEG * 16, exe.data() + header, exe.size() - header);

    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &e.uc), UC_ERR_OK);
    e.uram = (uint8_t*)calloc(0x100000, 1);
    ASSERT_EQ(uc_mem_map_ptr(e.uc, 0, 0x100000, UC_PROT_ALL, e.uram), UC_ERR_OK);
    // Addresses past 1 MiB wrap to 0, as on this machine.
    ASSERT_EQ(uc_mem_map_ptr(e.uc, 0x100000, 0x10000, UC_PROT_ALL, e.uram), UC_ERR_OK);
    uc_hook_add(e.uc, &e.hook, UC_HOOK_INTR, (void*)on_interrupt, nullptr, 1, 0);
    memcpy(e.uram, e.ram.data(), 0x100000);

    guest_cpu& c = e.cpu;
    c.ram = e.ram.data();
    c.cs = LOAD_SEG;
    c.ds = c.es = c.fs = c.gs = 0x3000;
    c.ss = 0x9000;
    c.esp = 0x8000;
    c.iflag = 1;

    const uint16_t count = (uint16_t)(e.ram[LOAD_SEG * 16 + 0xF2] | (e.ram[LOAD_SEG * 16 + 0xF3] << 8));
    ASSERT_EQ(count, sizeof k_sections / sizeof k_sections[0]);
    int failures = 0;
    int ran = 0;
    for (uint16_t i = 0; i < count; i++) {
        set_reg16(&c.ebx, (uint32_t)i * 2u);
        c.cs = LOAD_SEG;
        put_regs(&e);

        // The translated side.
        c.running = 1;
        c.fault_target = 0;
        uint16_t target = ENTRY, from = ENTRY;
        for (int steps = 0; steps < 100000 && c.running; steps++) {
            const uint16_t next = zx_step_chunk(&c, target, from);
            from = target;
            target = next;
        }
        // The reference side.
        const uc_err err = uc_emu_start(e.uc, LOAD_SEG * 16 + ENTRY, 0xFFFFF, 0, 2000000);
        ran++;

        const snapshot a = our_snapshot(c);
        const snapshot b = uc_snapshot(&e);
        std::string diff;
        if (c.fault_target) diff += "translated code stopped at uncompiled offset " + std::to_string(c.fault_target) + "; ";
        if (err != UC_ERR_OK) diff += std::string("reference error: ") + uc_strerror(err) + "; ";
        static const char* const rn[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
        static const char* const sn[] = {"es", "cs", "ss", "ds", "fs", "gs"};
        char buf[160];
        for (int r = 0; r < 8; r++)
            if (a.r[r] != b.r[r]) {
                snprintf(buf, sizeof buf, "%s %08X vs %08X; ", rn[r], a.r[r], b.r[r]);
                diff += buf;
            }
        for (int r = 0; r < 6; r++)
            if (a.s[r] != b.s[r]) {
                snprintf(buf, sizeof buf, "%s %04X vs %04X; ", sn[r], a.s[r], b.s[r]);
                diff += buf;
            }
        const uint32_t fm = flag_mask(k_sections[i].defined);
        if ((a.flags & fm) != (b.flags & fm)) {
            snprintf(buf, sizeof buf, "flags %03X vs %03X (mask %03X); ", a.flags & fm, b.flags & fm, fm);
            diff += buf;
        }
        for (uint32_t at = 0; at < 0x100000; at++) {
            if (e.ram[at] != e.uram[at]) {
                snprintf(buf, sizeof buf, "memory at %05X: %02X vs %02X; ", at, e.ram[at], e.uram[at]);
                diff += buf;
                break;
            }
        }
        if (!diff.empty()) {
            failures++;
            if (failures <= 25) ADD_FAILURE() << "section " << i << " (" << k_sections[i].desc << "): " << diff;
            memcpy(e.uram, e.ram.data(), 0x100000);
        }
    }
    printf("DIFF_SECTIONS ran=%d failures=%d\n", ran, failures);
    EXPECT_EQ(failures, 0);
    uc_close(e.uc);
    free(e.uram);
}
