// DOS, BIOS and EMS services (see dos_bios.h).
#include "dos/dos_bios.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "core/replay_value.h"
#include "core/speculation.h"
#include "video/vga.h"

enum : uint8_t {
    FILE_OP_NONE = 0,
    FILE_OP_READ,
    FILE_OP_WRITE,
};

// DOS error numbers.
enum : uint16_t {
    DOSERR_FILE_NOT_FOUND = 2,
    DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_TOO_MANY_OPEN = 4,
    DOSERR_ACCESS_DENIED = 5,
    DOSERR_INVALID_HANDLE = 6,
    DOSERR_NO_MEMORY = 8,
};

// EMS status codes (AH).
enum : uint8_t {
    EMS_OK = 0x00,
    EMS_BAD_FUNCTION = 0x84,
    EMS_NOT_ENOUGH_PAGES = 0x87,
    EMS_BAD_LOGICAL_PAGE = 0x8A,
};

// dos_state block layout.
enum : uint32_t {
    DS_HEAP_TOP = 0,
    DS_EMS_ALLOCATED = 2,
    DS_EMS_PHYS_MAP = 4,
    DS_LAST_XED = 12,
    DS_PAGE_XED = 76,
};
static_assert(DS_PAGE_XED + EMS_PAGE_COUNT * EMS_XED_NAME_SIZE == DOS_STATE_SIZE);

struct dos_file {
    FILE* fp;         // null: the handle is free
    uint8_t last_op;  // FILE_OP_*: a stream must be re-positioned between a read and a write
};

static struct {
    char data_dir[DOS_DATA_DIR_MAX];
    dos_file files[DOS_HANDLE_COUNT];
    uint16_t heap_top;
    uint16_t ems_phys_map[EMS_PHYS_PAGES];
    uint16_t ems_allocated;
    char last_opened_xed[EMS_XED_NAME_SIZE];
    char ems_page_xed[EMS_PAGE_COUNT][EMS_XED_NAME_SIZE];
} g_dos = {{'.', 0}, {}, DOS_HEAP_START, {EMS_UNMAPPED, EMS_UNMAPPED, EMS_UNMAPPED, EMS_UNMAPPED}, 0, {}, {}};

// EMS backing store, logical pages 0-63.
static uint8_t g_ems_pages[EMS_PAGE_COUNT][EMS_PAGE_SIZE] = {};

static const char k_ems_device_name[] = "EMMXXXX0";

// ---- small helpers -----------------------------------------------------------------

static void set_ax(guest_cpu* cpu, uint32_t v) { set_reg16(&cpu->eax, v); }
static void set_ah(guest_cpu* cpu, uint32_t v) { set_reg8hi(&cpu->eax, v); }
static void set_al(guest_cpu* cpu, uint32_t v) { set_reg8lo(&cpu->eax, v); }

static void dos_fail(guest_cpu* cpu, uint16_t error)
{
    set_ax(cpu, error);
    cpu->cf = 1;
}

static void close_all_files(void)
{
    for (uint32_t h = 0; h < DOS_HANDLE_COUNT; h++) {
        if (g_dos.files[h].fp) fclose(g_dos.files[h].fp);
        g_dos.files[h] = dos_file{nullptr, FILE_OP_NONE};
    }
}

static FILE* file_for_handle(uint32_t handle)
{
    if (handle < DOS_FIRST_FILE_HANDLE || handle >= DOS_HANDLE_COUNT) return nullptr;
    return g_dos.files[handle].fp;
}

static int lowest_free_handle(void)
{
    for (uint32_t h = DOS_FIRST_FILE_HANDLE; h < DOS_HANDLE_COUNT; h++)
        if (!g_dos.files[h].fp) return (int)h;
    return -1;
}

