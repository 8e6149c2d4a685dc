// Replays a pseudo-random GP0 command stream and checks that a snapshot taken
// in the middle (registers plus VRAM) resumes to the same picture, whatever the
// backend was told in between.
#include "tests/gpu/gp0_stream.h"
#include "tests/gpu/gpu_test_support.h"

#include <cstring>
#include <vector>

namespace {

using gp0_stream::make_stream;

uint64_t vram_hash() {
    uint64_t h = 1469598103934665603ull;
    const uint8_t *p = (const uint8_t *)vram;
    for (size_t i = 0; i < sizeof vram; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

using Replay = GpuTest;

}  // namespace

TEST_F(Replay, SnapshotInTheMiddleResumesToTheSamePicture) {
    for (uint32_t seed : {1u, 7u, 42u}) {
        std::vector<uint32_t> stream = make_stream(seed, 400);
        size_t half = stream.size() / 2;

        gpu_init();
        for (uint32_t w : stream) gpu_write_gp0(w);
        uint64_t straight = vram_hash();

        gpu_init();
        for (size_t i = 0; i < half; i++) gpu_write_gp0(stream[i]);
        std::vector<uint8_t> regs(gpu_snapshot_bytes());
        gpu_snapshot_write(regs.data());
        std::vector<uint16_t> saved(1024 * 512);
        gr_vram_transfer_out(0, 0, 1024, 512, saved.data());

        // Wander off: other state in the core and in the backend.
        gpu_init();
        gp0({0xE6000003, 0xE2012345, 0xE1000260, 0xE3000000 | (50 << 10) | 50});
        gr_set_semi_transparency(1, 3);
        gr_set_color_modulation(10, 20, 30, 1);

        gr_vram_transfer_in(0, 0, 1024, 512, saved.data());
        ASSERT_EQ(gpu_snapshot_read(regs.data(), (uint32_t)regs.size()), 1);
        for (size_t i = half; i < stream.size(); i++) gpu_write_gp0(stream[i]);
        EXPECT_EQ(vram_hash(), straight) << "seed " << seed;
    }
}
