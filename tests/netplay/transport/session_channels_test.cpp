// The session's rollback, memory-card and mod-set channels.
#include <gtest/gtest.h>

#include "state/kyt/kyt_input_row.h"
#include "tests/netplay/session_match.h"

namespace {

// Sends messages between two running sessions and checks what arrives, what is cut and what is
// dropped. SetUp builds a fresh match for each test and runs it until both sessions are running,
// since sends are refused before that. A test queues messages on one session, calls settle so that
// the match carries them over, and takes them from the other. A take returns 1 with a message and
// 0 when there is none; a refused send returns -1.
struct Channels : ::testing::Test {
    std::unique_ptr<Match> m;
    void SetUp() override {
        m = std::make_unique<Match>(2);
        ASSERT_TRUE(m->run_until_running());
    }
    VLoxSession *a() { return (*m)[0]; }
    VLoxSession *b() { return (*m)[1]; }
    // Steps the match a few times so that both sessions can send and receive before a test looks
    // for its messages.
    void settle() {
        for (int i = 0; i < 3; i++) m->step(false);
    }
};

TEST_F(Channels, QueueCapacities) {
    // The sync queue holds 8 and drops the newest when full, so the ninth is lost and 1 to 8
    // remain. The negative targets check that the sign survives.
    for (uint32_t i = 1; i <= 9; i++) ASSERT_EQ(0, vlox_session_send_rb_sync(a(), i, 0, 0, -int32_t(i), 1, 1, 0));
    for (uint32_t i = 1; i <= 70; i++) ASSERT_EQ(0, vlox_session_send_rb_frame_commit(a(), i, i * 3));
    settle();
    uint32_t epoch = 0;
    int32_t target = 0;
    for (uint32_t i = 1; i <= 8; i++) {
        ASSERT_EQ(1, vlox_session_take_rb_sync(b(), &epoch, nullptr, nullptr, &target, nullptr, nullptr, nullptr));
        EXPECT_EQ(i, epoch);
        EXPECT_EQ(-int32_t(i), target);
    }
    EXPECT_EQ(0, vlox_session_take_rb_sync(b(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    uint32_t tick = 0, digest = 0;
    ASSERT_EQ(1, vlox_session_take_rb_frame_commit(b(), &tick, &digest));
    // The commit queue holds 64 and drops the oldest instead: of 70 commits the first 6 are gone,
    // so 7 comes out first with digest 7 * 3 = 21, and 63 more follow up to 70.
    EXPECT_EQ(7u, tick);
    EXPECT_EQ(21u, digest);
    int more = 0;
    while (vlox_session_take_rb_frame_commit(b(), &tick, nullptr)) more++;
    EXPECT_EQ(63, more);
    EXPECT_EQ(70u, tick);
}

TEST_F(Channels, SealRowsTravelAsSevenByteRows) {
    KytInputRow rows[30];
    // The ticks start at 900 on purpose. They do not travel with the rows: the receiver numbers
    // them again from the first index, here 4.
    for (int i = 0; i < 30; i++)
        rows[i] =
            KytInputRow{900u + i, uint16_t(0xF000 + i), int8_t(-i), int8_t(i), uint8_t(i & 1), 1, uint8_t(i % 3), 7};
    ASSERT_EQ(0, vlox_session_send_rb_seal_rows(a(), 5, 100, 130, 0, 4, rows, 30));
    EXPECT_EQ(-1, vlox_session_send_rb_seal_rows(a(), 5, 100, 130, 0, 4, nullptr, 3));
    settle();
    KytInputRow got[24];
    uint32_t epoch = 0, base = 0, target = 0, first = 0, count = 0;
    // Neither seat of this match has number 9, so a 0 below proves that the call wrote the value.
    uint8_t subject = 9, sender = 9;
    ASSERT_EQ(1, vlox_session_take_rb_seal_rows(b(), &epoch, &base, &target, &subject, &first, got, &count, &sender));
    // One message carries at most 24 rows. The send still returns 0 for 30, so a caller with more
    // must split them itself.
    EXPECT_EQ(24u, count);
    EXPECT_EQ(4u, first);
    EXPECT_EQ(0, sender);
    EXPECT_EQ(0, subject);
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_EQ(4 + i, got[i].tick);
        EXPECT_EQ(rows[i].buttons, got[i].buttons);
        EXPECT_EQ(rows[i].stick_x, got[i].stick_x);
        EXPECT_EQ(rows[i].predicted, got[i].predicted);
        // A flag arrives as 0 or 1 whatever non-zero value was sent, and the spare byte arrives as
        // 0.
        EXPECT_EQ(rows[i].analog ? 1 : 0, got[i].analog);
        EXPECT_EQ(0, got[i].spare);
    }
}

TEST_F(Channels, OtherChannelsRoundTrip) {
    ASSERT_EQ(0, vlox_session_send_rb_baseline(a(), 1, 2, 3, 4, 5, 6));
    ASSERT_EQ(0, vlox_session_send_rb_post(a(), 7, 8, 9, 10, 5));
    ASSERT_EQ(0, vlox_session_send_rb_resolved(a(), 77));
    ASSERT_EQ(0, vlox_session_send_sio_multi_xfer(a(), 1, 2, 3, 4));
    ASSERT_EQ(0, vlox_session_send_modset(b(), "mods=a,b"));
    ASSERT_EQ(0, vlox_session_send_modset_ack(a(), 2, "accepted"));
    settle();
    uint32_t v[6] = {};
    ASSERT_EQ(1, vlox_session_take_rb_baseline(b(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
    EXPECT_EQ(6u, v[5]);
    uint8_t flag = 0;
    ASSERT_EQ(1, vlox_session_take_rb_post(b(), &v[0], &v[1], &v[2], &v[3], &flag));
    // Sent as 5 and delivered as 1, as this value is only a flag.
    EXPECT_EQ(1, flag);
    ASSERT_EQ(1, vlox_session_take_rb_resolved(b(), &v[0]));
    EXPECT_EQ(77u, v[0]);
    uint8_t sa = 0;
    uint32_t sb = 0;
    uint16_t sc = 0, sd = 0;
    // One send yields two messages, so the receiver has to cope with a repeat.
    ASSERT_EQ(1, vlox_session_poll_sio_multi_xfer(b(), &sa, &sb, &sc, &sd));
    ASSERT_EQ(1, vlox_session_poll_sio_multi_xfer(b(), &sa, &sb, &sc, &sd)) << "sent twice";
    EXPECT_EQ(4, sd);
    char text[64];
    ASSERT_EQ(1, vlox_session_take_modset(a(), text, sizeof text));
    EXPECT_STREQ("mods=a,b", text);
    uint8_t status = 0;
    // Room for three characters and the terminator. An acknowledgement is cut to fit, whereas a
    // mod-set text that is too long is not delivered.
    char small[4];
    ASSERT_EQ(1, vlox_session_take_modset_ack(b(), &status, small, sizeof small));
    EXPECT_EQ(2, status);
    EXPECT_STREQ("acc", small);
    EXPECT_EQ(-1, vlox_session_send_modset(a(), nullptr));
}

// Baselines and posts name their sender: every peer's are compared.
TEST_F(Channels, BaselinesAndPostsNameTheirSender) {
    ASSERT_EQ(0, vlox_session_send_rb_baseline(b(), 1, 2, 3, 4, 5, 6));
    ASSERT_EQ(0, vlox_session_send_rb_post(b(), 7, 8, 9, 10, 1));
    ASSERT_EQ(0, vlox_session_send_rb_post(a(), 7, 8, 9, 10, 1));
    settle();
    uint8_t sender = 9;
    uint32_t core = 0, tip = 0;
    // The outputs after the sender follow the order of the send's arguments, so core is the third
    // value, 3.
    ASSERT_EQ(1, vlox_session_take_rb_baseline_from(a(), &sender, nullptr, nullptr, &core, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, sender);
    EXPECT_EQ(3u, core);
    sender = 9;
    ASSERT_EQ(1, vlox_session_take_rb_post_from(a(), &sender, nullptr, &tip, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, sender);
    EXPECT_EQ(8u, tip);
    ASSERT_EQ(1, vlox_session_take_rb_post_from(b(), &sender, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, sender);
}

TEST_F(Channels, AModsetTextThatDoesNotFitIsDropped) {
    ASSERT_EQ(0, vlox_session_send_modset(a(), "twelve bytes"));
    settle();
    // The text needs 12 + 1 = 13 bytes and the buffer has 10. The take reports no message rather
    // than a shortened mod list.
    char buf[10];
    EXPECT_EQ(0, vlox_session_take_modset(b(), buf, sizeof buf));
    EXPECT_EQ(0, vlox_session_take_modset(b(), buf, sizeof buf));
}

TEST_F(Channels, ThePeerFilter) {
    // The messages come from seat 0, so a filter on seat 3 stops the sync, but a resolved tick
    // passes.
    vlox_session_set_rb_peer_slot(b(), 3);
    ASSERT_EQ(0, vlox_session_send_rb_sync(a(), 1, 0, 0, 0, 0, 0, 0));
    ASSERT_EQ(0, vlox_session_send_rb_resolved(a(), 5));
    settle();
    EXPECT_EQ(0, vlox_session_take_rb_sync(b(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, vlox_session_take_rb_resolved(b(), nullptr)) << "not filtered";
}

TEST(ChannelsBeforeRunning, SendsAreRefused) {
    Match m(2, 2, 0, 3, false);
    // A real row with a count of 1, so the refusal comes from the session's state and not from a
    // null pointer.
    KytInputRow row{};
    EXPECT_EQ(-1, vlox_session_send_rb_sync(m[0], 1, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(-1, vlox_session_send_rb_seal_rows(m[0], 1, 0, 0, 0, 0, &row, 1));
    EXPECT_EQ(-1, vlox_session_send_rb_frame_commit(m[0], 1, 1));
    EXPECT_EQ(-1, vlox_session_send_sio_multi_xfer(m[0], 1, 1, 1, 1));
    EXPECT_EQ(-1, vlox_session_send_rb_sync(nullptr, 1, 0, 0, 0, 0, 0, 0));
}

}  // namespace
