// GP0 VRAM commands: CPU-to-VRAM, VRAM-to-CPU, fill and copy.
#include "tests/gpu/gpu_test_support.h"
#include "tests/gpu/recording_backend.h"

#include "gpu/processor/gpu_gp0_diag.h"
#include "gpu/processor/gpu_state.h"
#include "runtime/machine/psx_services.h"

#include <vector>

using Gp0Transfer = GpuTest;

namespace {

// Sends the GPU's VRAM commands word by word and checks the result in the global vram array,
// indexed as vram[row][column], and in the calls logged by a recording backend. The helpers build
// the packets: upload sends a header and pixel words, download requests a rectangle and drains it
// through GPUREAD, and ramp supplies pixels whose values tell their position. Parsing keeps state
// between words, so a packet must be complete before the next word counts as a command. The last
// tests call the gr_ functions directly and look at the transfer history.
uint32_t xy16(int x, int y) { return (uint32_t)(y << 16 | (x & 0xFFFF)); }

// Sends a CPU-to-VRAM transfer of the given pixels, packed two per word.
void upload(int x, int y, int w, int h, const std::vector<uint16_t> &pixels) {
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(xy16(x, y));
    gpu_write_gp0(xy16(w, h));
    for (size_t i = 0; i < pixels.size(); i += 2) {
        // An odd pixel count leaves the high half of the last word without a pixel. The filler is
        // non-zero, so a test can see it if it gets stored: nine pixels make five words, and the
        // fifth carries the filler.
        uint32_t hi = i + 1 < pixels.size() ? pixels[i + 1] : 0xBEEF;
        gpu_write_gp0(pixels[i] | hi << 16);
    }
}

std::vector<uint16_t> ramp(int n, uint16_t base) {
    std::vector<uint16_t> p(n);
    for (int i = 0; i < n; i++) p[i] = (uint16_t)(base + i);
    return p;
}

// Reads a rectangle back through GP0(C0h) and GPUREAD.
std::vector<uint16_t> download(int x, int y, int w, int h) {
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0(xy16(x, y));
    gpu_write_gp0(xy16(w, h));
    std::vector<uint16_t> out;
    // Two pixels come in each word, rounded up: 3 by 1 needs (3 + 1) / 2 = 2 reads.
    int words = (w * h + 1) / 2;
    for (int i = 0; i < words; i++) {
        uint32_t v = gpu_read_gpuread();
        out.push_back((uint16_t)v);
        // With an odd count the last high half is no pixel and is left out, so the result has
        // exactly w * h entries.
        if ((int)out.size() < w * h) out.push_back((uint16_t)(v >> 16));
    }
    return out;
}

int s_upload_notices = 0;
void count_upload_notice(int, int, int, int) { s_upload_notices++; }

}  // namespace

TEST_F(Gp0Transfer, OddSizedUploadCommitsOnTheLowHalfOfItsLastWord) {
    use_recording_backend();
    // The hook is shared state, so the old pointer is kept and put back before the last checks;
    // otherwise later uploads would still call the counter.
    const auto translator = g_psx_services.text_xlate_vram_upload;
    g_psx_services.text_xlate_vram_upload = count_upload_notice;
    s_upload_notices = 0;
    upload(10, 20, 3, 3, ramp(9, 0x100));
    EXPECT_EQ(g_gpu.gp0_state, 0);
    EXPECT_EQ(vram[20][10], 0x100);
    EXPECT_EQ(vram[22][12], 0x108);
    EXPECT_EQ(vram[23][10], 0) << "the ignored high half reached VRAM";
    EXPECT_EQ(calls_named("transfer_in"), (std::vector<BackendCall>{{"transfer_in", {10, 20, 3, 3}}}));
    g_psx_services.text_xlate_vram_upload = translator;
    EXPECT_EQ(s_upload_notices, 1) << "the translator is told of the finished upload once";
    // The next word starts a new command again.
    gpu_write_gp0(0xE1000005);
    // The word selects texture page X 5, which GPUSTAT reports in its low four bits. A parser
    // still waiting for pixels would have swallowed it.
    EXPECT_EQ(gpu_read_gpustat() & 15, 5u);
}

TEST_F(Gp0Transfer, UploadWrapsAtTheRightAndBottomEdges) {
    upload(1022, 510, 4, 3, ramp(12, 1));
    EXPECT_EQ(vram[510][1022], 1);
    EXPECT_EQ(vram[510][1023], 2);
    EXPECT_EQ(vram[510][0], 3);
    EXPECT_EQ(vram[510][1], 4);
    EXPECT_EQ(vram[511][1022], 5);
    // The last of the 12 pixels wraps on both axes: row 510 + 2 = 512 becomes 0 and column 1022 +
    // 3 = 1025 becomes 1.
    EXPECT_EQ(vram[0][1], 12);
    EXPECT_EQ(download(1022, 510, 4, 3), ramp(12, 1));
}

