// The zx and mus profiles against a program laid out like the game: every
// host call-out at its offset, the intro skip, the save-state wait loops,
// the timer-interrupt entry, INT 88h into the translated music driver, far
// calls into the sound-effect driver; the driver itself without polls.  The
// same program interpreted makes the same call-outs as translated.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/zx_callouts.h"
#include "core/zx_dispatch.h"
#include "core/zx_interp.h"

namespace {
std::vector<std::string> g_calls;
int g_pumps = 0;
int g_skip_intro = 0;
int g_pending = 0;        // save or load requests queued
int g_processed = 0;
int g_set_flag_after = 3; // pumps before the host sets the guest's FLAG byte
int g_irq_on_pump = 0;
int g_pend_on_pump = 0;   // queue a save request from inside the pump
guest_cpu* g_cpu = nullptr;
// Each call noted with the registers the host sees, and intro-skip questions
// too.  Not the arithmetic flags: translated code leaves a flag that no
// instruction reads before it is written again uncomputed, call-outs or not.
int g_note_registers = 0;

void note(const std::string& s)
{
    if (!g_note_registers) {
        g_calls.push_back(s);
        return;
    }
    const guest_cpu* c = g_cpu;
    char regs[200];
    snprintf(regs, sizeof regs,
             " | eax=%08X ecx=%08X edx=%08X ebx=%08X esp=%08X ebp=%08X esi=%08X edi=%08X "
             "es=%04X cs=%04X ss=%04X ds=%04X fs=%04X gs=%04X df=%u if=%u",
             c->eax, c->ecx, c->edx, c->ebx, c->esp, c->ebp, c->esi, c->edi, c->es, c->cs, c->ss, c->ds, c->fs, c->gs,
             c->df, c->iflag);
    g_calls.push_back(s + regs);
}
}  // namespace

void video_pump(guest_cpu* cpu)
{
    g_pumps++;
    if (g_pumps % g_set_flag_after == 0) cpu->ram[0x30040] = 1;
    if (g_irq_on_pump) zx_invoke_irq0(cpu);
    if (g_pend_on_pump) g_pending = 1;
}
int video_should_skip_intro(void)
{
    if (g_note_registers) note("skip intro? " + std::to_string(g_skip_intro));
    return g_skip_intro;
}
int session_has_pending(void) { return g_pending; }
void session_run_pending(guest_cpu*, uint16_t* target, uint16_t*)
{
    g_pending = 0;
    g_processed++;
    note("save at " + std::to_string(*target));
}
void audio_mus_int88_pre(guest_cpu*) { note("mus pre"); }
void audio_mus_int88_post(guest_cpu*) { note("mus post"); }
void dos_int(guest_cpu* cpu, int number)
{
    if (number == 0x21 && reg8hi(cpu->eax) == 0x4C) {
        cpu->exit_code = reg8lo(cpu->eax);
        cpu->running = 0;
    }
}
void ctvoice_call(guest_cpu* cpu) { note("ctvoice bx=" + std::to_string(reg16(cpu->ebx))); }
uint8_t io_in8(guest_cpu*, uint16_t) { return 0; }
uint16_t io_in16(guest_cpu*, uint16_t) { return 0; }
void io_out8(guest_cpu*, uint16_t, uint8_t) {}
void io_out16(guest_cpu*, uint16_t, uint16_t) {}
#include "tests/common/scene_hook_notes.h"

namespace {

struct machine {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
};

void load(machine* m, const char* path, uint16_t seg)
{
    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<uint8_t> exe;
    for (int ch; (ch = fgetc(f)) != EOF;) exe.push_back((uint8_t)ch);
    fclose(f);
    const size_t header = (size_t)(exe[8] | (exe[9] << 8)) * 16u;
    memcpy(m->ram.data() + seg * 16u, exe.data() + header, exe.size() - header);
}

void reset(machine* m)
{
    load(m, JK_ZX_GUEST, ZX_CODE_SEGMENT);
    load(m, JK_MUS_GUEST, MUS_CODE_SEGMENT);
    m->cpu.ram = m->ram.data();
    m->cpu.cs = ZX_CODE_SEGMENT;
    m->cpu.ss = 0x160E;
    m->cpu.esp = 0x0100;
    m->cpu.ds = m->cpu.es = 0x0600;
    g_calls.clear();
    g_pumps = 0;
    g_pending = 0;
    g_processed = 0;
    g_skip_intro = 0;
    g_irq_on_pump = 0;
    g_pend_on_pump = 0;
    g_set_flag_after = 3;
    g_note_registers = 0;
    g_cpu = &m->cpu;
}

}  // namespace

TEST(ZxProfile, CallOutsComeInProgramOrderAtTheirOffsets)
{
    machine m;
    reset(&m);
    zx_run(&m.cpu, ZX_START_OFFSET);
    EXPECT_EQ(m.cpu.exit_code, 0x21u);
    EXPECT_EQ(m.cpu.fault_target, 0);
    const std::vector<std::string> want = {
        "level exit", "level exit", "level enter", "level enter", "wait enter 1", "wait exit",
        "level exit", "level exit", "level exit", "spawn window", "mus pre", "mus post", "ctvoice bx=0",
        "despawn check", "sprite clear", "sprite push 0", "sprite push 1", "wait enter 2", "wait exit"};
    EXPECT_EQ(g_calls, want);
    // Both intro steps ran; the spin loops reached the host through polls.
    EXPECT_EQ(guest_rd16(&m.cpu, 0x3000, 0x42), 0x0101);
    EXPECT_GT(g_pumps, 0);
}

