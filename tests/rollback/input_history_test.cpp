// The input history: rows answer only for their own tick, hold-last looks
// back at most 127 ticks, promotion replaces predictions, and the pad
// conversions normalise as the netplay side does.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/pads/psx_net_pad.h"
#include "netplay/session/psx_netplay_pad.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/netplay_input_hist.h"
#include "state/vlox/vlox_input_contract.h"

namespace {

// Builds a row that is already valid and marked analog, so a test that wants a refused row has to
// clear valid itself. The predicted argument is stored as given, which lets a test pass a value
// other than 0 or 1.
KytInputRow row(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0, uint8_t predicted = 0) {
    KytInputRow r{};
    r.tick = tick;
    r.buttons = buttons;
    r.stick_x = x;
    r.stick_y = y;
    r.predicted = predicted;
    r.valid = 1;
    r.analog = 1;
    return r;
}

// Two seats are set up before each test, so seats 0 and 1 exist and seat 2 is the first one out of
// range.
struct History : ::testing::Test {
    KytInputHistory h;
    void SetUp() override { kyt_ih_reset(&h, 2); }
};

TEST_F(History, HoldLastFindsOnlyRecentRowsOfTheirOwnTick) {
    // Each case may store one known row for seat 1 and then invents at invent_at. The search limit
    // is pinned from both sides: 200 - 73 = 127 ticks back still finds 0x1234, while 200 - 60 =
    // 140 back gives the neutral 0xFFFF.
    struct Case {
        const char *name;
        uint32_t known_tick;  // 0xFFFFFFFF: nothing stored
        uint32_t invent_at;
        uint16_t expect_buttons;
    } cases[] = {
        {"tick 0 finds nothing", 0xFFFFFFFF, 0, 0xFFFF},
        {"140 ticks back is beyond the search", 60, 200, 0xFFFF},
        {"127 ticks back is the oldest found", 73, 200, 0x1234},
        {"the previous tick", 199, 200, 0x1234},
    };
    for (const Case &c : cases) {
        // The fresh history keeps a row of one case from being found in the next, and it restarts
        // the invented counter, which must read exactly 1 below.
        kyt_ih_reset(&h, 2);
        const KytInputRow known = row(c.known_tick, 0x1234, 20, -30);
        if (c.known_tick != 0xFFFFFFFF) {
            ASSERT_TRUE(kyt_ih_put(&h, 1, &known));
        }
        KytInputRow out{};
        ASSERT_TRUE(kyt_ih_invent_hold_last(&h, 1, c.invent_at, &out)) << c.name;
        EXPECT_EQ(c.expect_buttons, out.buttons) << c.name;
        EXPECT_EQ(1, out.predicted) << c.name;
        EXPECT_EQ(c.invent_at, out.tick) << c.name;
        // The invented row must also have been stored in the history, not just handed back. The
        // comparison covers whole rows, so both are zeroed before they are filled.
        KytInputRow back{};
        ASSERT_TRUE(kyt_ih_get(&h, 1, c.invent_at, &back)) << c.name;
        EXPECT_EQ(0, std::memcmp(&out, &back, sizeof out)) << c.name;
        EXPECT_EQ(1u, h.invented) << c.name;
    }
}

TEST_F(History, HoldLastTakesAPredictedRowToo) {
    // The output pointer is optional. The neutral row left at tick 10 is the one hold-last would
    // reach if it skipped the predicted row at 11, so seeing 0xFFFE below proves that row 11 was
    // taken.
    ASSERT_TRUE(kyt_ih_invent_hold_last(&h, 0, 10, nullptr));  // neutral
    KytInputRow r = row(11, 0xFFFE, 50, 0, 1);
    ASSERT_TRUE(kyt_ih_put(&h, 0, &r));
    KytInputRow out{};
    ASSERT_TRUE(kyt_ih_invent_hold_last(&h, 0, 12, &out));
    EXPECT_EQ(0xFFFE, out.buttons);
    EXPECT_EQ(50, out.stick_x);
    EXPECT_EQ(1, out.analog);
}

TEST_F(History, ARowAnswersOnlyForItsOwnTick) {
    KytInputRow r = row(5, 0xAAAA);
    ASSERT_TRUE(kyt_ih_put(&h, 0, &r));
    KytInputRow out{};
    EXPECT_TRUE(kyt_ih_get(&h, 0, 5, &out));
    // Ticks 5 and 133 lie 128 apart and share a slot. The lookup must compare the stored tick, or
    // row 5 would answer for 133; once 133 is stored, row 5 is gone.
    EXPECT_FALSE(kyt_ih_get(&h, 0, 133, &out));
    EXPECT_FALSE(kyt_ih_get(&h, 1, 5, &out));
    r.tick = 133;
    ASSERT_TRUE(kyt_ih_put(&h, 0, &r));
    EXPECT_FALSE(kyt_ih_get(&h, 0, 5, &out));
}

TEST_F(History, PromotionReplacesAPrediction) {
    // Leaves a predicted idle row at tick 40 for the promotion to overwrite. The two counters are
    // separate: promoting raises promoted to 1 and does not take back the 1 in invented.
    ASSERT_TRUE(kyt_ih_invent_idle(&h, 1, 40, nullptr));
    KytInputRow confirmed = row(40, 0xBFFF, -7, 9);
    confirmed.spare = 0x55;
    ASSERT_TRUE(kyt_ih_promote(&h, 1, &confirmed));
    KytInputRow out{};
    ASSERT_TRUE(kyt_ih_get(&h, 1, 40, &out));
    EXPECT_EQ(0, out.predicted);
    EXPECT_EQ(0xBFFF, out.buttons);
    EXPECT_EQ(-7, out.stick_x);
    EXPECT_EQ(9, out.stick_y);
    EXPECT_EQ(1u, h.promoted);
    EXPECT_EQ(1u, h.invented);
}

TEST_F(History, RefusesBadArguments) {
    KytInputRow r = row(3, 0);
    KytInputRow invalid = r;
    invalid.valid = 0;
    KytInputRow out{};
    EXPECT_FALSE(kyt_ih_put(nullptr, 0, &r));
    EXPECT_FALSE(kyt_ih_put(&h, 0, nullptr));
    EXPECT_FALSE(kyt_ih_put(&h, 0, &invalid));
    // Seats -1 and 2 lie just outside the two-seat range on either side.
    EXPECT_FALSE(kyt_ih_put(&h, -1, &r));
    EXPECT_FALSE(kyt_ih_put(&h, 2, &r));
    EXPECT_FALSE(kyt_ih_promote(&h, 0, &invalid));
    EXPECT_FALSE(kyt_ih_get(&h, 0, 3, nullptr));
    EXPECT_FALSE(kyt_ih_invent_hold_last(&h, 2, 3, &out));
    EXPECT_FALSE(kyt_ih_invent_idle(nullptr, 0, 3, &out));
    // A refused invention must not be counted.
    EXPECT_EQ(0u, h.invented);

    // The seat count asked for is clamped to 1..8: 0 and -4 become 1, and 12 becomes 8. The puts
    // that follow check that the clamped count is also the bound in use, with the last seat
    // accepted and the next one refused.
    struct Case {
        int asked, seats;
    } counts[] = {{0, 1}, {-4, 1}, {1, 1}, {8, 8}, {12, 8}};
    for (const Case &c : counts) {
        kyt_ih_reset(&h, c.asked);
        EXPECT_EQ(c.seats, h.seat_count) << c.asked;
        EXPECT_TRUE(kyt_ih_put(&h, c.seats - 1, &r)) << c.asked;
        EXPECT_FALSE(kyt_ih_put(&h, c.seats, &r)) << c.asked;
    }
}

TEST(InputHistoryContract, FrameCarriesTickButtonsStickAndPredicted) {
    KytInputRow r = row(77, 0x1357, -128, 127, 5);
    // A nonzero spare would show up in the zero bytes of the frame if it were copied across. In
    // the same way, the predicted value of 5 must come out as 1.
    r.spare = 9;
    VLoxInputContractFrame f;
    // The filler makes a byte that the conversion leaves unwritten visible, both in the zero bytes
    // and in the whole-frame comparison after the null row.
    std::memset(&f, 0xEE, sizeof f);
    kyt_ih_frame_to_contract(&r, &f);
    EXPECT_EQ(77u, f.tick);
    EXPECT_EQ(0x1357, f.buttons);
    EXPECT_EQ(-128, f.stick_x);
    EXPECT_EQ(127, f.stick_y);
    EXPECT_EQ(1, f.predicted);
    EXPECT_EQ(0, f.zero[0] | f.zero[1] | f.zero[2]);
    kyt_ih_frame_to_contract(nullptr, &f);
    const VLoxInputContractFrame zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &f, sizeof f));
    kyt_ih_frame_to_contract(&r, nullptr);  // nothing to do
}