// NUL-terminated name at seg:off, at most DOS_NAME_MAX bytes; the offset steps
// within the segment.
static void read_guest_name(const guest_cpu* cpu, uint32_t seg, uint32_t off, char out[DOS_NAME_MAX + 1])
{
    uint32_t n = 0;
    for (; n < DOS_NAME_MAX; n++) {
        const uint8_t c = guest_rd8(cpu, seg, (off + n) & 0xFFFFu);
        if (c == 0) break;
        out[n] = (char)c;
    }
    out[n] = 0;
}

// The name as it is looked up: drive prefix and leading separators dropped.
static const char* strip_drive_and_root(const char* name)
{
    if (name[0] && name[1] == ':') name += 2;
    while (*name == '/' || *name == '\\') name++;
    return name;
}

// A plain file name of the data directory: no directory part, not "." or "..".
static int is_plain_name(const char* name)
{
    if (!name[0] || !strcmp(name, ".") || !strcmp(name, "..")) return 0;
    return strchr(name, '/') == nullptr && strchr(name, '\\') == nullptr;
}

// Remembers the stem of a just-opened *.XED data file until the next EMS map
// into physical page 0 attaches it to a logical page.
static void track_xed_name(const char* dos_name)
{
    const char* base = dos_name;
    for (const char* p = dos_name; *p; p++)
        if (*p == '\\' || *p == '/') base = p + 1;
    const size_t len = strlen(base);
    if (len <= 4) return;
    const char* ext = base + len - 4;
    if (ext[0] != '.' || tolower((unsigned char)ext[1]) != 'x' || tolower((unsigned char)ext[2]) != 'e' ||
        tolower((unsigned char)ext[3]) != 'd')
        return;
    size_t stem = len - 4;
    if (stem > EMS_XED_NAME_SIZE - 1) stem = EMS_XED_NAME_SIZE - 1;
    for (size_t i = 0; i < stem; i++) g_dos.last_opened_xed[i] = (char)tolower((unsigned char)base[i]);
    g_dos.last_opened_xed[stem] = 0;
}

// ---- life cycle ------------------------------------------------------------------------

int dos_init(const char* data_dir)
{
    close_all_files();
    if (!data_dir) data_dir = ".";
    snprintf(g_dos.data_dir, sizeof g_dos.data_dir, "%s", data_dir);
    size_t len = strlen(g_dos.data_dir);
    // Trailing separators go, except the one of a root ("/", "C:\\"): "C:"
    // alone would name the current directory of drive C.
    const size_t keep = (len >= 2 && g_dos.data_dir[1] == ':') ? 3 : 1;
    while (len > keep && (g_dos.data_dir[len - 1] == '/' || g_dos.data_dir[len - 1] == '\\')) g_dos.data_dir[--len] = 0;
    if (len == 0) snprintf(g_dos.data_dir, sizeof g_dos.data_dir, ".");
    g_dos.heap_top = DOS_HEAP_START;
    for (uint32_t p = 0; p < EMS_PHYS_PAGES; p++) g_dos.ems_phys_map[p] = EMS_UNMAPPED;
    g_dos.ems_allocated = 0;
    memset(g_dos.last_opened_xed, 0, sizeof g_dos.last_opened_xed);
    memset(g_dos.ems_page_xed, 0, sizeof g_dos.ems_page_xed);
    memset(g_ems_pages, 0, sizeof g_ems_pages);
    return 1;
}

void dos_shutdown(void) { close_all_files(); }

// ---- names -----------------------------------------------------------------------------

int resolve_case_insensitive_path(const char* dos_name, char host_path[DOS_PATH_MAX])
{
    const char* name = strip_drive_and_root(dos_name);
    snprintf(host_path, DOS_PATH_MAX, "%s/%s", g_dos.data_dir, name);
    // Only entries of the data directory itself can match.
    if (!is_plain_name(name)) return 0;
    char entry[DOS_NAME_MAX + 1];
    if (!plat_find_name_nocase(g_dos.data_dir, name, entry, sizeof entry)) return 0;
    snprintf(host_path, DOS_PATH_MAX, "%s/%s", g_dos.data_dir, entry);
    return 1;
}

