// The interpreter for untranslated code: where it hands control back, what
// stops the run, the call-outs and polls it shares with translated code, and
// the learned entries written into the hints file.  Its instruction
// semantics are checked against the reference CPU by the differential tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/zx_dispatch.h"
#include "core/zx_interp.h"

// ---- the host side, faked -------------------------------------------------------

static std::vector<std::string> g_calls;
static int g_pumps = 0, g_pending = 0, g_skip_intro = 0, g_stop_at_pump = 0;

static void note(const std::string& s) { g_calls.push_back(s); }
void video_pump(guest_cpu* cpu)
{
    g_pumps++;
    if (g_stop_at_pump && g_pumps >= g_stop_at_pump) cpu->running = 0;
}
int video_should_skip_intro(void) { return g_skip_intro; }
int session_has_pending(void) { return g_pending; }
void session_run_pending(guest_cpu*, uint16_t*, uint16_t*) {}
void audio_mus_int88_pre(guest_cpu*) {}
void audio_mus_int88_post(guest_cpu*) {}
void dos_int(guest_cpu* cpu, int number)
{
    note("int " + std::to_string(number));
    if (number == 3) cpu->running = 0;  // the end of each test program
}
void ctvoice_call(guest_cpu*) { note("ctvoice"); }
uint8_t io_in8(guest_cpu*, uint16_t port) { return (uint8_t)(port + 1); }
uint16_t io_in16(guest_cpu*, uint16_t port) { return (uint16_t)(port + 2); }
void io_out8(guest_cpu*, uint16_t port, uint8_t v) { note("out " + std::to_string(port) + "=" + std::to_string(v)); }
void io_out16(guest_cpu*, uint16_t port, uint16_t v) { note("out16 " + std::to_string(port) + "=" + std::to_string(v)); }
#include "tests/common/scene_hook_notes.h"

// A translated program with entries at 0x0100 and 0x0200 only (neither is
// ever run here: the tests start where there is no translation).
static uint64_t g_bits[1024];
const int zx_has_timer_handler = 0;
// No translation record: any offset counts as a place to resume at.
const zx_translation* const zx_program_translation = nullptr;
uint16_t zx_step_chunk(guest_cpu* cpu, uint16_t target, uint16_t from) { return zx_fault_uncompiled(cpu, target, from); }
uint16_t mus_chunk(guest_cpu* cpu, uint16_t entry)
{
    cpu->running = 0;
    cpu->fault_target = entry;
    return 0;
}

namespace {

struct interp_fixture : ::testing::Test {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    zx_interp_env env{ZX_INTERP_PLAIN, ZX_CODE_SEGMENT, g_bits, 0};
    void SetUp() override
    {
        cpu.ram = ram.data();
        cpu.cs = ZX_CODE_SEGMENT;
        cpu.ds = cpu.es = 0x2000;
        cpu.ss = 0x3000;
        cpu.esp = 0x1000;
        cpu.running = 1;
        g_calls.clear();
        g_pumps = g_pending = g_skip_intro = g_stop_at_pump = 0;
        for (uint64_t& b : g_bits) b = 0;
    }
    void code(uint16_t at, std::initializer_list<uint8_t> bytes)
    {
        uint32_t lin = ZX_CODE_SEGMENT * 16u + at;
        for (uint8_t b : bytes) ram[lin++] = b;
    }
    static void translated(uint16_t off) { g_bits[off >> 6] |= 1ull << (off & 63); }
    uint16_t run(uint16_t ip) { return zx_interp_run(&cpu, ip, ip, &env); }
};

TEST_F(interp_fixture, hands_back_at_the_first_offset_with_a_translation)
{
    // mov ax, 1 / add ax, 2 / jmp 0x0120; then the same falling into 0x0306.
    code(0x0100, {0xB8, 0x01, 0x00, 0x05, 0x02, 0x00, 0xEB, 0x18});
    translated(0x0120);
    EXPECT_EQ(run(0x0100), 0x0120);
    EXPECT_EQ(reg16(cpu.eax), 3);
    EXPECT_EQ(env.executed, 3u);
    code(0x0300, {0xB8, 0x01, 0x00, 0x05, 0x02, 0x00, 0xCC});
    translated(0x0306);
    EXPECT_EQ(run(0x0300), 0x0306);
    EXPECT_EQ(cpu.running, 1);
    // The starting offset itself is run even if it is marked.
    translated(0x0300);
    EXPECT_EQ(run(0x0300), 0x0306);
}

TEST_F(interp_fixture, what_cannot_run_stops_with_the_fault_of_translated_code)
{
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t at;  // offset of the instruction that cannot run
    } cases[] = {
        {"UD2", {0x90, 0x0F, 0x0B}, 0x0401},
        {"UD0", {0x90, 0x90, 0x0F, 0xFF}, 0x0402},
        {"far jump to another segment", {0x90, 0xEA, 0x00, 0x00, 0x34, 0x12}, 0x0401},
        {"far jump through memory to another segment", {0xBB, 0x00, 0x05, 0xFF, 0x2F}, 0x0403},
        {"MOV CS", {0x8E, 0xC8}, 0x0400},
    };
    // The far pointer at DS:0500 names segment 0x1234.
    ram_wr16(ram.data(), guest_linear(cpu.ds, 0x0502), 0x1234);
    for (const auto& c : cases) {
        cpu.running = 1;
        cpu.fault_target = 0;
        for (size_t i = 0; i < c.bytes.size(); i++) ram[ZX_CODE_SEGMENT * 16u + 0x0400 + i] = c.bytes[i];
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(0x0400), 0) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        char want[80];
        snprintf(want, sizeof want, "FATAL: uncompiled ZX target CS:0x%04X (from 0x0400)\n", c.at);
        EXPECT_EQ(err, want) << c.what;
        EXPECT_EQ(cpu.running, 0) << c.what;
        EXPECT_EQ(cpu.fault_target, c.at) << c.what;
        EXPECT_EQ(cpu.fault_from, 0x0400) << c.what;
    }
    // A far jump into the program's own segment is followed.
    cpu.running = 1;
    code(0x0500, {0xEA, 0x40, 0x05, 0x10, 0x06});
    translated(0x0540);
    EXPECT_EQ(run(0x0500), 0x0540);
    // The music driver's faults print nothing: its loop reports them.
    zx_interp_env mus = {ZX_INTERP_MUSIC, MUS_CODE_SEGMENT, nullptr, 0};
    ram[MUS_CODE_SEGMENT * 16u + 0x0010] = 0x0F;
    ram[MUS_CODE_SEGMENT * 16u + 0x0011] = 0x0B;
    cpu.cs = MUS_CODE_SEGMENT;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zx_interp_run(&cpu, 0x0010, 0x0010, &mus), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cpu.fault_target, 0x0010);
    EXPECT_EQ(cpu.running, 0);
}

