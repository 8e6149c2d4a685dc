/*
 * Builds PS-X EXE images in memory, changes single header fields and checks either the parsed
 * result or the exact message. Parsing goes from the header through address fix-up and range
 * checks to the text, and the tests depend on the order of those checks, because a bad image
 * reports only the first one it fails. Two further steps work on a parsed program: the guard
 * length read from spare header space, and a bound that may shorten the text. The last test goes
 * through a file on disk, where length problems are reported with the file's real size.
 */
#include "disc/image/ps1_exe_parser.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

using PSXTovrel::apply_static_analysis_bound;
using PSXTovrel::decode_analysis_guard_bytes;
using PSXTovrel::PS1Executable;
using PSXTovrel::PS1ExeHeader;
using PSXTovrel::PS1ExeParser;

namespace {

// Writes the value low byte first, as the header stores it: 0x80010000 becomes 00 00 01 80. The
// caller makes sure that four bytes exist at the offset.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// A PS-X EXE image: header fields as given, text filled with non-zero bytes.
std::vector<uint8_t> make_exe(uint32_t t_addr, uint32_t t_size, uint32_t pc0, size_t text_bytes = SIZE_MAX) {
    // By default the text is as long as the header says. Passing another length makes a file whose
    // size disagrees with its header.
    if (text_bytes == SIZE_MAX) text_bytes = t_size;
    std::vector<uint8_t> b(2048 + text_bytes, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, pc0);
    put32(b, 0x18, t_addr);
    put32(b, 0x1C, t_size);
    // The values run from 1 to 200 and never reach 0, so a zero-initialised region laid over the
    // text counts as an overlap until a test clears those bytes.
    for (size_t i = 2048; i < b.size(); i++) b[i] = uint8_t(1 + i % 200);
    return b;
}

std::string parse_error(const std::vector<uint8_t> &bytes) {
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, error).has_value());
    return error;
}

}  // namespace

TEST(Ps1ExeParser, ParsesSmallestFileAndFixesUpPhysicalAddresses) {
    // 2048 header bytes and one 4-byte instruction make 2052, the smallest size accepted.
    // Addresses without a segment get 0x80000000 added, so 0x00010000 becomes 0x80010000.
    auto bytes = make_exe(0x00010000, 4, 0x00010000);
    put32(bytes, 0x14, 0x1234);      // gp0
    put32(bytes, 0x20, 0x5000);      // d_addr: never fixed up
    put32(bytes, 0x30, 0x001FFF00);  // s_addr
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(bytes, error);
    ASSERT_TRUE(exe.has_value()) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(exe->header.t_addr, 0x80010000u);
    EXPECT_EQ(exe->header.pc0, 0x80010000u);
    EXPECT_EQ(exe->header.gp0, 0x80001234u);
    EXPECT_EQ(exe->header.d_addr, 0x5000u);
    EXPECT_EQ(exe->header.s_addr, 0x801FFF00u);
    EXPECT_EQ(exe->text.size(), 4u);
    EXPECT_EQ(exe->guard_length, 0u);

    bytes.pop_back();
    EXPECT_EQ(parse_error(bytes), "Buffer too small: 2051 bytes (minimum 2052 bytes)");
}

TEST(Ps1ExeParser, HeaderChecksInOrderWithTheirMessages) {
    // Each file has only 4 text bytes, whatever t_size says. The rows with a large or zero t_size
    // still report the field itself, so the field checks come before the comparison with the file
    // length. The first row keeps its 0xA0010000: an address that already has another segment is
    // not moved.
    struct Case {
        uint32_t t_addr, t_size, pc0;
        const char *message;
    } cases[] = {
        {0xA0010000, 4, 0x80010000, "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {0x80010000, 0, 0x80010000, "Invalid file size: 0 bytes"},
        {0x80010000, 0x200004, 0x80010000, "Suspicious file size: 2097156 bytes (> 2MB). PS1 only has 2MB RAM"},
        {0x801F0000, 0x10800, 0x801F0000, "Load region overflows RAM: 0x801F0000-0x80200800 (beyond 0x80200000)"},
        {0x80010000, 4, 0xBFC00000, "Invalid entry point 0xBFC00000. Must be in KSEG0"},
    };
    for (const Case &c : cases) {
        auto bytes = make_exe(c.t_addr, c.t_size, c.pc0, 4);
        EXPECT_EQ(parse_error(bytes), c.message);
    }
    auto bad_magic = make_exe(0x80010000, 4, 0x80010000);
    // The zero byte after PS-Y ends the text in the message, so the bytes abc behind it are not
    // printed.
    std::memcpy(bad_magic.data(), "PS-Y\0abc", 8);
    EXPECT_EQ(parse_error(bad_magic), "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y'");
    EXPECT_EQ(parse_error(make_exe(0x80010000, 8, 0x80010000, 12)),
              "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2060");
}

TEST(Ps1ExeParser, ImageMayEndExactlyAtRamEndAndEntryOutsideTextWarns) {
    std::string error;
    // 0x801F0000 + 0x10000 is exactly 0x80200000. The end is exclusive, so this fits.
    EXPECT_TRUE(PS1ExeParser::parse_buffer(make_exe(0x801F0000, 0x10000, 0x801F0000), error).has_value()) << error;
    auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 16, 0x80000100), error);
    ASSERT_TRUE(exe.has_value());
    // The parse succeeds and still fills the error text. A caller must test the returned value,
    // not whether the text is empty.
    EXPECT_EQ(error,
              "Warning: Entry point 0x80000100 is outside loaded range [0x80010000, 0x80010010). This may "
              "indicate overlay-based loading.");
}

