// The rollback episode object: configuration rules, sealing limits, peer rows
// and the resolved-through tick, driven by a host whose rows the test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "state/vlox/vlox_rollback.h"

namespace {

// The host's input rows: every seat and tick confirmed, unless listed as
// predicted or missing.
struct Host {
    // Rows returned as they stand in place of the default; get_row asks missing first, so a tick
    // listed in both maps counts as missing.
    std::map<std::pair<int, uint32_t>, KytInputRow> special;
    std::map<std::pair<int, uint32_t>, bool> missing;
    // Counts each request, refused ones included, so a test can show that a call was turned down
    // before it read a row.
    int calls = 0;

    // Answers in the order missing, special, default. False means the host has no row at all,
    // which differs from handing out a row marked predicted.
    static bool get_row(void *user, int seat, uint32_t tick, KytInputRow *out) {
        auto *h = static_cast<Host *>(user);
        h->calls++;
        if (h->missing.count({seat, tick})) return false;
        auto it = h->special.find({seat, tick});
        if (it != h->special.end()) {
            *out = it->second;
            return true;
        }
        *out = KytInputRow{};
        out->tick = 0xDEAD;  // the object stores its own tick
        // Seat and tick are both readable in the buttons, so a row taken from the wrong place
        // shows up: seat 1 at tick 150 gives 0x1096.
        out->buttons = uint16_t(0x1000 * seat + (tick & 0xFFF));
        out->valid = 1;
        return true;
    }
    // The row's tick stays 0; a test that then reads tick 11 from the sealed row proves that the
    // object stamped it. Erasing the entry from special makes the host answer with a confirmed row
    // again.
    void predict(int seat, uint32_t tick) {
        KytInputRow r{};
        r.buttons = 0x7777;
        r.predicted = 1;
        r.valid = 1;
        special[{seat, tick}] = r;
    }
};

// Both stubs exist because creation refuses a null load_state or advance_sim.
int ok_load(void *, uint32_t) { return 0; }
int ok_advance(void *) { return 0; }

// ring_ticks and tip_seal_slack are left at 0, which creation turns into 128 and 2, so the tests
// that use this configuration as it is run with a ring of 128 ticks and a slack of 2.
VLoxRbConfig config(uint32_t local = 0, uint32_t seats = 2) {
    VLoxRbConfig c{};
    c.local_seat = local;
    c.input_delay = 2;
    c.seat_count = seats;
    c.tip_runway = 24;
    c.light_tip_max_depth = 24;
    return c;
}

// Each test gets its own Host and its own object. The callbacks hold a pointer to the host member,
// so rows changed in a test's body are seen by the next call that asks for them.
struct Episode : ::testing::Test {
    Host host;
    VLoxRbCallbacks cb{};
    VLoxRb *rb = nullptr;
    void SetUp() override {
        cb.user = &host;
        cb.load_state = ok_load;
        cb.advance_sim = ok_advance;
        cb.get_input_row = Host::get_row;
        make(config());
    }
    void TearDown() override { vlox_rb_destroy(rb); }
    // Replaces the current object, so a test can run through several configurations without
    // leaking one. On the first call rb is null, which vlox_rb_destroy accepts.
    void make(const VLoxRbConfig &c) {
        vlox_rb_destroy(rb);
        rb = vlox_rb_create(&c, &cb);
        ASSERT_NE(rb, nullptr);
    }
    // Opens an episode but does not seal it: seal_inputs is a separate step, and until it runs the
    // peer rows do not count as complete. The tests load one tick before the first sealed one, for
    // example load 99 and seal from 100.
    void begin(uint32_t epoch, uint32_t load, uint32_t target, uint8_t from_peer = 0) {
        VLoxRbEpisode e{epoch, load + 1, load, target, 1, 1, from_peer, 0, 0};
        vlox_rb_begin_episode(rb, &e);
    }
};

// Zero picks a default for the ring (128), the seats (2) and the depth (16), while a runway of 0
// stays 0. The second row exceeds each limit by one or more and is cut to 128, 8, 32, 8 and 32. A
// slack of 0xFFFFFFFF becomes 0 instead of being cut to 8.
TEST_F(Episode, CreationNormalisesTheConfiguration) {
    struct Case {
        VLoxRbConfig in;
        uint32_t ring, seats, runway, slack, depth;
    } cases[] = {
        {{0, 2, 0, 0, 24, 0, 24}, 128, 2, 24, 2, 24}, {{0, 2, 129, 9, 33, 9, 33}, 128, 8, 32, 8, 32},
        {{0, 2, 64, 4, 0, 0, 0}, 64, 4, 0, 0, 16},    {{0, 2, 1, 1, 5, 0xFFFFFFFF, 32}, 1, 1, 5, 0, 32},
        {{1, 2, 128, 3, 8, 5, 1}, 128, 3, 8, 5, 1},
    };
    for (const Case &c : cases) {
        make(c.in);
        EXPECT_EQ(c.ring, rb->config.ring_ticks);
        EXPECT_EQ(c.seats, rb->config.seat_count);
        EXPECT_EQ(c.runway, vlox_rb_get_tip_runway(rb));
        EXPECT_EQ(c.slack, vlox_rb_get_tip_seal_slack(rb));
        EXPECT_EQ(c.depth, vlox_rb_get_light_tip_max_depth(rb));
        // Before an episode begins there is no corrected seat, told by -1 because 0 is a real
        // seat, and the phase is 0.
        EXPECT_EQ(-1, vlox_rb_get_corrected_slot(rb));
        EXPECT_EQ(0u, vlox_rb_get_phase(rb));
    }
}

TEST_F(Episode, CreationRefusals) {
    // With two seats the valid numbers are 0 and 1, so 2 is the first one refused.
    VLoxRbConfig c = config(2, 2);
    EXPECT_EQ(nullptr, vlox_rb_create(&c, &cb)) << "local seat beyond the seats";
    c = config(1, 0);  // 0 seats become 2
    // The seat check has to see the normalised count: seat 1 lies within 2 seats but not within
    // the 0 that was passed in.
    VLoxRb *two = vlox_rb_create(&c, &cb);
    EXPECT_NE(nullptr, two);
    vlox_rb_destroy(two);
    c = config();
    EXPECT_EQ(nullptr, vlox_rb_create(nullptr, &cb));
    EXPECT_EQ(nullptr, vlox_rb_create(&c, nullptr));
    // The numbers merely pick which callback to clear. These three are required; the fixture
    // leaves the other function pointers null and creation still succeeds.
    for (int slot : {2, 3, 6}) {
        VLoxRbCallbacks missing = cb;
        if (slot == 2) missing.load_state = nullptr;
        if (slot == 3) missing.advance_sim = nullptr;
        if (slot == 6) missing.get_input_row = nullptr;
        EXPECT_EQ(nullptr, vlox_rb_create(&c, &missing)) << slot;
    }
}

TEST_F(Episode, SealingIsCutAtTheRing) {
    begin(8, 99, 300);
    // 100..300 would be 201 ticks, but the ring holds 128, so the seal ends at 100 + 128 - 1 =
    // 227. The caller must use the returned tick, since the episode's own target is lowered to it
    // as well.
    EXPECT_EQ(227u, vlox_rb_seal_inputs(rb, 100, 300));
    EXPECT_EQ(128u, vlox_rb_get_seal_span(rb));
    EXPECT_EQ(100u, vlox_rb_get_seal_base_tick(rb));
    EXPECT_EQ(227u, vlox_rb_get_target_tick(rb));
    EXPECT_TRUE(vlox_rb_tick_in_sealed_span(rb, 227));
    EXPECT_FALSE(vlox_rb_tick_in_sealed_span(rb, 228));
    EXPECT_FALSE(vlox_rb_tick_in_sealed_span(rb, 99));
    KytInputRow r{};
    ASSERT_EQ(1, vlox_rb_get_sealed_frame(rb, 1, 150, &r));
    // The host wrote 0xDEAD here, so 150 can only come from the object.
    EXPECT_EQ(150u, r.tick);
    EXPECT_EQ(0x1000 + 150, r.buttons);
    // The host's rows for seat 1 were all confirmed, so the span is complete without a message
    // from the peer.
    EXPECT_TRUE(vlox_rb_all_peer_seal_rows_complete(rb));
}

TEST_F(Episode, SealingBackwardsChangesNothing) {
    begin(8, 9, 20);
    const int calls = host.calls;
    // The range ends before it starts, so the from tick comes back and the episode stays unsealed
    // with its target untouched.
    EXPECT_EQ(20u, vlox_rb_seal_inputs(rb, 20, 10));
    EXPECT_FALSE(vlox_rb_inputs_sealed(rb));
    EXPECT_EQ(20u, vlox_rb_get_target_tick(rb));
    // The range is refused before the host is asked for a row.
    EXPECT_EQ(calls, host.calls);
    // Without an object the from tick is handed back too.
    EXPECT_EQ(7u, vlox_rb_seal_inputs(nullptr, 7, 9));
}

// A prediction is acceptable for the local seat but not for a remote one: a remote tick that is
// predicted or missing stays open until the peer's own row arrives, and one open tick keeps the
// whole seat incomplete.
TEST_F(Episode, PredictedRowsAtSealTime) {
    host.predict(0, 11);  // local: stored as it is
    host.predict(1, 11);  // remote: stored cleared and unmarked
    host.missing[{1, 12}] = true;
    begin(8, 9, 13);
    vlox_rb_seal_inputs(rb, 10, 13);
    KytInputRow r{};
    ASSERT_EQ(1, vlox_rb_get_sealed_frame(rb, 0, 11, &r));
    EXPECT_EQ(1, r.predicted);
    EXPECT_EQ(0x7777, r.buttons);
    // The return value 0 says the row is not valid, yet the output is still written, with the
    // right tick and no buttons. Callers have to check the result and not just read the row.
    EXPECT_EQ(0, vlox_rb_get_sealed_frame(rb, 1, 11, &r));
    EXPECT_EQ(11u, r.tick);
    EXPECT_EQ(0, r.buttons);
    EXPECT_FALSE(vlox_rb_seat_row_authoritative(rb, 1, 11));
    EXPECT_FALSE(vlox_rb_seat_row_authoritative(rb, 1, 12));
    EXPECT_TRUE(vlox_rb_seat_row_authoritative(rb, 1, 10));
    EXPECT_TRUE(vlox_rb_seat_row_authoritative(rb, 0, 11));
    EXPECT_FALSE(vlox_rb_peer_seal_rows_complete(rb, 1));
    EXPECT_FALSE(vlox_rb_all_peer_seal_rows_complete(rb));

    // The peer supplies seat 1's rows: now complete.
    KytInputRow peer[2] = {};
    peer[0].valid = peer[1].valid = 1;
    peer[0].buttons = 0x1111;
    // The arguments after the seat are the first index and the rows, so two rows from index 1 on
    // base 10 land on ticks 11 and 12, the two open ones. Their tick fields are 0; the place in
    // the array decides where they go.
    EXPECT_TRUE(vlox_rb_apply_peer_seal_rows(rb, 8, 10, 13, 1, 1, peer, 2));
    EXPECT_TRUE(vlox_rb_all_peer_seal_rows_complete(rb));
    ASSERT_EQ(1, vlox_rb_get_sealed_frame(rb, 1, 11, &r));
    EXPECT_EQ(0x1111, r.buttons);
    EXPECT_EQ(11u, r.tick);
}

// An extension may reach index 63 from the seal base, fewer ticks than the 128 that sealing
// allows. With base 100 the last tick is 163, and 164 is refused without moving the target.
TEST_F(Episode, ExtensionLimits) {
    struct Case {
        const char *name;
        uint32_t tick;
        bool ok;
        uint32_t target;
    } cases[] = {
        {"index 64 is refused", 164, false, 103},
        {"index 63 is accepted", 163, true, 163},
        {"before the base", 99, true, 103},  // not beyond the target: true
        {"not beyond the target", 102, true, 103},
    };
    // Each case begins and seals a new episode, so the target raised to 163 does not carry over
    // into the next case.
    for (const Case &c : cases) {
        begin(8, 99, 103);
        vlox_rb_seal_inputs(rb, 100, 103);
        vlox_rb_set_phase(rb, VLOX_RB_VERIFY);
        EXPECT_EQ(c.ok, vlox_rb_can_extend_target(rb, c.tick)) << c.name;
        EXPECT_EQ(c.ok, vlox_rb_extend_target(rb, c.tick)) << c.name;
        EXPECT_EQ(c.target, vlox_rb_get_target_tick(rb)) << c.name;
        // An accepted call puts the phase back to replay even when the target does not move, as
        // with ticks 99 and 102; a refused one leaves verify in place.
        EXPECT_EQ(c.ok ? VLOX_RB_REPLAY : VLOX_RB_VERIFY, vlox_rb_get_phase(rb)) << c.name;
    }

    // Extension fills the new rows by the sealing rule; closed phases refuse it.
    make(config());
    begin(8, 99, 103);
    vlox_rb_seal_inputs(rb, 100, 103);
    vlox_rb_set_phase(rb, VLOX_RB_REPLAY);
    // The target goes from 103 to 120, and the new rows are fetched from the host, so tick 120 of
    // seat 1 is confirmed at once.
    EXPECT_TRUE(vlox_rb_extend_target(rb, 120));
    KytInputRow r{};
    ASSERT_EQ(1, vlox_rb_get_sealed_frame(rb, 1, 120, &r));
    EXPECT_EQ(0x1000 + 120, r.buttons);
    EXPECT_TRUE(vlox_rb_seat_row_authoritative(rb, 1, 120));
    for (uint32_t closed : {0u, 6u, 7u}) {
        vlox_rb_set_phase(rb, closed);
        EXPECT_FALSE(vlox_rb_extend_target(rb, 121)) << closed;
        // 110 lies below the target 120 and would be accepted in an open phase. The refusal shows
        // that the phase is checked before the target.
        EXPECT_FALSE(vlox_rb_can_extend_target(rb, 110)) << closed;
    }
}

TEST_F(Episode, ASmallRingLimitsExtension) {
    VLoxRbConfig c = config();
    c.ring_ticks = 16;
    make(c);
    begin(1, 0, 10);
    vlox_rb_seal_inputs(rb, 1, 10);
    // With base 1, tick 16 has index 15, the last of a 16-tick ring; 17 would need index 16. The
    // smaller of the ring and the 64-tick limit applies.
    EXPECT_TRUE(vlox_rb_extend_target(rb, 16));
    EXPECT_FALSE(vlox_rb_extend_target(rb, 17));
}

TEST_F(Episode, PeerRows) {
    host.predict(1, 21);
    begin(16, 19, 22);
    vlox_rb_seal_inputs(rb, 20, 22);
    KytInputRow rows[3] = {};
    for (KytInputRow &r : rows) r.valid = 1, r.predicted = 1, r.buttons = 0x2222;
    struct Case {
        const char *name;
        uint32_t epoch, base, target;
        int seat;
        bool ok;
    } refusals[] = {
        {"another epoch", 24, 20, 22, 1, false},  {"another seal base", 16, 21, 22, 1, false},
        {"a lower target", 16, 20, 21, 1, false}, {"the local seat", 16, 20, 22, 0, false},
        {"a seat above 7", 16, 20, 22, 8, false},
    };
    for (const Case &c : refusals) {
        EXPECT_FALSE(vlox_rb_apply_peer_seal_rows(rb, c.epoch, c.base, c.target, c.seat, 0, rows, 3)) << c.name;
    }
    // A null row pointer is refused even with a count of 0, whereas a count of 0 with a real
    // pointer succeeds at the end of this test.
    EXPECT_FALSE(vlox_rb_apply_peer_seal_rows(rb, 16, 20, 22, 1, 0, nullptr, 0));
    // Tick 21 is still open, so no refused call marked it.
    EXPECT_FALSE(vlox_rb_peer_seal_rows_complete(rb, 1));

    // Predicted peer rows: the confirmed stored rows at 20 and 22 are kept,
    // the cleared one at 21 is taken; every tick is marked.
    EXPECT_TRUE(vlox_rb_apply_peer_seal_rows(rb, 16, 20, 22, 1, 0, rows, 3));
    KytInputRow r{};
    vlox_rb_get_sealed_frame(rb, 1, 20, &r);
    EXPECT_EQ(0x1000 + 20, r.buttons);
    vlox_rb_get_sealed_frame(rb, 1, 21, &r);
    EXPECT_EQ(0x2222, r.buttons);
    EXPECT_EQ(21u, r.tick);
    EXPECT_TRUE(vlox_rb_peer_seal_rows_complete(rb, 1));

    // A higher peer target extends the span first.
    rows[0].predicted = 0;
    // Index 4 is tick 24, the new last tick, so only rows[0] fits. The other two would fall on 25
    // and 26; the call still succeeds and the target stays at 24.
    EXPECT_TRUE(vlox_rb_apply_peer_seal_rows(rb, 16, 20, 24, 1, 4, rows, 3));
    EXPECT_EQ(24u, vlox_rb_get_target_tick(rb));
    vlox_rb_get_sealed_frame(rb, 1, 24, &r);
    EXPECT_EQ(0x2222, r.buttons) << "a confirmed peer row replaces the stored one";
    EXPECT_TRUE(vlox_rb_apply_peer_seal_rows(rb, 16, 20, 24, 1, 0, rows, 0));
}

TEST_F(Episode, ExportCopiesRowsOfTheSpan) {
    begin(1, 29, 34);
    vlox_rb_seal_inputs(rb, 30, 34);
    KytInputRow out[8];
    // Starts at a value that no export here yields, so the count has to come from the call.
    uint32_t count = 99;
    // Index 3 on base 30 is tick 33. Eight rows are asked for, but the span ends at 34, so two are
    // copied.
    ASSERT_TRUE(vlox_rb_export_seal_rows_chunk(rb, 1, 3, 8, out, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(33u, out[0].tick);
    EXPECT_EQ(34u, out[1].tick);
    // Index 5 is just past the five-tick span: an empty chunk is a success with count 0, unlike
    // the bad seat and the null buffer below.
    ASSERT_TRUE(vlox_rb_export_seal_rows_chunk(rb, 1, 5, 8, out, &count));
    EXPECT_EQ(0u, count);
    EXPECT_FALSE(vlox_rb_export_seal_rows_chunk(rb, 8, 0, 8, out, &count));
    EXPECT_FALSE(vlox_rb_export_seal_rows_chunk(rb, 1, 0, 8, nullptr, &count));
}

TEST_F(Episode, ResignTakesWhatTheHostSaysNow) {
    host.predict(1, 41);
    begin(1, 39, 43);
    vlox_rb_seal_inputs(rb, 40, 43);
    EXPECT_FALSE(vlox_rb_seat_row_authoritative(rb, 1, 41));
    // The host now answers tick 41 with its confirmed default row, but the sealed copy changes
    // only when the range is signed again.
    host.special.erase({1, 41});
    EXPECT_TRUE(vlox_rb_resign_slot_range(rb, 1, 0, 0xFFFFFFFF));  // only the span is visited
    EXPECT_TRUE(vlox_rb_seat_row_authoritative(rb, 1, 41));
    EXPECT_FALSE(vlox_rb_resign_slot_range(rb, 1, 43, 42));
    EXPECT_FALSE(vlox_rb_resign_slot_range(rb, 8, 40, 42));
}

TEST_F(Episode, SpanZeroIsComplete) {
    begin(1, 0, 0);
    EXPECT_FALSE(vlox_rb_peer_seal_rows_complete(rb, 1)) << "not sealed";
    // Set by hand because begin leaves the episode unsealed. With no tick in the span there is
    // nothing to wait for, so completeness then holds at once.
    rb->sealed = 1;  // sealed with nothing in the span
    EXPECT_TRUE(vlox_rb_peer_seal_rows_complete(rb, 1));
    EXPECT_TRUE(vlox_rb_all_peer_seal_rows_complete(rb));
}

TEST_F(Episode, ResolvedThroughSurvivesReset) {
    begin(1, 49, 60);
    vlox_rb_seal_inputs(rb, 50, 60);
    vlox_rb_set_peer_convergence(rb, 40);
    // The reset drops the seal and the target but keeps the mark at 40; the unfinished episode's
    // target of 60 is not taken over.
    vlox_rb_session_reset(rb);
    EXPECT_EQ(40u, vlox_rb_resolved_through(rb));
    EXPECT_FALSE(vlox_rb_inputs_sealed(rb));
    EXPECT_EQ(0u, vlox_rb_get_target_tick(rb));

    begin(2, 49, 60);
    vlox_rb_seal_inputs(rb, 50, 60);
    vlox_rb_set_phase(rb, VLOX_RB_ABORTED);
    // Reset from the aborted phase, the mark rises to this episode's target, 60, where the reset
    // above left it alone.
    vlox_rb_session_reset(rb);
    EXPECT_EQ(60u, vlox_rb_resolved_through(rb));

    vlox_rb_set_peer_convergence(rb, 30);
    EXPECT_EQ(60u, vlox_rb_resolved_through(rb)) << "never lowered by convergence";
    // Convergence can raise the mark but not lower it, so going back to 30 takes this separate
    // call.
    vlox_rb_demote_resolved_through(rb, 30);
    EXPECT_EQ(30u, vlox_rb_resolved_through(rb));

    begin(3, 49, 70);
    vlox_rb_seal_inputs(rb, 50, 70);
    EXPECT_FALSE(vlox_rb_enter_tip_hold(rb)) << "only from phase 4";
    // Moves the episode to a phase from which the hold is accepted; entering the hold then raises
    // the mark from 30 to the target, 70.
    vlox_rb_on_post_diverge(rb);
    EXPECT_TRUE(vlox_rb_enter_tip_hold(rb));
    EXPECT_TRUE(vlox_rb_is_tip_holding(rb));
    EXPECT_EQ(70u, vlox_rb_resolved_through(rb));
}

// The depth is target minus load. With nothing resolved (0) a depth of 2 is light and 3 is not;
// with a mark of 5 the limit passed in applies, so 20 is light and 25 is not. A mark beyond the
// load tick, or a target before it, rules it out.
TEST_F(Episode, LightTipAndTargets) {
    struct Case {
        uint32_t load, target, resolved, depth;
        bool light;
    } cases[] = {
        {10, 12, 0, 24, true},  {10, 13, 0, 24, false},  {10, 30, 5, 24, true},
        {10, 35, 5, 24, false}, {10, 30, 11, 24, false}, {10, 9, 5, 24, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.light, vlox_rb_is_light_tip_candidate_ex(c.load, c.target, c.resolved, c.depth))
            << c.load << ".." << c.target << " r" << c.resolved;

    begin(1, 10, 12);
    EXPECT_TRUE(vlox_rb_recommend_light_tip(rb));
    // The recommendation is advice: the episode is still in the seal phase afterwards.
    EXPECT_EQ(VLOX_RB_SEAL, vlox_rb_get_phase(rb));
    EXPECT_TRUE(vlox_rb_is_active(rb));
    begin(1, 10, 12, 1);
    EXPECT_FALSE(vlox_rb_recommend_light_tip(rb)) << "a peer's episode is not judged here";
    EXPECT_TRUE(vlox_rb_is_from_peer_notify(rb));

    EXPECT_EQ(102u, vlox_rb_suggest_target(rb, 100, 90));
    // Adding the slack of 2 would wrap to 0, so the tick comes back unchanged.
    EXPECT_EQ(0xFFFFFFFEu, vlox_rb_suggest_target(rb, 0xFFFFFFFE, 0));
    EXPECT_EQ(100u, vlox_rb_suggest_target(nullptr, 100, 90));
}

// A slack of 0 is kept when the runway is 0 and replaced by 2 when there is a runway, so the same
// field value gives two results.
TEST_F(Episode, SlackFollowsTheRunway) {
    VLoxRbConfig c = config();
    c.tip_runway = 0;
    c.tip_seal_slack = 0;
    make(c);
    EXPECT_EQ(0u, vlox_rb_get_tip_seal_slack(rb));
    EXPECT_EQ(100u, vlox_rb_suggest_target(rb, 100, 90));
    c.tip_runway = 24;
    make(c);
    EXPECT_EQ(2u, vlox_rb_get_tip_seal_slack(rb));
}

TEST(EpisodeNull, NullObjectAnswersNeutral) {
    // The same 16 that a configured depth of 0 gives.
    EXPECT_EQ(16u, vlox_rb_get_light_tip_max_depth(nullptr));
    EXPECT_EQ(-1, vlox_rb_get_corrected_slot(nullptr));
    EXPECT_EQ(0u, vlox_rb_get_phase(nullptr));
    EXPECT_EQ(0u, vlox_rb_resolved_through(nullptr));
    EXPECT_FALSE(vlox_rb_is_active(nullptr));
    EXPECT_FALSE(vlox_rb_extend_target(nullptr, 5));
    EXPECT_FALSE(vlox_rb_enter_tip_hold(nullptr));
    EXPECT_FALSE(vlox_rb_all_peer_seal_rows_complete(nullptr));
    KytInputRow r{};
    EXPECT_EQ(0, vlox_rb_get_sealed_frame(nullptr, 0, 0, &r));
    // These calls return nothing to check; getting past them without a crash is the test.
    vlox_rb_begin_episode(nullptr, nullptr);
    vlox_rb_set_phase(nullptr, 7);
    vlox_rb_session_reset(nullptr);
    vlox_rb_destroy(nullptr);
}

}  // namespace