// ---- INT 21h -----------------------------------------------------------------------------

static void int21_create(guest_cpu* cpu)
{
    char name[DOS_NAME_MAX + 1];
    read_guest_name(cpu, cpu->ds, reg16(cpu->edx), name);
    // Files are only ever created directly in the data directory: a name with
    // a directory part or a ".." is "path not found", as DOS has it for a
    // directory that does not exist.
    if (!is_plain_name(strip_drive_and_root(name))) return dos_fail(cpu, DOSERR_PATH_NOT_FOUND);
    char path[DOS_PATH_MAX];
    resolve_case_insensitive_path(name, path);
    const int h = lowest_free_handle();
    if (h < 0) return dos_fail(cpu, DOSERR_TOO_MANY_OPEN);
    FILE* fp = plat_fopen(path, "wb+");
    if (!fp) return dos_fail(cpu, DOSERR_ACCESS_DENIED);
    g_dos.files[h] = dos_file{fp, FILE_OP_NONE};
    set_ax(cpu, (uint32_t)h);
    cpu->cf = 0;
    track_xed_name(name);
}

static void int21_open(guest_cpu* cpu)
{
    char name[DOS_NAME_MAX + 1];
    read_guest_name(cpu, cpu->ds, reg16(cpu->edx), name);
    if (!strcmp(name, k_ems_device_name)) {
        set_ax(cpu, DOS_EMS_HANDLE);
        cpu->cf = 0;
        return;
    }
    char path[DOS_PATH_MAX];
    if (!resolve_case_insensitive_path(name, path)) return dos_fail(cpu, DOSERR_FILE_NOT_FOUND);
    // A directory opens as a stream on some hosts; to DOS it is not a file.
    if (plat_is_dir(path)) return dos_fail(cpu, DOSERR_FILE_NOT_FOUND);
    const int h = lowest_free_handle();
    if (h < 0) return dos_fail(cpu, DOSERR_TOO_MANY_OPEN);
    FILE* fp = plat_fopen(path, (reg8lo(cpu->eax) & 3) ? "rb+" : "rb");
    if (!fp) return dos_fail(cpu, DOSERR_FILE_NOT_FOUND);
    g_dos.files[h] = dos_file{fp, FILE_OP_NONE};
    set_ax(cpu, (uint32_t)h);
    cpu->cf = 0;
    track_xed_name(name);
}

static void int21_close(guest_cpu* cpu)
{
    const uint32_t bx = reg16(cpu->ebx);
    if (bx == DOS_EMS_HANDLE) {
        cpu->cf = 0;
        return;
    }
    FILE* fp = file_for_handle(bx);
    if (!fp) return dos_fail(cpu, DOSERR_INVALID_HANDLE);
    fclose(fp);
    g_dos.files[bx] = dos_file{nullptr, FILE_OP_NONE};
    cpu->cf = 0;
}

// The guest buffer DS:DX as one block, cut at the end of guest memory.
static uint32_t guest_block(const guest_cpu* cpu, uint32_t* count)
{
    const uint32_t linear = (uint32_t)cpu->ds * 16u + reg16(cpu->edx);
    if (*count > GUEST_RAM_SIZE - linear) *count = GUEST_RAM_SIZE - linear;
    return linear;
}

static void int21_read(guest_cpu* cpu)
{
    const uint32_t bx = reg16(cpu->ebx);
    FILE* fp = file_for_handle(bx);
    if (!fp) return dos_fail(cpu, DOSERR_INVALID_HANDLE);
    uint32_t count = reg16(cpu->ecx);
    const uint32_t linear = guest_block(cpu, &count);
    if (g_dos.files[bx].last_op == FILE_OP_WRITE) fseek(fp, 0, SEEK_CUR);
    g_dos.files[bx].last_op = FILE_OP_READ;
    const size_t got = count ? fread(cpu->ram + linear, 1, count, fp) : 0;
    set_ax(cpu, (uint32_t)got);
    cpu->cf = 0;
}

