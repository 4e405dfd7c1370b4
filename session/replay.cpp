// Recording a session and playing it back: the timeline of pumps, ticks and input writes, and the value streams.
#include "session/replay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crc32.h"
#include "platform/platform.h"
#include "session/savestate.h"
#include "session/session.h"
#include "settings/input.h"

// The module's only state. `mode` decides which half is in use: the recording fields or the
// playback fields. replay_finish zeroes all of it except `headless`.
static struct {
    int mode;
    int headless;
    const char* path;
    int cheat;
    uint8_t* start_image;  // save state the session starts from (null = fresh start)
    size_t start_size;
    uint32_t start_crc;
    // Counted by replay_on_tick while recording and by play_tick while playing back. A playback
    // passes only when its count equals the header's `ticks`.
    uint32_t ticks;  // refresh ticks that reached the timer handler
    // recording
    replay_buf ops;
    replay_stream_writer streams[REPLAY_STREAM_COUNT];
    uint8_t shadow_keys[INPUT_KEY_TABLE_SIZE];  // the key table when the guest last ran
    uint8_t shadow_sc;
    // Runs of pumps that wrote nothing are stored as one SKIP with a count. emit_op flushes that
    // SKIP just before the next real operation.
    uint64_t skip_run;  // pumps ended with nothing since the last operation
    // replay_pump_begin hands this out as the mark. replay_pump_end compares against it to see
    // whether its pump wrote anything, counting any nested pumps.
    uint64_t emitted;   // operations written other than SKIP
    // Once END is in the timeline, nothing more is recorded: no operations and no stream values.
    int end_written;
    // playback
    uint8_t* file_data;
    replay_file file;
    size_t op_pos;
    // After a SKIP of n, replay_pump has already used one pump. This holds the n - 1 pumps that
    // still return at once.
    uint64_t skip_left;
    replay_stream_reader readers[REPLAY_STREAM_COUNT];
    int diverged;
    int stopped;  // the window was closed during playback
    int ended;    // the END operation was reached
    // Stored as 0 or 1 so that replay_begin can compare it directly with the recorded flag bit.
    int interpreted;  // the game's code runs through the interpreter
} g_replay = {};

void replay_set_engine(int interpreted) { g_replay.interpreted = interpreted != 0; }

int replay_mode(void) { return g_replay.mode; }
int replay_is_headless(void) { return g_replay.headless; }
int replay_blocks_state_change(void) { return g_replay.mode != REPLAY_MODE_OFF; }

// RAM is hashed first and the register image is chained after it. The same function gives the
// start, per-tick and end CRCs, so recording and playback always compare values built the same
// way.
uint32_t replay_machine_crc(const guest_cpu* cpu)
{
    uint8_t regs[GUEST_REGIMAGE_SIZE];
    guest_save_regs(cpu, 0, 0, regs);
    const uint32_t crc = crc32_update(0, cpu->ram, GUEST_RAM_SIZE);
    return crc32_update(crc, regs, sizeof regs);
}

static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// ---- set-up ------------------------------------------------------------------------------

static uint32_t read_value(int stream, uint32_t live);

// The path is only opened to learn whether it names something that is not a regular file. Any
// other failure to open is let through, since the file need not exist yet. A probe temporary is
// then created and removed, so nothing is left behind and a bad directory fails now.
int replay_start_recording(const char* path, int cheat_mode)
{
    // The file is written at the end, beside its name first: whether that
    // can be done is found out now, not after the whole session.
    char tmp[1024];
    const int n = snprintf(tmp, sizeof tmp, "%s.tmp", path ? path : "");
    int status = PLAT_READ_OK;
    FILE* probe = path ? plat_open_read(path, REPLAY_MAX_FILE_SIZE, &status) : nullptr;
    if (probe) fclose(probe);
    if (!path || n < 0 || n >= (int)sizeof tmp || status == PLAT_READ_NOT_FILE) {
        fprintf(stderr, "RECORD_FAILED %s: %s\n", path ? path : "", status == PLAT_READ_NOT_FILE ? "the path is not a regular file" : "the path is too long");
        return 0;
    }
    plat_remove(tmp);  // a stale temporary of an earlier run
    FILE* f = plat_fopen(tmp, "wb");
    if (!f) {
        fprintf(stderr, "RECORD_FAILED %s: the recording could not be written there\n", path);
        return 0;
    }
    fclose(f);
    plat_remove(tmp);
    g_replay.mode = REPLAY_MODE_RECORDING;
    g_replay.path = path;
    g_replay.cheat = cheat_mode != 0;
    // From here on, every replay_value call is routed through read_value into the value streams.
    replay_value_set_reader(read_value);
    return 1;
}

