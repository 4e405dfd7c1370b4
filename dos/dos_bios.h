// DOS, BIOS and EMS services (INT 21h, 10h, 67h) and the I/O port bus.
//
// Guest file names resolve in the data directory with letter case ignored;
// EMS is 64 logical pages of 16 KiB held on the host and mapped into the
// page frame at D000:0000 by copying.
#pragma once

#include <cstdint>

#include "core/zx_contract.h"

enum : uint32_t {
    DOS_STATE_SIZE = 4172u,       // dos_state block of a save-state file
    DOS_PATH_MAX = 2048u,         // host paths built from the data directory
    DOS_DATA_DIR_MAX = 1024u,
    DOS_NAME_MAX = 255u,          // guest file names, NUL excluded
    DOS_HANDLE_COUNT = 32u,
    DOS_FIRST_FILE_HANDLE = 5u,   // 0-4 are the standard devices
    DOS_HEAP_START = 0x1640u,     // first paragraph of the memory arena
    DOS_HEAP_END = 0x9FFFu,       // last paragraph of the memory arena
    DOS_EMS_HANDLE = 0xFFFEu,     // file handle of the "EMMXXXX0" driver
    EMS_PAGE_SIZE = 16384u,
    EMS_PAGE_COUNT = 64u,
    EMS_PHYS_PAGES = 4u,
    EMS_FRAME_SEGMENT = 0xD000u,
    EMS_FRAME_LINEAR = 0xD0000u,
    EMS_UNMAPPED = 0xFFFFu,
    EMS_XED_NAME_SIZE = 64u,
};

// Resets every service state; data_dir null means ".".  Closes what a previous
// run left open.  Returns 1.
int dos_init(const char* data_dir);
// Closes every open guest file.
void dos_shutdown(void);
// Lays out what DOS 5 gives a program it starts as a .COM, whose segment is
// `psp`: the program segment prefix at psp:0000 (INT 20h, the top of memory
// DOS_HEAP_END, an empty command line, the environment segment), the
// environment (no variables, the program's name) at psp-3 and the memory
// block header at psp-1 (the last block, owned by the program, up to the top).
void dos_make_psp(guest_cpu* cpu, uint16_t psp);

// Software interrupt from translated code: 0x21, 0x10 or 0x67.
void dos_int(guest_cpu* cpu, int number);
// INT 21h, function AH.
void handle_int21(guest_cpu* cpu);
// Maps logical EMS page `logical` (EMS_UNMAPPED to unmap) into physical page
// 0-3, writing the window's bytes back to the page it held.
void ems_map_page(guest_cpu* cpu, uint32_t physical, uint32_t logical);

// Finds dos_name (drive prefix and leading separators dropped) in the data
// directory with letter case ignored.  host_path always receives a path; the
// result is 1 only when an entry of that name exists.
int resolve_case_insensitive_path(const char* dos_name, char host_path[DOS_PATH_MAX]);

// Name of the .XED data file whose first page is mapped in physical page 0,
// or "" when none.  The sound-effect driver names effects by it.
const char* dos_get_current_ems_xed_name(void);

// Save states.  Save writes the DOS_STATE_SIZE block to `state` and the
// allocated EMS pages (at most 64 x 16 KiB) to `pages`, their count to
// *out_count; returns 0 when state is missing.  Load returns 0 (and changes
// nothing) when state is missing or count > 64; it closes every guest file.
int dos_save_state(guest_cpu* cpu, uint8_t* state, uint8_t* pages, uint32_t* out_count);
int dos_load_state(guest_cpu* cpu, const uint8_t* state, const uint8_t* pages, uint32_t count);
// What a stretch run ahead may change here (the EMS mapping, allocation and
// pages), kept aside and put back afterwards; open files are not touched
// (such a stretch may not use them).
void dos_hold_state(void);
void dos_restore_held_state(void);

// Port bus: IN and OUT of translated code.
uint8_t io_in8(guest_cpu* cpu, uint16_t port);
void io_out8(guest_cpu* cpu, uint16_t port, uint8_t value);
uint16_t io_in16(guest_cpu* cpu, uint16_t port);
void io_out16(guest_cpu* cpu, uint16_t port, uint16_t value);
// Far call into the CT-VOICE driver: forwarded to the sound-effect voices.
void ctvoice_call(guest_cpu* cpu);
