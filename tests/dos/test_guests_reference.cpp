// Our NASM guest programs run on a reference CPU (Unicorn) with every INT,
// IN and OUT handed to the DOS services and the port bus, so the services
// are proven against real x86 code independently of the translator.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos_bios.h"
#include "tests/dos/fakes.h"
#include "tests/common/png_write.h"
#include "tests/dos/vga_expect.h"
#include "video/vga.h"

namespace fs = std::filesystem;

namespace {

// Bundles the guest_cpu the DOS services see, the Unicorn engine that runs the guest, and the
// result of uc_emu_start; a pointer to it is the user data of every hook.
struct reference_run {
    guest_cpu cpu;
    uc_engine* uc;
    uc_err err;
};

// Index i here and in the gp[] arrays of regs_from_uc and regs_to_uc must name the same register,
// so the three lists must change together.
const int k_regs16[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                        UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
// Kept parallel with the sg[] arrays below; regs_to_uc skips the CS entry by value, not by index.
const int k_segs[] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};

// Copies Unicorn's registers into guest_cpu before a service runs, so the service reads what the
// guest code left in them.
void regs_from_uc(reference_run* r)
{
    uint32_t* gp[] = {&r->cpu.eax, &r->cpu.ecx, &r->cpu.edx, &r->cpu.ebx, &r->cpu.esp, &r->cpu.ebp, &r->cpu.esi, &r->cpu.edi};
    uint16_t* sg[] = {&r->cpu.es, &r->cpu.cs, &r->cpu.ss, &r->cpu.ds, &r->cpu.fs, &r->cpu.gs};
    for (int i = 0; i < 8; i++) uc_reg_read(r->uc, k_regs16[i], gp[i]);
    for (int i = 0; i < 6; i++) {
        uint32_t v = 0;
        // Selectors are read into a 32-bit temporary and truncated, because guest_cpu keeps them
        // as 16-bit fields.
        uc_reg_read(r->uc, k_segs[i], &v);
        *sg[i] = (uint16_t)v;
    }
    uint32_t flags = 0;
    uc_reg_read(r->uc, UC_X86_REG_EFLAGS, &flags);
    // Flags go through guest_unpack_flags because guest_cpu keeps them as separate fields, not as
    // one EFLAGS word.
    guest_unpack_flags(&r->cpu, flags);
}

// Writes the service's results back so that the guest code resumes with them after the INT.
void regs_to_uc(reference_run* r)
{
    uint32_t* gp[] = {&r->cpu.eax, &r->cpu.ecx, &r->cpu.edx, &r->cpu.ebx, &r->cpu.esp, &r->cpu.ebp, &r->cpu.esi, &r->cpu.edi};
    uint16_t* sg[] = {&r->cpu.es, &r->cpu.cs, &r->cpu.ss, &r->cpu.ds, &r->cpu.fs, &r->cpu.gs};
    for (int i = 0; i < 8; i++) uc_reg_write(r->uc, k_regs16[i], gp[i]);
    for (int i = 0; i < 6; i++) {
        if (k_segs[i] == UC_X86_REG_CS) continue;  // services never change CS
        uint32_t v = *sg[i];
        uc_reg_write(r->uc, k_segs[i], &v);
    }
    uint32_t flags = 0;
    uc_reg_read(r->uc, UC_X86_REG_EFLAGS, &flags);
    // Only the bits in 0x0ED5 are taken from guest_cpu's packed flags; all other bits keep the
    // value Unicorn already holds.
    flags = (flags & ~0x0ED5u) | (guest_pack_flags(&r->cpu) & 0x0ED5u);
    uc_reg_write(r->uc, UC_X86_REG_EFLAGS, &flags);
}

// Runs for every software interrupt: registers out, the DOS service, registers back.
void on_interrupt(uc_engine* uc, uint32_t intno, void* user)
{
    auto* r = (reference_run*)user;
    regs_from_uc(r);
    dos_int(&r->cpu, (int)intno);
    regs_to_uc(r);
    // A service that clears running, such as AH=4Ch, ends the run here; otherwise uc_emu_start
    // would keep going until its instruction cap.
    if (!r->cpu.running) uc_emu_stop(uc);
}

uint32_t on_in(uc_engine* uc, uint32_t port, int size, void* user)
{
    auto* r = (reference_run*)user;
    (void)uc;
    // Any size other than 2 goes to io_in8.
    if (size == 2) return io_in16(&r->cpu, (uint16_t)port);
    return io_in8(&r->cpu, (uint16_t)port);
}

void on_out(uc_engine* uc, uint32_t port, int size, uint32_t value, void* user)
{
    auto* r = (reference_run*)user;
    (void)uc;
    // The value is cut to the access width before it reaches the bus.
    if (size == 2) io_out16(&r->cpu, (uint16_t)port, (uint16_t)value);
    else io_out8(&r->cpu, (uint16_t)port, (uint8_t)value);
}

// Loads a relocation-free MZ image at 0610:0000 and runs it from 0610:0100
// with the host's start registers until it exits through INT 21h AH=4Ch.
void run_guest(const char* exe, std::vector<uint8_t>& ram, reference_run* r)
{
    std::ifstream in(exe, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(file.size(), 32u);
    // Bytes 6–7 of the MZ header hold the relocation count; the image is copied raw, so any
    // relocation would go unapplied.
    ASSERT_EQ(file[6] | (file[7] << 8), 0) << "relocations are not expected";
    // Bytes 8–9 give the header size in 16-byte paragraphs; the load module starts right after it.
    const size_t header = (size_t)(file[8] | (file[9] << 8)) * 16;
    // 0x6100 is the linear address of 0610:0000.
    std::copy(file.begin() + (long)header, file.end(), ram.begin() + 0x6100);

    // Zeroed so that exit_code and the flags never carry over from an earlier run.
    memset(&r->cpu, 0, sizeof r->cpu);
    r->cpu.ram = ram.data();
    r->cpu.running = 1;
    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &r->uc), UC_ERR_OK);
    // Unicorn works directly on the test's RAM buffer, so bytes written by the guest and by the
    // services are the same bytes.
    ASSERT_EQ(uc_mem_map_ptr(r->uc, 0, GUEST_RAM_SIZE, UC_PROT_ALL, ram.data()), UC_ERR_OK);
    uc_hook h_int, h_in, h_out;
    // A begin address of 1 above an end of 0 makes these hooks cover every address.
    uc_hook_add(r->uc, &h_int, UC_HOOK_INTR, (void*)on_interrupt, r, 1, 0);
    uc_hook_add(r->uc, &h_in, UC_HOOK_INSN, (void*)on_in, r, 1, 0, UC_X86_INS_IN);
    uc_hook_add(r->uc, &h_out, UC_HOOK_INSN, (void*)on_out, r, 1, 0, UC_X86_INS_OUT);
    struct { int reg; uint32_t v; } start[] = {
        {UC_X86_REG_CS, 0x0610}, {UC_X86_REG_DS, 0x0600}, {UC_X86_REG_ES, 0x0600}, {UC_X86_REG_SS, 0x160E},
        {UC_X86_REG_ESP, 0x0100}, {UC_X86_REG_EIP, 0x0100}, {UC_X86_REG_EFLAGS, 0x0202},
    };
    for (auto& s : start) uc_reg_write(r->uc, s.reg, &s.v);
    // Starts at linear 0x6100 + 0x100, which is 0610:0100; the end address is never reached, and
    // the run is capped at 50,000,000 instructions.
    r->err = uc_emu_start(r->uc, 0x6100 + 0x100, 0xFFFFFFFF, 0, 50000000);
    uc_close(r->uc);
}