// Frees any earlier copy first. A null image or size 0 just clears it and returns 1. The result is
// 0 only when the copy cannot be allocated, and then no image is kept.
int replay_set_start_image(const uint8_t* image, size_t size)
{
    free(g_replay.start_image);
    g_replay.start_image = nullptr;
    g_replay.start_size = 0;
    if (!image || size == 0) return 1;
    g_replay.start_image = (uint8_t*)malloc(size);
    if (!g_replay.start_image) return 0;
    memcpy(g_replay.start_image, image, size);
    g_replay.start_size = size;
    return 1;
}

// The buffer stays owned by this module. It is valid until the next replay_set_start_image or
// replay_finish.
const uint8_t* replay_get_start_image(size_t* size)
{
    if (size) *size = g_replay.start_size;
    return g_replay.start_image;
}

static void refuse(const char* path, const char* why) { fprintf(stderr, "REPLAY_REFUSED %s: %s\n", path, why); }

// `data` is kept rather than freed on success, because g_replay.file's ops, stream and save
// pointers all point into it. finish_playback frees it.
int replay_open_playback(const char* path, int headless, int* cheat_mode)
{
    int read_status = PLAT_READ_OK;
    size_t size = 0;
    uint8_t* data = (uint8_t*)plat_read_file(path, REPLAY_MAX_FILE_SIZE, &size, &read_status);
    if (!data) {
        char why[96];
        snprintf(why, sizeof why, "the file %s", plat_read_status_text(read_status));
        refuse(path, why);
        return 0;
    }
    const int status = replay_file_parse(data, size, &g_replay.file);
    if (status != REPLAY_PARSE_OK) {
        free(data);
        refuse(path, replay_file_error_text(status));
        return 0;
    }
    // The save state it starts from is checked as a slot file is, before
    // anything of it reaches the machine.
    if (g_replay.file.save_image) {
        const char* why = nullptr;
        // OK leaves `why` null, and the image then goes on to the machine check. Every other
        // status becomes the refusal text.
        switch (savestate_check_image(g_replay.file.save_image, g_replay.file.save_size, nullptr)) {
        case SAVESTATE_IMAGE_OK: break;
        case SAVESTATE_IMAGE_TRUNCATED: why = "its starting save state is truncated"; break;
        case SAVESTATE_IMAGE_CORRUPTED: why = "its starting save state is damaged (checksum)"; break;
        default: why = "its starting save state is not a valid save state"; break;
        }
        char text[96];
        if (!why) {
            if (const char* machine = savestate_check_machine(g_replay.file.save_image, g_replay.file.save_size)) {
                snprintf(text, sizeof text, "its starting save state cannot be loaded (%s)", machine);
                why = text;
            }
        }
        if (why) {
            free(data);
            refuse(path, why);
            return 0;
        }
    }
    // Copies the image out of the file buffer, so replay_get_start_image serves the module's own
    // copy.
    if (!replay_set_start_image(g_replay.file.save_image, g_replay.file.save_size)) {
        free(data);
        refuse(path, "out of memory");
        return 0;
    }
    g_replay.file_data = data;
    // Everything above must have passed before the mode changes. A refused file leaves the module
    // OFF.
    g_replay.mode = REPLAY_MODE_PLAYING;
    g_replay.headless = headless != 0;
    g_replay.path = path;
    g_replay.cheat = (g_replay.file.flags & REPLAY_FLAG_CHEAT) != 0;
    g_replay.op_pos = 0;
    g_replay.skip_left = 0;
    // Each reader starts at the beginning of its section with no run pending.
    for (int s = 0; s < REPLAY_STREAM_COUNT; s++)
        replay_stream_reader_init(&g_replay.readers[s], g_replay.file.streams[s], g_replay.file.stream_sizes[s]);
    if (cheat_mode) *cheat_mode = g_replay.cheat;
    replay_value_set_reader(read_value);
    return 1;
}

