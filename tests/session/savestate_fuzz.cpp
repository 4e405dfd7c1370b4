// libFuzzer target for the slot loader: valid save files, mutated.
//
// The loader is built alone with a host record whose block readers read
// every byte they are given, so AddressSanitizer sees any block handed out
// past the end of the file image.  Each input describes one file: the EMS
// page count of the valid base, how its length changes, whether its CRC is
// recomputed after the changes (so that the block readers see hostile
// contents), and a list of byte changes.  The base files hold registers
// the guest can go on with; the seeds (savestate_fuzz_seeds/) edit them
// with the CRC made right, and an accepted file must satisfy the machine
// check.  A refused file must leave guest
// memory and registers exactly as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/crc32.h"
#include "session/savestate.h"
#include "session/session.h"

// ---- block readers -----------------------------------------------------------------

static volatile uint32_t g_sink = 0;

static void touch(const uint8_t* p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; i++) s += p[i];
    g_sink = g_sink + s;
}

static int save_dos(guest_cpu*, uint8_t* state, uint8_t* pages, uint32_t* out_count)
{
    if (state) memset(state, 0, SAVESTATE_DOS_SIZE);
    (void)pages;
    if (out_count) *out_count = 0;
    return 1;
}
static int load_dos(guest_cpu*, const uint8_t* state, const uint8_t* pages, uint32_t count)
{
    if (!state || count > SAVESTATE_EMS_MAX_PAGES) abort();  // the loader let a bad count through
    touch(state, SAVESTATE_DOS_SIZE);
    touch(pages, (size_t)count * SAVESTATE_EMS_PAGE_SIZE);
    return 1;
}
static void save_block(uint8_t*) {}
static void load_audio(guest_cpu*, const uint8_t* blob) { touch(blob, SAVESTATE_AUDIO_SIZE); }
static void load_scene(const uint8_t* buf) { touch(buf, SAVESTATE_SCENE_SIZE); }
static int in_level(void) { return 0; }
// The session's host record: every block is read through.
static void load_vga(const uint8_t* block) { touch(block, SAVESTATE_VGA_SIZE); }
static void notify(const char*) {}
static session_host host_record(void)
{
    session_host h;
    h.save_dos = save_dos;
    h.load_dos = load_dos;
    h.save_vga = h.save_audio = h.save_scene = save_block;
    h.load_vga = load_vga;
    h.load_audio = load_audio;
    h.load_scene = load_scene;
    h.in_level = in_level;
    h.notify = notify;
    return h;
}
static const session_host g_host = host_record();
const session_host* session_get_host(void) { return &g_host; }
void session_notify(const char*, ...) {}
// The slot pictures are not what this target is about.
int thumb_save_for_slot(int) { return 1; }
void thumb_delete_for_slot(int) {}
int thumb_slot_path(int, char*, size_t) { return 0; }
// The dispatcher's side: every 16th offset is a translated entry.
int zx_resume_point_known(uint16_t offset) { return (offset & 0xF) == 0; }
void zx_set_learning(int) {}

// ---- harness -------------------------------------------------------------------------

static struct {
    std::vector<uint8_t> base[4];  // valid files with 0, 1, 2 and 64 EMS pages
    std::vector<uint8_t> ram;
    std::vector<uint8_t> ram_before;
    guest_cpu cpu;
} g_fuzz;

static const uint32_t k_base_pages[4] = {0, 1, 2, 64};