// Each test gets a fresh data directory named after itself, so files left by earlier runs cannot
// affect the checks.
struct GuestOnReference : ::testing::Test {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    reference_run run{};
    fs::path root, data;
    void SetUp() override
    {
        fake_reset();
        vga_init();
        root = fs::absolute(fs::path("guest_fs") / ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        data = root / "data";
        fs::create_directories(data);
        dos_init(data.string().c_str());
    }
    void TearDown() override { dos_shutdown(); }
};

TEST_F(GuestOnReference, DosServicesGuestPassesEveryCheck)
{
    ::testing::internal::CaptureStdout();
    // Console services print to stdout, so the capture holds exactly what the guest printed.
    run_guest(JK_GUEST_DOS_SERVICES, ram, &run);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(run.err, UC_ERR_OK) << uc_strerror(run.err);
    EXPECT_EQ(run.cpu.running, 0);
    EXPECT_EQ(out, "DOS guest start\r\n#ALL OK\r\n");
    EXPECT_EQ(run.cpu.exit_code, 42u);
    // The file it wrote, under the name it created; nothing escaped the data directory.
    ASSERT_TRUE(fs::exists(data / "TEST.DAT"));
    EXPECT_EQ(fs::file_size(data / "TEST.DAT"), 300u);
    std::ifstream f(data / "TEST.DAT", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    for (size_t i = 0; i < bytes.size(); i++) ASSERT_EQ(bytes[i], (uint8_t)(i * 7 + 3)) << i;
    // The checks for "x" outside the data directory show that a path the guest built did not lead
    // out of it.
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "x"));
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(data)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u);
}

TEST_F(GuestOnReference, VgaGuestFrameMatchesPixelForPixel)
{
    run_guest(JK_GUEST_VGA_MODE13, ram, &run);
    ASSERT_EQ(run.err, UC_ERR_OK) << uc_strerror(run.err);
    EXPECT_EQ(run.cpu.running, 0);
    EXPECT_EQ(run.cpu.exit_code, 0u);
    EXPECT_EQ(video_get_mode(), 0x13);
    EXPECT_EQ(video_get_overscan(), 5);
    EXPECT_EQ(video_get_crtc_start(), 2560);
    // One step at the retrace met while waiting for the first retrace to end,
    // then one per waited retrace.
    EXPECT_EQ(g_fake.step_frame_count, 26);
    std::vector<uint8_t> rgba(VGA_SCREEN_W * VGA_SCREEN_H * 4, 0);
    compose_vga_frame(ram.data(), rgba.data());
    ASSERT_TRUE(png_write_rgba("guest_vga_mode13.png", rgba.data(), 320, 200));
    std::vector<uint8_t> want(rgba.size());
    vga_expect_mode13_frame(want.data());
    size_t bad = 0;
    for (size_t i = 0; i < rgba.size(); i++) bad += rgba[i] != want[i];
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(std::memcmp(rgba.data(), want.data(), 16), 0);
}

}  // namespace