void replay_stop_playback(void)
{
    // Only a flag is set here. replay_pump's loop sees it, halts the guest, and finish_playback
    // reports REPLAY_STOPPED.
    if (g_replay.mode == REPLAY_MODE_PLAYING) g_replay.stopped = 1;
}

// The key table and last scancode as they stand now become the baseline. note_input emits only
// what differs from it.
static void take_shadow(const guest_cpu* cpu)
{
    memcpy(g_replay.shadow_keys, cpu->ram + INPUT_KEY_TABLE_LINEAR, INPUT_KEY_TABLE_SIZE);
    g_replay.shadow_sc = input_peek_last_scancode();
}

// The CRC is taken before any refusal, so a recording writes its real start CRC into the header.
// The engine check applies only to playback: while recording, g_replay.file is zeroed.
int replay_begin(guest_cpu* cpu)
{
    if (g_replay.mode == REPLAY_MODE_OFF) return 1;
    g_replay.start_crc = replay_machine_crc(cpu);
    g_replay.ticks = 0;
    if (g_replay.mode == REPLAY_MODE_PLAYING && g_replay.start_crc != g_replay.file.start_crc) {
        refuse(g_replay.path, "the game files or the starting point differ from the recorded ones");
        return 0;
    }
    const int recorded_interpreted = (g_replay.file.flags & REPLAY_FLAG_INTERPRETED) != 0;
    if (g_replay.mode == REPLAY_MODE_PLAYING && recorded_interpreted != g_replay.interpreted) {
        refuse(g_replay.path, recorded_interpreted ? "recorded with the interpreter: play it back with --interpret"
                                                   : "recorded with the translated game: play it back where these files run translated (without --interpret)");
        return 0;
    }
    // Input already present at start becomes the baseline, so it is not emitted as INPUT on the
    // first pump.
    take_shadow(cpu);
    return 1;
}

// ---- recording ------------------------------------------------------------------------------

static void emit_op(uint8_t op)
{
    if (g_replay.skip_run > 0) {
        replay_buf_put8(&g_replay.ops, REPLAY_OP_SKIP);
        replay_buf_put_varint(&g_replay.ops, g_replay.skip_run);
        g_replay.skip_run = 0;
    }
    replay_buf_put8(&g_replay.ops, op);
    g_replay.emitted++;
}

// Notes what the host wrote into the key table and the port-60h byte since
// the guest last ran.
static void note_input(const guest_cpu* cpu)
{
    const uint8_t* keys = cpu->ram + INPUT_KEY_TABLE_LINEAR;
    const uint8_t sc = input_peek_last_scancode();
    uint32_t changed = 0;
    // The changes are counted in a first pass because the count byte comes before the pairs.
    for (uint32_t i = 0; i < INPUT_KEY_TABLE_SIZE; i++) changed += keys[i] != g_replay.shadow_keys[i];
    if (changed == 0 && sc == g_replay.shadow_sc) return;
    emit_op(REPLAY_OP_INPUT);
    replay_buf_put8(&g_replay.ops, changed);
    for (uint32_t i = 0; i < INPUT_KEY_TABLE_SIZE; i++) {
        if (keys[i] == g_replay.shadow_keys[i]) continue;
        replay_buf_put8(&g_replay.ops, i);
        replay_buf_put8(&g_replay.ops, keys[i]);
    }
    replay_buf_put8(&g_replay.ops, sc);
    take_shadow(cpu);
}