static void int21_write(guest_cpu* cpu)
{
    const uint32_t bx = reg16(cpu->ebx);
    uint32_t count = reg16(cpu->ecx);
    if (bx == 1 || bx == 2) {
        const uint32_t linear = guest_block(cpu, &count);
        if (count) fwrite(cpu->ram + linear, 1, count, stdout);
        set_ax(cpu, count);
        cpu->cf = 0;
        return;
    }
    FILE* fp = file_for_handle(bx);
    if (!fp) return dos_fail(cpu, DOSERR_INVALID_HANDLE);
    const uint32_t linear = guest_block(cpu, &count);
    if (g_dos.files[bx].last_op == FILE_OP_READ) fseek(fp, 0, SEEK_CUR);
    g_dos.files[bx].last_op = FILE_OP_WRITE;
    const size_t put = count ? fwrite(cpu->ram + linear, 1, count, fp) : 0;
    set_ax(cpu, (uint32_t)put);
    cpu->cf = 0;
}

static void int21_print_string(guest_cpu* cpu)
{
    const uint32_t off = reg16(cpu->edx);
    for (uint32_t n = 0; n < 4096; n++) {
        const uint8_t c = guest_rd8(cpu, cpu->ds, (off + n) & 0xFFFFu);
        if (c == '$') break;
        fputc(c, stdout);
    }
    fflush(stdout);
}

static void int21_get_time(guest_cpu* cpu)
{
    uint32_t hour = 12, minute = 0, second = 0;
    const time_t now = time(nullptr);
    struct tm local;
    if (plat_local_time(now, &local)) {
        hour = (uint32_t)local.tm_hour;
        minute = (uint32_t)local.tm_min;
        second = (uint32_t)local.tm_sec;
    }
    // A recorded session reads the time it read then.
    const uint32_t packed = replay_value(REPLAY_STREAM_TIME, hour << 24 | minute << 16 | second << 8);
    hour = packed >> 24;
    minute = (packed >> 16) & 0xFF;
    second = (packed >> 8) & 0xFF;
    set_reg8hi(&cpu->ecx, hour);
    set_reg8lo(&cpu->ecx, minute);
    set_reg8hi(&cpu->edx, second);
    set_reg8lo(&cpu->edx, 0);
}

static void int21_allocate(guest_cpu* cpu)
{
    const uint32_t want = reg16(cpu->ebx);
    if ((uint32_t)g_dos.heap_top + want > DOS_HEAP_END) {
        set_ax(cpu, DOSERR_NO_MEMORY);
        set_reg16(&cpu->ebx, DOS_HEAP_END - g_dos.heap_top);
        cpu->cf = 1;
        return;
    }
    set_ax(cpu, g_dos.heap_top);
    g_dos.heap_top = (uint16_t)(g_dos.heap_top + want);
    cpu->cf = 0;
}

// AH=25h / 35h: the interrupt vector table is the guest's own, at 0000:0000.
static void int21_set_vector(guest_cpu* cpu)
{
    const uint32_t at = (uint32_t)reg8lo(cpu->eax) * 4u;
    ram_wr16(cpu->ram, at, reg16(cpu->edx));
    ram_wr16(cpu->ram, at + 2, cpu->ds);
}

static void int21_get_vector(guest_cpu* cpu)
{
    const uint32_t at = (uint32_t)reg8lo(cpu->eax) * 4u;
    set_reg16(&cpu->ebx, ram_rd16(cpu->ram, at));
    cpu->es = ram_rd16(cpu->ram, at + 2);
}

