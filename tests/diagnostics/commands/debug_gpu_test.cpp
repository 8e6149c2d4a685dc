// The graphics commands and the server's PNG writer: exact bytes of a tiny
// picture, files checked by Python's zlib, screenshots of a synthetic display,
// the display ring, VRAM peeks, GP0 records and the confined output path.
#include <stb/stb_image.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/commands/debug_frame_record.h"
#include "diagnostics/commands/debug_trace_stores.h"
#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/server/debug_png.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/traces/fntrace.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_gp0_diag.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_record.h"
#include "tests/gpu/gpu_test_support.h"
#include "tests/support/debug_answer.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::ask;
using psx_test::Json;

// Python's zlib and struct agree the file is a sound PNG of that size.
bool python_accepts(const std::filesystem::path &png, int w, int h) {
    // The command line goes through the shell, and the checker script gets the file first, then
    // the width and the height. The path is not quoted, so callers must pass one without spaces or
    // shell characters.
    const std::string cmd = std::string("/usr/bin/python3 ") + PSX_PNG_CHECK + " " + png.string() + " " +
                            std::to_string(w) + " " + std::to_string(h);
    // Only exit status 0 counts as acceptance. A Python that cannot be started also gives a
    // nonzero status and so fails the check.
    return std::system(cmd.c_str()) == 0;
}

// Fixture that gives each test a fresh working directory, because the commands write their files
// relative to the current directory. The display ring is shared by the whole process, so it is
// emptied before and after each test.
class DebugGpuTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("psx_debug_gpu_" + std::to_string(getpid()));
        // A crashed run may have left a directory of the same name, and its old pictures would
        // make existence and size checks meaningless.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // The old directory has to be remembered before the switch, since TearDown goes back to
        // it.
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        debug_display_ring_reset();
    }
    void TearDown() override {
        // Leave the directory before deleting it, or the process would be left with a working
        // directory that no longer exists.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        debug_display_ring_reset();
        GpuTest::TearDown();
    }
    // A 15-bit display of `width` x 240 at VRAM (0, 0): 320 or 640 dots wide.
    static void show_display(int width = 320, int range = 2560) {
        // GP1 command 03h with bit 0 clear turns the display on; the screenshot test sends the
        // same command with bit 0 set to turn it off.
        gp1(0x03000000);
        gp1(0x05000000);
        // The low two bits of the mode word choose the dot width, 1 for 320 and 3 for 640. Bit 4
        // stays clear, which selects 15-bit colour.
        gp1(width > 320 ? 0x08000003 : 0x08000001);
        // The horizontal range is in video clocks, not dots. A dot takes 8 clocks in the 320 mode
        // and 4 in the 640 mode, so 2560 clocks show 320 or 640 dots and 2800 clocks ask for 700.
        gp1(0x06000000 | uint32_t(608 + range) << 12 | 608u);
        gp1(0x07000000 | 256u << 10 | 16u);
    }
    static void paint() {
        // Red follows x, green follows y and blue follows their sum, each modulo 32, so swapped
        // channels or a picture shifted by one dot no longer match. For x 33 and y 2 the parts are
        // 1, 2 and 3, which makes the word 0x0C41.
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 1024; x++)
                vram[y][x] = (uint16_t)((x & 0x1F) | (y & 0x1F) << 5 | ((x + y) & 0x1F) << 10);
    }
    std::filesystem::path shot(const char *name) const { return dir_ / "screenshots" / name; }
    std::filesystem::path dir_, old_;
};

// A decoder would accept many encodings of the same pixel, but this test pins one of them. A
// change in how the writer packs or orders its output fails here even if the file stays readable.
TEST(DebugPng, AOnePixelPictureIsSeventyTwoExactBytes) {
    const uint8_t rgb[3] = {0x11, 0x22, 0x33};
    std::string png;
    ASSERT_TRUE(png_write_rgb(&png, rgb, 1, 1));
    const std::vector<uint8_t> expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
        0x0F, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x00, 0xAE,
        0x00, 0x67, 0x78, 0x3B, 0x2E, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.end()), expected);
}

