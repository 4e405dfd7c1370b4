// Save states: the machine as a file image, the five quick-save slots, and the smoke test's save-and-load check.
#include "session/savestate.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio/audio.h"
#include "core/crc32.h"
#include "dos/dos_bios.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "session/session.h"
#include "session/thumbnail.h"
#include "settings/input.h"

// The blocks the modules write are the blocks the file has room for (the
// display adapter's is tied to its module in video/vga.cpp).
static_assert((uint32_t)SAVESTATE_DOS_SIZE == (uint32_t)DOS_STATE_SIZE, "DOS block");
// The EMS page size must match because the file's later blocks are found by counting pages of this
// size past the EMS offset; a different module size would move the display, audio and scene
// blocks.
static_assert((uint32_t)SAVESTATE_EMS_PAGE_SIZE == (uint32_t)EMS_PAGE_SIZE, "EMS page");
static_assert((uint32_t)SAVESTATE_AUDIO_SIZE == (uint32_t)AUDIO_STATE_SIZE, "audio block");
static_assert((uint32_t)SAVESTATE_SCENE_SIZE == (uint32_t)SCENE_STATE_SIZE, "scene block");

// ---- checksums ----------------------------------------------------------------------

uint32_t compute_guest_ram_crc_without_keys(const uint8_t* ram)
{
    if (!ram) return 0;
    // The key table is skipped: the checksum covers the bytes before it and continues right after
    // it, so keys held or released change nothing. Loading calls input_release_all, which may
    // change that table, and the smoke check compares this checksum before and after a load.
    uint32_t c = crc32_update(0, ram, INPUT_KEY_TABLE_LINEAR);
    const uint32_t after = INPUT_KEY_TABLE_LINEAR + INPUT_KEY_TABLE_SIZE;
    return crc32_update(c, ram + after, GUEST_RAM_SIZE - after);
}

// ---- little-endian fields ----------------------------------------------------------

