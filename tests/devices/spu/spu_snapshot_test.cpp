// Register-state snapshot: size, round trip with equal digests, rejection.
#include <gtest/gtest.h>

#include "disc/hash/crc32.h"
#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

// A busy SPU: voices mid-block, sweeps, reverb and noise running.
void make_busy() {
    reset();
    // Bit 7 switches the reverb unit on and bits 10-13 give the noise generator shift 7, so both
    // have state that moves during the run.
    enable(0x80 | (7 << 10));
    spu_write(0x1F801DA2, 0xE000);
    spu_write(0x1F801DC4, 0x5000);
    spu_write(0x1F801DFC, 0x3000);
    for (int v = 0; v < 6; v++) {
        // The header gives shift 4 and filter v % 5, so voices 0 to 4 cover all five ADPCM filters
        // and voice 5 reuses filter 0.
        write_ram(0x2000 + 0x40 * v, block((uint8_t)(0x10 * (v % 5) + 4), v == 0 ? 4 : 2, std::vector<int>(28, v + 1)));
        // Pitches run from 0x0800 to 0x1700, which leaves the voices at different positions and
        // fractions.
        setup_voice(v, 0x2000 + 0x40 * v, (uint16_t)(0x0800 + 0x300 * v));
    }
    // Bit 15 selects sweep mode for voice 2's left volume. It must follow setup_voice, which
    // writes a fixed volume to the same register.
    spu_write(voice_reg(2, 0), 0x8005);
    spu_write(0x1F801D98, 0x15);
    write_kon(0x3F);
    // At pitch 0x0800, 77 frames advance voice 0 by 38.5 samples, so it stops 10.5 samples into
    // its second block.
    render(77);
}

}  // namespace

TEST(SpuSnapshot, RoundTripRestoresEveryFieldWithEqualDigests) {
    make_busy();
    ASSERT_EQ(spu_snapshot_bytes(), 3120u);
    // Sound RAM is not part of the 3120 bytes, so it is copied separately. Both copies must come
    // before render(500), which moves the SPU on.
    std::vector<uint8_t> snap(3120), ram(spu_ram, spu_ram + SPU_RAM_BYTES);
    spu_snapshot_write(snap.data());
    SpuSnapshotDigests before{};
    spu_snapshot_part_digests(&before);
    auto expected = render(500);

    reset();  // wipe everything, then restore
    std::copy(ram.begin(), ram.end(), spu_ram);
    ASSERT_NE(spu_snapshot_read(snap.data(), 3120), 0);
    SpuSnapshotDigests after{};
    spu_snapshot_part_digests(&after);
    EXPECT_EQ(before.regs, after.regs);
    EXPECT_EQ(before.voices, after.voices);
    EXPECT_EQ(before.global, after.global);
    std::vector<uint8_t> again(3120);
    spu_snapshot_write(again.data());
    EXPECT_EQ(snap, again);
    EXPECT_EQ(render(500), expected);  // the restored SPU plays on identically
}

TEST(SpuSnapshot, DigestsCoverTheirThreeParts) {
    make_busy();
    SpuSnapshotDigests a{}, b{};
    spu_snapshot_part_digests(&a);
    // Flipping one bit is sure to change the value, and only the voice digest may notice it.
    g_spu.voices[3].env_counter ^= 1;
    spu_snapshot_part_digests(&b);
    EXPECT_EQ(a.regs, b.regs);
    EXPECT_NE(a.voices, b.voices);
    EXPECT_EQ(a.global, b.global);
    g_spu.noise_timer ^= 1;
    // Only a is refreshed, so b still holds the global digest from before the noise timer changed.
    spu_snapshot_part_digests(&a);
    EXPECT_NE(a.global, b.global);
    std::vector<uint8_t> snap(3120);
    spu_snapshot_write(snap.data());
    // The register digest is a standard CRC-32, starting from all ones and inverted at the end,
    // over the 512 register bytes that open the snapshot.
    EXPECT_EQ(a.regs, ~crc32_update(0xFFFFFFFFu, snap.data(), 512));
}

TEST(SpuSnapshot, WrongLengthOrNullChangesNothing) {
    make_busy();
    // The buffer has one byte more than a valid snapshot, so both wrong lengths lie within it, and
    // the 0xEE filler would show up in the state if it were loaded.
    std::vector<uint8_t> snap(3121, 0xEE), before(3120), after(3120);
    spu_snapshot_write(before.data());
    EXPECT_EQ(spu_snapshot_read(snap.data(), 3121), 0);
    EXPECT_EQ(spu_snapshot_read(snap.data(), 3119), 0);
    EXPECT_EQ(spu_snapshot_read(nullptr, 3120), 0);
    spu_snapshot_write(after.data());
    EXPECT_EQ(before, after);
}

TEST(SpuSnapshot, FieldsSitAtTheirOffsets) {
    reset();
    g_spu.regs[0] = 0xBEEF;
    g_spu.voices[0].active = 0x01020304;
    g_spu.voices[1].cur_addr = 0x0A0B0C0D;
    g_spu.transfer_addr = 0x11223344;
    g_spu.sweep_main_env[1].counter = 0x55667788;
    std::vector<uint8_t> s(3120);
    spu_snapshot_write(s.data());
    EXPECT_EQ(s[0], 0xEF);
    EXPECT_EQ(s[1], 0xBE);
    EXPECT_EQ(s[512], 0x04);
    // Values are little-endian. The 24 voices take 106 bytes each from offset 512, so voice 1
    // starts at 618, its cur_addr follows the four bytes of active, and the global part starts at
    // 512 + 24 * 106 = 3056.
    EXPECT_EQ(s[512 + 106 + 4], 0x0D);
    EXPECT_EQ(s[3056], 0x44);
    EXPECT_EQ(s[3116], 0x88);
    EXPECT_EQ(s[3119], 0x55);
}

TEST(SpuSnapshot, ForeignOutOfRangeValuesAreClamped) {
    reset();
    std::vector<uint8_t> s(3120);
    spu_snapshot_write(s.data());
    // voice 0 sample_pos sits after active, cur, repeat, samples and history
    size_t pos = 512 + 4 + 4 + 4 + 56 + 6;
    s[pos] = s[pos + 1] = s[pos + 2] = s[pos + 3] = 0xFF;  // -1
    // The read still succeeds: a value out of range is corrected, while a wrong length is refused.
    ASSERT_NE(spu_snapshot_read(s.data(), 3120), 0);
    EXPECT_EQ(g_spu.voices[0].sample_pos, 0);
}