TEST_F(DebugGpuTest, PicturesOfTwoSizesPassPythonsChecks) {
    // PNG puts one filter byte before each row, so the raw data is h * (1 + 3 * w) bytes: 14 for
    // 2x2, but 230640 for 320x240 and 202020 for 160x420. A stored deflate block holds at most
    // 65535 bytes, so the larger pictures cannot fit in one.
    struct Case {
        int w, h;
    } cases[] = {{2, 2}, {320, 240}, {160, 420}};  // the last needs two stored blocks
    for (const Case &c : cases) {
        std::vector<uint8_t> rgb((std::size_t)c.w * c.h * 3);
        // Seven is odd, so the low byte runs through all 256 values before it repeats, and the
        // larger pictures contain each byte value.
        for (std::size_t i = 0; i < rgb.size(); i++) rgb[i] = (uint8_t)(i * 7);
        std::string png;
        ASSERT_TRUE(png_write_rgb(&png, rgb.data(), (uint32_t)c.w, (uint32_t)c.h));
        const std::filesystem::path file = dir_ / "p.png";
        psx_test::write_file(file, std::vector<uint8_t>(png.begin(), png.end()));
        EXPECT_TRUE(python_accepts(file, c.w, c.h)) << c.w << "x" << c.h;
    }
}

TEST_F(DebugGpuTest, ScreenshotFileShowsTheDisplayedPixels) {
    paint();
    show_display();
    const Json a = ask(R"({"cmd":"screenshot_file","id":4})");
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["width"], 320);
    EXPECT_EQ(a["height"], 240);
    ASSERT_TRUE(python_accepts(shot("psx_screenshot.png"), 320, 240));
    int w = 0, h = 0, n = 0;
    // The last argument asks for three channels per pixel whatever the file holds, which is what
    // the offset computation below relies on.
    unsigned char *px = stbi_load(shot("psx_screenshot.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    GpuDisplayInfo d{};
    // The reference pixels are computed from the same VRAM and display registers the command used,
    // so nothing may touch either between the command and the loop.
    gpu_get_display_info(&d);
    int differing = 0;
    // The steps 7 and 5 share no factor with the pattern's period of 32, so the 35 by 64 samples
    // still reach each 5-bit value of red and green. Mismatches are counted, which gives one
    // failure instead of thousands.
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5) {
            uint8_t r, g, b;
            gpu_display_pixel_rgb(&d, x, y, &r, &g, &b);
            // Rows are packed without padding, so pixel (x, y) starts at byte (y * w + x) * 3.
            const unsigned char *p = px + ((std::size_t)y * w + x) * 3;
            differing += p[0] != r || p[1] != g || p[2] != b;
        }
    stbi_image_free(px);
    EXPECT_EQ(differing, 0);
    // Both commands ran without a path of their own, so they must report the same default file.
    EXPECT_EQ(ask(R"({"cmd":"screenshot"})")["path"], a["path"].get<std::string>().substr(0))
        << "no native-wide columns";
    show_display(640, 2800);  // 700 dots of range in the 640 mode
    EXPECT_LE(ask(R"({"cmd":"screenshot_file","path":"wide.png"})")["width"].get<int>(), 640);
    // The dump takes a start row in VRAM, echoes it, and by default covers 512 by 240 pixels.
    const Json buffer = ask(R"({"cmd":"dump_buffer","y":16})");
    EXPECT_EQ(buffer["y"], 16);
    EXPECT_TRUE(python_accepts(shot("psx_buffer.png"), 512, 240));
    // A disabled display must be refused with an error and not answered with a stale or black
    // picture.
    gp1(0x03000001);  // display off
    EXPECT_EQ(ask(R"({"cmd":"screenshot_file"})")["error"], "display disabled");
    EXPECT_EQ(ask(R"({"cmd":"screenshot_hires"})")["error"], "display disabled");
}

TEST_F(DebugGpuTest, OutputNamesStayInTheScreenshotsFolder) {
    paint();
    show_display();
    // No screenshot has been written yet in this test, so the folder must be made by hand before a
    // link can be placed in it.
    std::filesystem::create_directories(dir_ / "screenshots");
    // The link's target does not exist. A writer that followed the link would create it, which the
    // last check of this test would notice.
    std::filesystem::create_symlink(dir_ / "elsewhere.png", shot("link.png"));
    // The names try a parent directory, an absolute path, an existing link and a subfolder, and
    // each must give the same error.
    for (const char *name : {"../x.png", "/tmp/x.png", "link.png", "a/b.png"}) {
        const Json a = ask(std::string(R"({"cmd":"screenshot_file","path":")") + name + "\"}");
        EXPECT_EQ(a["error"], "cannot open file") << name;
    }
    // Seen from the screenshots folder, ../x.png would land here.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.png"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere.png"));
}

