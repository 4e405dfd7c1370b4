// What a stretch run ahead may not leave behind, one output at a time: each
// case is carried out once inside a stretch (core/speculation.h), where it
// must change nothing that outlives it (and be counted as dropped where it
// is dropped), and once in the real run, where the same count must change
// (so the check can tell).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "core/replay_value.h"
#include "core/speculation.h"
#include "dos/dos_bios.h"
#include "session/rewind.h"
#include "session/runahead.h"
#include "session/savestate.h"
#include "session/session.h"
#include "settings/input.h"
#include "tests/session/state_modules.h"

namespace {

struct machine {
    guest_cpu cpu = {};
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    machine()
    {
        cpu.ram = ram.data();
        cpu.cs = ZX_CODE_SEGMENT;
        cpu.ss = 0x9000;
        cpu.esp = 0xFFF0;
        cpu.running = 1;
    }
};

uint64_t g_values_read = 0;
uint32_t count_values(int, uint32_t live)
{
    g_values_read++;
    return live;
}

// A sound effect of 40 bytes at 0x2000:0000 (CT-VOICE block type 1), and the
// driver's status word at 0x2100:0000.
void set_up_voice(machine& m)
{
    uint8_t* v = m.ram.data() + 0x20000;
    v[0] = 1;
    v[1] = 42;  // length 42: the rate byte, the packing byte and 40 samples
    v[4] = 0xA5;
    for (int i = 0; i < 40; i++) v[6 + i] = (uint8_t)(128 + (i & 15));
    m.cpu.es = 0x2100;
    set_reg16(&m.cpu.edi, 0);
    set_reg16(&m.cpu.ebx, 5);
    audio_ctvoice_call(&m.cpu);  // the status word's place (in the real run)
}

struct sink_case {
    const char* what;
    int dropped_kind;                         // SPECULATION_DROP_*, -1 when nothing is counted
    std::function<void(machine&)> act;
    std::function<uint64_t(machine&)> count;  // what the real run changes
};

class RunAheadSinks : public ::testing::Test {
protected:
    app_config cfg;
    void SetUp() override
    {
        state_modules_start(&cfg);
        cfg.rumble = 1;
    }
    void TearDown() override
    {
        speculation_set_active(0);
        replay_value_set_reader(nullptr);
        rewind_shutdown();
        state_modules_stop();
    }
};

TEST_F(RunAheadSinks, NothingOfAStretchOutlivesItAndTheRealRunStillActs)
{
    const sink_case cases[] = {
        {"an AdLib register write", SPECULATION_DROP_CHIP,
         [](machine&) {
             audio_opl_out(0x388, 0xB0);
             audio_opl_out(0x389, 0x31);
         },
         [](machine&) { return audio_get_opl_writes(); }},
        {"the speaker's PIT reload", SPECULATION_DROP_CHIP,
         [](machine&) {
             audio_pit_out(0x43, 0xB6);
             audio_pit_out(0x42, 0x34);
             audio_pit_out(0x42, 0x12);
         },
         [](machine&) { return (uint64_t)audio_get_pit2_reload(); }},
        {"a sound effect started", SPECULATION_DROP_SOUND,
         [](machine& m) {
             m.cpu.es = 0x2000;
             set_reg16(&m.cpu.edi, 0);
             set_reg16(&m.cpu.ebx, 6);
             audio_ctvoice_call(&m.cpu);
         },
         [](machine&) { return audio_get_voc_plays(); }},
        {"a rumble", SPECULATION_DROP_RUMBLE, [](machine&) { input_rumble(0x8000, 0x8000, 100); },
         [](machine&) { return (uint64_t)input_get_rumble_count(); }},
        {"a value a recording notes", SPECULATION_DROP_VALUE,
         [](machine&) { replay_value(REPLAY_STREAM_TIME, 1234); }, [](machine&) { return g_values_read; }},
        {"a port-60h read (the quick-tap hold's evidence)", -1, [](machine&) { input_get_last_scancode(); },
         [](machine&) { return input_port60_reads(); }},
    };
    replay_value_set_reader(count_values);
    for (const sink_case& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        set_up_voice(m);
        const uint64_t before = c.count(m);
        const uint64_t dropped = c.dropped_kind >= 0 ? speculation_drops(c.dropped_kind) : 0;
        speculation_set_active(1);
        c.act(m);
        EXPECT_EQ(c.count(m), before) << "inside a stretch";
        speculation_set_active(0);
        EXPECT_EQ(c.count(m), before) << "left behind by the stretch";
        if (c.dropped_kind >= 0) EXPECT_GT(speculation_drops(c.dropped_kind), dropped) << "counted as dropped";
        EXPECT_EQ(m.cpu.running, 1) << "nothing here stops a stretch";
        c.act(m);
        EXPECT_NE(c.count(m), before) << "the real run";
    }
}

// A quick save or a rewind snapshot asked for in the real run waits while a
// stretch runs ahead (nothing is carried out inside it, where the machine is
// not the real one) and is carried out by the real run after it.
TEST_F(RunAheadSinks, ASaveOrASnapshotWaitsForTheRealRun)
{
    rewind_set_refusal(nullptr);
    ASSERT_EQ(rewind_init(&cfg, 1), 1);
    savestate_delete_slot(1);
    const struct {
        const char* what;
        std::function<void()> ask;
        std::function<uint64_t()> done;
    } cases[] = {
        {"a quick save", [] { savestate_request_save(1); },
         [] {
             savestate_slot_info info;
             return (uint64_t)(savestate_get_slot_info(1, &info) && info.exists);
         }},
        {"a rewind snapshot",
         [] {
             for (int i = 0; i < REWIND_TICKS_PER_TWO_STEPS; i++) rewind_on_tick(nullptr);
         },
         [] { return rewind_get_stats().snapshots; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine m;
        const uint64_t before = c.done();
        c.ask();
        uint16_t target = 0x0100, from = 0x0100;
        speculation_set_active(1);
        EXPECT_FALSE(session_has_pending());
        session_run_pending(&m.cpu, &target, &from);
        speculation_set_active(0);
        EXPECT_EQ(c.done(), before) << "carried out inside the stretch";
        ASSERT_TRUE(session_has_pending()) << "lost";
        session_run_pending(&m.cpu, &target, &from);
        EXPECT_FALSE(session_has_pending());
        EXPECT_NE(c.done(), before) << "the real run carries it out";
    }
    savestate_delete_slot(1);
    rmdir("saves");  // when the test made it
}

// A sound effect started ahead reads as playing in the status word the game
// polls (guest memory, put back with the rest), though no voice starts.
TEST_F(RunAheadSinks, ASoundEffectStartedAheadReadsAsPlaying)
{
    machine m;
    set_up_voice(m);
    const uint64_t plays = audio_get_voc_plays();
    speculation_set_active(1);
    m.cpu.es = 0x2000;
    set_reg16(&m.cpu.edi, 0);
    set_reg16(&m.cpu.ebx, 6);
    audio_ctvoice_call(&m.cpu);
    speculation_set_active(0);
    EXPECT_EQ(m.ram[0x21000], 1);
    EXPECT_EQ(reg16(m.cpu.eax), 0);
    EXPECT_EQ(audio_get_voc_plays(), plays);
}

// What a stretch cannot undo stops it (running cleared, marked refused) and
// is not done: files, output, memory, the end of the program, a video mode;
// what leaves only registers and memory is answered as usual.
TEST_F(RunAheadSinks, WhatAStretchCannotUndoStopsIt)
{
    const struct {
        int interrupt;
        uint16_t ax;
        uint16_t dx;
        int refused;
    } cases[] = {
        {0x21, 0x3D00, 0, 1},  // open a file
        {0x21, 0x3F00, 0, 1},  // read
        {0x21, 0x4000, 0, 1},  // write
        {0x21, 0x3C00, 0, 1},  // create
        {0x21, 0x3E00, 0, 1},  // close
        {0x21, 0x0900, 0, 1},  // print a string
        {0x21, 0x0600, 0x0041, 1},  // write a character
        {0x21, 0x4800, 0, 1},  // allocate memory
        {0x21, 0x2500, 0, 1},  // set a vector
        {0x21, 0x4C00, 0, 1},  // end the program
        {0x10, 0x0013, 0, 1},  // set a video mode
        {0x67, 0x4300, 0, 1},  // allocate EMS pages
        {0x67, 0x4500, 0, 1},  // free them
        {0x21, 0x2C00, 0, 0},  // the time
        {0x21, 0x3000, 0, 0},  // the version
        {0x21, 0x3500, 0, 0},  // read a vector
        {0x21, 0x0600, 0x00FF, 0},  // is a key waiting
        {0x67, 0x4100, 0, 0},  // the page frame
        {0x10, 0x0F00, 0, 0},  // the video mode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "INT " << std::hex << c.interrupt << " AX=" << c.ax);
        machine m;
        set_reg16(&m.cpu.eax, c.ax);
        set_reg16(&m.cpu.edx, c.dx);
        set_reg16(&m.cpu.ebx, 1);
        speculation_set_active(1);
        dos_int(&m.cpu, c.interrupt);
        EXPECT_EQ(speculation_refused(), c.refused);
        EXPECT_EQ(m.cpu.running, c.refused ? 0 : 1);
        speculation_set_active(0);
        EXPECT_EQ(speculation_refused(), c.refused) << "kept until the next stretch";
    }
    // Outside a stretch nothing is refused.
    machine m;
    set_reg16(&m.cpu.eax, 0x3000);
    speculation_refuse(&m.cpu);
    EXPECT_EQ(m.cpu.running, 1);
}

}  // namespace

namespace {

int g_guest_runs = 0;
void count_guest_run(guest_cpu* cpu, uint16_t start)
{
    g_guest_runs++;
    EXPECT_EQ(start, ZX_FRAME_WAIT);
    EXPECT_TRUE(speculation_active());
    cpu->ram[0x1234] = 0x77;  // a stretch's own change, which must not stay
    cpu->running = 0;
}

// A stretch starts from the game's frame-wait routine only where the game
// itself waits: not from a pump inside the timer handler or the music
// driver, nor where the scheduler does not allow it; whatever it changed is
// put back, and one that brought no frame is counted as refused.
TEST(RunAheadPlace, AStretchStartsOnlyFromTheGamesOwnWait)
{
    session_host h;
    h.run_guest = count_guest_run;
    session_set_host(&h);
    app_config cfg;
    config_set_defaults(&cfg);
    cfg.runahead = 1;
    runahead_init(&cfg);
    const struct {
        int in_irq;
        uint16_t cs;
        int allowed;
        int runs;
    } cases[] = {
        {0, ZX_CODE_SEGMENT, 1, 1}, {1, ZX_CODE_SEGMENT, 1, 0}, {0, MUS_CODE_SEGMENT, 1, 0}, {0, ZX_CODE_SEGMENT, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "in_irq " << c.in_irq << " cs " << std::hex << c.cs << " allowed " << c.allowed);
        machine m;
        m.cpu.in_irq = (uint8_t)c.in_irq;
        m.cpu.cs = c.cs;
        m.ram[INPUT_KEY_TABLE_LINEAR + 0x39] = 0x80;  // a key the last stretch did not see
        const int before = g_guest_runs;
        const runahead_stats s0 = runahead_get_stats();
        runahead_on_pump(&m.cpu, c.allowed);
        EXPECT_EQ(g_guest_runs - before, c.runs);
        EXPECT_EQ(m.ram[0x1234], 0);
        EXPECT_EQ(m.cpu.running, 1);
        EXPECT_EQ(m.cpu.cs, c.cs);
        EXPECT_EQ(runahead_get_stats().refused - s0.refused, (uint64_t)c.runs);
        runahead_init(&cfg);  // the next case is a new frame
    }
    runahead_shutdown();
    session_set_host(nullptr);
}

}  // namespace
