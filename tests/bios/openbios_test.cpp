// Our BIOS: the image and its record, the boot to the shell's hand-over, the
// kernel bless over its kernel copy, and a program using events, interrupt
// chains, threads, pad buffers and printf, with the BIOS translated and
// interpreted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bios/openbios_layout.h"
#include "bios_functions.h"
#include "disc/hash/crc32.h"
#include "disc/hash/psx_sha256.h"
#include "runtime/bios_hle/kernel_bless.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/bios/openbios_tty.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_harness.h"

namespace {

// Checks the BIOS image against its built-in record, then boots it in the guest harness and
// inspects what it leaves in memory and on the TTY. The image test works on file bytes alone. The
// OpenBiosRun tests run twice, and their fixture selects the BIOS backend in SetUp, before a test
// loads the guest program. That program leaves numbered result words at kGuestResultsAddress,
// which the last test reads once the program has ended.
std::string sha256_hex(const std::vector<uint8_t> &bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    std::string s;
    static const char hex[] = "0123456789abcdef";
    for (uint8_t b : digest) {
        // The high digit goes first and letters are lower case, so 0x3A becomes "3a"; the
        // comparison with the record's text is case-sensitive.
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

uint32_t word(uint32_t address) { return guest_harness_word(address); }
uint32_t openbios_result(uint32_t i) { return guest_harness_word(kGuestResultsAddress + 4 * i); }

std::string tty_tail(uint32_t n) { return openbios_tty_tail(n); }

TEST(OpenBiosImage, SizeAndChecksumsMatchTheRecordAndAnAlteredCopyDoesNot) {
    const std::vector<uint8_t> rom = psx_test::read_file(PSX_OPENBIOS_ROM);
    const std::vector<uint8_t> bundled = psx_test::read_file(PSX_OPENBIOS_BUNDLED);
    // The registered built-in backend's record, the same image as this test's own translation.
    ASSERT_NE(psx_bios_bundled(), nullptr);
    // Fetched through the registered backend, not from OpenBIOS_psx_bios_image directly, so the
    // next check ties the two together by hash.
    const PsxBiosImage &record = *psx_bios_bundled()->image;
    EXPECT_STREQ(record.sha256_hex, OpenBIOS_psx_bios_image.sha256_hex);
    ASSERT_EQ(rom.size(), 524288u);
    EXPECT_EQ(bundled, rom) << "bios/openbios.bin is the translated image";
    EXPECT_EQ(record.rom_size, rom.size());
    EXPECT_EQ(record.sha256_hex, sha256_hex(bundled));
    EXPECT_STREQ(record.name, "OPENBIOS");
    EXPECT_EQ(record.builtin, 1u);
    EXPECT_EQ(record.kernel_lo, 0x500u);
    EXPECT_EQ(record.kernel_rom_offset, 0x1E4D4u);
    // Its own image: neither the retail dump's nor another kernel's CRC-32.
    const uint32_t crc = crc32_compute(bundled.data(), bundled.size());
    EXPECT_NE(crc, 0x37157331u);
    EXPECT_NE(crc, 0x9C1E9108u);
    std::vector<uint8_t> altered = bundled;
    // Flips one bit eight bytes into the kernel part of the image. CRC-32 detects every single-bit
    // change, so the check after it cannot fail by a chance collision.
    altered[0x1E4D4 + 8] ^= 0x01;
    EXPECT_NE(crc32_compute(altered.data(), altered.size()), crc);
    EXPECT_NE(sha256_hex(altered), record.sha256_hex);
    // The name text is ours.
    const std::string text(reinterpret_cast<const char *>(rom.data()) + 0x194, 21);
    EXPECT_EQ(text, "PSXTOVREL OPEN KERNEL");
}

// The parameter selects how the kernel runs: true uses the backend as it is, false a changed copy
// that leaves the RAM kernel to the interpreter.
class OpenBiosRun : public psx_test::TempDirTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        translated_ = GetParam();
        psx_translated_bios_install();
        if (translated_) {
            guest_harness_use_bios(PSX_OPENBIOS_ROM, &OpenBIOS_psx_bios_backend);
        } else {
            // ROM code has no interpreter path; the kernel and the shell in
            // RAM do: without a kernel window nothing blesses the kernel's
            // translated functions, so the copy in RAM is interpreted.
            s_image = OpenBIOS_psx_bios_image;
            s_image.kernel_lo = s_image.kernel_hi = 0;
            s_backend = OpenBIOS_psx_bios_backend;
            // The copied backend still points at the shared image, so it must be redirected to
            // s_image or the emptied kernel window would have no effect.
            s_backend.image = &s_image;
            s_backend.kernel_bodies = nullptr;
            s_backend.kernel_body_count = 0;
            guest_harness_use_bios(PSX_OPENBIOS_ROM, &s_backend);
        }
    }
    void TearDown() override {
        guest_harness_use_bios("");
        TempDirTest::TearDown();
    }
    bool translated_ = false;
    // Both copies are static because the harness gets the backend by address and the backend
    // points at the image; neither may vanish with a fixture object.
    static inline PsxBiosImage s_image;
    static inline PsxBiosBackend s_backend;
};

// There is no guest_harness_run here: loading the program has already taken the BIOS through its
// boot, and the checks read the state at that point.
TEST_P(OpenBiosRun, BootsToTheShellWithVectorsCellsAndAVerbatimKernel) {
    std::string error;
    ASSERT_TRUE(guest_harness_load_file(std::string(PSX_GUEST_DIR) + "/bios_kernel.exe", error)) << error;
    // The vectors in the form the runtime decodes: lui, addiu, jr, nop.
    for (uint32_t v : {0x80u, 0xA0u, 0xB0u, 0xC0u}) {
        // The top six bits of a MIPS instruction are its opcode, so the immediate, which holds
        // half of the handler's address, is left open.
        EXPECT_EQ(word(0x80000000u + v) >> 26, 0x0Fu) << std::hex << v;                // lui
        EXPECT_EQ(word(0x80000004u + v) >> 26, 0x09u) << std::hex << v;                // addiu
        // The mask drops the register field, so a jump through any register passes: jr through
        // register 26 is 0x03400008 and masks to 8.
        EXPECT_EQ(word(0x80000008u + v) & 0xFC1FFFFFu, 0x00000008u) << std::hex << v;  // jr
        EXPECT_EQ(word(0x8000000Cu + v), 0u) << std::hex << v;
    }
    // Follows the chain a program would: the cell at 0x108 points to the process block, whose
    // first word points to the first TCB, whose first word is its state.
    EXPECT_EQ(word(0x80000108u), (uint32_t)OB_PROCESS);
    EXPECT_EQ(word(OB_PROCESS), (uint32_t)OB_TCB0);
    EXPECT_EQ(word(OB_TCB0), (uint32_t)OB_TCB_IN_USE);
    // The table cells hold sizes in bytes, not entry counts.
    EXPECT_EQ(word(0x80000114u), (uint32_t)(OB_TCB_COUNT * OB_TCB_BYTES));
    EXPECT_EQ(word(0x80000120u), (uint32_t)OB_ECB0);
    EXPECT_EQ(word(0x80000124u), (uint32_t)(OB_ECB_COUNT * OB_ECB_BYTES));
    // The shell's greeting, then the disc boot finds the drive empty and
    // hands over to address 0.
    EXPECT_EQ(tty_tail(59), "PSXTOVREL OPEN KERNEL ready\nOPENBIOS: no disc in the drive\n");
    EXPECT_EQ(word(OB_BOOT_STATE), (uint32_t)OB_BOOT_NO_DISC);
    // The kernel in RAM is the ROM's kernel image, byte for byte.
    const std::vector<uint8_t> rom = psx_test::read_file(PSX_OPENBIOS_ROM);
    const uint8_t *ram_bytes = memory_get_ram_ptr();
    // Compared after the boot, so it also shows that the kernel has not written into these first
    // 0x1000 bytes of its own image.
    EXPECT_EQ(0, std::memcmp(ram_bytes + 0x500, rom.data() + 0x1E4D4, 0x1000));
    // The interpreted variant has an empty kernel window, so there is no blessing to expect.
    if (translated_) {
        EXPECT_TRUE(psx_kernel_bless_dispatchable(0x500)) << "our kernel is blessed";
    }
}

TEST_P(OpenBiosRun, AProgramUsesEventsChainsThreadsPadsAndPrintf) {
    std::string error;
    ASSERT_TRUE(guest_harness_load_file(std::string(PSX_GUEST_DIR) + "/bios_kernel.exe", error)) << error;
    GuestRunFigures f = guest_harness_run(60);
    // This must be an ASSERT: if the program did not end, the result words below may not have been
    // written yet.
    ASSERT_TRUE(f.program_ended) << "pc 0x" << std::hex << guest_harness_cpu().pc << " vblanks " << std::dec
                                 << f.vblanks;
    EXPECT_EQ(guest_harness_exit_code(), 0u);
    EXPECT_EQ(openbios_result(0), 6u);
    EXPECT_EQ(openbios_result(1), 1u);
    EXPECT_EQ(openbios_result(2), 1u);
    EXPECT_EQ(openbios_result(3), 1u);
    EXPECT_EQ(openbios_result(4), 1u);
    EXPECT_EQ(openbios_result(5), (uint32_t)'Q');
    // One string serves two checks: its length, 25 with the newline, must equal result 6, and its
    // text must appear on the TTY.
    const std::string line = "n=-42 x=BEEF s=ok c=Z 7%\n";
    EXPECT_EQ(openbios_result(6), line.size());
    EXPECT_EQ(openbios_result(7), 3u) << "three VBlank events waited";
    EXPECT_EQ(openbios_result(8), 0u) << "a consumed event is not ready again at once";
    // Only a lower bound is set for this count and the two chain counts, so any number of calls
    // above zero passes.
    EXPECT_GT(openbios_result(9), 0u) << "the handler-mode event called its handler";
    EXPECT_GT(openbios_result(10), 0u) << "the chain's first function ran";
    EXPECT_GT(openbios_result(11), 0u) << "the second function got the first one's answer";
    EXPECT_EQ(openbios_result(12), 1u) << "root counter 2's event";
    EXPECT_EQ(openbios_result(13), 0x7Eu) << "the second thread ran";
    EXPECT_EQ(openbios_result(14), 1u) << "main resumed with v0 = 1";
    EXPECT_EQ(openbios_result(23), 1u) << "the thread resumed with v0 = 1";
    EXPECT_EQ(openbios_result(24), 2u) << "the custom exit ran twice, then the default exit";
    EXPECT_EQ(openbios_result(25), 0u);
    EXPECT_EQ(openbios_result(26), 1u) << "SYSCALL 0x55 delivered (0xF0000010, 0x4000)";
    EXPECT_EQ(openbios_result(15), 0x00u) << "pad 1 answered";
    EXPECT_EQ(openbios_result(16), 0x41u) << "a digital pad";
    EXPECT_EQ(openbios_result(17), 0xFFFFu) << "nothing pressed";
    // Pad buttons are active low, so all sixteen bits set means that none is held.
    EXPECT_EQ(openbios_result(18), 0xFFu) << "no pad in port 2";
    EXPECT_EQ(openbios_result(19), 0xF100u);
    EXPECT_EQ(openbios_result(20), 1u);
    EXPECT_EQ(openbios_result(21), 1u) << "SysDeqIntRP took the entry out";
    EXPECT_EQ(openbios_result(22), 3u);
    // The line is searched for within the last 200 characters, so other output may stand around
    // it.
    EXPECT_NE(tty_tail(200).find(line), std::string::npos) << tty_tail(200);
    // The count is exact, so a further unknown call anywhere in the run fails here even if the
    // last one recorded is the expected one.
    EXPECT_EQ(word(OB_UNKNOWN_CALLS), 1u);
    EXPECT_EQ(word(OB_UNKNOWN_LAST), 0xA0B7u);
}

INSTANTIATE_TEST_SUITE_P(BiosCode, OpenBiosRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             // These names become the end of the test's full name, so they must
                             // differ and hold only letters, digits or underscores.
                             return p.param ? "Translated" : "InterpretedKernel";
                         });

}  // namespace
