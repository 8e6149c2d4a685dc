// MDEC snapshot: round trip mid-command and mid-output, the record's limits,
// and refusal of bad records without any change.
#include <gtest/gtest.h>

#include <functional>

#include "tests/devices/mdec_test_support.h"

using namespace mdec_test;

namespace {

// The record's length follows the live state: 404 bytes with 64 bytes of output held, 344 with two
// halfwords of parameters waiting. The buffer is therefore sized on each call and never reused.
std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> rec(mdec_snapshot_bytes());
    mdec_snapshot_write(rec.data());
    return rec;
}

// Stores v low byte first, as the record's own fields are laid out: 8388609 (0x800001) becomes 01
// 00 80 00. The caller must leave four bytes at `at`, since nothing is checked here.
void put32(std::vector<uint8_t> &rec, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) rec[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class MdecSnapshot : public MdecTest {
protected:
    // Output of one decode partly read, then a decode command half received.
    void SetUp() override {
        // The base SetUp resets the cycle count and the device, so it has to run before the tables
        // are loaded.
        MdecTest::SetUp();
        load_scale_column0(4095);
        load_quant(1, 1);
        // One 8-bit block gives 64 bytes of output; the two word reads below take 8 of them and
        // leave 56.
        decode(1, false, false, {rle(0, 100), kEnd});
        mdec_read(kData);
        mdec_read(kData);
        psx_cycle_count = 5000;
    }
};

TEST_F(MdecSnapshot, RoundTripContinuesWhereItStopped) {
    const std::vector<uint8_t> rec = snapshot();
    // The output is stored whole, with the 8 bytes already read, and the read position at offset
    // 48 tells where to go on.
    ASSERT_EQ(rec.size(), 340u + 64u);
    EXPECT_EQ(rec[0], 1);
    EXPECT_EQ(rec[48], 8) << "out_pos";
    EXPECT_EQ(rec[328], 64) << "out_len";
    EXPECT_EQ(rec[332], 0xE8) << "never decoded colour: age 1000";
    EXPECT_EQ(rec[333], 0x03);

    // Clears the device first, so that what follows can only come from the record.
    mdec_init();
    ASSERT_TRUE(mdec_snapshot_read(rec.data(), rec.size()));
    EXPECT_EQ(snapshot(), rec);
    psx_cycle_count += 600000;
    EXPECT_EQ(snapshot(), rec) << "never decoded stays never after a load, however much later";
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_EQ(read_output().size(), 56u) << "the unread rest of the output";

    // Mid-parameter state and a colour decode age survive too.
    decode(3, false, false, {rle(0, 1), kEnd});
    psx_cycle_count += 700;
    // Four halfwords make two parameter words, and only the first is sent. The record then ends in
    // 4 bytes of parameters and no output.
    send(decode_command(1, false, false, 4));
    send(rle(0, 100) | uint32_t{kEnd} << 16);
    const std::vector<uint8_t> mid = snapshot();
    ASSERT_EQ(mid.size(), 340u + 4u);
    EXPECT_EQ(mid[332] | mid[333] << 8, 700);

    mdec_init();
    // The counter jumps to an unrelated value: the record holds an age, not a time stamp, so 700
    // must come back whatever the clock says.
    psx_cycle_count = 100000;
    ASSERT_TRUE(mdec_snapshot_read(mid.data(), mid.size()));
    EXPECT_EQ(mdec_color_age_cycles(), 700);
    // The missing second word completes the command. The first block comes from the restored
    // halfwords (100 / 4 + 128 = 153), the second from this word (200 / 4 + 128 = 178).
    send(rle(0, 200) | uint32_t{kEnd} << 16);
    std::vector<uint8_t> expect(64, 153);
    expect.resize(128, 178);
    EXPECT_EQ(read_output(), expect);
}

TEST_F(MdecSnapshot, BadRecordsChangeNothing) {
    const std::vector<uint8_t> before = snapshot();
    std::vector<uint8_t> good = before;
    struct Case {
        const char *why;
        std::function<void(std::vector<uint8_t> &)> spoil;
    };
    const Case cases[] = {
        {"shorter than the fixed part", [](std::vector<uint8_t> &r) { r.resize(339); }},
        {"wrong version", [](std::vector<uint8_t> &r) { r[0] = 2; }},
        {"output cut short", [](std::vector<uint8_t> &r) { r.pop_back(); }},
        {"parameters cut short", [](std::vector<uint8_t> &r) { put32(r, 324, 1); }},
        {"output length below the read position",
         [](std::vector<uint8_t> &r) {
             // 4 lies below the read position of 8. The record is cut to 340 + 4 bytes so that its
             // size agrees with the field and cannot be the reason for the refusal.
             put32(r, 328, 4);
             r.resize(344);
         }},
        {"too many parameters",
         [](std::vector<uint8_t> &r) {
             // One more than 4194304, with the two bytes per halfword really present, so that only
             // the limit is broken.
             put32(r, 324, 4194305);
             r.resize(340 + 2 * 4194305 + 64);
         }},
        {"too much output",
         [](std::vector<uint8_t> &r) {
             put32(r, 328, 8388609);
             r.resize(340 + 8388609);
         }},
        {"busy with nothing left to collect",
         [](std::vector<uint8_t> &r) {
             r[64] = 1;
             put32(r, 8, 0);
         }},
        {"parameters while idle",
         [](std::vector<uint8_t> &r) {
             put32(r, 324, 1);
             r.insert(r.begin() + 340, {0, 0});
         }},
        {"depth out of range", [](std::vector<uint8_t> &r) { r[62] = 4; }},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> rec = good;
        c.spoil(rec);
        EXPECT_EQ(mdec_snapshot_read(rec.data(), rec.size()), 0) << c.why;
        // Compares the live device, not the record: a load that fails halfway through would show
        // here.
        EXPECT_EQ(snapshot(), before) << c.why;
    }
    // The limits themselves are accepted.
    std::vector<uint8_t> big = good;
    put32(big, 328, 8388608);
    big.resize(340 + 8388608);
    EXPECT_EQ(mdec_snapshot_read(big.data(), big.size()), 1);
}

}  // namespace
