// GP1 commands, GPUSTAT, GPUREAD info and the reset.
#include "tests/gpu/gpu_test_support.h"

#include "diagnostics/traces/fntrace.h"
#include "gpu/processor/gpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupts.h"
#include "tests/support/diag_rings.h"
#include "tests/support/temp_dir.h"

using Gp1 = GpuTest;

// Sends GP1 control words, with GP0 words to set the scene, and checks the outcome through
// GPUSTAT, GPUREAD and the fields of g_gpu. The commands act on state that lasts from one to the
// next, so the steps inside a test depend on their order. Tests that need a fresh process, or a
// command that ends it, run in a child.
TEST_F(Gp1, StatusAfterInitAndAfterEachDisplayCommand) {
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
    struct Case {
        uint32_t gp1;
        uint32_t status;
    };
    // The rows build on each other. Bit 23, display off, goes with the first row and returns with
    // the last, while each GP1(08h) replaces the whole mode, so the bits of one mode row are gone
    // in the next.
    const Case cases[] = {
        {0x03000000, 0x14000000},                            // display on
        {0x04000001, 0x36000000},                            // DMA FIFO: request set, direction 1
        {0x04000002, 0x56000000},                            // CPU-to-GPU: request as ready for a block
        {0x04000003, 0x74000000},                            // GPU-to-CPU: request as ready to send (none pending)
        {0x04000000, 0x14000000}, {0x08000001, 0x14020000},  // hres1 1
        {0x08000006, 0x140C0000},                            // hres1 2, vres
        {0x08000008, 0x14100000},                            // PAL
        {0x08000010, 0x14200000},                            // 24-bit
        {0x08000020, 0x14400000},                            // interlace
        {0x08000040, 0x14010000},                            // hres2
        {0x08000080, 0x14004000},                            // reverse flag
        {0x02000000, 0x14004000},                            // IRQ acknowledge leaves the rest
        {0x03000001, 0x14804000},                            // display off
    };
    for (const Case &c : cases) {
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpustat(), c.status) << std::hex << "after GP1 0x" << c.gp1;
    }
}

TEST_F(Gp1, StatusReportsDrawModeMaskAndTransferReady) {
    gp0({0xE1000FFF, 0xE6000003});
    // The low 11 bits of the E1h word keep their place and its bit 11 moves to bit 15; the two
    // mask settings become bits 11 and 12: 0x7FF | 0x8000 | 0x1800 = 0x9FFF.
    EXPECT_EQ(gpu_read_gpustat() & 0xFFFF, 0x9FFFu);
    gp0({0xC0000000, 0, 0x00010001});
    gpu_write_gp1(0x04000003);
    // In direction 3 the DMA request in bit 25 follows bit 27, which the pending one-pixel read
    // has set.
    EXPECT_EQ(gpu_read_gpustat() >> 25 & 7, 7u);
}

TEST_F(Gp1, ResetKeepsVramAndAbandonsTransfers) {
    vram[3][3] = 0x1234;
    // The 2 by 2 upload needs two pixel words and gets one, so the reset strikes in the middle of
    // it.
    gp0({0xE1000012, 0xE5000005, 0xA0000000, 0, 0x00020002, 0x00020001});
    EXPECT_EQ(g_gpu.gp0_state, 2);
    gpu_write_gp1(0x01000000);  // command-buffer reset
    EXPECT_EQ(g_gpu.gp0_state, 0);
    EXPECT_EQ(vram[0][0], 1) << "pixels already stored stay";
    EXPECT_EQ(vram[0][1], 2);
    gpu_write_gp0(0xE1000003);  // the next word is a command again
    EXPECT_EQ(g_gpu.texpage_x, 3);

    gp0({0xC0000000, 0, 0x00010004});
    gpu_write_gp1(0x01000000);
    EXPECT_EQ(g_gpu.vram_read_active, 1) << "a pending read survives GP1(01h)";

    // The display is switched on first so that the full reset has something to undo in GPUSTAT.
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
    EXPECT_EQ(g_gpu.draw_offset_x, 0);
    EXPECT_EQ(g_gpu.gp0_next_source_addr, -1);
    EXPECT_EQ(g_gpu.h_display_x2, 3072);
    EXPECT_EQ(vram[3][3], 0x1234);
}

