// The execution loop, the timer-interrupt and music-driver entries and the
// back-edge poll, driven by small hand-written chunks in place of translated
// code.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/zx_dispatch.h"

// ---- the host side, faked -------------------------------------------------------

static std::function<void(guest_cpu*)> g_on_pump;
static int g_pumps = 0;
static int g_pending = 0;
static uint16_t g_resume_ip = 0, g_resume_from = 0;
static int g_mus_pre = 0, g_mus_post = 0;
static std::vector<std::pair<uint16_t, uint16_t>> g_dispatches;  // (target, from)
static int g_handler_strays = 0;  // the timer handler jumps to untranslated 0xEF20

void video_pump(guest_cpu* cpu)
{
    g_pumps++;
    if (g_on_pump) g_on_pump(cpu);
}
int session_has_pending(void) { return g_pending; }
void session_run_pending(guest_cpu*, uint16_t* target, uint16_t* from)
{
    g_pending = 0;
    *target = g_resume_ip;
    *from = g_resume_from;
}
void audio_mus_int88_pre(guest_cpu*) { g_mus_pre++; }
void audio_mus_int88_post(guest_cpu*) { g_mus_post++; }

// ---- a tiny translated program ------------------------------------------------------
//   0x0100: counter loop: mem[0x500]++ with a back-edge poll, forever
//   0x0200: returns 0x0200 (one dispatch per step)
//   0x0300: returns 0x0301, which is not an entry
//   0x0400: ends the program with exit status 5
//   0xEF1B: timer handler: mem[0x600]++, AX = 0x1111, IRET
const int zx_has_timer_handler = 1;
// No translation record: any offset counts as a place to resume at.
const zx_translation* const zx_program_translation = nullptr;

static uint16_t iret(guest_cpu* cpu)
{
    const uint16_t ip = pop16(cpu);
    cpu->cs = pop16(cpu);
    guest_unpack_flags(cpu, pop16(cpu));
    return ip;
}

uint16_t zx_step_chunk(guest_cpu* cpu, uint16_t target, uint16_t from)
{
    g_dispatches.push_back({target, from});
    switch (target) {
    case 0x0100:
        for (;;) {
            cpu->ram[0x500]++;
            if (zx_poll(cpu)) return 0;
        }
    case 0x0200: return 0x0200;
    case 0x0300: return 0x0301;
    case 0x0400:
        cpu->exit_code = 5;
        cpu->running = 0;
        return 0;
    case 0xEF1B:
        if (g_handler_strays) return 0xEF20;
        cpu->ram[0x600]++;
        set_reg16(&cpu->eax, 0x1111);
        cpu->cf = 1;  // the handler's own flags are discarded by IRET
        return iret(cpu);
    default: return zx_fault_uncompiled(cpu, target, from);
    }
}

// Music driver: 0x0000 calls function BX through "its table" (returns 0x0010),
// 0x0010 sets AX = BX * 2 and IRETs; BX = 9 jumps to 0x0BAD, untranslated.
uint16_t mus_chunk(guest_cpu* cpu, uint16_t entry)
{
    switch (entry) {
    case 0x0000: return reg16(cpu->ebx) == 9 ? 0x0BAD : 0x0010;
    case 0x0010:
        set_reg16(&cpu->eax, reg16(cpu->ebx) * 2);
        return iret(cpu);
    default:
        cpu->running = 0;
        cpu->fault_target = entry;
        return 0;
    }
}

namespace {

struct dispatch_fixture : ::testing::Test {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    void SetUp() override
    {
        cpu.ram = ram.data();
        cpu.cs = ZX_CODE_SEGMENT;
        cpu.ss = 0x160E;
        cpu.esp = 0x0100;
        g_on_pump = nullptr;
        g_pumps = g_pending = g_mus_pre = g_mus_post = g_handler_strays = 0;
        g_dispatches.clear();
    }
};

TEST_F(dispatch_fixture, offset_without_translation_faults_with_its_origin)
{
    testing::internal::CaptureStderr();
    zx_run(&cpu, 0x0300);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "FATAL: uncompiled ZX target CS:0x0301 (from 0x0300)\n");
    EXPECT_EQ(cpu.running, 0);
    EXPECT_EQ(cpu.fault_target, 0x0301);
    EXPECT_EQ(cpu.fault_from, 0x0300);
    ASSERT_EQ(g_dispatches.size(), 2u);
    EXPECT_EQ(g_dispatches[1], (std::pair<uint16_t, uint16_t>{0x0301, 0x0300}));
}

TEST_F(dispatch_fixture, run_pumps_every_1024_dispatches)
{
    g_on_pump = [](guest_cpu* c) {
        if (g_pumps == 3) c->running = 0;
    };
    zx_run(&cpu, 0x0200);
    EXPECT_EQ(g_dispatches.size(), 3u * 1024u);
    EXPECT_EQ(g_pumps, 3);
}

TEST_F(dispatch_fixture, back_edge_poll_pumps_on_every_1024th_pass_outside_the_handler)
{
    cpu.poll_count = 0;
    for (int i = 0; i < 1023; i++) EXPECT_EQ(zx_poll(&cpu), 0);
    EXPECT_EQ(g_pumps, 0);
    cpu.running = 1;
    EXPECT_EQ(zx_poll(&cpu), 0);
    EXPECT_EQ(g_pumps, 1);
    // Inside the timer handler the counter does not move.
    cpu.in_irq = 1;
    for (int i = 0; i < 5000; i++) zx_poll(&cpu);
    EXPECT_EQ(cpu.poll_count, 1024u);
    EXPECT_EQ(g_pumps, 1);
}

