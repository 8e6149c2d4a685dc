// Coherence of the console VRAM and the GL copy: uploads, packing, readback,
// the CPU-authoritative mode, restaging, the 24-bit policy and the event ring.
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_state.h"
#include "tests/gl/gl_test_support.h"

// Runs drawing, transfers and reads through the backend table gb and checks the two copies of the
// console memory against each other: the CPU array vram and the GL image, seen through
// gl_packed(). A test fills vram before start(), because a new context takes its first picture
// from it. Drawing then makes the GL copy the newer one, and a read through gb brings the CPU copy
// up to date. The diag counters and the event ring show whether this took an upload or a readback.
// Expected pictures come from oracle(), which replays the same operations. The 24-bit tests also
// change g_gpu, the shared display state.
class GlScaleTest : public GlTest, public ::testing::WithParamInterface<int> {};

// Every word, mask bit included, survives upload, the high-resolution draw,
// packing and readback at every scale.
TEST_P(GlScaleTest, UploadThenPackAndReadbackIsExact) {
    const Vram initial = pattern_vram(1234 + GetParam());
    vram = initial;
    ASSERT_TRUE(start(GetParam()));
    gl_renderer_flush_cpu_uploads();
    // Force packing of everything from the high-resolution image.
    gl_backlog_add(&glr.coh.pack_dirty, {0, 0, 1023, 511});
    EXPECT_TRUE(gl_packed() == initial) << first_diff(gl_packed(), initial);
    // A CPU transfer crossing the right edge, then a readback through a CPU read.
    Vram words(8 * 3);
    // 0x0421 adds one to each five-bit colour field, and i stays below 32, so no field carries
    // into the next and all 24 words differ. Word 9 is 0x8000 | 0x2529 = 0xA529.
    for (size_t i = 0; i < words.size(); i++) words[i] = (uint16_t)(0x8000 | (i * 0x0421));
    gb->vram_transfer_in(1020, 40, 8, 3, words.data());
    gb->fill_rect(0, 300, 1, 1, 0);  // GL drawing: the CPU copy is now stale
    EXPECT_EQ(gb->vram_read(1021, 41), words[8 + 1]);
    // Column 2 is the wrapped part of the transfer: 1020 + 6 = 1026, which is 2 modulo 1024. Row
    // 42 is the third row, hence word 2 * 8 + 6.
    EXPECT_EQ(gb->vram_read(2, 42), words[16 + 6]);
    Vram expect = oracle(initial, [&](const GpuBackend *b) {
        b->vram_transfer_in(1020, 40, 8, 3, words.data());
        b->fill_rect(0, 300, 1, 1, 0);
    });
    EXPECT_TRUE(vram == expect) << first_diff(vram, expect);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlScaleTest, ::testing::Values(1, 2, 3, 4));

TEST_F(GlTest, ReadAfterGlDrawingReturnsThePackedPixel) {
    ASSERT_TRUE(start());
    gb->fill_rect(16, 16, 4, 4, 0x7FFF);
    int dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr, nullptr);
    EXPECT_EQ(dirty, 1);
    EXPECT_EQ(gb->vram_read(17, 17), 0x7FFF) << "a fill clears the mask bit";
    gl_renderer_diag(&dirty, nullptr, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    GlCohEvent e{};
    // Events are numbered from 0 and the total is one past the newest, so this fetches the last
    // event.
    ASSERT_TRUE(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &e));
    EXPECT_EQ(e.kind, GL_COH_READBACK);
}