TEST_F(interp_fixture, game_call_outs_run_before_the_instruction_at_their_offset)
{
    // NOPs from 0x9A4E to 0x9AC5, then INT 3.
    for (uint16_t o = 0x9A4E; o < 0x9AC6; o++) code(o, {0x90});
    code(0x9AC6, {0xCC});
    env.profile = ZX_INTERP_GAME;
    EXPECT_EQ(run(0x9A4E), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"sprite clear", "sprite push 0", "sprite push 1", "int 3"}));
    // Other programs have no call-outs.
    g_calls.clear();
    cpu.running = 1;
    env.profile = ZX_INTERP_PLAIN;
    run(0x9A4E);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"int 3"}));
}

TEST_F(interp_fixture, skipped_intro_step_returns_to_its_caller_at_once)
{
    env.profile = ZX_INTERP_GAME;
    code(0x2EAE, {0xB8, 0x77, 0x00, 0xC3});  // mov ax, 0x77 / ret
    translated(0x1234);
    push16(&cpu, 0x1234);
    g_skip_intro = 1;
    EXPECT_EQ(run(0x2EAE), 0x1234);
    EXPECT_EQ(reg16(cpu.eax), 0);
    EXPECT_EQ(cpu.esp, 0x1000u);
    g_skip_intro = 0;
    push16(&cpu, 0x1234);
    EXPECT_EQ(run(0x2EAE), 0x1234);
    EXPECT_EQ(reg16(cpu.eax), 0x77);
}

TEST_F(interp_fixture, loop_back_edges_poll_the_host_every_1024_passes)
{
    code(0x0100, {0xEB, 0xFE});  // jmp $
    g_stop_at_pump = 1;
    EXPECT_EQ(run(0x0100), 0);
    EXPECT_EQ(g_pumps, 1);
    EXPECT_EQ(cpu.poll_count, 1024u);
    EXPECT_EQ(env.executed, 1024u);
    // Inside the timer handler nothing polls: mov cx, 5000 / loop $ / int 3.
    cpu.running = 1;
    cpu.in_irq = 1;
    code(0x0200, {0xB9, 0x88, 0x13, 0xE2, 0xFE, 0xCC});
    EXPECT_EQ(run(0x0200), 0);
    EXPECT_EQ(cpu.poll_count, 1024u);
    EXPECT_EQ(g_pumps, 1);
    EXPECT_EQ(reg16(cpu.ecx), 0);
    // A forward jump is no back-edge.
    cpu.in_irq = 0;
    cpu.running = 1;
    code(0x0300, {0xEB, 0x00, 0xCC});
    run(0x0300);
    EXPECT_EQ(cpu.poll_count, 1024u);
}