// ---- playback -----------------------------------------------------------------------------------

static void diverge(guest_cpu* cpu)
{
    // Only the first divergence is printed. Clearing `running` makes the guest stop.
    if (!g_replay.diverged) printf("REPLAY_DIVERGED tick=%u\n", g_replay.ticks);
    fflush(stdout);
    g_replay.diverged = 1;
    cpu->running = 0;
}

// op_pos points just past the opcode. The record takes the count byte, two bytes per pair, and the
// scancode, so it advances 2 + 2 × count. For example, a count of 2 takes 6 bytes. check_timeline
// has already checked the lengths and indexes.
static void apply_input(guest_cpu* cpu)
{
    const uint8_t* p = g_replay.file.ops + g_replay.op_pos;
    const uint32_t count = p[0];
    for (uint32_t i = 0; i < count; i++) cpu->ram[INPUT_KEY_TABLE_LINEAR + p[1 + 2 * i]] = p[2 + 2 * i];
    input_set_last_scancode(p[1 + 2 * count]);
    g_replay.op_pos += 2u + 2u * count;
}

static void play_tick(guest_cpu* cpu, int has_crc, uint32_t crc)
{
    const session_host* host = session_get_host();
    // A failed wait counts as the window being closed. The playback stops rather than diverges.
    if (!host->present_until(cpu, SESSION_WAIT_REFRESH_TICK, 0.0)) {
        g_replay.stopped = 1;
        cpu->running = 0;
        return;
    }
    g_replay.ticks++;
    // The CRC is checked before the timer handler runs, because replay_on_tick took it at the same
    // point while recording.
    if (has_crc && replay_machine_crc(cpu) != crc) {
        diverge(cpu);
        return;
    }
    host->run_timer(cpu);
}

// Returns 0 whenever the module is not playing back, so the caller runs the live scheduler. For a
// SKIP 3, this call returns at the SKIP with skip_left = 2, and the next two calls return at once.
// check_timeline rules out n = 0, so n - 1 cannot wrap.
int replay_pump(guest_cpu* cpu)
{
    if (g_replay.mode != REPLAY_MODE_PLAYING) return 0;
    if (g_replay.skip_left > 0) {
        g_replay.skip_left--;
        return 1;
    }
    const uint8_t* ops = g_replay.file.ops;
    const size_t size = g_replay.file.ops_size;
    // Operations run until PUMP_END, SKIP or END closes this pump, or until a divergence or stop.
    // Running past the end of the ops is treated as a divergence.
    while (!g_replay.ended && !g_replay.diverged && !g_replay.stopped) {
        if (g_replay.op_pos >= size) {
            diverge(cpu);
            break;
        }
        const uint8_t op = ops[g_replay.op_pos++];
        switch (op) {
        case REPLAY_OP_SKIP: {
            uint64_t n = 0;
            g_replay.op_pos += replay_read_varint(ops + g_replay.op_pos, ops + size, &n);
            g_replay.skip_left = n - 1;
            return 1;
        }
        case REPLAY_OP_INPUT: apply_input(cpu); break;
        case REPLAY_OP_TICK:
            // The guest stopped before a recorded tick, which means it stopped earlier than it did
            // while recording.
            if (!cpu->running) {
                diverge(cpu);
                break;
            }
            play_tick(cpu, 0, 0);
            break;
        case REPLAY_OP_TICK_CRC: {
            // The CRC operand is consumed before the running check, so op_pos stays aligned even
            // on divergence.
            const uint32_t crc = get32(ops + g_replay.op_pos);
            g_replay.op_pos += 4;
            if (!cpu->running) {
                diverge(cpu);
                break;
            }
            play_tick(cpu, 1, crc);
            break;
        }
        case REPLAY_OP_PUMP_END: return 1;
        // Any unknown byte is treated as END. check_timeline already rejects such bytes.
        case REPLAY_OP_END:
        default:
            g_replay.ended = 1;
            cpu->running = 0;
            return 1;
        }
    }
    // Reached only after a divergence, stop or end flag was set, so the guest is halted.
    cpu->running = 0;
    return 1;
}