// AH=44h.  AL=0 (device information) answers as DOS 5 does: the standard
// handles are the console (in and out), AUX and PRN; a file is one on drive
// C: not yet written.  The EMS driver's handle keeps its own answers.
static void int21_ioctl(guest_cpu* cpu)
{
    const uint32_t bx = reg16(cpu->ebx);
    const uint8_t al = reg8lo(cpu->eax);
    if (al == 0 && bx != DOS_EMS_HANDLE) {
        static const uint16_t k_standard[DOS_FIRST_FILE_HANDLE] = {0x80D3, 0x80D3, 0x80D3, 0x80C0, 0xA8C0};
        uint16_t info = 0;
        if (bx < DOS_FIRST_FILE_HANDLE) info = k_standard[bx];
        else if (file_for_handle(bx)) info = 0x0042;
        else return dos_fail(cpu, DOSERR_INVALID_HANDLE);
        set_reg16(&cpu->edx, info);
        set_ax(cpu, info);
        cpu->cf = 0;
        return;
    }
    set_al(cpu, (al == 7 && bx == DOS_EMS_HANDLE) ? 0xFF : 0x00);
    cpu->cf = 0;
}

void dos_make_psp(guest_cpu* cpu, uint16_t psp)
{
    uint8_t* ram = cpu->ram;
    const uint32_t base = (uint32_t)psp * 16u;
    memset(ram + base, 0, 0x100);
    ram_wr8(ram, base + 0x00, 0xCD);  // INT 20h
    ram_wr8(ram, base + 0x01, 0x20);
    ram_wr16(ram, base + 0x02, DOS_HEAP_END);  // the segment after the program's memory
    ram_wr16(ram, base + 0x2C, (uint16_t)(psp - 3));
    ram_wr8(ram, base + 0x50, 0xCD);  // INT 21h; RETF: the far call to DOS
    ram_wr8(ram, base + 0x51, 0x21);
    ram_wr8(ram, base + 0x52, 0xCB);
    ram_wr8(ram, base + 0x81, 0x0D);  // an empty command line
    // The environment: no variables, then one string, the program's name.
    static const char k_name[] = "C:\\PROGRAM.COM";
    const uint32_t env = base - 0x30;
    memset(ram + env, 0, 0x20);
    ram_wr16(ram, env + 2, 1);
    memcpy(ram + env + 4, k_name, sizeof k_name);
    // The memory block header: the last block, the program's own, to the top.
    const uint32_t mcb = base - 0x10;
    memset(ram + mcb, 0, 0x10);
    ram_wr8(ram, mcb, 'Z');
    ram_wr16(ram, mcb + 1, psp);
    ram_wr16(ram, mcb + 3, (uint16_t)(DOS_HEAP_END - psp));
}

// What a stretch run ahead may ask of DOS: what leaves nothing behind but
// guest memory and registers (the time, version, vectors read, the unused
// key check).  Files, output, allocation, vectors set and the end of the
// program cannot be undone.
static int int21_undoable(uint8_t ah, uint8_t dl)
{
    switch (ah) {
    case 0x06: return dl == 0xFF;
    case 0x2C:
    case 0x30:
    case 0x35:
    case 0x49:
    case 0x4A:
    case 0x71: return 1;
    default: return 0;
    }
}