TEST(Ps1ExeParser, ZeroInitialisedRegionChecks) {
    auto bytes = make_exe(0x80010000, 16, 0x80010000);
    // The text ends at 0x80010010, so the region covers its last 8 bytes, and those are not zero.
    put32(bytes, 0x28, 0x80010008);  // b_addr inside the text
    put32(bytes, 0x2C, 0x100);
    EXPECT_EQ(parse_error(bytes),
              "BSS section [0x80010008, 0x80010108) overlaps non-zero code/data [0x80010000, 0x80010010)");
    // Exactly the 8 overlapped bytes are cleared. Overlap is allowed when the bytes are zero
    // already, since clearing them at load changes nothing.
    std::memset(bytes.data() + 2048 + 8, 0, 8);
    std::string error;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error).has_value()) << error;
    put32(bytes, 0x28, 0x8000FFF0);
    EXPECT_EQ(parse_error(bytes), "BSS section [0x8000FFF0, 0x800100F0) begins before code [0x80010000, 0x80010010)");
    put32(bytes, 0x2C, 0);  // an empty region is never checked
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error).has_value());
}

TEST(Ps1ExeParser, ZeroInitialisedRegionMustEndInsideRam) {
    // The fourth row needs a sum wider than 32 bits: 0x80010010 + 0xFFFFFFFF is 0x18001000F, but
    // cut to 32 bits it would be 0x8001000F and look like an address inside RAM. The last row
    // starts past the end of RAM, so the start alone rules it out.
    struct Case {
        uint32_t b_addr, b_size;
        const char *message;  // null: accepted
    } cases[] = {
        {0x801FFF00, 0x100, nullptr},  // ends exactly at the end of RAM
        {0x801FFF00, 0x10000, "BSS section [0x801FFF00, 0x8020FF00) overflows RAM (beyond 0x80200000)"},
        {0x801FFF00, 0x10000000, "BSS section [0x801FFF00, 0x901FFF00) overflows RAM (beyond 0x80200000)"},
        {0x80010010, 0xFFFFFFFF, "BSS section [0x80010010, 0x18001000F) overflows RAM (beyond 0x80200000)"},
        {0xA0000000, 0x10, "BSS section [0xA0000000, 0xA0000010) overflows RAM (beyond 0x80200000)"},
    };
    for (const Case &c : cases) {
        auto bytes = make_exe(0x80010000, 16, 0x80010000);
        put32(bytes, 0x28, c.b_addr);
        put32(bytes, 0x2C, c.b_size);
        if (c.message) {
            EXPECT_EQ(parse_error(bytes), c.message);
        } else {
            std::string error;
            EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error).has_value()) << error;
        }
    }
}