// ---- scheduler points while recording --------------------------------------------------------------

uint64_t replay_pump_begin(guest_cpu* cpu)
{
    if (g_replay.mode != REPLAY_MODE_RECORDING) return 0;
    take_shadow(cpu);
    return g_replay.emitted;
}

void replay_pump_end(guest_cpu* cpu, uint64_t mark)
{
    if (g_replay.mode != REPLAY_MODE_RECORDING || g_replay.end_written) return;
    note_input(cpu);
    // The guest halting inside a pump is written as END at this exact place, and later pumps write
    // nothing.
    if (!cpu->running) {
        // The guest stops at this point of its progress: the player must
        // stop it here too.
        emit_op(REPLAY_OP_END);
        g_replay.end_written = 1;
        return;
    }
    // A pump that wrote nothing, counting any nested pumps, adds to the skip run instead of
    // writing a PUMP_END byte.
    if (g_replay.emitted == mark) {
        g_replay.skip_run++;
        return;
    }
    emit_op(REPLAY_OP_PUMP_END);
}

void replay_on_tick(guest_cpu* cpu)
{
    if (g_replay.mode != REPLAY_MODE_RECORDING || g_replay.end_written) return;
    // Input is noted first, so a playback applies it before the tick.
    note_input(cpu);
    g_replay.ticks++;
    // `ticks` is incremented first, so the CRC lands on ticks N, 2N and so on, where N is
    // REPLAY_CRC_EVERY_TICKS.
    if (g_replay.ticks % REPLAY_CRC_EVERY_TICKS == 0) {
        emit_op(REPLAY_OP_TICK_CRC);
        replay_buf_put32(&g_replay.ops, replay_machine_crc(cpu));
    } else {
        emit_op(REPLAY_OP_TICK);
    }
}

void replay_after_timer(guest_cpu* cpu)
{
    // Whatever the handler wrote to the key table becomes the baseline. The replayed handler
    // rewrites it itself, so it must not be recorded as host input.
    if (g_replay.mode == REPLAY_MODE_RECORDING) take_shadow(cpu);
}

// ---- value streams --------------------------------------------------------------------------------------

// The reader of core/replay_value.h while recording or playing back.
static uint32_t read_value(int stream, uint32_t live)
{
    // Out-of-range stream numbers pass the live value through in every mode.
    if (stream < 0 || stream >= REPLAY_STREAM_COUNT) return live;
    if (g_replay.mode == REPLAY_MODE_RECORDING) {
        if (!g_replay.end_written) replay_stream_add(&g_replay.streams[stream], live);
        return live;
    }
    if (g_replay.mode != REPLAY_MODE_PLAYING) return live;
    uint32_t v = 0;
    if (replay_stream_next(&g_replay.readers[stream], &v)) return v;
    // Asked for more than was recorded: the session has gone its own way.
    if (!g_replay.diverged) {
        printf("REPLAY_DIVERGED tick=%u\n", g_replay.ticks);
        fflush(stdout);
    }
    // The guest cannot be stopped here because no cpu is at hand. The flag ends replay_pump's loop
    // at its next call instead.
    g_replay.diverged = 1;
    return live;
}

// ---- the end ----------------------------------------------------------------------------------------------

// Written beside the target and put in its place in one step, so an
// earlier recording of the same name is never left half overwritten.
static int write_file_safely(const char* path, const uint8_t* data, size_t size)
{
    char tmp[1024];
    const int n = snprintf(tmp, sizeof tmp, "%s.tmp", path);
    if (n < 0 || n >= (int)sizeof tmp) return 0;
    FILE* f = plat_fopen(tmp, "wb");
    if (!f) return 0;
    int ok = fwrite(data, 1, size, f) == size;
    ok = plat_flush_file(f) && ok;
    ok = fclose(f) == 0 && ok;
    if (ok) ok = plat_replace_file(tmp, path);
    if (!ok) plat_remove(tmp);
    return ok;
}