void handle_int21(guest_cpu* cpu)
{
    const uint8_t ah = reg8hi(cpu->eax);
    if (speculation_active() && !int21_undoable(ah, reg8lo(cpu->edx))) {
        speculation_refuse(cpu);
        return;
    }
    switch (ah) {
    case 0x06:
        if (reg8lo(cpu->edx) != 0xFF) {
            fputc(reg8lo(cpu->edx), stdout);
        } else {
            set_al(cpu, 0);  // no key is ever waiting
            cpu->zf = 1;
        }
        return;
    case 0x09: return int21_print_string(cpu);
    case 0x25: return int21_set_vector(cpu);
    case 0x2C: return int21_get_time(cpu);
    case 0x30:
        set_ax(cpu, 0x0005);  // DOS 5.0
        set_reg16(&cpu->ebx, 0xFF00);  // made by Microsoft; no serial number
        set_reg16(&cpu->ecx, 0);
        return;
    case 0x35: return int21_get_vector(cpu);
    case 0x3C: return int21_create(cpu);
    case 0x3D: return int21_open(cpu);
    case 0x3E: return int21_close(cpu);
    case 0x3F: return int21_read(cpu);
    case 0x40: return int21_write(cpu);
    case 0x44: return int21_ioctl(cpu);
    case 0x48: return int21_allocate(cpu);
    case 0x49:
    case 0x4A: cpu->cf = 0; return;
    case 0x4C:
        cpu->exit_code = reg8lo(cpu->eax);
        cpu->running = 0;
        return;
    case 0x71:
        // Long file names are not supported (as with DOS 5): AX = 7100h, CF set.
        set_ax(cpu, 0x7100);
        cpu->cf = 1;
        return;
    default:
        fprintf(stderr, "DOS INT 21h unhandled AH=0x%02X AL=0x%02X\n", ah, reg8lo(cpu->eax));
        cpu->cf = 1;
        return;
    }
}

// ---- INT 10h -------------------------------------------------------------------------------

static void handle_int10(guest_cpu* cpu)
{
    const uint8_t ah = reg8hi(cpu->eax);
    const uint8_t al = reg8lo(cpu->eax);
    // A mode or border set ahead would change the display now.
    if (speculation_active() && (ah == 0x00 || ah == 0x10)) {
        speculation_refuse(cpu);
        return;
    }
    switch (ah) {
    case 0x00: video_set_mode(al); return;
    case 0x0F:
        set_ax(cpu, 0x5003);  // 80 columns, mode 3, whatever is set
        set_reg8hi(&cpu->ebx, 0);
        return;
    case 0x10:
        if (al == 0x01) video_set_overscan(reg8hi(cpu->ebx));
        // 17-byte table at ES:DX: 16 palette registers, then the overscan colour.
        if (al == 0x02) video_set_overscan(guest_rd8(cpu, cpu->es, (reg16(cpu->edx) + 16u) & 0xFFFFu));
        return;
    case 0x1A:
        if (al == 0x00) {
            set_al(cpu, 0x1A);
            set_reg8lo(&cpu->ebx, 0x08);  // VGA with analog colour display
        }
        return;
    default: return;
    }
}

// ---- EMS (INT 67h) -------------------------------------------------------------------------

static uint8_t* ems_window(guest_cpu* cpu, uint32_t physical) { return cpu->ram + EMS_FRAME_LINEAR + physical * EMS_PAGE_SIZE; }

void ems_map_page(guest_cpu* cpu, uint32_t physical, uint32_t logical)
{
    if (physical >= EMS_PHYS_PAGES) return;
    const uint32_t current = g_dos.ems_phys_map[physical];
    if (logical == current) return;
    if (current < EMS_PAGE_COUNT) memcpy(g_ems_pages[current], ems_window(cpu, physical), EMS_PAGE_SIZE);
    if (logical < EMS_PAGE_COUNT) memcpy(ems_window(cpu, physical), g_ems_pages[logical], EMS_PAGE_SIZE);
    g_dos.ems_phys_map[physical] = (uint16_t)logical;
}

