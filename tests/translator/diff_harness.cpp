// Differential test of translated and of interpreted code against the
// reference CPU (Unicorn).
//
// One translated guest per executable (JK_GUEST_EXE, sections described in
// JK_META).  Every section runs from the same state under both: the
// translated chunks through the dispatcher (or, in the second test, the
// whole guest through the interpreter, with no translation used), and the
// reference CPU from the same start; after the section's INT 3 the registers, the flags the section
// leaves defined, all of memory, and the log of port accesses and host
// interrupts are compared.
//
// Two processor exceptions are mapped on the reference side to what this
// machine does instead: a divide error (DIV, IDIV or AAM by zero) does
// nothing, and BOUND out of range is interrupt 5 handed to the host's
// interrupt service, after which the program goes on with the next
// instruction.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zx_interp.h"
#include "tests/common/guest_host_stubs.h"

struct test_section {
    unsigned defined;  // CF=1 ZF=2 SF=4 OF=8 PF=16 defined at the end
    const char* desc;
};
#include JK_META

namespace {

enum : uint32_t { LOAD_SEG = 0x0610, ENTRY = 0x0100 };

struct engines {
    guest_cpu cpu{};
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    uc_engine* uc = nullptr;
    uint8_t* uram = nullptr;  // the reference CPU's 1 MiB, mapped twice (20-bit wrap)
    uc_hook hook{}, hook_in{}, hook_out{};
    uc_context* clean = nullptr;  // state with no exception pending
    int last_interrupt = -1;
};

void on_interrupt(uc_engine* uc, uint32_t number, void* user)
{
    ((engines*)user)->last_interrupt = (int)number;
    uc_emu_stop(uc);
}

// Port accesses of the reference CPU go to the same model as ours, byte by byte.
uint32_t on_in(uc_engine*, uint32_t port, int size, void*)
{
    uint32_t v = 0;
    for (int i = 0; i < size; i++) v |= (uint32_t)host_stub_port_read((uint16_t)(port + i)) << (8 * i);
    return v;
}

void on_out(uc_engine*, uint32_t port, int size, uint32_t value, void*)
{
    for (int i = 0; i < size; i++) host_stub_port_write((uint16_t)(port + i), (uint8_t)(value >> (8 * i)));
}

const int k_all_regs[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX, UC_X86_REG_ESP,
                          UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_ES,  UC_X86_REG_CS,
                          UC_X86_REG_SS,  UC_X86_REG_DS,  UC_X86_REG_FS,  UC_X86_REG_GS,  UC_X86_REG_EFLAGS};

// Runs the reference CPU from cs:ip until the section's INT 3.  A divide
// error or a BOUND fault stops it at the faulting instruction; it then goes
// on after that instruction, from a state with no exception pending (the
// reference would otherwise count the next divide error as a double fault).
uc_err run_reference(engines* e, uint32_t cs, uint32_t ip)
{
    ZydisDecoder dec;
    ZydisDecoderInit(&dec, ZYDIS_MACHINE_MODE_REAL_16, ZYDIS_STACK_WIDTH_16);
    for (int restarts = 0; restarts < 100000; restarts++) {
        e->last_interrupt = -1;
        const uc_err err = uc_emu_start(e->uc, cs * 16 + ip, 0xFFFFF, 0, 2000000);
        if (err != UC_ERR_OK || (e->last_interrupt != 0 && e->last_interrupt != 5)) return err;
        if (e->last_interrupt == 5) host_stub_interrupt(5);
        uint32_t vals[15];
        for (int i = 0; i < 15; i++) {
            vals[i] = 0;
            uc_reg_read(e->uc, k_all_regs[i], &vals[i]);
        }
        cs = vals[9] & 0xFFFF;
        uint32_t eip = 0;
        uc_reg_read(e->uc, UC_X86_REG_EIP, &eip);
        const uint32_t at = (cs * 16 + (eip & 0xFFFF)) & 0xFFFFF;
        ZydisDecodedInstruction zi;
        if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&dec, nullptr, e->uram + at, 15, &zi))) return UC_ERR_EXCEPTION;
        ip = (eip + zi.length) & 0xFFFF;
        uc_context_restore(e->uc, e->clean);
        for (int i = 0; i < 15; i++) uc_reg_write(e->uc, k_all_regs[i], &vals[i]);
    }
    return UC_ERR_EXCEPTION;
}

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

