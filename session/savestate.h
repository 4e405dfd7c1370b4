// Save states: five quick-save slots holding the complete machine.
//
// A file is the 40-byte header, the 72-byte register image, all of guest
// memory, the DOS block, the allocated EMS pages, and the VGA, audio and
// scene blocks, little-endian, one after another.  The header's CRC-32
// (zlib's, core/crc32.h) covers everything after the header.  Requests are
// only queued here; the execution loop carries them out between two
// translated blocks (session/session.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/zx_dispatch.h"

enum : uint32_t {
    SAVESTATE_VERSION = 1u,
    SAVESTATE_HEADER_SIZE = 40u,
    SAVESTATE_DOS_SIZE = 4172u,
    SAVESTATE_EMS_PAGE_SIZE = 16384u,
    SAVESTATE_EMS_MAX_PAGES = 64u,
    SAVESTATE_VGA_SIZE = 820u,
    SAVESTATE_AUDIO_SIZE = 1152u,
    SAVESTATE_SCENE_SIZE = 8276u,
    // Offsets of the parts that do not move with the EMS page count.
    SAVESTATE_REGS_OFFSET = SAVESTATE_HEADER_SIZE,
    SAVESTATE_RAM_OFFSET = SAVESTATE_REGS_OFFSET + GUEST_REGIMAGE_SIZE,
    SAVESTATE_DOS_OFFSET = SAVESTATE_RAM_OFFSET + GUEST_RAM_SIZE,
    SAVESTATE_EMS_OFFSET = SAVESTATE_DOS_OFFSET + SAVESTATE_DOS_SIZE,
    // File length without EMS pages; each page adds SAVESTATE_EMS_PAGE_SIZE.
    SAVESTATE_BASE_FILE_SIZE = SAVESTATE_EMS_OFFSET + SAVESTATE_VGA_SIZE + SAVESTATE_AUDIO_SIZE + SAVESTATE_SCENE_SIZE,
    SAVESTATE_MAX_FILE_SIZE = SAVESTATE_BASE_FILE_SIZE + SAVESTATE_EMS_MAX_PAGES * SAVESTATE_EMS_PAGE_SIZE,
    SAVESTATE_SLOT_COUNT = 5u,  // user slots 1..5; slot 0 is the smoke/self-test file
    SAVESTATE_PATH_MAX = 64u,
    SAVESTATE_HEADER_CHECK_OFFSET = 36u,  // CRC-32 of the header's first 36 bytes (0 in older files)
    // Where a loaded state's stack may lie (linear SS:SP): conventional
    // memory above the interrupt table and the BIOS data, below display memory.
    SAVESTATE_STACK_LOW = 0x00500u,
    SAVESTATE_STACK_HIGH = 0x9FFFFu,
};
static_assert(SAVESTATE_BASE_FILE_SIZE == 0x1138C4u, "1,128,644 bytes without EMS pages");

// Guest words the header describes (linear addresses, DS = 0x0610).
enum : uint32_t {
    SAVESTATE_LEVEL_LINEAR = 0xA2D9u,   // DS:0x41D9
    SAVESTATE_LIVES_LINEAR = 0xA2F9u,   // DS:0x41F9
    SAVESTATE_HEALTH_LINEAR = 0xA2FBu,  // DS:0x41FB
    SAVESTATE_CAM_X_LINEAR = 0x6808u,   // DS:0x0708, the smoke test's divergence probe
};

// The header as read from or written to a file.
struct savestate_header {
    uint32_t version;
    uint32_t crc;
    int64_t saved_time;
    uint16_t level;
    uint8_t in_level;
    uint8_t lives;
    uint8_t health;
    uint32_t ems_pages;
    // Which game files the state was made with (24 bits of the CRC-32 of
    // their CRC-32s, bytes 29..31; 0 in files of earlier builds, which load
    // anywhere).
    uint32_t game_id;
};

// What the menu shows of a slot; all zero when the slot has no valid file.
struct savestate_slot_info {
    int32_t exists;
    int64_t saved_time;
    uint16_t level;
    uint8_t in_level;
    uint8_t lives;
    uint8_t health;
    uint8_t damaged;  // something is there, but no slot file of this program (exists is 0)
};
static_assert(sizeof(savestate_slot_info) == 24, "24-byte slot record");

// What a header check found.
enum savestate_header_status {
    SAVESTATE_HEADER_OK = 0,
    SAVESTATE_HEADER_SHORT,
    SAVESTATE_HEADER_MAGIC,
    SAVESTATE_HEADER_VERSION,
    SAVESTATE_HEADER_EMS_PAGES,
    SAVESTATE_HEADER_CHECK,  // the header's own check word does not match
};

