// The drawing worker: GP0 streams draw the same VRAM, scale buffer, wide
// surface and dirty rows with the worker on as off, and every reader sees all
// the drawing queued before it.
#include "tests/gpu/gp0_stream.h"
#include "tests/gpu/gpu_test_support.h"

#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_worker.h"

#include <string>
#include <vector>

namespace {

// A vertex or corner in VRAM (1024 x 512).
uint32_t vram_xy(int x, int y) { return (uint32_t)((y & 0x1FF) << 16 | (x & 0x3FF)); }

class Worker : public GpuTest {
protected:
    void TearDown() override {
        gr_set_backend(0);
        gpu_worker_set_enabled(0);
        gr_set_scale(1);
        gr_set_texture_filter(0);
        gr_wide_configure(0, 0);
        gpu_vram_dirty_set_tracking(0);
        GpuTest::TearDown();
    }
    // A w x h rectangle of VRAM through GPUREAD (GP0 C0h).
    static std::vector<uint32_t> gpuread(int x, int y, int w, int h) {
        gp0({0xC0000000, vram_xy(x, y), vram_xy(w, h)});
        std::vector<uint32_t> words((w * h + 1) / 2);
        for (uint32_t &word : words) word = gpu_read_gpuread();
        return words;
    }
};

struct Case {
    uint32_t seed;
    int commands;  // 3000 fill the queue more than once
    int scale, filter;
    bool wide;    // a wide surface configured: the worker runs nothing
    bool opengl;  // the OpenGL table, here without a pipeline: its software twin draws
};

// What a stream leaves behind, as every reader sees it.
struct Drawn {
    std::vector<uint16_t> vram;
    std::vector<uint32_t> middle_read, hires, wide;
    int dirty_rows = 0;
    std::vector<uint64_t> dirty_mask;
    bool operator==(const Drawn &) const = default;
};

// Two streams with an upload and a readback between them, drawn with the
// worker switched as asked.
Drawn draw(const Case &c, bool worker) {
    gpu_worker_set_enabled(worker);
    gr_set_backend(0);
    gr_wide_configure(0, 0);  // no wide surface of an earlier case
    if (c.opengl) {
        testing::internal::CaptureStdout();  // the renderer's line
        gr_set_backend(1);
        testing::internal::GetCapturedStdout();
    }
    gr_set_scale(c.scale);
    gr_set_texture_filter(c.filter);
    gpu_vram_dirty_set_tracking(1);
    gpu_init();
    gpu_vram_dirty_clear();
    if (c.wide) {
        gr_wide_configure(448, 32);
        gr_wide_set_target(0);
    }
    for (uint32_t w : gp0_stream::make_stream(c.seed, c.commands / 2)) gpu_write_gp0(w);
    Drawn d;
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(vram_xy(100, 100));
    gpu_write_gp0(vram_xy(8, 4));
    for (uint32_t i = 0; i < 16; i++) gpu_write_gp0(0x7C1F03E0u ^ (i * 0x00210421u));
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0(vram_xy(96, 98));
    gpu_write_gp0(vram_xy(16, 8));
    for (int i = 0; i < 64; i++) d.middle_read.push_back(gpu_read_gpuread());
    for (uint32_t w : gp0_stream::make_stream(c.seed + 1, c.commands - c.commands / 2)) gpu_write_gp0(w);
    d.vram.resize(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, d.vram.data());
    const int s = gr_scale();
    d.hires.resize((size_t)s * 1024 * s * 512);
    gr_render_display_hires(d.hires.data(), s * 1024 * 4, 0, 0, 1024, 512);
    if (c.wide) {
        d.wide.resize((size_t)s * 448 * s * 512);
        int w = 0, h = 0;
        EXPECT_GT(gr_wide_dump_full(d.wide.data(), (int)d.wide.size(), &w, &h, 0), 0);
    }
    d.dirty_rows = gpu_vram_dirty_row_count();
    d.dirty_mask.assign(gpu_vram_dirty_mask(), gpu_vram_dirty_mask() + 8);
    return d;
}

}  // namespace