TEST_F(dispatch_fixture, quit_inside_the_pump_ends_the_run_without_another_dispatch)
{
    g_on_pump = [](guest_cpu* c) { c->running = 0; };
    zx_run(&cpu, 0x0100);
    EXPECT_EQ(g_dispatches.size(), 1u);
    EXPECT_EQ(g_pumps, 1);
    EXPECT_EQ(ram[0x500], 1024 & 0xFF);
    EXPECT_EQ(cpu.poll_count, 1024u);
}

TEST_F(dispatch_fixture, pending_save_state_is_served_between_blocks_and_resumes_there)
{
    g_pending = 1;
    g_resume_ip = 0x0400;
    g_resume_from = 0x0123;
    zx_run(&cpu, 0x0200);
    ASSERT_EQ(g_dispatches.size(), 1u);
    EXPECT_EQ(g_dispatches[0], (std::pair<uint16_t, uint16_t>{0x0400, 0x0123}));
    EXPECT_EQ(cpu.exit_code, 5u);
}

TEST_F(dispatch_fixture, timer_interrupt_runs_the_handler_and_restores_the_machine)
{
    cpu.cs = 0x0120;  // as if the music driver were running
    cpu.running = 1;
    cpu.iflag = 1;
    cpu.zf = 1;
    const uint32_t sp_before = cpu.esp;
    zx_invoke_irq0(&cpu);
    EXPECT_EQ(ram[0x600], 1);
    EXPECT_EQ(reg16(cpu.eax), 0x1111);
    EXPECT_EQ(cpu.esp, sp_before);
    EXPECT_EQ(cpu.cs, 0x0120);
    EXPECT_EQ(cpu.in_irq, 0);
    EXPECT_EQ(cpu.running, 1);
    EXPECT_EQ(cpu.cf, 0);  // restored from the pushed FLAGS image
    EXPECT_EQ(cpu.zf, 1);
    EXPECT_EQ(cpu.iflag, 1);
    ASSERT_EQ(g_dispatches.size(), 1u);
    EXPECT_EQ(g_dispatches[0].first, ZX_TIMER_HANDLER);
    // The frame the handler saw: return offset 0xFFFE, then CS, then FLAGS.
    const uint32_t frame = guest_linear(cpu.ss, (uint16_t)(sp_before - 6));
    EXPECT_EQ(ram_rd16(ram.data(), frame), 0xFFFE);
    EXPECT_EQ(ram_rd16(ram.data(), frame + 2), 0x0120);
    EXPECT_EQ(ram_rd16(ram.data(), frame + 4), 0x0242);
}

TEST_F(dispatch_fixture, timer_interrupt_does_not_nest)
{
    cpu.in_irq = 1;
    zx_invoke_irq0(&cpu);
    EXPECT_EQ(ram[0x600], 0);
    EXPECT_TRUE(g_dispatches.empty());
    EXPECT_EQ(cpu.in_irq, 1);
}

TEST_F(dispatch_fixture, fault_inside_the_timer_handler_stops_only_the_handler)
{
    g_handler_strays = 1;
    cpu.running = 1;
    testing::internal::CaptureStderr();
    zx_invoke_irq0(&cpu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FATAL: uncompiled ZX target CS:0xEF20 (from 0xEF1B)\n");
    EXPECT_EQ(cpu.running, 1);
    EXPECT_EQ(cpu.in_irq, 0);
    EXPECT_EQ(cpu.fault_target, 0xEF20);
    // A music driver call that follows must not wipe the recorded fault.
    set_reg16(&cpu.ebx, 1);
    mus_int88(&cpu);
    EXPECT_EQ(cpu.fault_target, 0xEF20);
    EXPECT_EQ(cpu.fault_from, 0xEF1B);
}

TEST_F(dispatch_fixture, music_driver_call_runs_synchronously_and_restores_cs)
{
    cpu.running = 1;
    set_reg16(&cpu.ebx, 3);
    const uint32_t sp_before = cpu.esp;
    mus_int88(&cpu);
    EXPECT_EQ(reg16(cpu.eax), 6);
    EXPECT_EQ(cpu.cs, ZX_CODE_SEGMENT);
    EXPECT_EQ(cpu.esp, sp_before);
    EXPECT_EQ(cpu.running, 1);
    EXPECT_EQ(cpu.fault_target, 0);
    EXPECT_EQ(g_mus_pre, 1);
    EXPECT_EQ(g_mus_post, 1);
    // The frame pushed for the driver: 0xFFFF, then the caller's CS.
    const uint32_t frame = guest_linear(cpu.ss, (uint16_t)(sp_before - 6));
    EXPECT_EQ(ram_rd16(ram.data(), frame), 0xFFFF);
    EXPECT_EQ(ram_rd16(ram.data(), frame + 2), ZX_CODE_SEGMENT);
}

TEST_F(dispatch_fixture, music_driver_fault_is_reported_and_the_game_continues)
{
    cpu.running = 1;
    set_reg16(&cpu.ebx, 9);
    testing::internal::CaptureStderr();
    mus_int88(&cpu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FATAL: uncompiled MUS target CS:0x0BAD\n");
    EXPECT_EQ(cpu.running, 1);
    EXPECT_EQ(cpu.fault_target, 0x0BAD);
    EXPECT_EQ(cpu.cs, ZX_CODE_SEGMENT);
    EXPECT_EQ(g_mus_post, 1);
}

}  // namespace
