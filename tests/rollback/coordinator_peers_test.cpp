// More than two players: the match opens in lockstep; an episode's replay
// starts only once every peer's baseline arrived and equals this machine's,
// and it commits only once every peer's post arrived and equals this
// machine's; one peer's differing digest ends the episode whichever peer it
// is.
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_sched.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

// Seat 0 of three seats.
struct ThreeSeats : RbSession {
    void SetUp() override {
        seats = 3;
        RbSession::SetUp();
    }
    // An episode begun by `beginner` (this machine when 0), its snapshot
    // applied and both peers' rows sealed, in `phase`.
    uint32_t episode_of(int beginner, uint32_t load, uint32_t target, uint32_t phase) {
        const uint32_t epoch = beginner == 0 ? rb_next_epoch_id() : (7u << 3) | uint32_t(beginner);
        const VLoxRbEpisode e{epoch, load + 1, load, target, 1, uint8_t(beginner == 0), uint8_t(beginner != 0), 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        vlox_rb_seal_inputs(rb_binding().rb, load, target);
        rb_binding().rb->peer_marks[1] = rb_binding().rb->peer_marks[2] = ~uint64_t(0);
        vlox_rb_set_phase(rb_binding().rb, phase);
        rb_episode().snap_applied = 1;
        rb_episode().load_tick = load;
        return epoch;
    }
    // A peer's baseline equal to this machine's, or its core digest changed.
    void baseline_from(int seat, uint32_t epoch, uint32_t ready, bool equal = true) {
        accept_peer_baseline(seat, epoch, 40, rb_handshake().local_baseline_digest ^ (equal ? 0 : 1), ready,
                             rb_handshake().local_baseline_av, rb_handshake().local_baseline_aux);
    }
    // At sim 50, an episode of 40..44 begun by `beginner` waits in its
    // baseline phase: this machine's baseline is out and seat 1's (ready) in.
    uint32_t baseline_of_seat_one_in(int beginner) {
        vlox_session_set_sim_tick(session, 50);
        const uint32_t epoch = episode_of(beginner, 40, 44, VLOX_RB_BASELINE);
        maybe_send_baseline();
        baseline_from(1, epoch, 1);
        return epoch;
    }
    void post_from(int seat, bool equal) {
        rb_handshake().peers[seat].post_ok = 1;
        rb_handshake().peers[seat].post_digest = rb_handshake().post_digest ^ (equal ? 0 : 1);
        rb_handshake().peers[seat].post_av = rb_handshake().post_av;
        rb_compare_posts();
    }
};

// Nothing is invented in the first three snapshot intervals (48 ticks) of a
// match of three or four players; two players invent from the start.
TEST_F(ThreeSeats, TheMatchOpensInLockstep) {
    const struct {
        int32_t seats;
        uint32_t sim;
        int want;
    } cases[] = {{3, 1, 1}, {3, 47, 1}, {3, 48, 0}, {4, 20, 1}, {4, 300, 0}, {2, 1, 0}, {2, 47, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.seats << " seats, sim " << c.sim);
        seats = c.seats;
        vlox_session_set_sim_tick(session, c.sim);
        EXPECT_EQ(c.seats > 2 ? 48u : 0u, psx_netplay_rb_opening_end());
        EXPECT_EQ(c.want, psx_netplay_rb_opening_lockstep());
        EXPECT_EQ(c.want, psx_netplay_rb_lockstep_no_invent());
        if (c.want) {
            EXPECT_STREQ("opening_lockstep", np_gate_lockstep_stall_tag());
        }
    }
}

TEST_F(ThreeSeats, TheReplayWaitsForEveryPeersBaseline) {
    const struct {
        const char *name;
        int beginner;
        bool second_equal;
        uint32_t want_phase;
        const char *line;
    } cases[] = {
        {"beginner, both equal", 0, true, VLOX_RB_REPLAY, "rb replay 40..44 (first_arm=41"},
        {"beginner, seat 2 differs", 0, false, VLOX_RB_LIVE, "baseline core mismatch local="},
        {"follower, both equal", 2, true, VLOX_RB_REPLAY, "rb replay 40..44 (first_arm=41"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t epoch = baseline_of_seat_one_in(c.beginner);
        EXPECT_EQ(VLOX_RB_BASELINE, vlox_rb_get_phase(rb_binding().rb)) << "seat 2's baseline is missing";
        baseline_from(2, epoch, 1, c.second_equal);
        EXPECT_EQ(c.want_phase, vlox_rb_get_phase(rb_binding().rb));
        const std::string out = stderr_so_far();
        EXPECT_NE(std::string::npos, out.find(c.line)) << out;
        if (!c.second_equal) {
            EXPECT_NE(std::string::npos, out.find("slot=2"));
        }
        abort_episode("next case");
    }
}

// A follower starts on its beginner's ready flag (the GO, sent once every
// peer was ready), not on another follower's.
TEST_F(ThreeSeats, AFollowerStartsOnItsBeginnersReadyFlag) {
    rb_stats().rtt_ema_ms = 500;
    const uint32_t epoch = baseline_of_seat_one_in(2);
    baseline_from(2, epoch, 0);
    EXPECT_EQ(VLOX_RB_BASELINE, vlox_rb_get_phase(rb_binding().rb)) << "seat 1 is a follower too";
    baseline_from(2, epoch, 1);
    EXPECT_EQ(VLOX_RB_REPLAY, vlox_rb_get_phase(rb_binding().rb));
}

TEST_F(ThreeSeats, TheEpisodeCommitsOnlyOnEveryPeersEqualPost) {
    const struct {
        const char *name;
        int first_seat;
        bool first_equal;
        bool second_equal;
        bool want_hold;
        const char *line;
    } cases[] = {
        {"both equal", 1, true, true, true, "rb ownership final tip=100"},
        {"the second differs", 1, true, false, false, "rb episode ABORT — post core diverge"},
        {"the first differs", 2, false, true, false, "rb episode ABORT — post core diverge"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vlox_session_set_sim_tick(session, 100);
        episode_of(0, 90, 100, VLOX_RB_VERIFY);
        enter_verify_at_tip(100);
        post_from(c.first_seat, c.first_equal);
        if (c.first_equal) {
            EXPECT_EQ(VLOX_RB_VERIFY, vlox_rb_get_phase(rb_binding().rb)) << "waits for the other peer's post";
            post_from(3 - c.first_seat, c.second_equal);
        }
        EXPECT_EQ(c.want_hold ? 1 : 0, psx_netplay_rb_tip_holding());
        EXPECT_EQ(c.want_hold ? 1 : 0, psx_netplay_rb_active());
        EXPECT_NE(std::string::npos, stderr_so_far().find(c.line));
        abort_episode("next case");
        log.clear();
    }
}

// Where each peer stands in the episode open here: its baseline not come
// yet (its frame commits past the load may still be of the machine it rolls
// back), or come; nothing once the episode ended.
TEST_F(ThreeSeats, EachPeersStandingInTheEpisodeIsItsOwn) {
    const uint32_t epoch = episode_of(1, 40, 48, VLOX_RB_BASELINE);
    uint32_t e = 0, load = 0;
    EXPECT_EQ(1, psx_netplay_rb_peer_in_episode(1, &e, &load));
    EXPECT_EQ(epoch, e);
    EXPECT_EQ(40u, load);
    EXPECT_EQ(0, psx_netplay_rb_peer_in_episode(0, nullptr, nullptr)) << "this machine's seat";
    baseline_from(1, epoch, 0);
    EXPECT_EQ(2, psx_netplay_rb_peer_in_episode(1, nullptr, nullptr));
    EXPECT_EQ(1, psx_netplay_rb_peer_in_episode(2, nullptr, nullptr)) << "seat 2's baseline has not come";
    abort_episode("test");
    EXPECT_EQ(0, psx_netplay_rb_peer_in_episode(1, nullptr, nullptr)) << "no episode open";
}

}  // namespace
