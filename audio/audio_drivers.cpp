// Guest-side audio drivers: the CT-VOICE driver the game calls for its sound
// effects (voices started from guest memory, the status word it polls) and
// the bridge that follows the game's INT 88h music requests (track, overlay,
// the replacement music), with their bytes of the audio save-state block.
//
// Threads: everything here runs on the main thread.  Voices are changed
// under the hub's device lock; the two bridge flags the callback reads are
// set through the hub's atomic accessors.
#include "audio/audio_drivers.h"

#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "audio/audio_ext.h"
#include "audio/audio_internal.h"
#include "dos/dos_bios.h"
#include "settings/input.h"
#include "core/replay_value.h"
#include "core/speculation.h"

enum : uint32_t {
    VOICE_TICK_FRAMES = 630u,      // output frames per 70 Hz tick at 44100 Hz
    MUS_BYTE_CH0_SFX = 0x4758u,    // 0120h:3558h, FFh while channel 0 plays an effect
    MUS_BYTE_OVERLAY = 0x12FBu,    // 0120h:00FBh, 0 once an overlay is over
    MUS_TRACK_STOP = 13u,
};

// ---- module state ---------------------------------------------------------------------

static struct {
    uint64_t voice_age_seq = 0;  // start order of the voices (the oldest is taken when all play)
    uint64_t voc_plays = 0;
    uint16_t ct_status_seg = 0;  // the driver's status word in guest memory (0: none given)
    uint16_t ct_status_off = 0;
    int32_t mus_call_bx = -1;
    int32_t cur_track_id = -1;
    int32_t cur_track_overlay = 0;
    int32_t cur_track_jingle = 0;
    int32_t mus_in_overlay = 0;
    // The game's main track: the last start request without the overlay bit
    // (-1 after a stop), and whether it loops.  An overlay plays over it.
    int32_t main_track_id = -1;
    int32_t main_track_loop = 0;
} g_drv;

// Stereo position of each voice slot, -1 left .. +1 right.
static const float g_sfx_pans[AUDIO_VOICE_COUNT] = {0.0f, -0.08f, 0.08f, -0.12f, 0.12f, -0.05f, 0.05f, 0.0f};

void audio_drivers_reset(void) { g_drv = {}; }

// ---- CT-VOICE driver ---------------------------------------------------------------------------

static void voices_stop_all(void)
{
    audio_lock();
    audio_voices_stop_all_locked();
    audio_unlock();
}

static void ct_status_write(guest_cpu* cpu, int any)
{
    if (g_drv.ct_status_seg == 0 || !cpu || !cpu->ram) return;
    // When an effect ends depends on the device's progress: a recording
    // keeps every status the driver reported.
    any = (int)replay_value(REPLAY_STREAM_CT_STATUS, any ? 1u : 0u);
    const uint32_t lin = guest_linear(g_drv.ct_status_seg, g_drv.ct_status_off);
    ram_wr8(cpu->ram, lin, any ? 1 : 0);
    ram_wr8(cpu->ram, lin + 1, 0);
}