int savestate_init(int verify);
// The game files this run plays (savestate_game_id of their CRC-32s; 0 =
// unknown, then no file is refused for its game files).  Saves carry it;
// a load of a state made with other files is refused.
void savestate_set_game_id(uint32_t game_id);
uint32_t savestate_game_id(uint32_t zx_crc, uint32_t mus_crc);

// Queue a quick save or load of slot 0..5; the execution loop carries it out.
void savestate_request_save(int slot);
void savestate_request_load(int slot);
// A save or load is queued (rewind keeps its own, rewind_has_pending).
int savestate_has_pending(void);
// While message is not null every request is refused with it on screen (a
// session is being recorded or played back); null accepts requests again.
void savestate_set_refusal(const char* message);
void savestate_process_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from);

int savestate_save_now(guest_cpu* cpu, uint16_t ip, uint16_t from, int slot, int quiet);
int savestate_load_now(guest_cpu* cpu, uint16_t* ip, uint16_t* from, int slot, int quiet);
// Loads from a file image already in memory (what savestate_load_now does
// after reading the file); same checks, messages and result.
int savestate_load_image(guest_cpu* cpu, const uint8_t* data, size_t size, uint16_t* ip, uint16_t* from, int slot,
                         int quiet);

// ---- the state as an image in memory ------------------------------------------------

// What a check of an image found.
enum savestate_image_status {
    SAVESTATE_IMAGE_OK = 0,
    SAVESTATE_IMAGE_INVALID,    // header, version, page count or length
    SAVESTATE_IMAGE_TRUNCATED,  // shorter than its header says
    SAVESTATE_IMAGE_CORRUPTED,  // checksum mismatch
};

// Writes the whole machine as a save-state file image (header, CRC and all)
// into out, which has room for SAVESTATE_MAX_FILE_SIZE bytes; returns its
// length (0 without a machine).
size_t savestate_write_image(guest_cpu* cpu, uint16_t ip, uint16_t from, uint8_t* out);
// Checks an image (header, length, CRC); fills *out when it is sound.
int savestate_check_image(const uint8_t* data, size_t size, savestate_header* out);
// What the guest would do with a checked image's registers: null when it
// may be loaded, else a short title-case reason ("Code Segment", "Stack",
// "Resume Point", "Not Running", "Flags").  The code segment must be the
// game's, the state taken while it ran (outside the timer handler, no
// fault pending), the flag bytes 0 or 1, the stack in conventional memory
// and the resume offset a place the dispatcher knows.
const char* savestate_check_machine(const uint8_t* data, size_t size);
// Reads a slot file whole (a regular file of at most
// SAVESTATE_MAX_FILE_SIZE bytes); null with *status (platform.h) otherwise.
uint8_t* savestate_read_file(const char* path, size_t* size, int* status);
// Removes the temporaries a save killed before its rename left behind.
void savestate_remove_stale_temporaries(void);
// Puts a checked image into the machine: memory, registers (the resume
// offsets go to ip and from), DOS, VGA, audio and scene; every key is
// released and the damage tracker reset.  No message.
void savestate_apply_image(guest_cpu* cpu, const uint8_t* data, const savestate_header* h, uint16_t* ip,
                           uint16_t* from);

int savestate_get_slot_info(int slot, savestate_slot_info* info);
int savestate_delete_slot(int slot);
// "saves/slot_%d.jks", or "saves/smoke_test.jks" for slot 0; 0 when slot is
// not 0..5.
int savestate_slot_path(int slot, char* out, size_t size);

// ---- pieces of the format ---------------------------------------------------------

// CRC-32 of all guest memory except the 128-byte keyboard table.
uint32_t compute_guest_ram_crc_without_keys(const uint8_t* ram);
void savestate_write_header(const savestate_header* h, uint8_t out[SAVESTATE_HEADER_SIZE]);
int savestate_parse_header(const uint8_t* data, size_t size, savestate_header* out);
// File length for P EMS pages.
size_t savestate_file_size(uint32_t ems_pages);

// ---- smoke test and self-test --------------------------------------------------------

void savestate_smoke_on_frame(guest_cpu* cpu, uint64_t frame);
void savestate_print_verify_report(void);
int savestate_verify_ok(void);
void savestate_cleanup_smoke(void);
// Save, load and a damaged file in slot 0, with the modules of the machine
// (DOS, scene, display, audio) started by the caller.
int savestate_selftest(void);

// Test hook: with on set, a save stops after writing and closing its
// temporary file and before the rename, as if the process died there.
void savestate_debug_stop_before_rename(int on);
// The last message shown (or suppressed as quiet), for the tests.
const char* savestate_last_message(void);