static void put16(uint8_t* p, uint32_t v)
{
    // Little-endian, low byte first: 0x1234 is stored as 34 12.
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static void put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
// Reads back what put16 wrote; the readers below do the same for 32 and 64 bits.
static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
// The low 32 bits come from p and the high 32 bits from p + 4, matching put64's byte order.
static uint64_t get64(const uint8_t* p) { return (uint64_t)get32(p) | ((uint64_t)get32(p + 4) << 32); }

// The first eight bytes of every file; savestate_parse_header rejects any data that does not start
// with them.
static const char k_magic[8] = {'J', 'K', 'S', 'T', 'A', 'T', 'E', '1'};

void savestate_write_header(const savestate_header* h, uint8_t out[SAVESTATE_HEADER_SIZE])
{
    // The header is zeroed first so the bytes between fields are always zero; the check word,
    // computed over the first SAVESTATE_HEADER_CHECK_OFFSET bytes, then comes out the same for the
    // same fields.
    memset(out, 0, SAVESTATE_HEADER_SIZE);
    memcpy(out, k_magic, 8);
    put32(out + 8, h->version);
    put32(out + 12, h->crc);
    put64(out + 16, (uint64_t)h->saved_time);
    put16(out + 24, h->level);
    out[26] = h->in_level;
    out[27] = h->lives;
    out[28] = h->health;
    // The game id takes three bytes, 29 to 31; savestate_game_id masks its result to 24 bits, so
    // nothing is lost here.
    out[29] = (uint8_t)h->game_id;
    out[30] = (uint8_t)(h->game_id >> 8);
    out[31] = (uint8_t)(h->game_id >> 16);
    put32(out + 32, h->ems_pages);
    // The header's own check word: the time, level, lives and health the
    // menu shows are covered like the rest of the file.
    put32(out + SAVESTATE_HEADER_CHECK_OFFSET, crc32_update(0, out, SAVESTATE_HEADER_CHECK_OFFSET));
}

// The checks run in a fixed order (length, magic, version, EMS page count, check word), and the
// first that fails decides the returned code; out is written only on SAVESTATE_HEADER_OK and may
// be null.
int savestate_parse_header(const uint8_t* data, size_t size, savestate_header* out)
{
    if (!data || size < SAVESTATE_HEADER_SIZE) return SAVESTATE_HEADER_SHORT;
    if (memcmp(data, k_magic, 8) != 0) return SAVESTATE_HEADER_MAGIC;
    savestate_header h;
    h.version = get32(data + 8);
    h.crc = get32(data + 12);
    h.saved_time = (int64_t)get64(data + 16);
    h.level = get16(data + 24);
    h.in_level = data[26];
    h.lives = data[27];
    h.health = data[28];
    h.ems_pages = get32(data + 32);
    h.game_id = (uint32_t)data[29] | (uint32_t)data[30] << 8 | (uint32_t)data[31] << 16;
    if (h.version != SAVESTATE_VERSION) return SAVESTATE_HEADER_VERSION;
    // Bounding the page count also bounds savestate_file_size, so the offsets computed from it
    // stay inside a buffer of SAVESTATE_MAX_FILE_SIZE.
    if (h.ems_pages > SAVESTATE_EMS_MAX_PAGES) return SAVESTATE_HEADER_EMS_PAGES;
    // Files written before the header had its check word hold 0 there.
    const uint32_t check = get32(data + SAVESTATE_HEADER_CHECK_OFFSET);
    // A zero check word skips this test, so such a file is guarded only by the data checksum in
    // savestate_check_image.
    if (check != 0 && check != crc32_update(0, data, SAVESTATE_HEADER_CHECK_OFFSET)) return SAVESTATE_HEADER_CHECK;
    if (out) *out = h;
    return SAVESTATE_HEADER_OK;
}

size_t savestate_file_size(uint32_t ems_pages)
{
    // The cast comes before the multiply, so the product is formed in size_t. For example, 3 pages
    // give the base size plus three page sizes.
    return (size_t)SAVESTATE_BASE_FILE_SIZE + (size_t)ems_pages * SAVESTATE_EMS_PAGE_SIZE;
}

// ---- state -----------------------------------------------------------------------

enum { OP_NONE = 0, OP_SAVE = 1, OP_LOAD = 2 };
// The smoke test saves at frame 2600 and loads 150 frames later; the game runs on in between, so
// the load has a changed machine to put back.
enum : uint64_t {
    SMOKE_SAVE_FRAME = 2600,
    SMOKE_LOAD_FRAME = 2750,
};

// One pending request at a time: a second request before processing replaces the first. The smoke
// fields keep what the slot 0 save saw, to be compared after the slot 0 load.
static struct {
    int pending_op = OP_NONE;
    int pending_slot = 1;
    int verify_savestate = 0;
    int smoke_saved = 0;
    int smoke_loaded = 0;
    int smoke_diverged = 0;
    int smoke_crc_match = 0;
    int smoke_regs_match = 0;
    uint8_t smoke_saved_regs[GUEST_REGIMAGE_SIZE] = {};
    uint32_t smoke_saved_ram_crc = 0;
    uint16_t smoke_saved_cam_x = 0;
    int stop_before_rename = 0;
    // Results longer than this buffer are cut short by vsnprintf.
    char last_message[96] = {};
    uint32_t game_id = 0;  // the game files of this run (0 = unknown)
} g_save;

void savestate_set_game_id(uint32_t game_id) { g_save.game_id = game_id; }

// The two checksums are packed as eight little-endian bytes and checksummed again, then cut to 24
// bits to fit the header's three bytes. Zero means an unknown game, so a zero result is turned
// into 1.
uint32_t savestate_game_id(uint32_t zx_crc, uint32_t mus_crc)
{
    uint8_t both[8];
    put32(both, zx_crc);
    put32(both + 4, mus_crc);
    const uint32_t id = crc32_update(0, both, sizeof both) & 0xFFFFFFu;
    return id ? id : 1;
}

static void clear_smoke_state(void)
{
    g_save.smoke_saved = g_save.smoke_loaded = g_save.smoke_diverged = 0;
    g_save.smoke_crc_match = g_save.smoke_regs_match = 0;
    memset(g_save.smoke_saved_regs, 0, sizeof g_save.smoke_saved_regs);
    g_save.smoke_saved_ram_crc = 0;
    g_save.smoke_saved_cam_x = 0;
}

// The refusal message set by savestate_set_refusal is left as it was; the function always returns
// 1.
int savestate_init(int verify)
{
    g_save.pending_op = OP_NONE;
    g_save.pending_slot = 1;
    clear_smoke_state();
    g_save.verify_savestate = verify != 0;
    g_save.last_message[0] = '\0';
    return 1;
}

// Every user-visible result goes through here: kept for the tests, shown on
// the on-screen display unless quiet.
__attribute__((format(printf, 2, 3))) static void report(int quiet, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(g_save.last_message, sizeof g_save.last_message, format, ap);
    va_end(ap);
    // The stored text is passed through "%s", so a percent sign in it is not read as a format
    // directive.
    if (!quiet) session_notify("%s", g_save.last_message);
}

const char* savestate_last_message(void) { return g_save.last_message; }
void savestate_debug_stop_before_rename(int on) { g_save.stop_before_rename = on != 0; }

int savestate_slot_path(int slot, char* out, size_t size)
{
    // Slot 0 is the smoke test's file and 1 to SLOT_COUNT are the user slots; the unsigned cast
    // turns a negative slot into a large value that fails the range test.
    if (!out || size == 0 || (unsigned)slot > SAVESTATE_SLOT_COUNT) return 0;
    const int n = slot == 0 ? snprintf(out, size, "saves/smoke_test.jks") : snprintf(out, size, "saves/slot_%d.jks", slot);
    // snprintf returns the length it wanted to write, so n >= size means the path was cut short,
    // and that counts as failure.
    return n > 0 && (size_t)n < size;
}

// ---- requests ------------------------------------------------------------------------

// While set, requests are refused with this message.
static const char* g_refusal = nullptr;

// Only the pointer is kept, so the string must stay valid for as long as it is set; null lifts the
// refusal.
void savestate_set_refusal(const char* message) { g_refusal = message; }

// An out-of-range slot is ignored without a message; a valid request only records the slot, and
// the file is written later by savestate_process_pending.
void savestate_request_save(int slot)
{
    if ((unsigned)slot > SAVESTATE_SLOT_COUNT) return;
    if (g_refusal) {
        report(0, "%s", g_refusal);
        return;
    }
    g_save.pending_op = OP_SAVE;
    g_save.pending_slot = slot;
}

void savestate_request_load(int slot)
{
    if ((unsigned)slot > SAVESTATE_SLOT_COUNT) return;
    if (g_refusal) {
        report(0, "%s", g_refusal);
        return;
    }
    g_save.pending_op = OP_LOAD;
    g_save.pending_slot = slot;
}

int savestate_has_pending(void) { return g_save.pending_op != OP_NONE; }

// The request is cleared before it runs, so each runs at most once. A request that arrives with a
// null cpu, target or from is dropped and not retried.
void savestate_process_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from)
{
    const int op = g_save.pending_op;
    const int slot = g_save.pending_slot;
    g_save.pending_op = OP_NONE;
    // Slot 0 (the smoke test) shows nothing on screen, though its message is still kept in
    // last_message.
    const int quiet = slot == 0;
    if (cpu && target && from) {
        if (op == OP_SAVE) savestate_save_now(cpu, *target, *from, slot, quiet);
        else if (op == OP_LOAD) savestate_load_now(cpu, target, from, slot, quiet);
    }
}

