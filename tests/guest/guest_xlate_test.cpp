// The run-time translator on a running guest program: the strings its print
// routine receives, its label, message and separator in RAM, its glyph sheet
// in VRAM, and the strings it prints that have no translation.
#include "tests/guest/guest_program.h"

#include <fmt/format.h>

#include "gpu/processor/gpu_backend.h"
#include "mods/xlate/sj_codec.h"
#include "tests/mods/xlate_fixture.h"

using namespace psx_guest_test;
using Bytes = std::vector<uint8_t>;

namespace {

const Bytes kHello = {0x82, 0xb1, 0x82, 0xf1, 0x82, 0xc9, 0x82, 0xbf, 0x82, 0xcd};
// No entry in game.toml has these bytes, so prints 1 to 3 exercise the path where the string must
// reach the program unchanged.
const Bytes kUnknown = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45};
const Bytes kMenu = {0x83, 0x81, 0x83, 0x6a, 0x83, 0x85, 0x81, 0x5b};
const Bytes kFarewell = {0x82, 0xb3, 0x82, 0xe6, 0x82, 0xa4, 0x82, 0xc8, 0x82, 0xe7};
// The game.toml text in the test repeats these addresses as literals, so change both together.
constexpr uint32_t LABEL_AT = 0x80180000, MESSAGE_AT = 0x80180020, SEPARATOR_AT = 0x80180040;

std::string hex(const Bytes &b) {
    std::string s;
    for (uint8_t v : b) s += fmt::format("{:02x}", v);
    return s;
}

// The program's glyph sheet pixel at (x, y) of VRAM, 0 outside the sheet.
uint16_t sheet(int x, int y) { return x >= 512 && x < 528 && y < 16 ? (uint16_t)(0x4000 + 16 * y + (x - 512)) : 0; }

// Builds a patch entry whose expected source pixels come from sheet(), each written low byte
// first: (516, 4) holds 0x4044 and becomes "4440". Pixels beyond the sheet's edge are written as
// zero.
std::string vram_patch(int x, int y, int w, int h) {
    std::string src, dst;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const uint16_t p = sheet(x + c, y + r);
            src += fmt::format("{:02x}{:02x}", p & 0xFF, p >> 8);
            dst += "007c";  // red
        }
    return fmt::format("[[vram_patch]]\nx = {}\ny = {}\nw = {}\nh = {}\nsrc_hex = \"{}\"\nen_hex = \"{}\"\n", x, y, w,
                       h, src, dst);
}

// Memory is read only as aligned words, so each byte is shifted out of the word holding it:
// address 0x80180002 reads the word at 0x80180000 and shifts right by 16.
Bytes guest_bytes(uint32_t address, size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back((uint8_t)(word((address + i) & ~3u) >> (8 * ((address + i) & 3))));
    return out;
}

Bytes transcoded(const std::string &text) {
    Bytes b;
    sj_transcode(text, b);
    return b;
}

// The translator's state is global to the process, so it is reset on both sides of each test to
// keep entries and counters from leaking into the next.
class GuestXlate : public GuestProgramTest {
protected:
    void SetUp() override {
        GuestProgramTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked again
        // here.
        if (IsSkipped()) return;
        psx_test::xlate_reset();
    }
    void TearDown() override {
        psx_test::xlate_reset();
        GuestProgramTest::TearDown();
    }
    struct Print {
        uint32_t pointer;
        Bytes bytes;
    };
    // Records follow four header words and are 20 words apart: a pointer word, then the 64
    // captured bytes. Print 1 starts at word 24, byte offset 96.
    Print print(uint32_t n) {
        const uint32_t slot = kGuestResultsAddress + 4 * (4 + 20 * n);
        return {word(slot), guest_bytes(slot + 4, 64)};
    }
};

}  // namespace