TEST_F(GlTest, CpuAuthoritativeModeNeverReadsBack) {
    gl_renderer_set_cpu_auth_dual(1);
    ASSERT_TRUE(start());
    gb->fill_rect(0, 0, 8, 8, 0x001F);
    EXPECT_EQ(vram[0], 0x001F) << "the twin drew into the CPU copy";
    vram[0] = 0x1111;  // a CPU-side change the GL copy must not overwrite
    uint64_t before = gl_renderer_coh_total();
    gl_renderer_sync_cpu();
    // A readback would have brought the fill's 0x001F back over the 0x1111.
    EXPECT_EQ(gb->vram_read(0, 0), 0x1111);
    for (uint64_t i = before; i < gl_renderer_coh_total(); i++) {
        GlCohEvent e{};
        ASSERT_TRUE(gl_renderer_coh_get(i, &e));
        EXPECT_NE(e.kind, GL_COH_READBACK);
    }
    int dirty = 1;
    gl_renderer_diag(&dirty, nullptr, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
}

TEST_F(GlTest, UploadsBeforeTheContextBecomeOneWholeVramUpload) {
    gb->init(vram.data());
    Vram word(1, 0x8123);
    // The 17 single words run from (0, 0) to (640, 112) and do not touch, so one remaining box
    // means they were merged, not that they were neighbours.
    for (int i = 0; i < 17; i++) gb->vram_transfer_in(i * 40, i * 7, 1, 1, word.data());
    int n = 0, box[4];
    gl_renderer_diag(nullptr, &n, box, nullptr);
    EXPECT_EQ(n, 1) << "collapsed while no context exists";
    ASSERT_TRUE(start());
    gl_renderer_diag(nullptr, &n, box, nullptr);
    EXPECT_EQ(n, 1);
    // Three box members in one comparison: left 0, top 0 and an inclusive right edge of 1023.
    EXPECT_EQ(box[0] * 1000000 + box[1] * 1000 + box[2], 0 * 1000000 + 0 * 1000 + 1023);
    EXPECT_EQ(box[3], 511);
    EXPECT_TRUE(gl_packed() == vram);
}

TEST_F(GlTest, RestageAfterAStateLoadReplacesTheGlCopy) {
    ASSERT_TRUE(start(2));
    // Covering the whole VRAM makes the GL copy newer everywhere, the hardest state to load over.
    gb->fill_rect(0, 0, 1024, 512, 0x03E0);
    const Vram loaded = pattern_vram(99);
    // This writes the array directly, so the backend learns of the new words only from the restage
    // call that follows.
    std::copy(loaded.begin(), loaded.end(), vram.begin());  // the state load's CPU copy
    gl_renderer_restage_vram_after_savestate();
    // The GL fill is still marked dirty; a readback now must give the loaded words.
    EXPECT_TRUE(gl_packed() == loaded) << first_diff(gl_packed(), loaded);
}

TEST_F(GlTest, DebugViewsCheckTheirRectangleAndCountDifferences) {
    vram = pattern_vram(5);
    ASSERT_TRUE(start());
    uint16_t px[4];
    EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 1, 1, px), 0);
    // 1020 + 5 ends past column 1023 and is refused, while the four columns from 1020 end exactly
    // at the edge and are accepted below.
    EXPECT_EQ(gl_renderer_fbo_peek(1020, 0, 5, 1, px), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, px), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(1020, 511, 4, 1, px), 1);
    EXPECT_EQ(px[3], vram[511 * 1024 + 1023]);
    int count = -1, box[4], pos[16];
    uint32_t values[8];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, values), 1);
    EXPECT_EQ(count, 0);
    // With no difference the box stays inverted, left 1024 and right -1, so it cannot be taken for
    // a real one-pixel area.
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[2], -1);
    gb->fill_rect(10, 20, 30, 2, 0);  // GL only; the CPU copy keeps its pattern
    // A pattern word that is already 0 equals the fill and is no difference, so the expected count
    // may be below 30 * 2 = 60.
    int differ = 0;
    for (int y = 20; y < 22; y++)
        for (int x = 10; x < 40; x++) differ += vram[y * 1024 + x] != 0;
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, values), 2);
    EXPECT_EQ(count, differ);
    EXPECT_EQ(box[1], 20);
    EXPECT_EQ(box[3], 21);
    // The two words differ and the fill wrote 0, so the CPU word is not 0; a zero low half must
    // therefore be the GL word.
    EXPECT_EQ(values[0] & 0xFFFF, 0u);
}

TEST_F(GlTest, CoherenceRingKeepsTheLast65536Events) {
    // Totals are compared with this starting value, since earlier events may already have been
    // counted.
    const uint64_t start_total = gl_renderer_coh_total();
    for (int i = 0; i < 65536 + 10; i++) gl_coh_record(glr.coh, GL_COH_PRESENT, i & 1023, 0, 0, 0);
    const uint64_t total = gl_renderer_coh_total();
    GlCohEvent e{};
    EXPECT_EQ(gl_renderer_coh_get(total - 65536 - 1, &e), 0) << "older than the ring";
    EXPECT_EQ(gl_renderer_coh_get(total - 65536, &e), 1);
    // The oldest event kept is number 10 of the 65546 recorded here, and its first coordinate was
    // 10 & 1023. Event 9 has been overwritten.
    EXPECT_EQ(e.x1, 10);
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);
    EXPECT_GE(total, start_total + 65546);
}