// ---- saving ----------------------------------------------------------------------------

static uint8_t clamp_u8(uint16_t v) { return v > 255 ? 255 : (uint8_t)v; }

// Lays out the file in buf: header, registers, RAM, the DOS block and then as many EMS pages as
// the DOS module reports. The display, audio and scene blocks follow the last page, so their
// offsets move with the page count. Returns the total length, which is savestate_file_size(pages).
size_t savestate_write_image(guest_cpu* cpu, uint16_t ip, uint16_t from, uint8_t* buf)
{
    if (!cpu || !cpu->ram || !buf) return 0;
    // The header is written last, once the data checksum is known.
    memset(buf, 0, SAVESTATE_HEADER_SIZE);
    guest_save_regs(cpu, ip, from, buf + SAVESTATE_REGS_OFFSET);
    memcpy(buf + SAVESTATE_RAM_OFFSET, cpu->ram, GUEST_RAM_SIZE);
    memset(buf + SAVESTATE_DOS_OFFSET, 0, SAVESTATE_DOS_SIZE);
    uint32_t pages = 0;
    const session_host* host = session_get_host();
    // save_dos fills the DOS block and the EMS pages, and reports through pages how many it wrote.
    host->save_dos(cpu, buf + SAVESTATE_DOS_OFFSET, buf + SAVESTATE_EMS_OFFSET, &pages);
    // Clamping keeps the blocks that follow inside the SAVESTATE_MAX_FILE_SIZE buffer and keeps
    // the count within what savestate_parse_header accepts.
    if (pages > SAVESTATE_EMS_MAX_PAGES) pages = SAVESTATE_EMS_MAX_PAGES;
    // For example, with 2 pages the display block starts 2 page sizes past SAVESTATE_EMS_OFFSET.
    uint8_t* vga = buf + SAVESTATE_EMS_OFFSET + (size_t)pages * SAVESTATE_EMS_PAGE_SIZE;
    uint8_t* audio = vga + SAVESTATE_VGA_SIZE;
    uint8_t* scene = audio + SAVESTATE_AUDIO_SIZE;
    // The three blocks are zeroed first, so bytes a module leaves unwritten are the same in every
    // save and give the same checksum.
    memset(vga, 0, SAVESTATE_VGA_SIZE + SAVESTATE_AUDIO_SIZE + SAVESTATE_SCENE_SIZE);
    host->save_vga(vga);
    host->save_audio(audio);
    host->save_scene(scene);
    const size_t size = savestate_file_size(pages);

    savestate_header h;
    memset(&h, 0, sizeof h);
    h.version = SAVESTATE_VERSION;
    // The checksum covers everything after the header, and it is taken after every block has been
    // filled.
    h.crc = crc32_update(0, buf + SAVESTATE_HEADER_SIZE, size - SAVESTATE_HEADER_SIZE);
    h.saved_time = (int64_t)time(nullptr);
    h.level = ram_rd16(cpu->ram, SAVESTATE_LEVEL_LINEAR);
    h.in_level = host->in_level() ? 1 : 0;
    // Values above 255 are stored as 255; for example, 300 lives show as 255.
    h.lives = clamp_u8(ram_rd16(cpu->ram, SAVESTATE_LIVES_LINEAR));
    h.health = clamp_u8(ram_rd16(cpu->ram, SAVESTATE_HEALTH_LINEAR));
    h.ems_pages = pages;
    h.game_id = g_save.game_id;
    savestate_write_header(&h, buf);
    return size;
}

