// Spoiled SPU, SIO and MDEC records of the right length: each is refused with
// the device unchanged, or accepted and then used for a frame (mixing, pad and
// card transactions, decoding) without harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/devices/mdec_test_support.h"
#include "tests/devices/memcard_test_util.h"
#include "tests/devices/spu_test_util.h"
#include "tests/support/snapshot_mutation.h"

namespace {

constexpr int kFrameSamples = 735;  // 44,100 Hz over one 60 Hz frame

template <auto Bytes, auto Write>
std::vector<uint8_t> save() {
    std::vector<uint8_t> rec(Bytes());
    Write(rec.data());
    return rec;
}

template <auto Read>
SnapshotUnderTest restoring(const std::vector<uint8_t> &good) {
    SnapshotUnderTest d;
    d.prepare = [&good] { ASSERT_NE(Read(good.data(), (uint32_t)good.size()), 0); };
    d.load = [](const std::vector<uint8_t> &r) { return Read(r.data(), (uint32_t)r.size()); };
    return d;
}

using SnapshotMutation = psx_test::TempDirTest;

TEST_F(SnapshotMutation, SpoiledSpuRecordsAreRefusedOrHarmless) {
    using namespace spu_test;
    reset();
    enable(0x80 | (7 << 10));
    spu_write(0x1F801DA2, 0xE000);  // reverb area
    for (int v = 0; v < 4; v++) {
        write_ram(0x2000 + 0x40 * v, block((uint8_t)(0x10 * v + 4), v == 0 ? 4 : 2, std::vector<int>(28, v + 1)));
        setup_voice(v, 0x2000 + 0x40 * v, (uint16_t)(0x0800 + 0x300 * v));
    }
    write_kon(0x0F);
    render(77);
    const std::vector<uint8_t> good = save<spu_snapshot_bytes, spu_snapshot_write>();
    ASSERT_EQ(good.size(), 3120u);

    SnapshotUnderTest d = restoring<spu_snapshot_read>(good);
    d.save = save<spu_snapshot_bytes, spu_snapshot_write>;
    d.use = [] { render(kFrameSamples); };
    // The first voice byte by byte; the registers, the other 23 voices (same
    // layout) and the globals sampled (an odd stride reaches both halves of
    // the 16-bit registers).
    d.sparse_ranges = {{0, 512}, {512 + 106, 3120}};
    d.sparse_stride = 13;
    SnapshotMutationTally t = run_snapshot_mutations(d, "spu");
    EXPECT_GT(t.accepted, 0);
}

TEST_F(SnapshotMutation, SpoiledSioRecordsAreRefusedOrHarmless) {
    using namespace sio_test;
    memcard_test::bind_cards((dir() / "cards").string());
    sio_reset();
    sio_connect_pad(0);
    select(0);
    sio_send(0x01);
    sio_send(0x42);  // a pad poll under way
    const std::vector<uint8_t> good = save<sio_snapshot_bytes, sio_snapshot_write>();
    ASSERT_EQ(good.size(), 581u);

    SnapshotUnderTest d = restoring<sio_snapshot_read>(good);
    d.save = save<sio_snapshot_bytes, sio_snapshot_write>;
    d.use = [] {
        for (int i = 0; i < 3; i++) sio_send(0x00);
        deselect();
        transaction(memcard_test::read_cmd(3));
        transaction({0x01, 0x43, 0x00, 0x01, 0x00});  // enter configuration
        run_events();
    };
    SnapshotMutationTally t = run_snapshot_mutations(d, "sio");
    EXPECT_GT(t.accepted, 0);
}

TEST_F(SnapshotMutation, SpoiledMdecRecordsAreRefusedOrHarmless) {
    using namespace mdec_test;
    psx_cycles_reset_for_boot();
    mdec_init();
    load_scale_column0(4095);
    load_quant(1, 1);
    decode(1, false, false, {rle(0, 100), kEnd});
    mdec_read(kData);
    send(decode_command(1, false, false, 8));  // a decode waiting for its parameters
    send_halfwords({rle(0, 5), kEnd});
    const std::vector<uint8_t> good = save<mdec_snapshot_bytes, mdec_snapshot_write>();

    SnapshotUnderTest d;
    d.prepare = [&good] { ASSERT_EQ(mdec_snapshot_read(good.data(), good.size()), 1); };
    d.load = [](const std::vector<uint8_t> &r) { return mdec_snapshot_read(r.data(), r.size()); };
    d.save = save<mdec_snapshot_bytes, mdec_snapshot_write>;
    d.use = [] {
        for (int i = 0; i < 8; i++) mdec_read(kData);
        send_halfwords({rle(0, 9), kEnd, rle(0, 1), kEnd, kEnd, kEnd});
        mdec_read(kData + 4);
        read_output();
        decode(3, true, true, {rle(0, 100), kEnd, rle(0, 7), kEnd, rle(0, 1), kEnd, rle(0, 2), kEnd});
        read_output();
    };
    SnapshotMutationTally t = run_snapshot_mutations(d, "mdec");
    EXPECT_GT(t.refused, 0);
    EXPECT_GT(t.accepted, 0);
    char text[4096];
    ASSERT_GT(mdec_snapshot_dump(text, sizeof text), 0);
    EXPECT_EQ(std::string(text).rfind(" version 1 command ", 0), 0u) << text;
}

}  // namespace
