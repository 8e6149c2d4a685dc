// Spoiled GPU records of the right length, taken mid-polyline, mid-command and
// mid-upload: each is refused with the GPU unchanged, or accepted and then fed
// a frame's worth of drawing on the software renderer without harm.
#include "tests/gpu/gpu_test_support.h"

#include "gpu/processor/gpu_state.h"
#include "tests/support/snapshot_mutation.h"

#include <cstring>
#include <vector>

using SnapshotMutation = GpuTest;

namespace {

std::vector<uint8_t> save() {
    std::vector<uint8_t> rec(gpu_snapshot_bytes());
    gpu_snapshot_write(rec.data());
    return rec;
}

// Words that mean something in every port state: vertices and colours for a
// polyline or a pending command, pixels for an upload, then the terminator
// and whole commands of each kind.
void use() {
    const uint32_t words[] = {
        0x00400040, 0x00FF00FF, 0x00100010, 0x00200030, 0x55555555, 0x50005000,  // polyline or pending words
        0x40FF0000, 0x00100010, 0x00300040,                                      // flat line
        0x30FF0000, 0x00000000, 0x0000FF00, 0x00100010, 0x000000FF, 0x00080020,  // shaded triangle
        0x60808080, 0x00200020, 0x00080008,                                      // rectangle
        0x02000000, 0x00000000, 0x00100010,                                      // fill
        0xA0000000, 0x00000000, 0x00010002, 0x7FFF7FFF,                          // 2x1 upload
        0xC0000000, 0x00000000, 0x00010002,                                      // 2x1 download
    };
    for (uint32_t w : words) gpu_write_gp0(w);
    gpu_read_gpuread();
    gpu_read_gpustat();
}

SnapshotUnderTest gpu_under_test(std::vector<uint8_t> &good) {
    SnapshotUnderTest d;
    d.prepare = [&good] { ASSERT_EQ(gpu_snapshot_read(good.data(), (uint32_t)good.size()), 1); };
    d.save = save;
    d.load = [](const std::vector<uint8_t> &r) { return gpu_snapshot_read(r.data(), (uint32_t)r.size()); };
    d.use = use;
    return d;
}

}  // namespace

TEST_F(SnapshotMutation, SpoiledRecordsAreRefusedOrHarmless) {
    struct Start {
        const char *what;
        std::vector<uint32_t> words;
    };
    const Start starts[] = {
        {"mid shaded polyline", {0xE5000000 | (3 << 11) | (0x7FF & -5), 0x58FF0000, 0x00100010, 0x0000FF00}},
        {"mid flat polyline", {0xE5000000 | (0x3FF << 11) | 0x3FF, 0x48FF0000, 0x00100010, 0x00200020}},
        {"mid command", {0x24000000, 0x00100010, 0x00000000}},
        {"mid upload", {0xA0000000, 0x00020001, 0x00030005, 0x11112222}},
    };
    for (const Start &s : starts) {
        gpu_init();
        gp0({0xE1000208, 0xE2012345, 0xE3000000, 0xE4077FFF, 0xE6000001});
        for (uint32_t w : s.words) gpu_write_gp0(w);
        std::vector<uint8_t> good = save();
        SnapshotMutationTally t = run_snapshot_mutations(gpu_under_test(good), s.what);
        EXPECT_GT(t.refused, 0) << s.what;
        EXPECT_GT(t.accepted, 0) << s.what;
    }
}

TEST_F(SnapshotMutation, OffsetsAndPointsNoCommandCanLeaveAreRefused) {
    gp0({0x48FF0000, 0x00100010, 0x00200020});  // a flat polyline with a point drawn
    const std::vector<uint8_t> good = save();
    struct Case {
        const char *why;
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"draw offset X past 11 bits", 64, 0x7FFFFFFF},
        {"draw offset Y below -1024", 68, (uint32_t)-1025},
        {"previous point X far outside", 226, 0x80000000},
        {"previous point Y far outside", 230, 5000},
        {"unknown port state", 140, 7},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> rec = good;
        snapshot_put32(rec, c.at, c.value);
        EXPECT_EQ(gpu_snapshot_read(rec.data(), (uint32_t)rec.size()), 0) << c.why;
        EXPECT_EQ(save(), good) << c.why;
    }
    // A pending command whose opcode the port would refuse to start.
    gpu_init();
    gp0({0x24000000, 0x00100010});
    std::vector<uint8_t> pending = save();
    for (uint32_t opcode : {0x1Fu, 0xF0u, 0xFEu}) {
        std::vector<uint8_t> rec = pending;
        snapshot_put32(rec, 144, opcode << 24);
        EXPECT_EQ(gpu_snapshot_read(rec.data(), (uint32_t)rec.size()), 0) << std::hex << opcode;
    }
    EXPECT_EQ(save(), pending);
}