static void ctvoice_output(guest_cpu* cpu)
{
    uint8_t* ram = cpu->ram;
    const uint32_t base = guest_linear(cpu->es, reg16(cpu->edi));
    set_reg16(&cpu->eax, 0);
    if (!ram || ram_rd8(ram, base) != 1) return;
    const uint32_t n = ram_rd8(ram, base + 1) | (ram_rd8(ram, base + 2) << 8) | (ram_rd8(ram, base + 3) << 16);
    const uint8_t tc = ram_rd8(ram, base + 4);
    const char* name = dos_get_current_ems_xed_name();
    if (name && !name[0]) name = nullptr;
    const int remaster = audio_is_remaster();
    const ext_sound* ext = (remaster && name) ? audio_ext_sfx_get(name) : nullptr;

    sfx_voice* voices = audio_voices();
    audio_lock();
    uint32_t slot = 0;
    if (remaster) {
        int found = -1;
        for (uint32_t s = 0; s < AUDIO_VOICE_COUNT; s++) {
            if (!voices[s].active) {
                found = (int)s;
                break;
            }
        }
        if (found < 0) {
            found = 0;
            for (uint32_t s = 1; s < AUDIO_VOICE_COUNT; s++)
                if (voices[s].age < voices[found].age) found = (int)s;
        }
        slot = (uint32_t)found;
    } else {
        audio_voices_stop_all_locked();
    }
    sfx_voice* v = &voices[slot];
    int started = 0;
    if (ext && ext->frames >= 1) {
        v->is_ext = 1;
        v->ext = ext;
        v->frames = ext->frames;
        v->step = 1.0;
        started = 1;
    } else if (n <= 2) {
        v->active = 0;
    } else {
        uint32_t count = n - 2;
        if (count > AUDIO_VOICE_DATA_MAX) count = AUDIO_VOICE_DATA_MAX;
        for (uint32_t k = 0; k < count; k++) v->data[k] = ram_rd8(ram, base + 6 + k);
        v->frames = count;
        v->is_ext = 0;
        v->ext = nullptr;
        v->step = 1000000.0 / (256 - tc) / 44100.0;
        started = 1;
    }
    if (started) {
        v->pos = 0.0;
        v->active = 1;
        const float quarter_pi = 0.7853982f;
        v->gain_l = cosf((g_sfx_pans[slot] + 1.0f) * quarter_pi);
        v->gain_r = sinf((g_sfx_pans[slot] + 1.0f) * quarter_pi);
        v->lpf = *audio_voc_lpf_template();
        v->lpf.z1 = 0.0f;
        v->lpf.z2 = 0.0f;
        g_drv.voc_plays++;
        g_drv.voice_age_seq++;
        v->age = g_drv.voice_age_seq;
    }
    int any = 0;
    for (uint32_t s = 0; s < AUDIO_VOICE_COUNT; s++) any |= voices[s].active != 0;
    audio_unlock();
    if (name && started) input_rumble_sfx(name);
    ct_status_write(cpu, any);
}

// The driver as a stretch run ahead sees it: the same answers, no voice
// started or stopped and nothing remembered (an effect it starts reads as
// playing).
static void ctvoice_call_ahead(guest_cpu* cpu, uint16_t bx)
{
    speculation_count_drop(SPECULATION_DROP_SOUND);
    if (bx == 0) {
        set_reg16(&cpu->eax, 0x0200);
        return;
    }
    if (bx == 1 || bx == 2 || bx == 4) return;
    set_reg16(&cpu->eax, 0);
    uint16_t seg = g_drv.ct_status_seg, off = g_drv.ct_status_off;
    if (bx == 5) {
        seg = cpu->es;
        off = reg16(cpu->edi);
    } else if (bx != 6 && bx != 8 && bx != 9) {
        return;
    }
    if (seg == 0 || !cpu->ram) return;
    const uint32_t lin = guest_linear(seg, off);
    ram_wr8(cpu->ram, lin, bx == 6 ? 1 : 0);
    ram_wr8(cpu->ram, lin + 1, 0);
}

void audio_ctvoice_call(guest_cpu* cpu)
{
    const uint16_t bx = reg16(cpu->ebx);
    if (speculation_active()) {
        ctvoice_call_ahead(cpu, bx);
        return;
    }
    switch (bx) {
    case 0:
        set_reg16(&cpu->eax, 0x0200);
        break;
    case 1:
    case 2:
    case 4:
        break;
    case 3:
    case 7:
        set_reg16(&cpu->eax, 0);
        break;
    case 5:
        g_drv.ct_status_seg = cpu->es;
        g_drv.ct_status_off = reg16(cpu->edi);
        if (cpu->ram) {
            const uint32_t lin = guest_linear(cpu->es, reg16(cpu->edi));
            ram_wr8(cpu->ram, lin, 0);
            ram_wr8(cpu->ram, lin + 1, 0);
        }
        break;
    case 6:
        ctvoice_output(cpu);
        break;
    case 8:
        if (!audio_is_remaster()) voices_stop_all();
        ct_status_write(cpu, 0);
        set_reg16(&cpu->eax, 0);
        break;
    case 9:
        voices_stop_all();
        ct_status_write(cpu, 0);
        set_reg16(&cpu->eax, 0);
        break;
    default:
        set_reg16(&cpu->eax, 0);
        break;
    }
}