// A row's stick value is the pad byte minus 128, after bytes 105 to 151 have snapped to 128. So
// 104 gives -24, 152 gives 24, and 0 and 255 give -128 and 127. A digital pad ignores its stick
// bytes and gives 0.
TEST(NetplayPadRows, PadsAreNormalisedOnTheWayIn) {
    struct Case {
        const char *name;
        PsxNetPad pad;
        int8_t x, y;
        uint8_t analog;
    } cases[] = {
        {"105 and 151 snap to the centre", {0xFFEF, 105, 151, 128, 128, 1, 1}, 0, 0, 1},
        {"104 and 152 stay", {0xFFEF, 104, 152, 128, 128, 1, 1}, -24, 24, 1},
        {"a digital pad is centred", {0xFFEF, 0, 255, 0, 0, 0, 0}, 0, 0, 0},
        {"full deflection", {0xFFFF, 0, 255, 128, 128, 1, 1}, -128, 127, 1},
    };
    for (const Case &c : cases) {
        KytInputRow r{};
        ASSERT_TRUE(netplay_ih_pad_to_frame(&c.pad, 31, 1, &r)) << c.name;
        EXPECT_EQ(31u, r.tick);
        EXPECT_EQ(1, r.valid);
        EXPECT_EQ(1, r.predicted);
        EXPECT_EQ(c.pad.buttons, r.buttons) << c.name;
        EXPECT_EQ(c.x, r.stick_x) << c.name;
        EXPECT_EQ(c.y, r.stick_y) << c.name;
        EXPECT_EQ(c.analog, r.analog) << c.name;
    }
    KytInputRow r{};
    // A missing pad still succeeds and gives a neutral row; a missing output is what gets refused.
    ASSERT_TRUE(netplay_ih_pad_to_frame(nullptr, 2, 0, &r));
    EXPECT_EQ(0xFFFF, r.buttons);
    EXPECT_EQ(0, r.predicted);
    EXPECT_EQ(0, r.stick_x | r.stick_y | r.analog);
    EXPECT_FALSE(netplay_ih_pad_to_frame(nullptr, 2, 0, nullptr));
}