// Runs the whole guest from `entry` through the interpreter alone.
void interpret_all(guest_cpu* cpu, uint16_t entry, int max_steps)
{
    zx_interp_env env = {ZX_INTERP_PLAIN, (uint16_t)cpu->cs, nullptr, 0};
    uint16_t ip = entry, from = entry;
    for (int steps = 0; cpu->running && steps < max_steps; steps++) {
        const uint16_t next = zx_interp_run(cpu, ip, from, &env);
        from = ip;
        ip = next;
    }
}

enum engine { TRANSLATED, INTERPRETED };

void every_section_matches(engine ours)
{
    engines e;
    const std::vector<uint8_t> exe = read_file(JK_GUEST_EXE);
    ASSERT_GT(exe.size(), 32u) << JK_GUEST_EXE;
    const size_t header = (size_t)(exe[8] | (exe[9] << 8)) * 16u;
    ASSERT_LT(header, exe.size());
    memcpy(e.ram.data() + LOAD_SEG * 16, exe.data() + header, exe.size() - header);
    // The data segments (0x2000..0x8FFF, each reaching 64 KiB on) hold a
    // pattern rather than zeros, so that operands read from memory carry
    // values: an operation whose result is dropped or misplaced then shows.
    uint32_t pattern = 0x2468ACE1u;
    for (uint32_t at = 0x20000; at < 0xA0000; at++) {
        pattern = pattern * 1664525u + 1013904223u;
        e.ram[at] = (uint8_t)(pattern >> 24);
    }

    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &e.uc), UC_ERR_OK);
    e.uram = (uint8_t*)calloc(0x100000, 1);
    ASSERT_EQ(uc_mem_map_ptr(e.uc, 0, 0x100000, UC_PROT_ALL, e.uram), UC_ERR_OK);
    // Addresses past 1 MiB wrap to 0, as on this machine.
    ASSERT_EQ(uc_mem_map_ptr(e.uc, 0x100000, 0x10000, UC_PROT_ALL, e.uram), UC_ERR_OK);
    uc_hook_add(e.uc, &e.hook, UC_HOOK_INTR, (void*)on_interrupt, &e, 1, 0);
    uc_hook_add(e.uc, &e.hook_in, UC_HOOK_INSN, (void*)on_in, nullptr, 1, 0, UC_X86_INS_IN);
    uc_hook_add(e.uc, &e.hook_out, UC_HOOK_INSN, (void*)on_out, nullptr, 1, 0, UC_X86_INS_OUT);
    ASSERT_EQ(uc_context_alloc(e.uc, &e.clean), UC_ERR_OK);
    ASSERT_EQ(uc_context_save(e.uc, e.clean), UC_ERR_OK);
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
        host_stubs_reset(HOST_STUB_END_INT3);
        c.running = 1;
        c.fault_target = 0;
        if (ours == TRANSLATED) host_stubs_run(&c, ENTRY, 100000);
        else interpret_all(&c, ENTRY, 100000);
        const std::vector<uint32_t> our_log = g_host_stub.log;
        const bool ran_away = host_stubs_ran_away();
        // The reference side.
        host_stubs_reset(HOST_STUB_END_INT3);
        const uc_err err = run_reference(&e, LOAD_SEG, ENTRY);
        ran++;

        const snapshot a = our_snapshot(c);
        const snapshot b = uc_snapshot(&e);
        std::string diff;
        const char* const who = ours == TRANSLATED ? "translated" : "interpreted";
        if (ran_away) diff += std::string(who) + " code still looping after the pump limit; ";
        if (c.fault_target) diff += std::string(who) + " code stopped at offset " + std::to_string(c.fault_target) + "; ";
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
        if (our_log != g_host_stub.log) {
            snprintf(buf, sizeof buf, "port/interrupt log of %zu vs %zu events; ", our_log.size(), g_host_stub.log.size());
            diff += buf;
            for (size_t k = 0; k < our_log.size() || k < g_host_stub.log.size(); k++) {
                const uint32_t x = k < our_log.size() ? our_log[k] : 0, y = k < g_host_stub.log.size() ? g_host_stub.log[k] : 0;
                if (x != y) {
                    snprintf(buf, sizeof buf, "first difference at %zu: %08X vs %08X; ", k, x, y);
                    diff += buf;
                    break;
                }
            }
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
    printf("DIFF_SECTIONS %s ran=%d failures=%d\n", ours == TRANSLATED ? "translated" : "interpreted", ran, failures);
    EXPECT_EQ(failures, 0);
    uc_context_free(e.clean);
    uc_close(e.uc);
    free(e.uram);
}

}  // namespace

TEST(TranslatedVsReference, EverySectionMatches) { every_section_matches(TRANSLATED); }

TEST(InterpretedVsReference, EverySectionMatches) { every_section_matches(INTERPRETED); }