void audio_tick_sync(guest_cpu* cpu)
{
    if (!audio_cfg()) return;
    if (audio_is_remaster() && audio_get_ext_music_active()) {
        audio_ext_music_refill();
        if (!audio_ext_music_is_active()) audio_set_ext_music_active(0);
    }
    sfx_voice* voices = audio_voices();
    int any = 0;
    if (!audio_has_device()) {
        // No device (headless, or the device failed to open): voices advance
        // by the tick so effects still end and the status word follows.
        for (uint32_t s = 0; s < AUDIO_VOICE_COUNT; s++) {
            sfx_voice* v = &voices[s];
            if (!v->active) continue;
            v->pos += v->step * (double)VOICE_TICK_FRAMES;
            if (v->pos >= (double)v->frames)
                v->active = 0;
            else
                any = 1;
        }
    } else {
        audio_lock();
        for (uint32_t s = 0; s < AUDIO_VOICE_COUNT; s++) any |= voices[s].active != 0;
        audio_unlock();
    }
    ct_status_write(cpu, any);
}

// ---- music bridge --------------------------------------------------------------------------------

static void mus_stop_request(void)
{
    g_drv.cur_track_id = -1;
    g_drv.main_track_id = -1;
    g_drv.main_track_loop = 0;
    g_drv.cur_track_overlay = 0;
    g_drv.cur_track_jingle = 0;
    g_drv.mus_in_overlay = 0;
    if (audio_is_remaster()) {
        audio_ext_music_stop();
        audio_set_ext_music_active(0);
    }
}

void audio_mus_int88_pre(guest_cpu* cpu)
{
    // A stretch run ahead asks for no music: the driver's own bytes come back
    // with guest memory.
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_SOUND);
        return;
    }
    const uint16_t bx = reg16(cpu->ebx);
    g_drv.mus_call_bx = bx;
    if (!audio_cfg()) return;
    if (bx == 4) {
        mus_stop_request();
        return;
    }
    if (bx != 1) return;
    const uint8_t al = reg8lo(cpu->eax);
    const int track = al & 0x7F;
    const int overlay = (al >> 7) & 1;
    if (track == (int)MUS_TRACK_STOP) {
        mus_stop_request();
        return;
    }
    g_drv.cur_track_id = track;
    g_drv.cur_track_overlay = overlay;
    g_drv.mus_in_overlay = overlay;
    g_drv.cur_track_jingle = (overlay || (track >= 2 && track <= 8)) ? 1 : 0;
    if (!overlay) {
        g_drv.main_track_id = track;
        g_drv.main_track_loop = g_drv.cur_track_jingle ? 0 : 1;
    }
    if (!audio_is_remaster()) return;
    if (audio_ext_music_play(track, overlay, g_drv.cur_track_jingle)) {
        audio_set_ext_music_active(1);
    } else {
        audio_ext_music_stop();
        audio_set_ext_music_active(0);
        g_drv.mus_in_overlay = 0;
    }
}

void audio_mus_int88_post(guest_cpu* cpu)
{
    if (speculation_active()) return;
    if (g_drv.mus_call_bx != 3 || !cpu->ram) return;
    audio_set_opl_ch0_is_sfx(ram_rd8(cpu->ram, MUS_BYTE_CH0_SFX) == 0xFF ? 1 : 0);
    if (audio_cfg() && audio_is_remaster() && g_drv.mus_in_overlay && ram_rd8(cpu->ram, MUS_BYTE_OVERLAY) == 0) {
        g_drv.mus_in_overlay = 0;
        audio_set_ext_music_active(audio_ext_music_end_overlay() ? 1 : 0);
    }
}

// ---- save states ------------------------------------------------------------------------------------

static void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put_i32(uint8_t* p, int32_t v)
{
    const uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(u >> (8 * i));
}