// END is added when the guest never halted inside a pump. Each stream is finished to flush its
// pending run. Returns 1 when the file cannot be written, -1 to keep the game's status. The
// buffers are freed in both cases.
static int finish_recording(guest_cpu* cpu)
{
    if (!g_replay.end_written) {
        emit_op(REPLAY_OP_END);
        g_replay.end_written = 1;
    }
    const uint32_t end_crc = replay_machine_crc(cpu);
    const replay_buf* streams[REPLAY_STREAM_COUNT];
    for (int s = 0; s < REPLAY_STREAM_COUNT; s++) {
        replay_stream_finish(&g_replay.streams[s]);
        streams[s] = &g_replay.streams[s].bytes;
    }
    uint32_t flags = g_replay.cheat ? REPLAY_FLAG_CHEAT : 0u;
    if (g_replay.start_image) flags |= REPLAY_FLAG_FROM_SLOT;
    if (g_replay.interpreted) flags |= REPLAY_FLAG_INTERPRETED;
    replay_buf file = {};
    int ok = replay_file_build(&file, flags, g_replay.start_crc, g_replay.ticks, end_crc, &g_replay.ops, streams,
                               g_replay.start_image, g_replay.start_size);
    if (ok) ok = write_file_safely(g_replay.path, file.data, file.size);
    replay_buf_free(&file);
    replay_buf_free(&g_replay.ops);
    for (int s = 0; s < REPLAY_STREAM_COUNT; s++) replay_buf_free(&g_replay.streams[s].bytes);
    if (!ok) {
        fprintf(stderr, "RECORD_FAILED %s: the recording could not be written\n", g_replay.path);
        return 1;
    }
    printf("RECORD_DONE ticks=%u crc=%08X\n", g_replay.ticks, end_crc);
    fflush(stdout);
    return -1;
}

// Divergence takes precedence over a stop. A clean run needs END reached or next in line, the
// recorded tick count, and the recorded end CRC. Anything else is reported as diverged.
static int finish_playback(guest_cpu* cpu)
{
    int status = -1;
    if (g_replay.diverged) {
        status = REPLAY_EXIT_DIVERGED;
    } else if (g_replay.stopped) {
        printf("REPLAY_STOPPED tick=%u\n", g_replay.ticks);
        status = 0;
    } else {
        // The guest may have stopped on its own at the recorded point: then
        // only the END operation is left.
        const int at_end = g_replay.ended || (g_replay.skip_left == 0 && g_replay.op_pos < g_replay.file.ops_size &&
                                              g_replay.file.ops[g_replay.op_pos] == REPLAY_OP_END);
        const uint32_t crc = replay_machine_crc(cpu);
        if (!at_end || g_replay.ticks != g_replay.file.ticks || crc != g_replay.file.end_crc) {
            printf("REPLAY_DIVERGED tick=%u\n", g_replay.ticks);
            status = REPLAY_EXIT_DIVERGED;
        } else {
            printf("REPLAY_DONE ticks=%u crc=%08X\n", g_replay.ticks, crc);
            status = 0;
        }
    }
    fflush(stdout);
    // The file's pointers into this buffer dangle from here on. replay_finish zeroes them straight
    // away.
    free(g_replay.file_data);
    g_replay.file_data = nullptr;
    return status;
}

// In OFF mode this returns -1. Only `headless` survives the reset, and the mode returns to OFF.
int replay_finish(guest_cpu* cpu)
{
    int status = -1;
    if (g_replay.mode == REPLAY_MODE_RECORDING) status = finish_recording(cpu);
    if (g_replay.mode == REPLAY_MODE_PLAYING) status = finish_playback(cpu);
    replay_set_start_image(nullptr, 0);
    const int headless = g_replay.headless;
    memset(&g_replay, 0, sizeof g_replay);
    g_replay.headless = headless;
    return status;
}
