// Arithmetic, stack and string primitives, checked against the edge cases we
// rely on and against a reference x86 CPU (Unicorn) over a sweep of operands.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <random>
#include <vector>

#include "core/primitives.h"

namespace {

// CODE_LINEAR is where reference code is placed, at 0000:1000. The FL_ masks are the EFLAGS bit
// positions of the five flags that the tests compare.
constexpr uint32_t CODE_LINEAR = 0x1000, FL_CF = 1u, FL_PF = 4u, FL_ZF = 0x40u, FL_SF = 0x80u, FL_OF = 0x800u;

// One reference CPU in 16-bit real mode with the guest's 1 MiB + 64 KiB.
struct reference_cpu {
    uc_engine* uc = nullptr;
    // Opens a 16-bit x86 Unicorn engine, or aborts if that fails. It then maps one
    // read-write-execute region the size of guest memory at linear 0.
    reference_cpu()
    {
        if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) abort();
        uc_mem_map(uc, 0, GUEST_RAM_SIZE, UC_PROT_ALL);
    }
    ~reference_cpu() { uc_close(uc); }
    // Every register goes through a 32-bit value, segment registers included.
    void set(int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }
    uint32_t get(int reg)
    {
        uint32_t v = 0;
        uc_reg_read(uc, reg, &v);
        return v;
    }
    // Runs `code` once at 0000:1000.
    void run(const std::vector<uint8_t>& code)
    {
        set(UC_X86_REG_CS, 0);
        uc_mem_write(uc, CODE_LINEAR, code.data(), code.size());
        // The run stops at the end of the code or after one instruction (count 1). Because of
        // this, the bytes passed must encode exactly one instruction.
        ASSERT_EQ(uc_emu_start(uc, CODE_LINEAR, CODE_LINEAR + code.size(), 0, 1), UC_ERR_OK);
    }
};

// Builds an EFLAGS-style mask from the guest's flag bytes, so it can be compared with Unicorn's
// EFLAGS after masking. Flags other than these five are left out on both sides.
uint32_t guest_flag_bits(const guest_cpu& c)
{
    return (c.cf ? FL_CF : 0) | (c.pf ? FL_PF : 0) | (c.zf ? FL_ZF : 0) | (c.sf ? FL_SF : 0) | (c.of ? FL_OF : 0);
}

// Returns all 169 pairs of the 13 edge values, then 400 pseudorandom pairs. The fixed seed of 1234
// makes every run check the same 569 pairs. The cast keeps only the low 16 bits of each draw.
std::vector<std::pair<uint16_t, uint16_t>> operand_sweep()
{
    const uint16_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFE, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
    std::vector<std::pair<uint16_t, uint16_t>> v;
    for (uint16_t a : edges)
        for (uint16_t b : edges) v.push_back({a, b});
    std::mt19937 rng(1234);
    for (int i = 0; i < 400; i++) v.push_back({(uint16_t)rng(), (uint16_t)rng()});
    return v;
}

struct binary_case {
    const char* name;
    // For example, 01 D8 is add ax, bx and 28 D8 is sub al, bl.
    std::vector<uint8_t> code;  // operates on AX (or AL) with BX (or BL)
    int width;
    bool writes_cf;  // INC/DEC keep CF
    // prim adapts each primitive to one signature. The unary ones ignore the second operand.
    uint32_t (*prim)(guest_cpu*, uint32_t, uint32_t);
};