TEST_F(DebugGpuTest, TheDisplayRing) {
    const char *get = R"({"cmd":"display_ring_get","frame":3,"path":"f.png"})";
    // The ring is still empty during these three requests, so the answers also show the order of
    // the checks: frame first, then path, then whether the ring has started.
    EXPECT_EQ(ask(R"({"cmd":"display_ring_get","path":"f.png"})")["error"], "missing frame");
    EXPECT_EQ(ask(R"({"cmd":"display_ring_get","frame":3})")["error"], "missing path");
    EXPECT_EQ(ask(get)["error"], "display ring not started");
    EXPECT_EQ(ask(R"({"cmd":"display_ring_stats"})"),
              Json::parse(R"({"id":0,"ok":true,"capacity":64,"valid":0,"oldest_frame":0,"newest_frame":0})"));
    // 0x7FFF sets the three 5-bit colour parts to 31, and a shift left by three turns each into
    // 248.
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) vram[y][x] = 0x7FFF;
    show_display();
    debug_display_ring_record(3);
    debug_display_ring_record(4);
    const Json a = ask(get);
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["width"], 320);
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load(shot("f.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ((int)px[0], 248) << "31 becomes 248";
    EXPECT_EQ((int)px[1], 248);
    EXPECT_EQ((int)px[2], 248);
    stbi_image_free(px);
    // The dump holds 1024 * 512 = 524288 words of two bytes, so 1048576 bytes. Unlike the
    // pictures, it goes into the working directory itself and not into the screenshots folder.
    const Json aux = ask(R"({"cmd":"display_ring_aux","frame":4,"path":"vram.bin"})");
    EXPECT_EQ(aux["vram_words"], 524288);
    EXPECT_EQ(std::filesystem::file_size(dir_ / "vram.bin"), 1048576u);
    EXPECT_EQ(ask(R"({"cmd":"display_ring_stats"})"),
              Json::parse(R"({"id":0,"ok":true,"capacity":64,"valid":2,"oldest_frame":3,"newest_frame":4})"));
    // The ring has 64 slots and 67 modulo 64 is 3, so the new frame replaces frame 3, and asking
    // for frame 3 must fail instead of returning frame 67's picture.
    debug_display_ring_record(3 + 64);  // reuses frame 3's slot
    EXPECT_EQ(ask(get)["error"], "frame not in display ring");
}

TEST_F(DebugGpuTest, VramPeeksAndGp0Records) {
    // The row index comes first, so this word is at x 20, y 10 in the requests below.
    vram[10][20] = 0x1234;
    // The expected sizes are those after clamping: a width of 0 becomes 1, a height of 500 becomes
    // 128, and a missing height counts as 1. Words outside VRAM read as zero.
    struct Case {
        const char *request;
        int w, h;
        std::string hex_start;
    } cases[] = {
        {R"({"cmd":"vram_peek","x":20,"y":10,"w":2})", 2, 1, "1234"},
        {R"({"cmd":"vram_peek","x":20,"y":10,"w":0,"h":500})", 1, 128, "1234"},  // one column of 128 rows
        {R"({"cmd":"vram_peek","x":2000,"y":-5,"w":3})", 3, 1, "000000000000"},  // outside VRAM
    };
    for (const Case &c : cases) {
        const Json a = ask(c.request);
        EXPECT_EQ(a["w"], c.w) << c.request;
        EXPECT_EQ(a["h"], c.h) << c.request;
        // A 16-bit word takes four hex digits, so the column of 128 rows gives 512 characters.
        EXPECT_EQ(a["hex"].get<std::string>().size(), (std::size_t)(4 * c.w * c.h)) << c.request;
        EXPECT_EQ(a["hex"].get<std::string>().substr(0, c.hex_start.size()), c.hex_start) << c.request;
    }
    EXPECT_EQ(ask(R"({"cmd":"gpu_opcodes"})")["opcodes"], Json::object()) << "no GP0 command yet";
    // The fill is three words long but must count as one command under its opcode.
    gp0({0x02000000, 0, (16u << 16) | 16});  // a fill
    EXPECT_EQ(ask(R"({"cmd":"gpu_opcodes"})")["opcodes"], Json::parse(R"({"0x02":1})"));
    EXPECT_EQ(ask(R"({"cmd":"frame_perf"})")["error"],
              "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    EXPECT_EQ(ask(R"({"cmd":"gpu_frame_dump"})")["error"], "missing frame");
    const Json ring = ask(R"({"cmd":"gpu_ring_stats"})");
    EXPECT_EQ(psx_test::keys(ring),
              (std::vector<std::string>{"id", "ok", "total", "capacity", "max_words", "oldest_frame", "newest_frame"}));
    ask(R"({"cmd":"capture_quads"})");
    EXPECT_EQ(ask(R"({"cmd":"get_quads"})"), Json::parse(R"({"id":0,"ok":true,"count":0,"quads":[]})"));
    // The history holds at most 128 uploads while the counter may go higher, so the expected count
    // is the smaller of the two.
    EXPECT_EQ(ask(R"({"cmd":"a0_history"})")["count"].get<int>(), gpu_get_a0_count() < 128 ? gpu_get_a0_count() : 128);
    // Default capacities leave the GP1 trace without storage, which is an error. With room for 8
    // records it exists but is empty, which is a normal answer with zero counts.
    debug_trace_stores_init(DebugTraceCapacities{});
    EXPECT_EQ(ask(R"({"cmd":"gp1_dump"})")["error"], "gp1 trace not initialized");
    DebugTraceCapacities caps{};
    caps.gp1 = 8;
    debug_trace_stores_init(caps);
    EXPECT_EQ(ask(R"({"cmd":"gp1_dump","id":2})"),
              Json::parse(R"({"id":2,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"));
    // The trace stores are shared by the process, so the default state is put back for later
    // tests.
    debug_trace_stores_init(DebugTraceCapacities{});
}

TEST_F(DebugGpuTest, DispatchTail) {
    // Numbering restarts at 0 here, so the three records are 0, 1 and 2. A count of 2 keeps the
    // last two, oldest first, which is why the first entry has seq 1.
    fntrace_reset();
    CPUState ctx{};
    for (uint32_t a : {0x80010000u, 0x80010010u, 0x80010020u}) fntrace_record(&ctx, a);
    const Json a = ask(R"({"cmd":"disp_ring","count":2})");
    EXPECT_EQ(a["total"], 3);
    ASSERT_EQ(a["entries"].size(), 2u);
    EXPECT_EQ(a["entries"][0]["seq"], 1);
    EXPECT_EQ(a["entries"][1]["target"], "0x80010020");
    EXPECT_EQ(psx_test::keys(a["entries"][0]), (std::vector<std::string>{"seq", "cycle", "target", "ra", "sp"}));
}

}  // namespace

namespace {

// The transfer histories name the code that moved the pixels: a0_history
// with a0, a1, sp, ra, s1 and s2, c0_history with sp and s1.
TEST_F(DebugGpuTest, TransferHistoriesNameTheCallersRegisters) {
    // The history outlives a single test, and the counts of 1 below hold only if it starts empty.
    gp0_diag_reset_transfer_history();
    CPUState cpu{};
    // By the MIPS convention r4 and r5 are a0 and a1, r17 and r18 are s1 and s2, r29 is sp and r31
    // is ra. Each gets a different value so that a mixed-up field shows.
    cpu.r[4] = 0x80001000;
    cpu.r[5] = 0x11;
    cpu.r[17] = 0x5151;
    cpu.r[18] = 0x5252;
    cpu.r[29] = 0x801FFF00;
    cpu.r[31] = 0x80012340;
    // The CPU must be registered before the transfers, because the registers are captured when a
    // transfer command arrives.
    debug_server_set_cpu(&cpu);
    // An upload of 2 by 1 pixels to (3, 4). Two 16-bit pixels fill exactly one data word, so the
    // transfer is complete and the next word is taken as a command.
    gp0({0xA0000000, (4u << 16) | 3, (1u << 16) | 2, 0x00020001});
    // Changing the registers between the transfers proves that the history keeps copies: the
    // upload must still report the old s1 and sp, the read the new ones.
    cpu.r[17] = 0x6161;
    cpu.r[29] = 0x801FFE00;
    gp0({0xC0000000, (4u << 16) | 3, (1u << 16) | 2});
    // The server holds a pointer to a local variable, so it is withdrawn before that goes away.
    // The histories still answer, since they keep their own values.
    debug_server_set_cpu(nullptr);
    const Json up = ask(R"({"cmd":"a0_history"})");
    ASSERT_EQ(up["count"], 1);
    EXPECT_EQ(up["uploads"][0]["a0"], "0x80001000");
    EXPECT_EQ(up["uploads"][0]["a1"], "0x00000011");
    EXPECT_EQ(up["uploads"][0]["s1"], "0x00005151");
    EXPECT_EQ(up["uploads"][0]["s2"], "0x00005252");
    EXPECT_EQ(up["uploads"][0]["sp"], "0x801FFF00");
    EXPECT_EQ(up["uploads"][0]["ra"], "0x80012340");
    const Json down = ask(R"({"cmd":"c0_history"})");
    ASSERT_EQ(down["count"], 1);
    EXPECT_EQ(down["reads"][0]["sp"], "0x801FFE00");
    EXPECT_EQ(down["reads"][0]["s1"], "0x00006161");
    gp0_diag_reset_transfer_history();
}

}  // namespace