TEST_F(Worker, StreamsDrawTheSameWithTheWorkerOnAsOff) {
    const Case cases[] = {
        {1, 400, 1, 0, false, false}, {7, 3000, 1, 0, false, false}, {42, 400, 2, 1, false, false},
        {9, 400, 2, 0, true, false},  {5, 3000, 1, 0, false, true},
    };
    for (const Case &c : cases) {
        const std::string what = "seed " + std::to_string(c.seed) + (c.opengl ? " (opengl)" : "");
        const Drawn off = draw(c, false);
        const uint64_t ran = gpu_worker_commands_queued();
        const Drawn on = draw(c, true);
        EXPECT_TRUE(on.vram == off.vram) << what;
        EXPECT_TRUE(on.middle_read == off.middle_read) << what;
        EXPECT_TRUE(on.hires == off.hires) << what;
        EXPECT_TRUE(on.wide == off.wide) << what;
        EXPECT_EQ(on.dirty_rows, off.dirty_rows) << what;
        EXPECT_TRUE(on.dirty_mask == off.dirty_mask) << what;
        EXPECT_NE(off.vram, std::vector<uint16_t>(1024 * 512)) << what << ": the stream drew nothing";
        if (c.wide)
            EXPECT_EQ(gpu_worker_commands_queued(), ran) << what << ": a wide surface's drawing ran on the worker";
        else
            EXPECT_GT(gpu_worker_commands_queued(), ran + c.commands / 4) << what << ": the worker ran nothing";
    }
}

TEST_F(Worker, EveryReaderSeesTheDrawingQueuedBeforeIt) {
    gpu_worker_set_enabled(1);
    gp1(0x05000000);  // display start (0, 0)
    using Reader = uint16_t (*)();
    const std::pair<const char *, Reader> readers[] = {
        {"GPUREAD", [] { return (uint16_t)gpuread(16, 16, 2, 1)[0]; }},
        {"peek", [] { return gpu_vram_peek(17, 16); }},
        {"VRAM pointer", [] { return gpu_get_vram()[16 * 1024 + 18]; }},
        {"transfer out",
         [] {
             uint16_t p = 0;
             gr_vram_transfer_out(19, 16, 1, 1, &p);
             return p;
         }},
        {"display pixel",
         [] {
             GpuDisplayInfo d;
             gpu_get_display_info(&d);
             const uint32_t argb = gpu_display_pixel_argb(&d, 20, 16);
             return (uint16_t)(((argb >> 19) & 31) | ((argb >> 11) & 31) << 5 | ((argb >> 3) & 31) << 10);
         }},
        {"display readout",
         [] {
             uint32_t argb = 0;
             gr_render_display(&argb, 4, 21, 16, 1, 1);
             return (uint16_t)(((argb >> 19) & 31) | ((argb >> 11) & 31) << 5 | ((argb >> 3) & 31) << 10);
         }},
    };
    for (int i = 0; i < 600; i++) {
        // Some drawing ahead of the fill so the worker is busy when the read comes.
        gp0({0x60000000u | (uint32_t)i, vram_xy(200, 200), vram_xy(300, 200)});
        const uint16_t colour = (uint16_t)((i * 0x0421 + 1) & 0x7FFF);
        const uint32_t rgb =
            (uint32_t)(colour & 31) << 3 | (uint32_t)((colour >> 5) & 31) << 11 | (uint32_t)((colour >> 10) & 31) << 19;
        gp0({0x02000000u | rgb, vram_xy(16, 16), vram_xy(16, 1)});
        const auto &[name, read] = readers[i % std::size(readers)];
        ASSERT_EQ(read(), colour) << name << " at " << i;
    }
}

TEST_F(Worker, SwitchingAndShutdownLetQueuedDrawingFinish) {
    const uint16_t *pixels = &vram[0][0];
    auto fill = [](uint32_t rgb) { gp0({0x02000000u | rgb, vram_xy(32, 0), vram_xy(16, 1)}); };
    struct Step {
        const char *what;
        void (*after_fill)();
    };
    const Step steps[] = {
        {"switch off", [] { gpu_worker_set_enabled(0); }},
        {"shutdown", [] { gpu_worker_shutdown(); }},
        {"software table re-installed", [] { gr_set_backend_table(nullptr); }},
        {"GPU reset keeping VRAM", [] { gpu_write_gp1(0x00000000); }},
    };
    uint32_t rgb = 0x000008;
    for (const Step &s : steps) {
        gpu_worker_set_enabled(1);
        rgb += 0x000008;
        for (int i = 0; i < 200; i++) gp0({0x60FFFFFF, vram_xy(500, 0), vram_xy(300, 300)});
        fill(rgb);
        s.after_fill();
        // Read behind every fence's back: the drawing must be in VRAM already.
        EXPECT_EQ(pixels[40], gpu_color15(rgb)) << s.what;
    }
}