TEST_F(GlTest, PresentTilesMarkTheChangedArea) {
    ASSERT_TRUE(start());
    gl_renderer_flush_cpu_uploads();
    std::fill(std::begin(glr.coh.present_dirty), std::end(glr.coh.present_dirty), 0ull);
    gb->fill_rect(1000, 33, 100, 1, 0);  // wraps: columns 1000..1023 and 0..75
    // One array element covers 16 rows and one bit 16 columns. Row 33 is in element 33 / 16 = 2;
    // columns 1000 to 1023 give bits 62 and 63, and columns 0 to 75 give bits 0 to 4, which is
    // 0x1F.
    EXPECT_EQ(glr.coh.present_dirty[2], 0x1Full | 3ull << 62) << "columns 1000..1023 and 0..75";
    EXPECT_EQ(glr.coh.present_dirty[1], 0ull);
    std::fill(std::begin(glr.coh.present_dirty), std::end(glr.coh.present_dirty), 0ull);
    gb->copy_rect(0, 0, 40, 100, 8, 8);
    EXPECT_EQ(glr.coh.present_dirty[6], 1ull << 2) << "destination only: columns 40..47 of rows 100..107";
    EXPECT_EQ(glr.coh.present_dirty[0], 0ull);
}

// The display in 24-bit mode with a 320 x 240 band at (0, 0).
class GlDepth24Test : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        gpu_init();
        gr_set_backend_table(nullptr);
    }
    // Sets the field directly, so the backend notices the new depth only at its next operation;
    // the tests issue a transfer or write after each switch they check.
    static void set_depth24(int on) { g_gpu.display_depth = on ? 1 : 0; }
};

TEST_F(GlDepth24Test, AFrameOnTheScanoutBandIsNotUploadedAndIsBlackAfterLeaving) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_GT(info.width, 0);
    vram = pattern_vram(3);
    ASSERT_TRUE(start());
    gl_renderer_flush_cpu_uploads();
    set_depth24(1);
    const int w = 320, h = info.height > 0 ? info.height : 240;
    Vram frame((size_t)w * h, 0x1234);
    gb->vram_transfer_in(info.display_x, info.display_y, w, h, frame.data());
    int n = -1;
    gl_renderer_diag(nullptr, &n, nullptr, nullptr);
    EXPECT_EQ(n, 0) << "the movie frame stays in the CPU copy";
    // A small transfer elsewhere is still uploaded.
    Vram small(4, 0x0F0F);
    gb->vram_transfer_in(900, 400, 2, 2, small.data());
    gl_renderer_diag(nullptr, &n, nullptr, nullptr);
    EXPECT_EQ(n, 1);
    set_depth24(0);
    gb->vram_write(1000, 500, 0x7FFF);  // the next write notices the switch
    Vram gl = gl_packed();
    // The band's width in 16-bit words: a 24-bit pixel takes one and a half, rounded up, so 320
    // pixels give (960 + 1) >> 1 = 480. That is wider than the 320 words transferred, so the
    // blackened area must follow the band and not the transfer.
    const int B = std::max(8, (info.width * 3 + 1) >> 1);
    for (int y : {info.display_y, info.display_y + h - 1})
        for (int x : {info.display_x, info.display_x + std::min(B, 1024) - 1})
            EXPECT_EQ(gl[(y & 511) * 1024 + (x & 1023)], 0) << x << "," << y;
    EXPECT_EQ(gl[400 * 1024 + 901], 0x0F0F);
    EXPECT_EQ(gl[500 * 1024 + 1000], 0x7FFF);
    // Leaving 24-bit mode resets the presenter as an invalidation does: no last path, and eight
    // presents drawn even if nothing changed.
    EXPECT_EQ(glr.pres.last_path, GL_PRESENT_NONE);
    EXPECT_EQ(glr.pres.forced, 8);
}

TEST_F(GlDepth24Test, EnteringDropsQueuedUploadsAfterMakingTheCpuCopyCurrent) {
    ASSERT_TRUE(start());
    gl_renderer_flush_cpu_uploads();
    // The fill and the transfer both come before the switch, so a readback and an upload are
    // pending when the mode is entered.
    gb->fill_rect(500, 300, 4, 4, 0x0421);
    Vram small(2, 0x2222);
    gb->vram_transfer_in(700, 300, 2, 1, small.data());
    set_depth24(1);
    gb->vram_write(0, 511, 0x0001);
    int n = -1, dirty = -1;
    gl_renderer_diag(&dirty, &n, nullptr, nullptr);
    EXPECT_EQ(dirty, 0) << "read back on entering";
    // (501, 301) lies inside the 4 x 4 fill at (500, 300), so its colour can only have reached the
    // CPU copy by readback.
    EXPECT_EQ(vram[301 * 1024 + 501], 0x0421);
    set_depth24(0);
}
