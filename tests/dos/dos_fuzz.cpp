// libFuzzer target: random sequences of software interrupts (with names in
// guest memory), port reads and writes, and DOS and VGA state-block loads,
// under AddressSanitizer.  Besides memory faults it checks that nothing is
// ever created outside the data directory.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dos/dos_bios.h"
#include "tests/dos/fakes.h"
#include "video/vga.h"

namespace fs = std::filesystem;

namespace {

// Once the input runs out, u8 keeps returning 0, so no step can read past the buffer; u16 puts the
// first byte it reads in the low half.
struct fuzz_input {
    const uint8_t* p;
    size_t n;
    uint8_t u8() { return n ? (n--, *p++) : 0; }
    uint16_t u16() { return (uint16_t)(u8() | (u8() << 8)); }
};

// These buffers are allocated once and kept across runs, so a state block can hold bytes left by
// an earlier input.
std::vector<uint8_t> g_ram(GUEST_RAM_SIZE, 0);
std::vector<uint8_t> g_pages(EMS_PAGE_COUNT * EMS_PAGE_SIZE, 0);
std::vector<uint8_t> g_block(DOS_STATE_SIZE, 0);
std::vector<uint8_t> g_vga(VGA_STATE_SIZE, 0);
std::vector<uint8_t> g_rgba(VGA_SCREEN_W * VGA_SCREEN_H * 4, 0);
fs::path g_root, g_data;

const uint16_t k_ports[] = {0x20, 0x21, 0x40, 0x41, 0x42, 0x43, 0x60, 0x61, 0x201, 0x388, 0x389,
                            0x3C0, 0x3C4, 0x3C5, 0x3C7, 0x3C8, 0x3C9, 0x3D4, 0x3D5, 0x3DA};
// 0x21 fills four of the eight slots, so DOS calls make up half of the picks.
const uint8_t k_ints[] = {0x21, 0x21, 0x21, 0x21, 0x10, 0x67, 0x67, 0x16};
const uint8_t k_int21[] = {0x06, 0x09, 0x2C, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x44, 0x48, 0x49, 0x4A, 0x30};
const uint8_t k_int67[] = {0x41, 0x42, 0x43, 0x44, 0x44, 0x44, 0x45, 0x46};
const char* const k_names[] = {"a.xed", "B.DAT", "..\\x", "../x", "c:\\A.XED", "sub/x", "EMMXXXX0", ".."};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty g_root marks the first call; the folder tree is built once and then only emptied.
    if (g_root.empty()) {
        g_root = fs::absolute("dos_fuzz_root");
        g_data = g_root / "data";
        fs::remove_all(g_root);
        fs::create_directories(g_data / "sub");
    }
    fuzz_input in{data, size};
    fake_reset();
    vga_init();
    dos_init(g_data.string().c_str());
    guest_cpu cpu{};
    cpu.ram = g_ram.data();
    cpu.running = 1;
    // A run has at most 64 steps and ends early when the input is used up.
    for (int steps = 0; in.n && steps < 64; steps++) {
        switch (in.u8() % 6) {
        case 0: {  // a software interrupt
            const uint8_t number = k_ints[in.u8() % sizeof k_ints];
            uint8_t ah = in.u8();
            // A set high bit swaps AH for a listed function, so implemented services are hit often
            // while other values still reach the unknown-function path.
            if (number == 0x21 && (ah & 0x80)) ah = k_int21[ah % sizeof k_int21];
            if (number == 0x67 && (ah & 0x80)) ah = k_int67[ah % sizeof k_int67];
            cpu.eax = (uint32_t)(ah << 8) | in.u8();
            cpu.ebx = in.u16();
            // For close, read and write, a BX with its top bit set becomes 5 to 8, the first file
            // handles, so calls can reach files that earlier steps opened.
            if (number == 0x21 && (ah == 0x3E || ah == 0x3F || ah == 0x40) && (cpu.ebx & 0x8000)) cpu.ebx = 5 + (cpu.ebx & 3);
            cpu.ecx = in.u16();
            cpu.edx = in.u16();
            cpu.ds = in.u16();
            cpu.es = in.u16();
            // A name at DS:DX: a known one, or raw bytes.
            const uint8_t pick = in.u8();
            const char* name = k_names[pick % 8];
            for (uint32_t i = 0; i < 24; i++) {
                // With bit 7 of pick set, all 24 bytes come raw from the input; otherwise the
                // known name is copied with its terminating zero and the loop stops. The offset
                // wraps inside the segment.
                const uint8_t c = (pick & 0x80) ? in.u8() : (uint8_t)name[i < strlen(name) ? i : strlen(name)];
                guest_wr8(&cpu, cpu.ds, (cpu.edx + i) & 0xFFFF, c);
                if (!(pick & 0x80) && i >= strlen(name)) break;
            }
            dos_int(&cpu, number);
            break;
        }
        // The entries are two-byte uint16_t, so sizeof / 2 is the element count.
        case 1: io_out8(&cpu, k_ports[in.u8() % (sizeof k_ports / 2)], in.u8()); break;
        case 2: io_in8(&cpu, k_ports[in.u8() % (sizeof k_ports / 2)]); break;
        case 3: {  // a DOS state block from the input
            // Only the first 80 bytes come from the input; the rest of the block keeps whatever an
            // earlier save or run left there.
            for (uint32_t i = 0; i < 80 && in.n; i++) g_block[i] = in.u8();
            dos_load_state(&cpu, g_block.data(), g_pages.data(), in.u8() % 70);
            break;
        }
        case 4: {  // a VGA state block from the input
            const uint32_t at = in.u16() % VGA_STATE_SIZE;
            // Up to 24 bytes are overwritten from a random offset, never past the end of the
            // block.
            for (uint32_t i = at; i < VGA_STATE_SIZE && in.n && i < at + 24; i++) g_vga[i] = in.u8();
            video_load_state(g_vga.data());
            break;
        }
        default: {
            uint32_t count = 0;
            dos_save_state(&cpu, g_block.data(), g_pages.data(), &count);
            // g_pages has room for only EMS_PAGE_COUNT pages, so a larger saved count traps at
            // once.
            if (count > EMS_PAGE_COUNT) __builtin_trap();
            video_save_state(g_vga.data());
            compose_vga_frame(g_ram.data(), g_rgba.data());
            (void)strlen(dos_get_current_ems_xed_name());
            break;
        }
        }
    }
    // DOS is shut down before the folder checks.
    dos_shutdown();
    // Nothing but the data directory may exist beside it; its contents go.
    for (auto& e : fs::directory_iterator(g_root))
        if (e.path() != g_data) {
            fprintf(stderr, "created outside the data directory: %s\n", e.path().c_str());
            __builtin_trap();
        }
    for (auto& e : fs::directory_iterator(g_data))
        if (e.path().filename() != "sub") fs::remove_all(e.path());
    if (!fs::is_empty(g_data / "sub")) __builtin_trap();
    return 0;
}