TEST_F(Gp1, InfoCommandsLatchGpuRead) {
    gp0({0xE20ABCDE, 0xE3000000 | (17 << 10) | 33, 0xE4000000 | (239 << 10) | 319,
         0xE5000000 | ((uint32_t)(-3 & 0x7FF) << 11) | 5});
    struct Case {
        uint32_t index, value;
    };
    // Indices 2 to 5 return the E2h to E5h parameters without their command byte. The Y offset -3
    // comes back as 11-bit two's complement, 0x7FD, in bits 11 to 21.
    const Case cases[] = {
        {2, 0xABCDE}, {3, 17 << 10 | 33}, {4, 239 << 10 | 319}, {5, (uint32_t)((-3 << 11) & 0x3FF800) | 5}, {7, 2},
        {8, 0}};
    for (const Case &c : cases) {
        gpu_write_gp1(0x10000000 | c.index);
        EXPECT_EQ(gpu_read_gpuread(), c.value) << "index " << c.index;
    }
    gpu_write_gp1(0x10000007);
    gpu_write_gp1(0x1000000F);  // unknown index leaves the latch
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
}

TEST_F(Gp1, DisplayStartKeepsTheLastFourDistinctX) {
    ws_fb_n = 0;
    for (int i = 0; i < 5; i++) gpu_write_gp1(0x05000000 | 320);
    EXPECT_EQ(ws_fb_n, 1);
    for (int x : {0, 64, 128, 192}) gpu_write_gp1(0x05000000 | (240 << 10) | x);
    EXPECT_EQ(ws_fb_n, 4);
    // Five distinct values were sent in all; 320 was the oldest and dropped out, so the list
    // starts at 0.
    EXPECT_EQ(ws_fb_base[0], 0);
    EXPECT_EQ(ws_fb_base[3], 192);
    EXPECT_EQ(g_gpu.display_area_y, 240);
}

TEST_F(Gp1, VerticalRangeChangeIn24BitModeHoldsThePresent) {
    gpu_write_gp1(0x08000010);
    gpu_write_gp1(0x07000000 | (256 << 10) | 16);  // 240 lines
    EXPECT_EQ(g_gpu.s_d24_present_hold, 0);
    g_gpu.s_d24_upload_x1 = 500;
    // The height goes from 256 - 16 = 240 to 248 - 24 = 224. That change starts the hold and
    // clears the upload extent set above.
    gpu_write_gp1(0x07000000 | (248 << 10) | 24);  // 224 lines
    EXPECT_EQ(g_gpu.s_d24_present_hold, 3);
    EXPECT_EQ(g_gpu.s_d24_upload_x1, 0);
    EXPECT_EQ(g_gpu.s_d24_prev_disp_h, 224);
}

TEST_F(Gp1, PollHackIsOffUnlessSwitchedOn) {
    // Twice the number of reads at which the hack would act, so a counter that runs at all would
    // show.
    for (int i = 0; i < 2000; i++) gpu_read_gpustat();
    EXPECT_EQ(g_gpu.gpustat_poll_count, 0);
    EXPECT_EQ(i_stat, 0u);
}

TEST(Gp1PollHackDeathTest, ThousandthReadTogglesTheFieldAndRaisesVBlank) {
    // The switch is read once per process: run it in a fresh child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable must be set before the first status read. After 999 reads the thousandth is
    // kept, and its bit 31, i_stat and the single logged event are checked. Exit code 3 means that
    // all of them held, 4 that one did not.
    EXPECT_EXIT(
        {
            setenv("PSX_POLLHACK_VBLANK", "1", 1);
            interrupts_init();
            fntrace_reset();
            psx_test::diag_rings_reset();
            gpu_init();
            for (int i = 0; i < 999; i++) gpu_read_gpustat();
            uint32_t s = gpu_read_gpustat();
            bool ok = (s >> 31) == 1 && i_stat == 1 && psx_test::events().size() == 1 &&
                      psx_test::events()[0].kind == 10 && psx_test::events()[0].value == 0xFFFFFFFFu;
            exit(ok ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

TEST(Gp1DeathTest, UnknownCommandsStop) {
    EXPECT_EXIT(gpu_write_gp1(0x09000000), testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x09 \\(word 0x09000000\\)");
    // The command number is just six bits wide: 0xE0 & 0x3F = 0x20.
    EXPECT_EXIT(gpu_write_gp1(0xE0000001), testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x20 \\(word 0xE0000001\\)");
}