TEST(primitives, agree_with_reference_cpu_on_results_and_flags)
{
    const binary_case cases[] = {
        {"add16", {0x01, 0xD8}, 16, true, [](guest_cpu* c, uint32_t a, uint32_t b) -> uint32_t { return alu_add16(c, a, b); }},
        {"sub16", {0x29, 0xD8}, 16, true, [](guest_cpu* c, uint32_t a, uint32_t b) -> uint32_t { return alu_sub16(c, a, b); }},
        {"sub8", {0x28, 0xD8}, 8, true, [](guest_cpu* c, uint32_t a, uint32_t b) -> uint32_t { return alu_sub8(c, a, b); }},
        {"and16", {0x21, 0xD8}, 16, true, [](guest_cpu* c, uint32_t a, uint32_t b) -> uint32_t { return alu_and16(c, a, b); }},
        {"and8", {0x20, 0xD8}, 8, true, [](guest_cpu* c, uint32_t a, uint32_t b) -> uint32_t { return alu_and8(c, a, b); }},
        {"or16", {0x09, 0xD8}, 16, true, [](guest_cpu* c, uint32_t a, uint32_t b) -> uint32_t { return alu_or16(c, a, b); }},
        {"xor16", {0x31, 0xD8}, 16, true, [](guest_cpu* c, uint32_t a, uint32_t b) -> uint32_t { return alu_xor16(c, a, b); }},
        {"inc16", {0x40}, 16, false, [](guest_cpu* c, uint32_t a, uint32_t) -> uint32_t { return alu_inc16(c, a); }},
        {"dec16", {0x48}, 16, false, [](guest_cpu* c, uint32_t a, uint32_t) -> uint32_t { return alu_dec16(c, a); }},
        {"neg16", {0xF7, 0xD8}, 16, true, [](guest_cpu* c, uint32_t a, uint32_t) -> uint32_t { return alu_neg16(c, a); }},
    };
    reference_cpu ref;
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    const uint32_t mask = FL_CF | FL_PF | FL_ZF | FL_SF | FL_OF;
    for (const binary_case& c : cases) {
        int mismatches = 0;
        for (auto [a, b] : operand_sweep()) {
            // Each pair runs with CF clear and with CF set, so a primitive whose result or flags
            // wrongly depend on the incoming carry shows up as a mismatch.
            for (uint32_t carry_in = 0; carry_in < 2; carry_in++) {
                // EAX starts with junk in its upper half. Only the low 8 or 16 bits of the
                // reference result are compared.
                ref.set(UC_X86_REG_EAX, 0xDEAD0000u | a);
                ref.set(UC_X86_REG_EBX, b);
                // 0x0002 is the EFLAGS bit that is always set, and carry_in goes into bit 0 (CF).
                ref.set(UC_X86_REG_EFLAGS, 0x0002 | carry_in);
                ref.run(c.code);
                const uint32_t ref_result = ref.get(UC_X86_REG_EAX) & (c.width == 8 ? 0xFFu : 0xFFFFu);
                const uint32_t ref_flags = ref.get(UC_X86_REG_EFLAGS) & mask;

                guest_cpu g{};
                g.ram = ram.data();
                g.cf = (uint8_t)carry_in;
                // 8-bit cases pass only the low bytes of the operands.
                const uint32_t mine = c.prim(&g, c.width == 8 ? a & 0xFF : a, c.width == 8 ? b & 0xFF : b);
                if (mine != ref_result || guest_flag_bits(g) != ref_flags) {
                    // Only the first five mismatches per case are printed, to keep the output
                    // short. The full count is still checked after the sweep.
                    if (++mismatches <= 5)
                        ADD_FAILURE() << c.name << " a=" << std::hex << a << " b=" << b << " cf_in=" << carry_in
                                      << ": result " << mine << " vs " << ref_result << ", flags "
                                      << guest_flag_bits(g) << " vs " << ref_flags;
                }
                // INC and DEC must leave the guest's CF exactly as it came in.
                if (!c.writes_cf) {
                    EXPECT_EQ(g.cf, carry_in) << c.name;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << c.name;
    }
}

TEST(primitives, edge_cases_we_depend_on)
{
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    guest_cpu g{};
    g.ram = ram.data();
    struct expect {
        uint32_t result;
        // A value of -1 for a flag means it is not checked.
        int cf, zf, sf, of, pf;  // -1: not checked
    };
    auto check = [&](const char* what, uint32_t r, expect e) {
        EXPECT_EQ(r, e.result) << what;
        if (e.cf >= 0) {
            EXPECT_EQ(g.cf, e.cf) << what;
        }
        if (e.zf >= 0) {
            EXPECT_EQ(g.zf, e.zf) << what;
        }
        if (e.sf >= 0) {
            EXPECT_EQ(g.sf, e.sf) << what;
        }
        if (e.of >= 0) {
            EXPECT_EQ(g.of, e.of) << what;
        }
        if (e.pf >= 0) {
            EXPECT_EQ(g.pf, e.pf) << what;
        }
    };
    // FFFF + 1 = 0x10000. The result is 0 with CF and ZF set, and PF is 1 because a zero low byte
    // has an even number of set bits.
    check("add FFFF+1", alu_add16(&g, 0xFFFF, 1), {0, 1, 1, 0, 0, 1});
    // 7FFF + 1 = 8000 crosses from the largest positive word to a negative one, so OF and SF are
    // set.
    check("add 7FFF+1", alu_add16(&g, 0x7FFF, 1), {0x8000, 0, 0, 1, 1, 1});
    check("sub 0-1", alu_sub16(&g, 0, 1), {0xFFFF, 1, 0, 1, 0, 1});
    // 8000 - 1 = 7FFF is a signed overflow with no borrow.
    check("sub 8000-1", alu_sub16(&g, 0x8000, 1), {0x7FFF, 0, 0, 0, 1, -1});
    g.cf = 1;
    check("inc FFFF keeps CF", alu_inc16(&g, 0xFFFF), {0, 1, 1, 0, 0, 1});
    g.cf = 0;
    check("inc FFFF keeps CF clear", alu_inc16(&g, 0xFFFF), {0, 0, 1, 0, 0, 1});
    check("dec 8000", alu_dec16(&g, 0x8000), {0x7FFF, -1, 0, 0, 1, -1});
    check("neg 0", alu_neg16(&g, 0), {0, 0, 1, 0, 0, -1});
    // NEG of 8000 gives 8000 again, with CF set (the operand is nonzero) and OF set.
    check("neg 8000", alu_neg16(&g, 0x8000), {0x8000, 1, 0, 1, 1, -1});
    // PF looks only at the low byte. 0x00 has even parity even though the word has one bit set.
    check("parity of 0x0100 uses the low byte", alu_or16(&g, 0x0100, 0), {0x0100, 0, 0, 0, 0, 1});
    // Flag bytes are stored as exactly 0 or 1.
    alu_sub16(&g, 0, 0xFFFF);
    for (uint8_t f : {g.cf, g.zf, g.sf, g.of, g.pf}) EXPECT_LE(f, 1);
}

// ---- string moves --------------------------------------------------------------

struct movs_case {
    const char* name;
    uint32_t size;
    bool rep;
    uint8_t df;
    uint16_t cx, si, di;
    // The source segment prefix byte: 26 ES, 2E CS, 36 SS, 64 FS, 65 GS.
    uint8_t override_prefix;  // 0 = DS
};

TEST(primitives, str_movs_matches_reference_cpu)
{
    const movs_case cases[] = {
        {"rep movsb overlap forward replicates", 1, true, 0, 40, 0x0100, 0x0101, 0},
        {"rep movsb cx=0 moves nothing", 1, true, 0, 0, 0x0100, 0x0200, 0},
        {"rep movsb df=1 walks down", 1, true, 1, 16, 0x0120, 0x0220, 0},
        {"rep movsw overlap by one byte", 2, true, 0, 20, 0x0300, 0x0301, 0},
        {"rep movsw df=1", 2, true, 1, 9, 0x0300, 0x0500, 0},
        {"rep movsd overlap", 4, true, 0, 10, 0x0400, 0x0402, 0},
        {"rep movsd df=1", 4, true, 1, 7, 0x0440, 0x0600, 0},
        {"movsb single", 1, false, 0, 5, 0x0700, 0x0800, 0},
        {"movsw single df=1", 2, false, 1, 5, 0x0700, 0x0800, 0},
        {"movsd single", 4, false, 0, 5, 0x0710, 0x0810, 0},
        {"rep movsb from es: (override)", 1, true, 0, 12, 0x0900, 0x0A00, 0x26},
        {"rep movsw from cs:", 2, true, 0, 12, 0x0900, 0x0A00, 0x2E},
        {"rep movsb from ss:", 1, true, 0, 12, 0x0900, 0x0A00, 0x36},
        {"rep movsb from fs:", 1, true, 0, 12, 0x0900, 0x0A00, 0x64},
        {"rep movsw from gs:", 2, true, 1, 12, 0x0900, 0x0A00, 0x65},
        {"si wraps within the segment", 1, true, 0, 8, 0xFFFC, 0x0B00, 0},
        {"di wraps within the segment df=1", 1, true, 1, 8, 0x0C00, 0x0003, 0},
    };
    const uint16_t seg_ds = 0x2000, seg_es = 0x2100, seg_cs = 0x0000, seg_ss = 0x3000, seg_fs = 0x4000, seg_gs = 0x5000;
    reference_cpu ref;
    // One pseudorandom image of the low 1 MiB, seeded with 99, is built once. Every case starts
    // from a fresh copy of it.
    std::vector<uint8_t> init(0x100000);
    std::mt19937 rng(99);
    for (auto& b : init) b = (uint8_t)rng();
    for (const movs_case& c : cases) {
        std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
        std::copy(init.begin(), init.end(), ram.begin());
        std::vector<uint8_t> code;
        if (c.override_prefix) code.push_back(c.override_prefix);
        if (c.rep) code.push_back(0xF3);
        // The 0x66 prefix makes A5 move dwords in 16-bit mode. The byte order is segment override,
        // then REP, then 66.
        if (c.size == 4) code.push_back(0x66);
        code.push_back(c.size == 1 ? 0xA4 : 0xA5);
        // The code sits in a quiet corner of segment 0 that no case copies over.
        std::copy(code.begin(), code.end(), ram.begin() + CODE_LINEAR);
        // The whole guest memory, code included, goes to the reference CPU, so both sides start
        // from identical bytes.
        uc_mem_write(ref.uc, 0, ram.data(), GUEST_RAM_SIZE);
        ref.set(UC_X86_REG_DS, seg_ds);
        ref.set(UC_X86_REG_ES, seg_es);
        ref.set(UC_X86_REG_SS, seg_ss);
        ref.set(UC_X86_REG_FS, seg_fs);
        ref.set(UC_X86_REG_GS, seg_gs);
        // The upper halves of ECX, ESI and EDI hold junk. Comparing whole registers afterwards
        // shows that only the low 16 bits count and change, as in the two wrap cases.
        ref.set(UC_X86_REG_ECX, 0xABCD0000u | c.cx);
        ref.set(UC_X86_REG_ESI, 0x11110000u | c.si);
        ref.set(UC_X86_REG_EDI, 0x22220000u | c.di);
        ref.set(UC_X86_REG_EFLAGS, 0x0002u | (c.df ? 0x400u : 0));
        ref.set(UC_X86_REG_CS, seg_cs);
        // A count of 0 means no instruction limit, so a REP run goes on until it reaches the end
        // of the code. Single moves stop after one instruction.
        ASSERT_EQ(uc_emu_start(ref.uc, CODE_LINEAR, CODE_LINEAR + code.size(), 0, c.rep ? 0 : 1), UC_ERR_OK) << c.name;

        guest_cpu g{};
        g.ram = ram.data();
        g.ds = seg_ds, g.es = seg_es, g.ss = seg_ss, g.fs = seg_fs, g.gs = seg_gs, g.cs = seg_cs;
        g.ecx = 0xABCD0000u | c.cx;
        g.esi = 0x11110000u | c.si;
        g.edi = 0x22220000u | c.di;
        g.df = c.df;
        // str_movs is given the source segment explicitly, picked here to match the prefix. With
        // no prefix the source is DS.
        uint16_t src = seg_ds;
        switch (c.override_prefix) {
        case 0x26: src = seg_es; break;
        case 0x2E: src = seg_cs; break;
        case 0x36: src = seg_ss; break;
        case 0x64: src = seg_fs; break;
        case 0x65: src = seg_gs; break;
        default: break;
        }
        const uint16_t ret = str_movs(&g, src, c.size, c.rep);
        EXPECT_EQ(g.esi, ref.get(UC_X86_REG_ESI)) << c.name;
        EXPECT_EQ(g.edi, ref.get(UC_X86_REG_EDI)) << c.name;
        EXPECT_EQ(g.ecx, ref.get(UC_X86_REG_ECX)) << c.name;
        // The test expects 0 after a REP move, and the new low 16 bits of ESI after a single move.
        EXPECT_EQ(ret, c.rep ? 0 : (uint16_t)g.esi) << c.name;
        std::vector<uint8_t> ref_ram(0x100000);
        uc_mem_read(ref.uc, 0, ref_ram.data(), ref_ram.size());
        // Only the low 1 MiB is compared, which is the range every case reads and writes.
        EXPECT_TRUE(std::equal(ref_ram.begin(), ref_ram.end(), ram.begin())) << c.name;
    }
}

TEST(primitives, rep_movsb_cx_zero_and_lods_direction)
{
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    guest_cpu g{};
    g.ram = ram.data();
    g.esi = 0x10;
    g.edi = 0x20;
    g.ecx = 0x55550000;
    // With REP and CX = 0, no byte moves, SI and DI stay as they were, and the junk upper half of
    // ECX is kept.
    EXPECT_EQ(str_movs(&g, 0, 1, 1), 0);
    EXPECT_EQ(g.esi, 0x10u);
    EXPECT_EQ(g.edi, 0x20u);
    EXPECT_EQ(g.ecx, 0x55550000u);

    // DS 0x100 puts DS:0040 at linear 0x1040. There the bytes 34 12 read as the word 0x1234.
    g.ds = 0x100;
    ram[0x1000 + 0x40] = 0x34;
    ram[0x1000 + 0x41] = 0x12;
    g.esi = 0x40;
    g.eax = 0xFFFF0000;
    str_lods(&g, g.ds);
    // Only AX is replaced, so the 0xFFFF upper half of EAX survives. SI moves forward by 2.
    EXPECT_EQ(g.eax, 0xFFFF1234u);
    EXPECT_EQ(g.esi, 0x42u);
    g.df = 1;
    g.esi = 0x40;
    str_lods(&g, g.ds);
    // With DF set, the same load moves SI back by 2 instead.
    EXPECT_EQ(g.esi, 0x3Eu);
}

}  // namespace