TEST(ZxProfile, InterpretedRunMakesTheTranslatedRunsCallOuts)
{
    // The interpreter, with no translation to hand back to, runs the whole
    // program: every call-out (which one, in which order, with which
    // arguments and registers, before the INC SI at its offset) is the
    // translated run's, the intro steps run or skipped alike.
    for (int skip : {0, 1}) {
        machine t;
        reset(&t);
        g_skip_intro = skip;
        g_note_registers = 1;
        zx_run(&t.cpu, ZX_START_OFFSET);
        const std::vector<std::string> translated = g_calls;
        EXPECT_EQ(t.cpu.exit_code, 0x21u);

        machine m;
        reset(&m);
        g_skip_intro = skip;
        g_note_registers = 1;
        m.cpu.running = 1;
        zx_interp_env env = {ZX_INTERP_GAME, ZX_CODE_SEGMENT, nullptr, 0};
        EXPECT_EQ(zx_interp_run(&m.cpu, ZX_START_OFFSET, ZX_START_OFFSET, &env), 0) << "skip " << skip;
        EXPECT_EQ(m.cpu.exit_code, 0x21u);
        EXPECT_EQ(m.cpu.fault_target, 0);
        EXPECT_EQ(g_calls, translated) << "skip " << skip;
        EXPECT_EQ(guest_rd16(&m.cpu, 0x3000, 0x42), guest_rd16(&t.cpu, 0x3000, 0x42)) << "skip " << skip;
        // The program passes each call-out's offset once; the rest of what
        // it notes is the music driver (before and after) and the far call.
        size_t callouts = 0;
        for (const std::string& n : g_calls)
            if (n.rfind("mus ", 0) != 0 && n.rfind("ctvoice", 0) != 0) callouts++;
        EXPECT_EQ(callouts, (size_t)k_zx_callout_count) << "skip " << skip;
    }
}

TEST(ZxProfile, IntroStepsReturnAtOnceWhenSkipped)
{
    machine m;
    reset(&m);
    g_skip_intro = 1;
    zx_run(&m.cpu, ZX_START_OFFSET);
    EXPECT_EQ(guest_rd16(&m.cpu, 0x3000, 0x42), 0);
    EXPECT_EQ(m.cpu.exit_code, 0x21u);
}

TEST(ZxProfile, WaitLoopsReturnToTheLoopForPendingSaves)
{
    // A request queued while the game spins in one of its wait loops makes
    // the loop hand back its head (or the wait routine's entry) at the next
    // pump, with every register in place; without one the loops keep going.
    for (uint16_t head : {0x235A, 0x2368, 0xEE8A}) {
        machine m;
        reset(&m);
        m.cpu.ds = 0x3000;
        m.cpu.running = 1;
        if (head == 0xEE8A) {
            // Entered by a call: the routine's RET needs a return offset.
            push16(&m.cpu, 0x9F50);
        }
        const uint32_t sp = m.cpu.esp;
        g_pend_on_pump = 1;
        const uint16_t next = zx_step_chunk(&m.cpu, head, head);
        EXPECT_EQ(next, head);
        EXPECT_EQ(g_pumps, 1);
        EXPECT_EQ(m.cpu.running, 1);
        EXPECT_EQ(m.cpu.esp, sp);
        // No request: the loop runs until the host sets the flag.
        g_pend_on_pump = 0;
        g_pending = 0;
        const uint16_t after = zx_step_chunk(&m.cpu, head, head);
        EXPECT_NE(after, head);
        EXPECT_GE(g_pumps, 3);
    }
}

TEST(ZxProfile, TimerHandlerRunsFromItsEntryAndRestoresTheStack)
{
    machine m;
    reset(&m);
    EXPECT_EQ(zx_has_timer_handler, 1);
    m.cpu.ds = 0x3000;
    const uint32_t sp = m.cpu.esp;
    zx_invoke_irq0(&m.cpu);
    zx_invoke_irq0(&m.cpu);
    EXPECT_EQ(guest_rd16(&m.cpu, 0x3000, 0x44), 2);
    EXPECT_EQ(m.cpu.esp, sp);
    EXPECT_EQ(m.cpu.in_irq, 0);
}

TEST(MusProfile, FunctionTableCallsAndNoPolls)
{
    machine m;
    reset(&m);
    m.cpu.es = 0x3000;
    set_reg16(&m.cpu.edi, 0x10);
    const uint32_t polls = m.cpu.poll_count;
    for (uint16_t fn : {0, 0, 0, 1, 2}) {
        set_reg16(&m.cpu.ebx, fn);
        mus_int88(&m.cpu);
    }
    EXPECT_EQ(guest_rd16(&m.cpu, 0x3000, 0x10), 3);
    EXPECT_EQ(m.cpu.poll_count, polls);  // the 5000-pass loop never polled
    EXPECT_EQ(g_pumps, 0);
    EXPECT_EQ(m.cpu.fault_target, 0);
    EXPECT_EQ(reg16(m.cpu.esp), 0x0100);
}