int savestate_save_now(guest_cpu* cpu, uint16_t ip, uint16_t from, int slot, int quiet)
{
    char path[SAVESTATE_PATH_MAX];
    // The temporary path has 8 bytes of room beyond any slot path, so appending ".tmp" is never
    // cut short.
    char tmp[SAVESTATE_PATH_MAX + 8];
    if (!cpu || !cpu->ram || !savestate_slot_path(slot, path, sizeof path)) return 0;
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    // Its result is not checked; a directory that cannot be made shows up as a failed open just
    // below.
    plat_make_dir("saves");

    // The whole file is assembled in one buffer, laid out as on disk, with
    // room for the largest EMS page count.
    uint8_t* buf = (uint8_t*)malloc(SAVESTATE_MAX_FILE_SIZE);
    if (!buf) {
        report(quiet, "Save Failed (OOM)");
        return 0;
    }
    const size_t size = savestate_write_image(cpu, ip, from, buf);

    FILE* f = plat_fopen(tmp, "wb");
    if (!f) {
        free(buf);
        report(quiet, "Save Failed (IO)");
        return 0;
    }
    // The results are chained so the flush and close still run after a failed write, and the file
    // is always closed.
    int ok = fwrite(buf, 1, size, f) == size;
    // On the disk before it replaces the previous save, and then put in its
    // place in one step: at every moment either the old or the new save is
    // complete.
    ok = plat_flush_file(f) && ok;
    ok = (fclose(f) == 0) && ok;
    // When the debug switch is on, the save stops here without a message;
    // savestate_remove_stale_temporaries deletes the leftover file.
    if (ok && g_save.stop_before_rename) {
        free(buf);
        return 0;  // the simulated crash: the temporary file stays behind
    }
    if (ok) ok = plat_replace_file(tmp, path);
    if (!ok) {
        // On any failure the temporary file is removed and the previous save at path is left as it
        // was.
        plat_remove(tmp);
        free(buf);
        report(quiet, "Save Failed");
        return 0;
    }
    // The smoke record is taken only once the file is in place. Nothing has run since the image
    // was built, so the RAM checksum taken here matches the saved memory.
    if (slot == 0 && g_save.verify_savestate) {
        g_save.smoke_saved = 1;
        memcpy(g_save.smoke_saved_regs, buf + SAVESTATE_REGS_OFFSET, GUEST_REGIMAGE_SIZE);
        g_save.smoke_saved_ram_crc = compute_guest_ram_crc_without_keys(cpu->ram);
        g_save.smoke_saved_cam_x = ram_rd16(cpu->ram, SAVESTATE_CAM_X_LINEAR);
    }
    free(buf);
    // The picture beside a user slot; a slot is never shown with the
    // picture of an older save.
    if (slot >= 1 && !thumb_save_for_slot(slot)) thumb_delete_for_slot(slot);
    // The message is reported even when the thumbnail could not be written.
    report(quiet, "Saved Slot %d", slot);
    return 1;
}