static void handle_int67(guest_cpu* cpu)
{
    const uint8_t ah = reg8hi(cpu->eax);
    if (speculation_active() && (ah == 0x43 || ah == 0x45)) {
        speculation_refuse(cpu);
        return;
    }
    switch (ah) {
    case 0x41:
        set_reg16(&cpu->ebx, EMS_FRAME_SEGMENT);
        set_ah(cpu, EMS_OK);
        return;
    case 0x42:
        set_reg16(&cpu->ebx, EMS_PAGE_COUNT - g_dos.ems_allocated);
        set_reg16(&cpu->edx, EMS_PAGE_COUNT);
        set_ah(cpu, EMS_OK);
        return;
    case 0x43: {
        const uint32_t want = reg16(cpu->ebx);
        if (want == 0 || g_dos.ems_allocated + want > EMS_PAGE_COUNT) {
            set_ah(cpu, EMS_NOT_ENOUGH_PAGES);
            return;
        }
        g_dos.ems_allocated = (uint16_t)(g_dos.ems_allocated + want);
        set_reg16(&cpu->edx, 1);
        set_ah(cpu, EMS_OK);
        return;
    }
    case 0x44: {
        const uint32_t physical = reg8lo(cpu->eax) & 3u;
        const uint32_t logical = reg16(cpu->ebx);
        if (logical != EMS_UNMAPPED && logical >= g_dos.ems_allocated) {
            set_ah(cpu, EMS_BAD_LOGICAL_PAGE);
            return;
        }
        if (logical != EMS_UNMAPPED && physical == 0 && g_dos.last_opened_xed[0]) {
            memcpy(g_dos.ems_page_xed[logical], g_dos.last_opened_xed, EMS_XED_NAME_SIZE);
            memset(g_dos.last_opened_xed, 0, sizeof g_dos.last_opened_xed);
        }
        ems_map_page(cpu, physical, logical);
        set_ah(cpu, EMS_OK);
        return;
    }
    case 0x45:
        for (uint32_t p = 0; p < EMS_PHYS_PAGES; p++) ems_map_page(cpu, p, EMS_UNMAPPED);
        g_dos.ems_allocated = 0;
        set_ah(cpu, EMS_OK);
        return;
    default: set_ah(cpu, EMS_BAD_FUNCTION); return;
    }
}

const char* dos_get_current_ems_xed_name(void)
{
    const uint32_t logical = g_dos.ems_phys_map[0];
    if (logical >= EMS_PAGE_COUNT) return "";
    return g_dos.ems_page_xed[logical];
}

// ---- dispatch --------------------------------------------------------------------------------

void dos_int(guest_cpu* cpu, int number)
{
    switch (number) {
    case 0x21: return handle_int21(cpu);
    case 0x10: return handle_int10(cpu);
    case 0x67: return handle_int67(cpu);
    default: fprintf(stderr, "Unhandled INT 0x%02X\n", (unsigned)number); return;
    }
}

// ---- a stretch run ahead -----------------------------------------------------------------------

static struct {
    uint16_t heap_top = 0;
    uint16_t ems_phys_map[EMS_PHYS_PAGES] = {};
    uint16_t ems_allocated = 0;
    char last_opened_xed[EMS_XED_NAME_SIZE] = {};
    char ems_page_xed[EMS_PAGE_COUNT][EMS_XED_NAME_SIZE] = {};
    uint8_t pages[EMS_PAGE_COUNT][EMS_PAGE_SIZE] = {};
} g_dos_held;

void dos_hold_state(void)
{
    g_dos_held.heap_top = g_dos.heap_top;
    memcpy(g_dos_held.ems_phys_map, g_dos.ems_phys_map, sizeof g_dos.ems_phys_map);
    g_dos_held.ems_allocated = g_dos.ems_allocated;
    memcpy(g_dos_held.last_opened_xed, g_dos.last_opened_xed, sizeof g_dos.last_opened_xed);
    memcpy(g_dos_held.ems_page_xed, g_dos.ems_page_xed, sizeof g_dos.ems_page_xed);
    const uint32_t count = g_dos.ems_allocated < EMS_PAGE_COUNT ? g_dos.ems_allocated : (uint32_t)EMS_PAGE_COUNT;
    memcpy(g_dos_held.pages, g_ems_pages, (size_t)count * EMS_PAGE_SIZE);
}