TEST_F(Gp0Transfer, SizeZeroMeansTheWholeOfVram) {
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(0);
    gpu_write_gp0(0);
    // The counter counts words, not pixels: 1024 * 512 = 524288 pixels at two per word.
    EXPECT_EQ(g_gpu.vram_write_remaining, 262144u);
    for (int i = 0; i < 262143; i++) gpu_write_gp0(0x00020001);
    EXPECT_EQ(g_gpu.gp0_state, 2);
    // The final word carries other values than the rest, so the corner check proves that its high
    // half lands in the very last pixel.
    gpu_write_gp0(0x00040003);
    EXPECT_EQ(g_gpu.gp0_state, 0);
    EXPECT_EQ(vram[0][0], 1);
    EXPECT_EQ(vram[511][1023], 4);
}

TEST_F(Gp0Transfer, MaskBitsApplyToUploadedPixels) {
    vram[0][1] = 0x8123;
    gp0({0xE6000002});  // check only
    upload(0, 0, 2, 1, {0x0011, 0x0022});
    EXPECT_EQ(vram[0][0], 0x0011);
    EXPECT_EQ(vram[0][1], 0x8123) << "a pixel with bit 15 is protected";
    // Each E6h word replaces both mask settings, so the protection ends here and the pixel spared
    // above can be overwritten.
    gp0({0xE6000001});  // set only
    upload(0, 0, 2, 1, {0x0033, 0x0044});
    EXPECT_EQ(vram[0][0], 0x8033);
    EXPECT_EQ(vram[0][1], 0x8044);
}

TEST_F(Gp0Transfer, UploadMarksDirtyRowsWhenTracking) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    upload(0, 100, 2, 2, ramp(4, 1));
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
    // The mask has one bit per row in 64-bit words: row 100 is word 1, bit 100 - 64 = 36, and row
    // 101 is the bit above it.
    EXPECT_EQ(gpu_vram_dirty_mask()[1] >> 36 & 3, 3u);
}

TEST_F(Gp0Transfer, DownloadOfThreePixelsReturnsTwoWordsThenKeepsTheLast) {
    vram[5][7] = 0x1111;
    vram[5][8] = 0x2222;
    vram[5][9] = 0x3333;
    gp0({0xC0000000, xy16(7, 5), xy16(3, 1)});
    // Bit 27 says that VRAM data is waiting. It rises with the size word and falls once the second
    // and last word has been read.
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 1u);
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);
}

TEST_F(Gp0Transfer, FillAlignsAndWrapsAndIgnoresTheDrawArea) {
    use_recording_backend();
    gp0({0xE3000000, 0xE4000000 | (10 << 10) | 10});  // tiny draw area
    // X is rounded down and the width up to a multiple of 16, so 1023 becomes 1008 and 1 becomes
    // 16. Each colour channel keeps its top five bits: red F8 gives 0x1F and blue FF gives 0x7C00,
    // together 0x7C1F.
    gp0({0x02FF0000 | 0x0000F8, xy16(1023, 2), xy16(1, 2)});
    EXPECT_EQ(calls_named("fill"), (std::vector<BackendCall>{{"fill", {1008, 2, 16, 2, 0x7C1F}}}));
    EXPECT_EQ(vram[2][1008], 0x7C1F);
    EXPECT_EQ(vram[3][1023], vram[2][1008]);
    EXPECT_EQ(vram[4][1008], 0);
    // Width 0 fills nothing; a fill at 1020 of 16 wraps to column 0 of the same rows.
    gp0({0x020000F8, xy16(0, 50), xy16(0, 4)});
    EXPECT_EQ(vram[50][0], 0);
    // The direct call does not align X as the command does: four pixels fill columns 1020 to 1023
    // and the other twelve go to 0 to 11.
    gr_fill_rect(1020, 60, 16, 1, 0x7FFF);
    EXPECT_EQ(vram[60][1023], 0x7FFF);
    EXPECT_EQ(vram[60][11], 0x7FFF);
    EXPECT_EQ(vram[60][12], 0);
}

TEST_F(Gp0Transfer, CopyReadsEachRowBeforeWritingIt) {
    upload(0, 0, 4, 1, {1, 2, 3, 4});
    gp0({0x80000000, xy16(0, 0), xy16(1, 0), xy16(4, 1)});
    // Copying pixel by pixel would have smeared the first 1 along the row; reading the row first
    // shifts it intact.
    EXPECT_EQ(download(0, 0, 5, 1), (std::vector<uint16_t>{1, 1, 2, 3, 4}));
    // A downward overlapping copy repeats rows already written.
    upload(0, 10, 1, 1, {7});
    gp0({0x80000000, xy16(0, 10), xy16(0, 11), xy16(1, 3)});
    EXPECT_EQ(download(0, 10, 1, 4), (std::vector<uint16_t>{7, 7, 7, 7}));
}