// ---- loading ------------------------------------------------------------------------

int savestate_check_image(const uint8_t* data, size_t size, savestate_header* out)
{
    // The checks run in order (header, exact length, data checksum), each with its own code for
    // the caller's message.
    savestate_header h;
    // Any header failure, whatever its code, counts as an invalid image.
    if (savestate_parse_header(data, size, &h) != SAVESTATE_HEADER_OK) return SAVESTATE_IMAGE_INVALID;
    const size_t want = savestate_file_size(h.ems_pages);
    if (size < want) return SAVESTATE_IMAGE_TRUNCATED;
    // Bytes past the last block belong to no save this program wrote.
    if (size > want) return SAVESTATE_IMAGE_INVALID;
    // The checksum runs over want minus the header, the same span savestate_write_image covered.
    if (crc32_update(0, data + SAVESTATE_HEADER_SIZE, want - SAVESTATE_HEADER_SIZE) != h.crc)
        return SAVESTATE_IMAGE_CORRUPTED;
    if (out) *out = h;
    return SAVESTATE_IMAGE_OK;
}

// Returns null when the saved registers describe a resumable machine, and a short reason
// otherwise. It decodes into a scratch cpu and only reads data, so the running machine is never
// touched.
const char* savestate_check_machine(const uint8_t* data, size_t size)
{
    // Only the bytes before the RAM are needed here, because the register image comes before it.
    if (!data || size < SAVESTATE_RAM_OFFSET) return "Too Short";
    guest_cpu c;
    memset(&c, 0, sizeof c);
    uint16_t ip = 0, from = 0;
    guest_load_regs(&c, data + SAVESTATE_REGS_OFFSET, &ip, &from);
    // The raw image is also read directly: byte 52 and bytes 44 to 51 may only hold 0 or 1.
    const uint8_t* regs = data + SAVESTATE_REGS_OFFSET;
    // A state is saved between two blocks of the running game, outside
    // the timer handler, with no fault pending.
    if (c.cs != ZX_CODE_SEGMENT) return "Code Segment";
    if (!c.running || c.in_irq || c.fault_target != 0 || regs[52] > 1) return "Not Running";
    for (int i = 0; i < 8; i++)
        if (regs[44 + i] > 1) return "Flags";
    // The stack in conventional memory, above the interrupt table and the
    // BIOS data, below display memory.
    const uint32_t stack = ((uint32_t)c.ss << 4) + (c.esp & 0xFFFFu);
    // The stack's linear address is ss times 16 plus the low 16 bits of esp. For example, ss
    // 0x160E and esp 256 give 0x160E0 + 0x100 = 0x161E0, and the result must lie within the low
    // and high bounds, both included.
    if (stack < SAVESTATE_STACK_LOW || stack > SAVESTATE_STACK_HIGH) return "Stack";
    // The resume offset must be one the dispatcher knows how to continue from.
    if (!zx_resume_point_known(ip)) return "Resume Point";
    return nullptr;
}