TEST_F(interp_fixture, a_waiting_save_hands_the_loop_head_back_to_the_execution_loop)
{
    env.profile = ZX_INTERP_GAME;
    code(0x0100, {0x90, 0x40, 0xEB, 0xFC});  // head: nop / inc ax / jmp head
    g_pending = 1;
    EXPECT_EQ(run(0x0100), 0x0100);
    EXPECT_EQ(g_pumps, 1);
    EXPECT_EQ(reg16(cpu.eax), 1024);
    EXPECT_EQ(cpu.running, 1);
}

TEST_F(interp_fixture, iret_and_far_return_go_back_to_the_dispatcher)
{
    code(0x0100, {0xCF});  // iret
    push16(&cpu, 0x0ED5);  // FLAGS: CF, PF, AF, ZF, SF, IF, DF, OF
    push16(&cpu, 0x0120);
    push16(&cpu, 0xFFFF);
    EXPECT_EQ(run(0x0100), 0xFFFF);
    EXPECT_EQ(cpu.cs, 0x0120);
    EXPECT_EQ(cpu.esp, 0x1000u);
    EXPECT_EQ(guest_pack_flags(&cpu), 0x0EC7);  // AF is not part of the image
    code(0x0200, {0xCA, 0x04, 0x00});  // retf 4
    push16(&cpu, 0x0610);
    push16(&cpu, 0x0333);
    EXPECT_EQ(run(0x0200), 0x0333);
    EXPECT_EQ(cpu.cs, 0x0610);
    EXPECT_EQ(cpu.esp, 0x1004u);
}

TEST_F(interp_fixture, adjust_flag_is_exact_across_the_run)
{
    // mov ax, 9457h / push 0012h / popf / das / int 3: the AF that POPF set
    // makes DAS subtract 6 (a real 8086 gives 9451h).
    code(0x0100, {0xB8, 0x57, 0x94, 0x6A, 0x12, 0x9D, 0x2F, 0xCC});
    run(0x0100);
    EXPECT_EQ(reg16(cpu.eax), 0x9451);
    // mov al, 0Fh / add al, 1 / daa: the carry out of bit 3.
    cpu.running = 1;
    code(0x0200, {0xB0, 0x0F, 0x04, 0x01, 0x27, 0xCC});
    run(0x0200);
    EXPECT_EQ(reg8lo(cpu.eax), 0x16);
}

TEST_F(interp_fixture, coprocessor_escapes_do_nothing_as_on_a_pc_without_one)
{
    // fninit / fnstcw [0x10] / wait / fld1 / fstp dword [0x12] / fnstsw [0x10] / int 3:
    // no coprocessor answers, nothing is stored, the run goes on.
    code(0x0100, {0xDB, 0xE3, 0xD9, 0x3E, 0x10, 0x00, 0x9B, 0xD9, 0xE8, 0xD9, 0x1E, 0x12, 0x00,
                  0xDD, 0x3E, 0x10, 0x00, 0xCC});
    for (uint32_t i = 0; i < 6; i++) ram[guest_linear(cpu.ds, 0x10 + i)] = (uint8_t)(0xA0 + i);
    testing::internal::CaptureStderr();
    run(0x0100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cpu.fault_target, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"int 3"}));
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(ram[guest_linear(cpu.ds, 0x10 + i)], 0xA0 + i);
}

TEST_F(interp_fixture, rewritten_code_runs_as_rewritten)
{
    // mov cx, 3 / head: add ax, 1 / inc byte [cs:head+1] / loop head: each
    // pass adds one more; then mov byte [cs:0x0113], 40h turns the NOP after
    // it into inc ax.
    code(0x0100, {0xB9, 0x03, 0x00, 0x05, 0x01, 0x00, 0x2E, 0xFE, 0x06, 0x04, 0x01, 0xE2, 0xF6,
                  0x2E, 0xC6, 0x06, 0x13, 0x01, 0x40, 0x90, 0xCC});
    run(0x0100);
    EXPECT_EQ(reg16(cpu.eax), 1 + 2 + 3 + 1);
    // Code changed between runs: mov ax, 1 / int 3, then add ax, 1 / int 3.
    cpu.running = 1;
    code(0x0200, {0xB8, 0x01, 0x00, 0xCC});
    run(0x0200);
    EXPECT_EQ(reg16(cpu.eax), 1);
    cpu.running = 1;
    code(0x0200, {0x05});
    run(0x0200);
    EXPECT_EQ(reg16(cpu.eax), 2);
    // A byte rewritten past the first eight of a long instruction:
    // mov dword [cs:0x0400], 0x11223344 (66 2E C7 06 00 04 44 33 22 11, ten
    // bytes), then the top byte of its immediate changed.
    cpu.running = 1;
    code(0x0300, {0x66, 0x2E, 0xC7, 0x06, 0x00, 0x04, 0x44, 0x33, 0x22, 0x11, 0xCC});
    run(0x0300);
    EXPECT_EQ(ram[ZX_CODE_SEGMENT * 16u + 0x0403], 0x11);
    cpu.running = 1;
    code(0x0309, {0x55});
    run(0x0300);
    EXPECT_EQ(ram[ZX_CODE_SEGMENT * 16u + 0x0403], 0x55);
}