TEST_F(GuestXlate, TheProgramSeesTranslatedTextInRamAndVram) {
    std::filesystem::create_directories(dir() / "translations");
    psx_test::write_text(dir() / "translations" / "game.toml",
                         "[[entry]]\nsrc_hex = \"" + hex(kHello) + "\"\nen = \"Hello\"\n" + "[[entry]]\nsrc_hex = \"" +
                             hex(kFarewell) + "\"\nen = \"Bye\"\nterm = \"ffff\"\nram_addr = 0x80180020\n" +
                             "[[glyph_label]]\naddr = 0x80180000\nsrc_hex = \"" + hex(kMenu) +
                             "\"\nen = \"Menu\"\nwidth = 10\n[[msg_sep]]\naddr = 0x80180040\n" +
                             vram_patch(516, 4, 4, 4) + vram_patch(524, 12, 8, 8));
    psx_test::ScopedEnv capture("PSX_XLATE_CAPTURE", "1");
    ::testing::internal::CaptureStderr();
    // The translations are on disk before this call, and the call comes before the program runs,
    // so its first print can already be translated.
    text_xlate_init(dir(), "en");
    ::testing::internal::GetCapturedStderr();

    const GuestRunFigures run = run_program("xlate_print", 120);
    ASSERT_TRUE(run.program_ended);
    ASSERT_EQ(result(1), 5u) << "prints made";

    // The expected address of the translated copy is 0x900 below result 0, rounded down to 8
    // bytes: 0x801FFF1C would give 0x801FF618.
    const uint32_t scratch = (result(0) - 0x900) & ~7u;
    Bytes hello_copy = transcoded("Hello");
    hello_copy.push_back(0);
    // Only the text and its terminating zero are compared, as the rest of the 64 captured bytes is
    // not part of the string.
    for (uint32_t n : {0u, 4u}) {
        const Print p = print(n);
        EXPECT_EQ(p.pointer, scratch) << "print " << n;
        EXPECT_EQ(Bytes(p.bytes.begin(), p.bytes.begin() + hello_copy.size()), hello_copy) << "print " << n;
    }
    for (uint32_t n : {1u, 2u, 3u}) {
        const Print p = print(n);
        EXPECT_NE(p.pointer, scratch);
        EXPECT_EQ(Bytes(p.bytes.begin(), p.bytes.begin() + 7), (Bytes{0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0}));
    }

    // The label, the message and the separator, written over the program's bytes.
    EXPECT_EQ(guest_bytes(LABEL_AT, 10), (Bytes{0x6C, 0x82, 0x85, 0x82, 0x8E, 0x82, 0x95, 0x82, 0x40, 0x81}));
    // Codes are stored low byte first, so 0x8261 appears as 61 82. "Bye" takes 6 bytes and two
    // 0x8140 spaces fill the original 10, which keeps the FFFF terminator at offset 10.
    EXPECT_EQ(guest_bytes(MESSAGE_AT, 12),
              (Bytes{0x61, 0x82, 0x99, 0x82, 0x85, 0x82, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}));
    EXPECT_EQ(guest_bytes(SEPARATOR_AT, 2), (Bytes{0xFF, 0xFF}));

    // The glyph sheet: the patch inside the upload replaced, the one across its edge not.
    EXPECT_EQ(gr_vram_read(516, 4), 0x7C00);
    // The far corner of the 4x4 patch at (516, 4), so both ends of it are checked.
    EXPECT_EQ(gr_vram_read(519, 7), 0x7C00);
    // This patch spans x 524 to 531 while the sheet ends at 527, so even a pixel inside the sheet
    // keeps its uploaded value, 0x40CC.
    EXPECT_EQ(gr_vram_read(524, 12), sheet(524, 12));

    // The string without a translation was recorded once, with every sighting counted.
    std::lock_guard<std::mutex> lock(xlate::g_mtx);
    const auto unknown = xlate::g_inv.find(text_key_hash(kUnknown.data(), kUnknown.size()));
    // Fatal on purpose, because the iterator is dereferenced next.
    ASSERT_NE(unknown, xlate::g_inv.end());
    EXPECT_FALSE(unknown->second.xl);
    EXPECT_GE(unknown->second.count, 3u);
    const auto hello = xlate::g_inv.find(text_key_hash(kHello.data(), kHello.size()));
    ASSERT_NE(hello, xlate::g_inv.end());
    EXPECT_TRUE(hello->second.xl);
    // Prints 0 and 4 are the two hits.
    EXPECT_EQ(xlate::g_hits, 2u);
}