// Checks nothing itself; callers first pass the image through savestate_check_image and
// savestate_check_machine. h->ems_pages locates the blocks that follow the pages.
void savestate_apply_image(guest_cpu* cpu, const uint8_t* data, const savestate_header* h, uint16_t* ip,
                           uint16_t* from)
{
    // The run goes on from a state that came from elsewhere: what it meets
    // is no evidence about the program, so nothing more is learned.
    zx_set_learning(0);
    const uint8_t* regs = data + SAVESTATE_REGS_OFFSET;
    const uint8_t* dos = data + SAVESTATE_DOS_OFFSET;
    const uint8_t* ems = data + SAVESTATE_EMS_OFFSET;
    const uint8_t* vga = ems + (size_t)h->ems_pages * SAVESTATE_EMS_PAGE_SIZE;
    const uint8_t* audio = vga + SAVESTATE_VGA_SIZE;
    const uint8_t* scene = audio + SAVESTATE_AUDIO_SIZE;
    // Memory and registers are restored before the module blocks, so the load_dos and load_audio
    // calls, which take cpu, are given the loaded machine.
    memcpy(cpu->ram, data + SAVESTATE_RAM_OFFSET, GUEST_RAM_SIZE);
    uint16_t resume_ip = 0, resume_from = 0;
    guest_load_regs(cpu, regs, &resume_ip, &resume_from);
    if (ip) *ip = resume_ip;
    if (from) *from = resume_from;
    const session_host* host = session_get_host();
    host->load_dos(cpu, dos, ems, h->ems_pages);
    host->load_vga(vga);
    host->load_audio(cpu, audio);
    host->load_scene(scene);
    // These run on the loaded memory; the key table may change here, which is why the smoke
    // checksum leaves it out.
    input_release_all(cpu);
    input_reset_damage_tracker();
}

// Every check comes before the first change to the machine, so a load that returns 0 leaves the
// running game as it was; returns 1 once the state is in place.
int savestate_load_image(guest_cpu* cpu, const uint8_t* data, size_t size, uint16_t* ip, uint16_t* from, int slot,
                         int quiet)
{
    if (!cpu || !cpu->ram || (unsigned)slot > SAVESTATE_SLOT_COUNT) return 0;
    savestate_header h;
    switch (savestate_check_image(data, size, &h)) {
    case SAVESTATE_IMAGE_OK: break;
    case SAVESTATE_IMAGE_TRUNCATED: report(quiet, "Load Failed (Truncated)"); return 0;
    case SAVESTATE_IMAGE_CORRUPTED: report(quiet, "Slot %d Corrupted", slot); return 0;
    default: report(quiet, "Slot %d Invalid", slot); return 0;
    }
    // Memory, code included, would be another program's: never mixed.
    if (h.game_id != 0 && g_save.game_id != 0 && h.game_id != g_save.game_id) {
        // Reached only when both ids are known (non-zero) and differ; a zero on either side lets
        // the load through.
        report(quiet, "Slot %d Is From Other Game Files", slot);
        return 0;
    }
    if (const char* why = savestate_check_machine(data, size)) {
        report(quiet, "Slot %d Refused (%s)", slot, why);
        return 0;
    }
    // Everything is checked; from here on the running machine changes.
    const int smoke = slot == 0 && g_save.verify_savestate && g_save.smoke_saved;
    // The running machine is compared with what was saved; a difference proves the game moved on
    // between the save and the load, which makes the later match meaningful.
    if (smoke && (compute_guest_ram_crc_without_keys(cpu->ram) != g_save.smoke_saved_ram_crc ||
                  ram_rd16(cpu->ram, SAVESTATE_CAM_X_LINEAR) != g_save.smoke_saved_cam_x))
        g_save.smoke_diverged = 1;

    uint16_t resume_ip = 0, resume_from = 0;
    savestate_apply_image(cpu, data, &h, &resume_ip, &resume_from);
    if (ip) *ip = resume_ip;
    if (from) *from = resume_from;

    // After the load, the memory checksum must match the saved one and the registers, written out
    // again with the resume point, must equal the saved image byte for byte.
    if (smoke) {
        g_save.smoke_loaded = 1;
        g_save.smoke_crc_match = compute_guest_ram_crc_without_keys(cpu->ram) == g_save.smoke_saved_ram_crc;
        uint8_t now[GUEST_REGIMAGE_SIZE];
        guest_save_regs(cpu, resume_ip, resume_from, now);
        g_save.smoke_regs_match = memcmp(now, g_save.smoke_saved_regs, GUEST_REGIMAGE_SIZE) == 0;
    }
    report(quiet, "Loaded Slot %d", slot);
    return 1;
}