TEST(Ps1ExeParser, ValidateComparesTextLength) {
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 16, 0x80010000), error);
    ASSERT_TRUE(exe);
    exe->text.pop_back();
    EXPECT_FALSE(exe->validate(error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 16 bytes, got 15");
}

TEST(Ps1ExeParser, AnalysisGuard) {
    // A guard must be a multiple of 4 and shorter than the text: 8 of 12 is taken, 8 of 8 is not,
    // and 6 is not a multiple. 4096 is taken, while 4097 is refused. A refused guard reads as 0
    // and does not fail the parse.
    struct Case {
        uint32_t length, t_size, expect;
    } cases[] = {{8, 12, 8}, {8, 8, 0}, {4097, 8192, 0}, {6, 64, 0}, {4096, 4100, 4096}};
    for (const Case &c : cases) {
        auto bytes = make_exe(0x80010000, c.t_size, 0x80010000);
        // The marker at 0x7E0 and the length at 0x7E8 lie inside the 2048-byte header, so the text
        // is untouched.
        std::memcpy(bytes.data() + 0x7E0, "PSXTGRD1", 8);
        put32(bytes, 0x7E8, c.length);
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(bytes, error);
        ASSERT_TRUE(exe) << error;
        EXPECT_EQ(exe->guard_length, c.expect) << c.length << " " << c.t_size;
        EXPECT_EQ(decode_analysis_guard_bytes(exe->header, c.t_size), c.expect);
    }
    // Without the marker the length field means nothing, even when its value would be acceptable.
    PS1ExeHeader no_magic{};
    no_magic.guard_length = 8;
    EXPECT_EQ(decode_analysis_guard_bytes(no_magic, 100), 0u);
}

TEST(Ps1ExeParser, StaticAnalysisBound) {
    std::string error;
    auto base = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x1800, 0x80010100), error);
    ASSERT_TRUE(base);
    // The text is 0x1800 bytes. 0x2000 is that size rounded up to a 4 KiB page and is accepted
    // without changing anything; 0x3000 is a page too many. 0x80 ends at 0x80010080, before the
    // entry point, and is refused for that although it is not page-aligned either. 0x7FFF0000
    // added to the load address gives 0x100000000, which would wrap to 0 in 32 bits.
    struct Case {
        uint32_t n;
        bool ok;
        const char *message;
        uint32_t t_size_after;
    } cases[] = {
        {0x1000, true, "", 0x1000},
        {0x1800, true, "", 0x1800},
        {0x2000, true, "", 0x1800},
        {0x3000, false,
         "game.text_size 0x3000 exceeds PS-X EXE size 0x1800 and is not its canonical page-rounded reservation",
         0x1800},
        {0x1004, false, "truncated game.text_size 0x1004 must be 4 KiB page-aligned", 0x1800},
        {0, false, "game.text_size must be nonzero", 0x1800},
        {0x1002, false, "game.text_size 0x1002 is not instruction-aligned", 0x1800},
        {0x80, false, "game.text_size 0x80 excludes entry_pc 0x80010100", 0x1800},
        {0x7FFF0000, false, "game.text_size 0x7FFF0000 extends past PS1 RAM", 0x1800},
    };
    for (const Case &c : cases) {
        // The bound changes the program in place, so each row works on its own copy.
        PS1Executable exe = *base;
        exe.guard_length = 4;
        std::string err;
        EXPECT_EQ(apply_static_analysis_bound(exe, c.n, err), c.ok) << std::hex << c.n;
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(exe.header.t_size, c.t_size_after);
        EXPECT_EQ(exe.text.size(), c.t_size_after);
        // A guard describes the end of the full text, so shortening the text sets it to 0.
        if (c.t_size_after != 0x1800) {
            EXPECT_EQ(exe.guard_length, 0u);
        }
    }
}

class Ps1ExeFileTest : public psx_test::TempDirTest {};

TEST_F(Ps1ExeFileTest, ParseFileReadsAndReportsFileErrors) {
    psx_test::write_file(dir() / "GAME.EXE", make_exe(0x80010000, 64, 0x80010000));
    std::string error;
    auto exe = PS1ExeParser::parse_file(dir() / "GAME.EXE", error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->text.size(), 64u);

    EXPECT_FALSE(PS1ExeParser::parse_file(dir() / "missing.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (dir() / "missing.exe").string());
    psx_test::write_file(dir() / "small.exe", std::vector<uint8_t>(100));
    EXPECT_FALSE(PS1ExeParser::parse_file(dir() / "small.exe", error));
    EXPECT_EQ(error, "File too small: 100 bytes (minimum 2052 bytes)");
    // A file far larger than RAM is refused by its header, not read whole.
    auto big = make_exe(0x80010000, 64, 0x80010000, 3 * 1024 * 1024);
    psx_test::write_file(dir() / "big.exe", big);
    EXPECT_FALSE(PS1ExeParser::parse_file(dir() / "big.exe", error));
    EXPECT_EQ(error, "File size mismatch: header specifies 2112 bytes total (2048 + 64), got 3147776");
}