TEST_F(interp_fixture, host_calls_see_the_registers_and_their_changes_are_kept)
{
    // mov dx, 0x60 / in al, dx / out 0x61, al / int 0x21 / call far [0] / int 3
    code(0x0100, {0xBA, 0x60, 0x00, 0xEC, 0xE6, 0x61, 0xCD, 0x21, 0xFF, 0x1E, 0x00, 0x00, 0xCC});
    run(0x0100);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"out 97=97", "int 33", "ctvoice", "int 3"}));
}

// ---- learned entries -------------------------------------------------------------

std::string read_text(const char* path)
{
    std::string s;
    if (FILE* f = fopen(path, "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF) s += (char)c;
        fclose(f);
    }
    return s;
}

void write_text(const char* path, const char* text)
{
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}

TEST(hints_file, learned_entries_are_appended_once_and_keep_every_line)
{
    const char* path = "_test_interp.hints";
    write_text(path, "# mine\ndata 0x2000 0x20FF\nentry 0x0200");  // no newline at the end
    EXPECT_EQ(zx_hints_add_entry(path, 0x0300), 1);
    EXPECT_EQ(read_text(path), "# mine\ndata 0x2000 0x20FF\nentry 0x0200\nentry 0x0300  # learned at run time\n");
    EXPECT_EQ(zx_hints_add_entry(path, 0x0300), 0);
    EXPECT_EQ(zx_hints_add_entry(path, 0x0200), 0);
    write_text(path, "entry 768 # in decimal\n# entry 0x0400\n");
    EXPECT_EQ(zx_hints_add_entry(path, 0x0300), 0);
    EXPECT_EQ(zx_hints_add_entry(path, 0x0400), 1);  // a commented-out entry does not count
    EXPECT_EQ(read_text(path), "entry 768 # in decimal\n# entry 0x0400\nentry 0x0400  # learned at run time\n");
    remove(path);
    EXPECT_EQ(zx_hints_add_entry(path, 0x0500), 1);  // a missing file is created
    EXPECT_EQ(read_text(path), "entry 0x0500  # learned at run time\n");
    remove(path);
    EXPECT_EQ(zx_hints_add_entry("no_such_dir/x.hints", 0x0500), -1);
}

TEST_F(interp_fixture, untranslated_offsets_are_learned_once_then_interpreted)
{
    const char* path = "_test_interp_learn.hints";
    write_text(path, "# mine\n");
    const zx_translation t = {g_bits, 0, path, path, "cmake --build here"};
    code(0x0300, {0xB8, 0x05, 0x00, 0xCC});  // mov ax, 5 / int 3
    const uint32_t before = zx_interpreted_entries();
    const uint64_t instructions = zx_interpreted_instructions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(zx_untranslated(&cpu, 0x0300, 0x0123, &t), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CS:0x0300 (from 0x0123)"), std::string::npos) << err;
    EXPECT_NE(err.find("entry 0x0300  # learned at run time\n"), std::string::npos) << err;
    EXPECT_NE(err.find("cmake --build here"), std::string::npos) << err;
    EXPECT_EQ(reg16(cpu.eax), 5);
    EXPECT_EQ(zx_interpreted_entries(), before + 1);
    EXPECT_EQ(zx_interpreted_instructions(), instructions + 2);
    // Once per run: no second message, no second line.
    cpu.running = 1;
    testing::internal::CaptureStderr();
    zx_untranslated(&cpu, 0x0300, 0x0123, &t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(zx_interpreted_entries(), before + 1);
    EXPECT_EQ(read_text(path), "# mine\nentry 0x0300  # learned at run time\n");
    // With the interpreter off, the first untranslated offset stops the run.
    zx_set_interpreter(0);
    cpu.running = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zx_untranslated(&cpu, 0x0301, 0x0300, &t), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("FATAL: uncompiled ZX target CS:0x0301 (from 0x0300)\nTo translate it, add this line to ") + path +
                  ":\nentry 0x0301\nthen rebuild with: cmake --build here\n");
    EXPECT_EQ(cpu.fault_target, 0x0301);
    EXPECT_EQ(cpu.running, 0);
    zx_set_interpreter(1);
    EXPECT_EQ(read_text(path), "# mine\nentry 0x0300  # learned at run time\n");
    remove(path);
}

}  // namespace