int savestate_load_now(guest_cpu* cpu, uint16_t* ip, uint16_t* from, int slot, int quiet)
{
    char path[SAVESTATE_PATH_MAX];
    if (!cpu || !cpu->ram || !savestate_slot_path(slot, path, sizeof path)) return 0;
    size_t got = 0;
    int status = PLAT_READ_OK;
    // The buffer comes from plat_read_file and is freed below, whatever the load's result.
    uint8_t* buf = savestate_read_file(path, &got, &status);
    if (!buf) {
        switch (status) {
        case PLAT_READ_MISSING: report(quiet, "Slot %d Empty", slot); break;
        case PLAT_READ_NOT_FILE: report(quiet, "Slot %d Not A File", slot); break;
        // A file larger than the biggest possible save cannot be a slot file, so it is shown as
        // invalid.
        case PLAT_READ_TOO_LARGE: report(quiet, "Slot %d Invalid", slot); break;
        default: report(quiet, "Load Failed (IO)"); break;
        }
        return 0;
    }
    const int ok = savestate_load_image(cpu, buf, got, ip, from, slot, quiet);
    free(buf);
    return ok;
}

// The read is capped at the largest file a save can have; the caller frees the buffer.
uint8_t* savestate_read_file(const char* path, size_t* size, int* status)
{
    return (uint8_t*)plat_read_file(path, SAVESTATE_MAX_FILE_SIZE, size, status);
}

// ---- slots -------------------------------------------------------------------------------

int savestate_get_slot_info(int slot, savestate_slot_info* info)
{
    // info is zeroed first, so every failure leaves exists at 0.
    if (info) memset(info, 0, sizeof *info);
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_path(slot, path, sizeof path)) return 0;
    int status = PLAT_READ_OK;
    FILE* f = plat_open_read(path, SAVESTATE_MAX_FILE_SIZE, &status);
    if (!f) {
        // Something there that is no slot file is not an empty slot.
        if (info && status != PLAT_READ_MISSING) info->damaged = 1;
        return 0;
    }
    uint8_t raw[SAVESTATE_HEADER_SIZE];
    // Only the header is read. A shorter file gives a smaller got, and the parse then reports it
    // as short.
    const size_t got = fread(raw, 1, sizeof raw, f);
    long long length = -1;
    // If the seek fails, length stays -1, which never equals a file size, so the slot counts as
    // damaged.
    if (fseek(f, 0, SEEK_END) == 0) length = (long long)ftell(f);
    fclose(f);
    savestate_header h;
    // Only the header and the length are checked here; damaged data still lists as existing, and
    // the checksum in savestate_check_image catches it on load.
    if (savestate_parse_header(raw, got, &h) != SAVESTATE_HEADER_OK ||
        length != (long long)savestate_file_size(h.ems_pages)) {
        if (info) info->damaged = 1;
        return 0;
    }
    if (info) {
        info->exists = 1;
        info->saved_time = h.saved_time;
        info->level = h.level;
        info->in_level = h.in_level;
        info->lives = h.lives;
        info->health = h.health;
    }
    return 1;
}

int savestate_delete_slot(int slot)
{
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_path(slot, path, sizeof path)) return 0;
    // The thumbnail is deleted first, for slot 0 too; the return value is only the removal of the
    // save itself.
    thumb_delete_for_slot(slot);
    return plat_remove(path);
}

// ---- smoke-test verification ------------------------------------------------------------

void savestate_smoke_on_frame(guest_cpu* cpu, uint64_t frame)
{
    (void)cpu;
    if (!g_save.verify_savestate) return;
    // Both requests go through the same path as a user's, so a refusal message in force blocks
    // them as well.
    if (frame == SMOKE_SAVE_FRAME) savestate_request_save(0);
    else if (frame == SMOKE_LOAD_FRAME) savestate_request_load(0);
}

void savestate_print_verify_report(void)
{
    printf("SAVESTATE_VERIFY saved=%d diverged=%d loaded=%d crc_match=%d regs_match=%d\n", g_save.smoke_saved,
           g_save.smoke_diverged, g_save.smoke_loaded, g_save.smoke_crc_match, g_save.smoke_regs_match);
}

int savestate_verify_ok(void)
{
    // Divergence is required too: a load into an unchanged machine would match without proving
    // anything.
    return g_save.smoke_saved && g_save.smoke_diverged && g_save.smoke_loaded && g_save.smoke_crc_match &&
           g_save.smoke_regs_match;
}

void savestate_cleanup_smoke(void) { plat_remove("saves/smoke_test.jks"); }

