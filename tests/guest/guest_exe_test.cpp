// The guest toolchain: built programs pass the MIPS I check and wrap into PS-X EXEs
// whose headers read back; instructions beyond MIPS I are refused by encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disc/image/ps1_exe_parser.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_guest_exe/guest_elf.h"
#include "tools/psx_guest_exe/mips1_check.h"
#include "tools/psx_guest_exe/psx_exe_writer.h"

namespace {

#ifdef PSX_GUEST_DIR
constexpr const char *kGuestDir = PSX_GUEST_DIR;
#else
// A null directory instead of a missing constant keeps the whole file compiling, so the tests that
// build their input in memory still run without the guest programs.
constexpr const char *kGuestDir = nullptr;
#endif

// The null check comes first because constructing a std::string from a null pointer is undefined;
// without a guest directory the path is empty.
std::string guest_file(const char *name) {
    if (!kGuestDir) return {};
    return std::string(kGuestDir) + "/" + name;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on.
#define REQUIRE_GUEST() \
    if (!kGuestDir) GTEST_SKIP() << "guest programs are not built (PSX_BUILD_GUEST off or no cross compiler)"

// Takes hello.elf and hello.exe as they lie in the guest directory and holds the header and text
// of the second against the first; psx_exe_build itself is exercised with made-up segments further
// down.
TEST(GuestExe, TrivialProgramWrapsIntoPsxExe) {
    REQUIRE_GUEST();
    std::string error;
    auto elf = psx_guest_elf_load(guest_file("hello.elf"), error);
    ASSERT_TRUE(elf) << error;
    EXPECT_TRUE(psx_mips1_check(*elf).empty());

    auto exe = psx_test::read_file(guest_file("hello.exe"));
    auto parsed = PSXTovrel::PS1ExeParser::parse_buffer(exe, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ("", error);
    const PSXTovrel::PS1ExeHeader &h = parsed->header;
    EXPECT_EQ(0x80010000u, h.t_addr);
    EXPECT_EQ(0x80010000u, h.pc0);  // crt0 comes first
    EXPECT_EQ(elf->entry, h.pc0);
    EXPECT_EQ(0u, h.t_size % 2048);
    // A missing _gp symbol counts as 1, so a header whose gp0 is zero cannot pass by matching an
    // absent symbol.
    EXPECT_EQ(psx_guest_elf_symbol(*elf, "_gp").value_or(1), h.gp0);
    EXPECT_EQ(kPsxExeDefaultStack, h.s_addr);
    EXPECT_EQ(0u, h.s_size);
    // The zero-initialised array lies after the file-backed bytes, inside RAM.
    EXPECT_GE(h.b_size, 64u);
    EXPECT_GE(h.b_addr, h.t_addr);
    // The sum is widened to 64 bits because a huge b_size would wrap in 32 bits and look as if it
    // ended inside RAM.
    EXPECT_LE(uint64_t{h.b_addr} + h.b_size, 0x80200000u);
    // The text image holds every loadable byte at its address.
    for (const auto &seg : elf->segments) {
        // Must be an ASSERT: the memcmp below reads at this offset, so a segment reaching past the
        // text has to end the test first.
        ASSERT_LE(seg.vaddr - h.t_addr + seg.bytes.size(), h.t_size);
        EXPECT_EQ(0, std::memcmp(parsed->text.data() + (seg.vaddr - h.t_addr), seg.bytes.data(), seg.bytes.size()));
    }
}

TEST(GuestExe, CheckReportsEachInstructionBeyondMips1) {
    REQUIRE_GUEST();
    std::string error;
    auto elf = psx_guest_elf_load(guest_file("not_mips1.elf"), error);
    ASSERT_TRUE(elf) << error;
    auto findings = psx_mips1_check(*elf);
    // The assembler puts a SYNC before LL on its own; that is refused as well.
    ASSERT_GE(findings.size(), 2u);
    EXPECT_EQ(0x70851002u, findings.front().word);  // mul v0, a0, a1
    EXPECT_EQ(0xC3A80000u, findings.back().word);   // ll t0, 0(sp)
    // The symbol lookup yields an optional, so a missing main compares unequal and fails here
    // instead of being dereferenced.
    EXPECT_EQ(psx_guest_elf_symbol(*elf, "main"), findings.front().address);
    EXPECT_EQ(".text", findings.front().section);
    EXPECT_NE(nullptr, std::strstr(findings.front().reason, "SPECIAL2"));
    EXPECT_NE(nullptr, std::strstr(findings.back().reason, "LL"));
}

TEST(Mips1Check, JudgesEncodings) {
    struct Case {
        uint32_t word;
        bool ok;
        const char *what;
    };
    const Case cases[] = {
        {0x00000000, true, "nop"},
        {0x27BDFFF0, true, "addiu sp, sp, -16"},
        {0x8FBF0010, true, "lw ra, 16(sp)"},
        {0x88820003, true, "lwl v0, 3(a0)"},
        {0xB8820000, true, "swr v0, 0(a0)"},
        {0x00850018, true, "mult a0, a1"},
        {0x0085001A, true, "div a0, a1"},
        {0x00001010, true, "mfhi v0"},
        {0x03E00008, true, "jr ra"},
        {0x0040F809, true, "jalr v0"},
        {0x0000000C, true, "syscall"},
        {0x0007000D, true, "break 7"},
        {0x04110004, true, "bgezal zero"},
        {0x3C021F80, true, "lui v0, 0x1f80"},
        {0x40026000, true, "mfc0 v0, SR"},
        {0x40826800, true, "mtc0 v0, Cause"},
        {0x42000010, true, "rfe"},
        {0x4A180001, true, "GTE RTPS"},
        {0x48020800, true, "mfc2 v0, 1"},
        {0x48C2F800, true, "ctc2 v0, 31"},
        {0xC8820000, true, "lwc2 2, 0(a0)"},
        {0xE8820000, true, "swc2 2, 0(a0)"},
        {0x70851002, false, "mul"},
        {0x70000020, false, "clz"},
        {0xC3A80000, false, "ll"},
        {0xE3A80000, false, "sc"},
        {0x00000034, false, "teq"},
        {0x0000000F, false, "sync"},
        {0x0085100A, false, "movz"},
        {0x00231042, false, "rotr"},
        {0x00A41046, false, "rotrv"},
        {0x03E00408, false, "jr.hb ra"},
        {0x50000001, false, "beql"},
        {0x04020001, false, "bltzl"},
        {0x04080000, false, "tgei"},
        {0x7C021420, false, "seb"},
        {0x42000018, false, "eret"},
        {0x41606020, false, "ei"},
        {0x44000000, false, "cop1 mfc1"},
        {0xC4000000, false, "lwc1"},
        {0x4C000000, false, "cop3"},
        {0x9C000000, false, "lwu"},
        {0xBC000000, false, "cache"},
        {0xFC000000, false, "sd"},
        {0x3C620000, false, "aui (lui with rs)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.ok, psx_mips1_violation(c.word) == nullptr) << c.what << " 0x" << std::hex << c.word;
}

// The file bytes are filled with 0xAB so that they stand out from zero padding. A mem_size above
// file_size describes a zero-initialised tail with no bytes in the file.
GuestElf one_segment(uint32_t vaddr, uint32_t file_size, uint32_t mem_size, uint32_t entry) {
    GuestElf elf;
    elf.entry = entry;
    elf.segments.push_back({vaddr, mem_size, std::vector<uint8_t>(file_size, 0xAB)});
    return elf;
}

TEST(PsxExeBuild, PadsTextAndPlacesZeroRegion) {
    std::string error;
    // 2049 bytes is one more than a 2048-byte block, so the text grows to 4096. The zero region
    // still starts right after the real bytes, at 0x80010801, not after the padding, and its size
    // is 2149 - 2049 = 100.
    auto exe = psx_exe_build(one_segment(0x80010000, 2049, 2049 + 100, 0x80010000), 0x801FF000, 0x100, error);
    ASSERT_TRUE(exe) << error;
    auto parsed = PSXTovrel::PS1ExeParser::parse_buffer(*exe, error);
    ASSERT_TRUE(parsed) << error;
    const PSXTovrel::PS1ExeHeader &h = parsed->header;
    EXPECT_EQ(4096u, h.t_size);
    EXPECT_EQ(0x80010000u + 2049u, h.b_addr);
    EXPECT_EQ(100u, h.b_size);
    EXPECT_EQ(0x801FF000u, h.s_addr);
    uint32_t stack_size;  // raw: the parser moves small address fields into KSEG0
    std::memcpy(&stack_size, exe->data() + 0x34, 4);
    EXPECT_EQ(0x100u, stack_size);
    // Index 2048 is the last of the 2049 file bytes, so this pair of checks pins the exact border
    // between data and padding.
    EXPECT_EQ(0xAB, parsed->text[2048]);
    EXPECT_EQ(0, parsed->text[2049]);  // padding stays zero
}

TEST(PsxExeBuild, RefusesProgramsOutsideRam) {
    struct Case {
        GuestElf elf;
        const char *what;
    };
    // Each case breaks a limit by its numbers: 0x801FFFF0 + 32 ends at 0x80200010, 16 bytes past
    // RAM. The 512 bytes at 0x801FFC00 would fit, but padded to 2048 they end at 0x80200400. The
    // last entry point lies well beyond text that starts at 0x80010000.
    const Case cases[] = {
        {one_segment(0x00010000, 16, 16, 0x00010000), "below KSEG0"},
        {one_segment(0x801FFFF0, 16, 32, 0x801FFFF0), "zero region past RAM end"},
        {one_segment(0x801FFC00, 512, 512, 0x801FFC00), "padded text past RAM end"},
        {one_segment(0x80010000, 16, 16, 0x80020000), "entry outside the text"},
    };
    for (const auto &c : cases) {
        // Declared inside the loop so that each case starts with an empty message; one left over
        // from the case before would satisfy the second check.
        std::string error;
        EXPECT_FALSE(psx_exe_build(c.elf, kPsxExeDefaultStack, 0, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(GuestElfParse, RefusesFilesThatAreNotMipsExecutables) {
    std::string error;
    EXPECT_FALSE(psx_guest_elf_parse({'n', 'o', 'p', 'e'}, error));
    EXPECT_EQ("not an ELF file", error);
    // 52 bytes is the size of a 32-bit ELF header, so this input is not refused merely for being
    // short.
    std::vector<uint8_t> header(52, 0);
    // The octal escape ends after three digits; a hexadecimal \x7F would swallow the E that
    // follows as another digit.
    std::memcpy(header.data(), "\177ELF", 4);
    header[4] = 2;  // 64-bit
    EXPECT_FALSE(psx_guest_elf_parse(header, error));
    EXPECT_EQ("not a little-endian 32-bit MIPS ELF file", error);
}

TEST(GuestElfParse, RefusesTablesOutsideTheFile) {
    REQUIRE_GUEST();
    auto file = psx_test::read_file(guest_file("hello.elf"));
    std::string error;
    // The whole file has to parse first, which shows that the refusal below comes from the cut
    // alone.
    ASSERT_TRUE(psx_guest_elf_parse(file, error)) << error;
    file.resize(file.size() / 2);  // section table lies at the end
    EXPECT_FALSE(psx_guest_elf_parse(file, error));
    EXPECT_EQ("ELF header tables lie outside the file", error);
}

}  // namespace