TEST(NetplayPadRows, RowsBackToPads) {
    KytInputRow r = row(4, 0xFDFF, 60, -100);
    PsxNetPad pad{};
    ASSERT_TRUE(netplay_ih_frame_to_pad(&r, &pad));
    EXPECT_EQ(0xFDFF, pad.buttons);
    // Going back adds 128: 60 becomes 188 and -100 becomes 28. The right stick is centred.
    EXPECT_EQ(188, pad.lx);
    EXPECT_EQ(28, pad.ly);
    EXPECT_EQ(128, pad.rx);
    EXPECT_EQ(1, pad.analog);
    EXPECT_EQ(1, pad.valid);

    // The snap applies in this direction too, so a small deflection in a row does not survive: 10
    // + 128 = 138 becomes 128.
    r.stick_x = 10;  // 138: inside the snap band
    ASSERT_TRUE(netplay_ih_frame_to_pad(&r, &pad));
    EXPECT_EQ(128, pad.lx);

    const PsxNetPad neutral{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    // An invalid row is handled like a null one: the call succeeds and writes a complete neutral
    // pad. The 0x11 filler would expose a byte left untouched.
    r.valid = 0;
    for (const KytInputRow *in : {(const KytInputRow *)&r, (const KytInputRow *)nullptr}) {
        std::memset(&pad, 0x11, sizeof pad);
        ASSERT_TRUE(netplay_ih_frame_to_pad(in, &pad));
        EXPECT_EQ(0, std::memcmp(&neutral, &pad, sizeof pad));
    }
    EXPECT_FALSE(netplay_ih_frame_to_pad(&r, nullptr));
}

TEST(NetplayPadRows, NormalizeIsThePadRule) {
    // The four axes hold the two edges of the snap band and their outer neighbours, so the right
    // stick is shown to follow the same rule as the left. The valid field starts at 0 and must end
    // as 1.
    PsxNetPad pad{0x1234, 104, 105, 151, 152, 1, 0};
    psx_netplay_normalize_pad(&pad);
    EXPECT_EQ(104, pad.lx);
    EXPECT_EQ(128, pad.ly);
    EXPECT_EQ(128, pad.rx);
    EXPECT_EQ(152, pad.ry);
    EXPECT_EQ(1, pad.valid);
    EXPECT_EQ(0x1234, pad.buttons);
    psx_netplay_normalize_pad(nullptr);
}

}  // namespace
