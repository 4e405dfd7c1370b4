// Recording stand-ins for the audio, input, replay and scheduler calls of the DOS and VGA code under test.
#include "tests/dos/fakes.h"

#include "audio/audio.h"
#include "settings/input.h"
#include "video/video.h"

// One global record shared by every fake; tests read the calls in the order they were made.
fake_world g_fake;

// Assigning a value-initialised fake_world clears the log and zeroes the counters and scripted
// inputs.
void fake_reset(void) { g_fake = fake_world{}; }

void audio_pit_out(uint16_t port, uint8_t value) { g_fake.calls.push_back({FAKE_PIT_OUT, port, value}); }
uint8_t audio_speaker_in61(void) { return g_fake.speaker61; }
void audio_speaker_out61(uint8_t value) { g_fake.calls.push_back({FAKE_SPEAKER_OUT61, 0x61, value}); }
void audio_opl_out(uint16_t port, uint8_t value) { g_fake.calls.push_back({FAKE_OPL_OUT, port, value}); }
// Only the low 16 bits of EBX are recorded.
void audio_ctvoice_call(guest_cpu* cpu) { g_fake.calls.push_back({FAKE_CTVOICE, (uint16_t)cpu->ebx, 0}); }
uint8_t input_get_last_scancode(void) { return g_fake.last_scancode; }

uint8_t input_gameport_in(void) { return g_fake.gameport; }
void input_gameport_trigger(void) { g_fake.calls.push_back({FAKE_GAMEPORT_TRIGGER, 0x201, 0}); }

// The frame step is logged as a call at port 0x3DA, with at_retrace cut to a byte, and it also
// bumps the counters.
void step_frame(guest_cpu* cpu, int at_retrace)
{
    (void)cpu;
    g_fake.step_frame_count++;
    g_fake.last_at_retrace = at_retrace;
    g_fake.calls.push_back({FAKE_STEP_FRAME, 0x3DA, (uint8_t)at_retrace});
}

// Only the counter changes; nothing is appended to calls.
void video_rebase_clocks(void) { g_fake.rebase_count++; }
