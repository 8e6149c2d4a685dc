// Pad protocol: polls, configuration mode, rumble, legacy answers.
#include <gtest/gtest.h>

#include "tests/devices/sio_test_util.h"

using namespace sio_test;
using Bytes = std::vector<uint8_t>;

namespace {

// Every test starts from a freshly initialised port with a digital pad in slot 0 whose button
// bytes differ (0xBE, 0xEF) and whose four stick bytes differ too, so a swapped or misplaced reply
// byte shows up. Replies are checked by position: index 0 answers the address byte, index 1
// carries the pad's identity.
class SioPadTest : public ::testing::Test {
protected:
    void SetUp() override {
        sio_reset();
        sio_set_legacy_cfg(0);
        sio_connect_pad(0);
        sio_set_pad_state_slot(0, 0xBEEF);
        sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);
    }
};

}  // namespace

TEST_F(SioPadTest, DigitalPoll) {
    auto a = transaction({0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0x41, 0x5A, 0xEF, 0xBE}));
    // Five bytes give four acknowledges: the last byte of a full answer gets none, which tells the
    // host that nothing follows. Each acknowledge raises one IRQ 7, so both counts agree.
    EXPECT_EQ(acks(a), 4);
    EXPECT_FALSE(a.back().ack);
    EXPECT_EQ(irq7_count(), 4u);
}

TEST_F(SioPadTest, AnalogPoll) {
    sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44);
    auto a = transaction({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    // The last two stick arguments come out first. The low digit of 0x73 matches the three
    // halfwords after 0x5A, as the 1 in 0x41 matches the single button halfword of a digital poll.
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(acks(a), 8);
}

TEST_F(SioPadTest, AbsentPadAndSecondSlot) {
    auto a = transaction({0x01, 0x42}, 1);
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(acks(a), 0);
    sio_connect_pad(1);
    sio_set_pad_state_slot(1, 0x1234);
    a = transaction({0x01, 0x42, 0, 0, 0}, 1);
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0x41, 0x5A, 0x34, 0x12}));
}

TEST_F(SioPadTest, ConfigModeEnterReadLeave) {
    auto a = transaction({0x01, 0x43, 0x00, 0x01, 0x00});
    // The request that enters configuration mode is still answered like an ordinary poll; 0xF3
    // appears from the next transaction on.
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0x41, 0x5A, 0xEF, 0xBE}));
    a = transaction({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    // In configuration mode even a digital pad answers a poll with its stick bytes.
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xF3, 0x5A, 0xEF, 0xBE, 0x33, 0x44, 0x11, 0x22}));
    a = transaction({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}));
    a = transaction({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    // Leaving works the same way: this transaction began in configuration mode, so it keeps the
    // long 0xF3 form.
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    a = transaction({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0x41, 0x5A, 0xEF, 0xBE}));
}

TEST_F(SioPadTest, ConfigCommandsAnswerTheirTables) {
    transaction({0x01, 0x43, 0x00, 0x01, 0x00});
    const struct {
        uint8_t cmd;
        Bytes reply;
    } cases[] = {
        {0x46, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {0x47, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {0x4C, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {0x4F, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
        {0x4D, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // None of these commands leaves configuration mode, so the single entry above serves every
    // row. The rows omit the 0xFF that answers the address byte, and the loop puts it back.
    for (const auto &c : cases) {
        auto a = transaction({0x01, c.cmd, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        Bytes expect{0xFF};
        expect.insert(expect.end(), c.reply.begin(), c.reply.end());
        EXPECT_EQ(replies(a), expect) << std::hex << (int)c.cmd;
    }
    auto a = transaction({0x01, 0x40, 0});
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xFF, 0xFF}));  // unknown command ends the transaction
    EXPECT_FALSE(a[1].ack);
}

TEST_F(SioPadTest, SetAnalogAndLockBeatsHostRequests) {
    transaction({0x01, 0x43, 0x00, 0x01, 0x00});
    // After the command and a zero byte, 0x01 turns analog on and 0x03 locks that choice.
    transaction({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    transaction({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    sio_request_pad_type(0, 0);
    auto a = transaction({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(a[1].reply, 0x73) << "locked: the request waits";
    // The pad is analog now, yet five bytes are enough: the mode byte at index 3 has been received
    // before the slot is deselected.
    transaction({0x01, 0x43, 0x00, 0x01, 0x00});
    transaction({0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0});  // unlock
    transaction({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    sio_request_pad_type(0, 0);
    a = transaction({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(a[1].reply, 0x41) << "applied at the start of the next transaction";
}

TEST_F(SioPadTest, RumbleMapDrivesTheMotors) {
    transaction({0x01, 0x43, 0x00, 0x01, 0x00});
    // The map assigns poll bytes to motors by position: 0x00 at index 3 selects the small motor,
    // 0x01 at index 4 the large one. The poll below therefore sends 0x7F to the small motor and
    // 0xC0 to the large.
    transaction({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    transaction({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    transaction({0x01, 0x42, 0x00, 0x7F, 0xC0});
    uint8_t small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0xC0);
    EXPECT_EQ(small, 0x7F);
    EXPECT_EQ(large, 0xC0);
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
    EXPECT_EQ(small, 0);
}

TEST_F(SioPadTest, LegacyAnswersWithoutEnteringConfigMode) {
    sio_set_legacy_cfg(1);
    auto a = transaction({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    // Had the request above switched modes, this poll would answer 0xF3.
    a = transaction({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(a[1].reply, 0x41);
    a = transaction({0x01, 0x44, 0x00, 0x01});
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    a = transaction({0x01, 0x46, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(a[1].reply, 0xF3);
    // Tests outside this fixture do not set the switch themselves, so it is put back here.
    sio_set_legacy_cfg(0);
}

TEST_F(SioPadTest, PadWithoutConfigurationAnswersOnlyReads) {
    sio_set_pad_config_capable(0, 0);
    auto a = transaction({0x01, 0x43, 0x00, 0x01});
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    a = transaction({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(a[1].reply, 0x41);
}

TEST_F(SioPadTest, NetplayCanonicalisation) {
    // Slot 0 starts analog and slot 3 connected, so the checks below prove that the call changes
    // existing state: slots under the count become connected digital pads with no button pressed,
    // and slots beyond it are unplugged.
    sio_set_pad_analog(0, 1, 1, 2, 3, 4);
    sio_connect_pad(3);
    sio_netplay_canonicalize_session_pads(3);
    for (int s = 0; s < 3; s++) {
        EXPECT_EQ(sio_get_pad_connected(s), 1) << s;
        EXPECT_EQ(sio_get_pad_analog(s), 0) << s;
        EXPECT_EQ(sio_get_pad_buttons_slot(s), 0xFFFF) << s;
    }
    EXPECT_EQ(sio_get_pad_connected(3), 0);
    sio_netplay_canonicalize_session_pads(1);
    EXPECT_EQ(sio_get_pad_connected(1), 1) << "a count below 2 counts as 2";
    EXPECT_EQ(sio_get_pad_connected(2), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(4), -1);
    uint8_t st[4];
    // An invalid slot must still fill the array, here with the centre value, because the caller
    // left it uninitialised.
    sio_get_pad_sticks(9, st);
    EXPECT_EQ(st[0], 0x80);
}