static void seal(uint8_t* f, size_t len)
{
    const uint32_t c = crc32_update(0, f + SAVESTATE_HEADER_SIZE, len - SAVESTATE_HEADER_SIZE);
    for (int i = 0; i < 4; i++) f[12 + i] = (uint8_t)(c >> (8 * i));
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (int b = 0; b < 4; b++) {
        std::vector<uint8_t>& f = g_fuzz.base[b];
        const size_t n = savestate_file_size(k_base_pages[b]);
        f.assign(n + 0x10000 + 1, 0);
        for (size_t i = SAVESTATE_HEADER_SIZE; i < n; i++) f[i] = (uint8_t)(i * 131u >> 3);
        // Registers the guest can go on with (so that edited ones reach the
        // machine check): CS 0610, SS:SP 160E:0100, running, no fault,
        // flag bytes 0 or 1, resuming at 0x0100.
        uint8_t* regs = f.data() + SAVESTATE_REGS_OFFSET;
        memset(regs + 44, 0, 28);
        regs[51] = 1;
        const uint16_t words[][2] = {{16, 0x0100}, {18, 0}, {34, 0x0610}, {36, 0x160E}, {68, 0x0100}};
        for (const auto& w : words) {
            regs[w[0]] = (uint8_t)w[1];
            regs[w[0] + 1] = (uint8_t)(w[1] >> 8);
        }
        savestate_header h = {};
        h.version = SAVESTATE_VERSION;
        h.ems_pages = k_base_pages[b];
        savestate_write_header(&h, f.data());
        seal(f.data(), n);
    }
    g_fuzz.ram.assign(GUEST_RAM_SIZE, 0x5A);
    g_fuzz.ram_before.assign(GUEST_RAM_SIZE, 0);
    memset(&g_fuzz.cpu, 0, sizeof g_fuzz.cpu);
    g_fuzz.cpu.ram = g_fuzz.ram.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // The base file is changed in place and put back afterwards (copying a
    // megabyte per run would dominate the run time).
    std::vector<uint8_t>& f = g_fuzz.base[data[0] & 3];
    const size_t valid_size = savestate_file_size(k_base_pages[data[0] & 3]);
    struct change {
        size_t off;
        uint8_t old;
    };
    std::vector<change> undo;
    uint8_t crc_field[4];
    memcpy(crc_field, f.data() + 12, 4);
    const uint8_t mode = data[1];
    size_t at = 2;
    // Byte changes: 4 bytes each, a 23-bit offset (header and registers when
    // the top bit is set, else anywhere in the valid file) and the byte.
    while (at + 4 <= size) {
        const uint32_t raw = (uint32_t)data[at] | ((uint32_t)data[at + 1] << 8) | ((uint32_t)data[at + 2] << 16);
        const size_t off = (raw & 0x800000u) ? raw % (SAVESTATE_RAM_OFFSET) : raw % valid_size;
        undo.push_back({off, f[off]});
        f[off] = data[at + 3];
        at += 4;
    }
    // Length: as is, cut, or extended with zero bytes (the buffer holds
    // 65536 spare zero bytes past the valid file).
    size_t len = valid_size;
    const uint32_t amount = (uint32_t)mode * 2654435761u >> 8;
    switch ((mode >> 1) & 3) {
    case 1: len = amount % valid_size; break;
    case 2: len = valid_size + 1 + (amount & 0xFFFF); break;
    default: break;
    }
    if ((mode & 1) && len >= SAVESTATE_HEADER_SIZE) seal(f.data(), len);

    memcpy(g_fuzz.ram_before.data(), g_fuzz.ram.data(), GUEST_RAM_SIZE);
    const guest_cpu cpu_before = g_fuzz.cpu;
    uint16_t ip = 0x1234, from = 0x5678;
    // The loader gets a heap block of exactly the file's length, so that a
    // read past the end is caught.
    std::vector<uint8_t> file(f.begin(), f.begin() + (ptrdiff_t)len);
    const int ok = savestate_load_image(&g_fuzz.cpu, file.data(), file.size(), &ip, &from, 1, 1);
    if (!ok) {
        if (memcmp(g_fuzz.ram.data(), g_fuzz.ram_before.data(), GUEST_RAM_SIZE) != 0 ||
            memcmp(&g_fuzz.cpu, &cpu_before, sizeof cpu_before) != 0 || ip != 0x1234 || from != 0x5678) {
            fprintf(stderr, "refused file changed the machine (%s)\n", savestate_last_message());
            abort();
        }
    } else {
        // Accepted: the file was exactly the size its header names, the
        // memory pointer survived and every flag byte is 0 or 1.
        savestate_header h;
        if (savestate_parse_header(file.data(), file.size(), &h) != SAVESTATE_HEADER_OK ||
            file.size() != savestate_file_size(h.ems_pages))
            abort();
        const guest_cpu& c = g_fuzz.cpu;
        if (c.ram != g_fuzz.ram.data() || c.cf > 1 || c.zf > 1 || c.sf > 1 || c.of > 1 || c.pf > 1 || c.df > 1 ||
            c.iflag > 1 || c.running > 1 || c.in_irq > 1)
            abort();
        // ... and what the guest goes on with is what it can hold.
        const uint32_t stack = ((uint32_t)c.ss << 4) + (c.esp & 0xFFFFu);
        if (c.cs != ZX_CODE_SEGMENT || !c.running || c.in_irq || c.fault_target != 0 || stack < SAVESTATE_STACK_LOW ||
            stack > SAVESTATE_STACK_HIGH || !zx_resume_point_known(ip))
            abort();
    }
    for (size_t i = undo.size(); i-- > 0;) f[undo[i].off] = undo[i].old;
    memcpy(f.data() + 12, crc_field, 4);
    return 0;
}