void savestate_remove_stale_temporaries(void)
{
    for (int slot = 0; slot <= (int)SAVESTATE_SLOT_COUNT; slot++) {
        // The buffer has 8 bytes beyond SAVESTATE_PATH_MAX, and the slot path is limited to that
        // size, so the strcat of ".tmp" always fits.
        char path[SAVESTATE_PATH_MAX + 8];
        if (!savestate_slot_path(slot, path, SAVESTATE_PATH_MAX)) continue;
        strcat(path, ".tmp");
        plat_remove(path);
        // Only user slots have thumbnails, so only they have a thumbnail temporary to remove.
        if (slot >= 1 && thumb_slot_path(slot, path, SAVESTATE_PATH_MAX)) {
            strcat(path, ".tmp");
            plat_remove(path);
        }
    }
}

// ---- self-test ---------------------------------------------------------------------------

static int selftest_fail(const char* what)
{
    fprintf(stderr, "SAVESTATE_SELFTEST_FAIL: %s\n", what);
    return 1;
}

// Returns 0 on success and 1 on the first failed check, after printing it.
static int selftest_run(guest_cpu* cpu)
{
    // The register values set here must pass savestate_check_machine, or the load below is
    // refused.
    cpu->eax = 0x12345678u;
    cpu->ebx = 0xCAFEBABEu;
    cpu->esp = 256;
    cpu->cs = 0x0610;
    cpu->ss = 0x160E;
    cpu->ds = 0x0600;
    cpu->zf = 1;
    cpu->running = 1;
    ram_wr16(cpu->ram, SAVESTATE_LEVEL_LINEAR, 3);
    ram_wr16(cpu->ram, SAVESTATE_LIVES_LINEAR, 2);
    ram_wr16(cpu->ram, SAVESTATE_HEALTH_LINEAR, 6);
    ram_wr32(cpu->ram, 0x50000, 0xDEADBEEFu);
    // Any earlier request and smoke record are cleared so they cannot mix with this test.
    g_save.pending_op = OP_NONE;
    g_save.pending_slot = 1;
    clear_smoke_state();

    // The save goes to slot 0, quietly, with resume point 1373 and from 1367, which the load must
    // hand back.
    if (!savestate_save_now(cpu, 1373, 1367, 0, 1)) return selftest_fail("save_now failed");
    savestate_slot_info info;
    if (!savestate_get_slot_info(0, &info) || !info.exists || info.level != 3 || info.lives != 2 || info.health != 6)
        return selftest_fail("slot info mismatch");

    // The registers and the marker word are scrambled, so a load that restored nothing would fail
    // the comparison.
    cpu->eax = 0;
    cpu->ebx = 0;
    cpu->zf = 0;
    ram_wr32(cpu->ram, 0x50000, 0);
    uint16_t ip = 0, from = 0;
    if (!savestate_load_now(cpu, &ip, &from, 0, 1) || cpu->eax != 0x12345678u || cpu->ebx != 0xCAFEBABEu ||
        cpu->zf != 1 || ram_rd32(cpu->ram, 0x50000) != 0xDEADBEEFu || ip != 1373 || from != 1367)
        return selftest_fail("load_now mismatch");

    char path[SAVESTATE_PATH_MAX];
    savestate_slot_path(0, path, sizeof path);
    // One byte at file offset 256 is XORed with 0x5A; wherever it lies, the header check word or
    // the data checksum must reject the file.
    FILE* f = plat_fopen(path, "r+b");
    int flipped = 0;
    if (f && fseek(f, 256, SEEK_SET) == 0) {
        const int c = fgetc(f);
        // The second seek is needed because the C stream needs a positioning call between a read
        // and a write.
        if (c != EOF && fseek(f, 256, SEEK_SET) == 0 && fputc(c ^ 0x5A, f) != EOF) flipped = 1;
    }
    if (f) fclose(f);
    // The test fails if the byte could not be flipped, or if the damaged file still loaded.
    if (!flipped || savestate_load_now(cpu, &ip, &from, 0, 1)) return selftest_fail("corrupted save accepted");
    return 0;
}

// Runs on a fresh zeroed RAM; slot 0 is deleted whatever the result, and 0 means the test passed.
int savestate_selftest(void)
{
    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.ram = (uint8_t*)calloc(GUEST_RAM_SIZE, 1);
    if (!cpu.ram) return selftest_fail("out of memory");
    const int result = selftest_run(&cpu);
    savestate_delete_slot(0);
    free(cpu.ram);
    return result;
}