TEST_F(Gp0Transfer, CopyOntoItselfWithMaskBits) {
    upload(0, 0, 2, 1, {0x0001, 0x8002});
    gp0({0xE6000001});  // set
    gp0({0x80000000, xy16(0, 0), xy16(0, 0), xy16(2, 1)});
    // Source and destination are the same, yet the copy cannot be skipped: it still has to set bit
    // 15.
    EXPECT_EQ(download(0, 0, 2, 1), (std::vector<uint16_t>{0x8001, 0x8002}));
    vram[1][0] = 0x0005;
    vram[1][1] = 0x8006;
    vram[2][0] = 0x0009;
    vram[2][1] = 0x0009;
    gp0({0xE6000002});  // check only: row 1 onto row 2 spares nothing, row 2 onto itself
    gp0({0x80000000, xy16(0, 1), xy16(0, 2), xy16(2, 1)});
    EXPECT_EQ(vram[2][0], 0x0005);
    EXPECT_EQ(vram[2][1], 0x8006);
    gp0({0x80000000, xy16(0, 2), xy16(0, 2), xy16(2, 1)});
    EXPECT_EQ(vram[2][1], 0x8006);
}

TEST_F(Gp0Transfer, CopySizeZeroMeansFullWidthAndHeight) {
    use_recording_backend();
    gp0({0x80000000, xy16(3, 4), xy16(5, 6), 0});
    EXPECT_EQ(calls_named("copy"), (std::vector<BackendCall>{{"copy", {3, 4, 5, 6, 1024, 512}}}));
}

TEST_F(Gp0Transfer, BackendTransfersWrapAndTheReadoutExpandsChannels) {
    // Neighbouring rows and columns get different values, so a wrap that lands one off reads
    // something else.
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) vram[y][x] = (uint16_t)(x ^ (y << 5));
    std::vector<uint16_t> out(48 * 20);
    gr_vram_transfer_out(1000, 500, 48, 20, out.data());
    EXPECT_EQ(out[0], vram[500][1000]);
    EXPECT_EQ(out[24], vram[500][0]) << "column 1024 wraps to 0";
    // The output is packed 48 pixels to a row; column 1000 + 47 = 1047 wraps to 23.
    EXPECT_EQ(out[12 * 48 + 47], vram[0][23]) << "row 512 wraps to 0";
    EXPECT_EQ(gr_vram_read(1024, 512), vram[0][0]);

    std::vector<uint16_t> whole(1024 * 512, 0x1234);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    gr_vram_transfer_in(0, 0, 1024, 512, whole.data());
    EXPECT_EQ(vram[511][1023], 0x1234);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    gr_vram_transfer_in(1023, 511, 2, 2, std::vector<uint16_t>{1, 2, 3, 4}.data());
    EXPECT_EQ(vram[511][1023], 1);
    EXPECT_EQ(vram[0][0], 4);
    // Rows 511 and 0 were touched, which counts as two although they are not adjacent.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2);

    vram[0][0] = 0x7FFF;
    vram[0][1] = 0x8000;
    vram[0][2] = 0x0001;
    uint32_t px[3 * 2];
    // The pitch is in bytes and the result is the number of pixels, 0 for an empty size. Five-bit
    // channels widen to eight, 31 to 255 and 1 to 8, with red in bits 16 to 23; bit 15 does not
    // affect the output.
    EXPECT_EQ(gr_render_display(px, 3 * 4, 0, 0, 3, 2), 6);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    EXPECT_EQ(px[1], 0xFF000000u);
    EXPECT_EQ(px[2], 0xFF080000u);
    EXPECT_EQ(gr_render_display(px, 12, 0, 0, 0, 2), 0);
}

TEST_F(Gp0Transfer, HistoryKeepsTheFirstTransfersAndTheirFirstWords) {
    int a0_before = gpu_get_a0_count(), c0_before = gpu_get_c0_count();
    // The history keeps the first records and then stops, so the check runs just while a slot is
    // free. The count taken beforehand is the index of the next record.
    if (a0_before < 128) {
        gpu_set_gp0_source(0x80004000);
        upload(3, 4, 10, 1, ramp(10, 0x20));
        const GpuA0Record *r = gpu_get_a0_history(a0_before);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->x, 3);
        EXPECT_EQ(r->w, 10);
        EXPECT_EQ(r->data_count, 5u);
        EXPECT_EQ(r->data[0], 0x00210020u);
        EXPECT_EQ(gpu_get_a0_src(a0_before), (int32_t)0x80004000);
    }
    if (c0_before < 32) {
        download(3, 4, 4, 1);
        const GpuC0Record *r = gpu_get_c0_history(c0_before);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->h, 1);
        EXPECT_EQ(r->data_count, 2u);
        EXPECT_EQ(r->data[1], 0x00230022u);
    }
    EXPECT_EQ(gpu_get_a0_history(-1), nullptr);
}