static void put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint16_t get_u16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t get_u32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static int32_t get_i32(const uint8_t* p)
{
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

// The drivers' bytes of the block:
//   1128  u16 segment, 1130 u16 offset of the CT-VOICE status word
//   1136  i32 an overlay is playing, 1140 i32 the last requested track,
//   1144  i32 it was an overlay, 1148 i32 it was a jingle
enum : uint32_t {
    BLOB_CT_STATUS_SEG = 1128u,
    BLOB_CT_STATUS_OFF = 1130u,
    BLOB_MUS_IN_OVERLAY = 1136u,
    BLOB_CUR_TRACK = 1140u,
    BLOB_CUR_TRACK_OVERLAY = 1144u,
    BLOB_CUR_TRACK_JINGLE = 1148u,
};

// What the replacement music was doing, kept in bytes of the block that
// older files leave zero (so those still load, with the older rule of
// starting the last requested track from its beginning):
//   1118  flags: bit 0 this record is present, bit 1 the game has a main
//         track, bit 2 it loops, bit 3 its replacement had ended or was
//         not playing (nothing to restart)
//   1119  main track number
//   1076  u32 source frame of the main track heard up to (inside the chip
//         image's reserved bytes, which the chip never uses)
//   1053  u24 source frame of the overlay heard up to; bit 4 of the flags
//         says its replacement had already played out
enum : uint32_t {
    BLOB_MUSIC_FLAGS = 1118u,
    BLOB_MUSIC_MAIN = 1119u,
    BLOB_MUSIC_MAIN_POS = 1076u,
    BLOB_MUSIC_OVERLAY_POS = 1053u,
    MUSIC_REC_PRESENT = 1u,
    MUSIC_REC_MAIN = 2u,
    MUSIC_REC_LOOP = 4u,
    MUSIC_REC_MAIN_IDLE = 8u,
    MUSIC_REC_OVERLAY_DONE = 16u,
};

struct music_record {
    uint8_t flags;
    uint8_t main_track;
    uint32_t main_pos;
    uint32_t overlay_pos;
};

// Where the replacement music stands now.
static music_record music_record_take(void)
{
    music_record r = {MUSIC_REC_PRESENT, 0, 0, 0};
    if (g_drv.main_track_id < 0) return r;
    r.flags |= MUSIC_REC_MAIN;
    if (g_drv.main_track_loop) r.flags |= MUSIC_REC_LOOP;
    r.main_track = (uint8_t)(g_drv.main_track_id & 0x7F);
    if (!audio_is_remaster()) return r;  // nothing heard: a later load starts it from the top
    const int active = audio_get_ext_music_active() && audio_ext_music_is_active();
    int kept_track = -1, kept_loop = 0;
    uint32_t kept_pos = 0;
    if (g_drv.mus_in_overlay && audio_ext_music_saved_main(&kept_track, &kept_loop, &kept_pos) &&
        kept_track == g_drv.main_track_id) {
        r.main_pos = kept_pos;
        if (active && audio_ext_music_is_overlay())
            r.overlay_pos = audio_ext_music_heard_frame();
        else
            r.flags |= MUSIC_REC_OVERLAY_DONE;
    } else if (active && !audio_ext_music_is_overlay() && audio_ext_music_track() == g_drv.main_track_id) {
        r.main_pos = audio_ext_music_heard_frame();
    } else if (g_drv.mus_in_overlay && active && audio_ext_music_is_overlay()) {
        r.flags |= MUSIC_REC_MAIN_IDLE;
        r.overlay_pos = audio_ext_music_heard_frame();
    } else {
        r.flags |= MUSIC_REC_MAIN_IDLE;
    }
    if (r.overlay_pos > 0xFFFFFFu) r.overlay_pos = 0xFFFFFFu;
    return r;
}

void audio_drivers_save_state(uint8_t* blob)
{
    const music_record rec = music_record_take();
    put_u16(blob + BLOB_CT_STATUS_SEG, g_drv.ct_status_seg);
    put_u16(blob + BLOB_CT_STATUS_OFF, g_drv.ct_status_off);
    put_i32(blob + BLOB_MUS_IN_OVERLAY, g_drv.mus_in_overlay);
    put_i32(blob + BLOB_CUR_TRACK, g_drv.cur_track_id);
    put_i32(blob + BLOB_CUR_TRACK_OVERLAY, g_drv.cur_track_overlay);
    put_i32(blob + BLOB_CUR_TRACK_JINGLE, g_drv.cur_track_jingle);
    blob[BLOB_MUSIC_FLAGS] = rec.flags;
    blob[BLOB_MUSIC_MAIN] = rec.main_track;
    put_u32(blob + BLOB_MUSIC_MAIN_POS, rec.main_pos);
    blob[BLOB_MUSIC_OVERLAY_POS] = (uint8_t)rec.overlay_pos;
    blob[BLOB_MUSIC_OVERLAY_POS + 1] = (uint8_t)(rec.overlay_pos >> 8);
    blob[BLOB_MUSIC_OVERLAY_POS + 2] = (uint8_t)(rec.overlay_pos >> 16);
}

// Brings the replacement music in line with a loaded block: the main track
// at the point heard when saving, and an overlay in progress over it.
static void music_restore(const uint8_t* blob, int32_t track, int32_t overlay, int32_t jingle, int32_t in_overlay)
{
    const uint8_t flags = blob[BLOB_MUSIC_FLAGS];
    if (!(flags & MUSIC_REC_PRESENT)) {
        // A file from before this record: the last request from its start,
        // unless that was an overlay that had already finished.
        if (track >= 0 && track <= 127 && !(overlay && !in_overlay) &&
            audio_ext_music_play(track, overlay ? 1 : 0, jingle ? 1 : 0))
            audio_set_ext_music_active(1);
        return;
    }
    const int has_main = (flags & MUSIC_REC_MAIN) && !(flags & MUSIC_REC_MAIN_IDLE);
    const int main_track = blob[BLOB_MUSIC_MAIN] & 0x7F;
    const int main_loop = (flags & MUSIC_REC_LOOP) ? 1 : 0;
    const uint32_t main_pos = get_u32(blob + BLOB_MUSIC_MAIN_POS);
    const uint32_t overlay_pos = (uint32_t)blob[BLOB_MUSIC_OVERLAY_POS] |
                                 ((uint32_t)blob[BLOB_MUSIC_OVERLAY_POS + 1] << 8) |
                                 ((uint32_t)blob[BLOB_MUSIC_OVERLAY_POS + 2] << 16);
    if (in_overlay && overlay && track >= 0 && track <= 127) {
        if (flags & MUSIC_REC_OVERLAY_DONE) {
            // The overlay's replacement had played out: the chip carries the
            // rest of it, and the main track comes back when it ends.
            if (has_main) audio_ext_music_keep_main(main_track, main_loop, main_pos);
            return;
        }
        if (audio_ext_music_play_at(track, 1, 1, overlay_pos)) {
            if (has_main) audio_ext_music_keep_main(main_track, main_loop, main_pos);
            audio_set_ext_music_active(1);
        }
        return;
    }
    if (has_main && audio_ext_music_play_at(main_track, 0, main_loop ? 0 : 1, main_pos))
        audio_set_ext_music_active(1);
}

void audio_drivers_load_state(guest_cpu* cpu, const uint8_t* blob)
{
    audio_ext_music_stop();
    audio_set_ext_music_active(0);
    const int32_t track = get_i32(blob + BLOB_CUR_TRACK);
    const int32_t overlay = get_i32(blob + BLOB_CUR_TRACK_OVERLAY);
    const int32_t jingle = get_i32(blob + BLOB_CUR_TRACK_JINGLE);
    const int32_t in_overlay = get_i32(blob + BLOB_MUS_IN_OVERLAY);
    if (audio_is_remaster()) music_restore(blob, track, overlay, jingle, in_overlay);
    if (blob[BLOB_MUSIC_FLAGS] & MUSIC_REC_PRESENT) {
        g_drv.main_track_id = (blob[BLOB_MUSIC_FLAGS] & MUSIC_REC_MAIN) ? blob[BLOB_MUSIC_MAIN] & 0x7F : -1;
        g_drv.main_track_loop = (blob[BLOB_MUSIC_FLAGS] & MUSIC_REC_LOOP) ? 1 : 0;
    } else {
        g_drv.main_track_id = (track >= 0 && track <= 127 && !overlay) ? track : -1;
        g_drv.main_track_loop = jingle ? 0 : 1;
    }
    g_drv.mus_in_overlay = in_overlay;
    g_drv.cur_track_id = track;
    g_drv.cur_track_overlay = overlay;
    g_drv.cur_track_jingle = jingle;
    // The driver's status word: no effect plays after a load.
    g_drv.ct_status_seg = get_u16(blob + BLOB_CT_STATUS_SEG);
    g_drv.ct_status_off = get_u16(blob + BLOB_CT_STATUS_OFF);
    if (cpu && cpu->ram && g_drv.ct_status_seg != 0) {
        const uint32_t lin = guest_linear(g_drv.ct_status_seg, g_drv.ct_status_off);
        ram_wr8(cpu->ram, lin, 0);
        ram_wr8(cpu->ram, lin + 1, 0);
    }
}

// ---- internals for tests and the self-test ---------------------------------------------------------

uint64_t audio_get_voc_plays(void) { return g_drv.voc_plays; }
uint64_t* audio_voice_age_seq(void) { return &g_drv.voice_age_seq; }
int audio_get_mus_in_overlay(void) { return g_drv.mus_in_overlay; }
int audio_get_cur_track_id(void) { return g_drv.cur_track_id; }
int audio_get_main_track_id(void) { return g_drv.main_track_id; }
int audio_get_cur_track_overlay(void) { return g_drv.cur_track_overlay; }
int audio_get_cur_track_jingle(void) { return g_drv.cur_track_jingle; }
int audio_get_mus_call_bx(void) { return g_drv.mus_call_bx; }