void dos_restore_held_state(void)
{
    g_dos.heap_top = g_dos_held.heap_top;
    memcpy(g_dos.ems_phys_map, g_dos_held.ems_phys_map, sizeof g_dos.ems_phys_map);
    memcpy(g_dos.last_opened_xed, g_dos_held.last_opened_xed, sizeof g_dos.last_opened_xed);
    memcpy(g_dos.ems_page_xed, g_dos_held.ems_page_xed, sizeof g_dos.ems_page_xed);
    // Only allocated pages can be mapped (a stretch run ahead may not
    // allocate or free them), so only those can have changed.
    g_dos.ems_allocated = g_dos_held.ems_allocated;
    const uint32_t count = g_dos.ems_allocated < EMS_PAGE_COUNT ? g_dos.ems_allocated : (uint32_t)EMS_PAGE_COUNT;
    memcpy(g_ems_pages, g_dos_held.pages, (size_t)count * EMS_PAGE_SIZE);
}

// ---- save states -----------------------------------------------------------------------------

static void put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

int dos_save_state(guest_cpu* cpu, uint8_t* state, uint8_t* pages, uint32_t* out_count)
{
    if (!state) return 0;
    // The windows hold the newest bytes of the pages mapped there.
    if (cpu && cpu->ram)
        for (uint32_t p = 0; p < EMS_PHYS_PAGES; p++)
            if (g_dos.ems_phys_map[p] < EMS_PAGE_COUNT)
                memcpy(g_ems_pages[g_dos.ems_phys_map[p]], ems_window(cpu, p), EMS_PAGE_SIZE);
    memset(state, 0, DOS_STATE_SIZE);
    put16(state + DS_HEAP_TOP, g_dos.heap_top);
    put16(state + DS_EMS_ALLOCATED, g_dos.ems_allocated);
    for (uint32_t p = 0; p < EMS_PHYS_PAGES; p++) put16(state + DS_EMS_PHYS_MAP + 2 * p, g_dos.ems_phys_map[p]);
    memcpy(state + DS_LAST_XED, g_dos.last_opened_xed, EMS_XED_NAME_SIZE);
    memcpy(state + DS_PAGE_XED, g_dos.ems_page_xed, sizeof g_dos.ems_page_xed);
    const uint32_t count = g_dos.ems_allocated < EMS_PAGE_COUNT ? g_dos.ems_allocated : (uint32_t)EMS_PAGE_COUNT;
    if (pages && count) memcpy(pages, g_ems_pages, (size_t)count * EMS_PAGE_SIZE);
    if (out_count) *out_count = pages ? count : 0;
    return 1;
}

int dos_load_state(guest_cpu* cpu, const uint8_t* state, const uint8_t* pages, uint32_t count)
{
    (void)cpu;  // the windows come back with guest memory
    if (!state || count > EMS_PAGE_COUNT || (count && !pages)) return 0;
    close_all_files();
    g_dos.heap_top = get16(state + DS_HEAP_TOP);
    const uint16_t allocated = get16(state + DS_EMS_ALLOCATED);
    g_dos.ems_allocated = allocated < EMS_PAGE_COUNT ? allocated : (uint16_t)EMS_PAGE_COUNT;
    for (uint32_t p = 0; p < EMS_PHYS_PAGES; p++) g_dos.ems_phys_map[p] = get16(state + DS_EMS_PHYS_MAP + 2 * p);
    memcpy(g_dos.last_opened_xed, state + DS_LAST_XED, EMS_XED_NAME_SIZE);
    memcpy(g_dos.ems_page_xed, state + DS_PAGE_XED, sizeof g_dos.ems_page_xed);
    // Names come from a file: keep each one terminated inside its slot.
    g_dos.last_opened_xed[EMS_XED_NAME_SIZE - 1] = 0;
    for (uint32_t i = 0; i < EMS_PAGE_COUNT; i++) g_dos.ems_page_xed[i][EMS_XED_NAME_SIZE - 1] = 0;
    memset(g_ems_pages, 0, sizeof g_ems_pages);
    if (count) memcpy(g_ems_pages, pages, (size_t)count * EMS_PAGE_SIZE);
    return 1;
}
