// The rollback coordinator's replay steps and its checks against the peer:
// the ready budget, admission of one replayed tick per frame, the empty
// span, the confirmed-input frontier, the boot digest gate and the abort of
// a diverging replay, with a real session pair on loopback and a host clock
// the test drives.
#include <cstring>
#include <vector>

#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

using Replay = RbSession;

TEST(ReadyBudget, TenRoundTripsBetweenFourAndTwelveSeconds) {
    const struct {
        uint32_t rtt, budget;
    } cases[] = {{0, 4000}, {3, 4000}, {300, 4000}, {400, 4000}, {900, 9000}, {2000, 12000}, {60000, 12000}};
    for (const auto &c : cases) EXPECT_EQ(c.budget, rb_ready_budget_ms(c.rtt)) << c.rtt;
}

// One replayed tick per guest frame: the first admission arms it, a second
// one while it is armed admits again without arming another; the frame's end
// moves on to the next tick; past the target admission holds, logged once.
TEST_F(Replay, AdmissionArmsOneTickPerFrame) {
    episode(40, 43, VLOX_RB_REPLAY);
    vlox_session_set_sim_tick(session, 41);
    EXPECT_EQ(1, psx_netplay_rb_try_admit());
    EXPECT_EQ(1, psx_netplay_rb_try_admit());
    EXPECT_EQ(1u, psx_netplay_rb_take_replay_ticks()) << "one tick armed";
    psx_netplay_rb_finish_frame();
    EXPECT_EQ(42u, vlox_session_sim_tick(session));
    EXPECT_EQ(1u, psx_netplay_rb_take_replay_ticks()) << "the next tick armed at the frame's end";
    EXPECT_EQ(1, psx_netplay_rb_try_admit());
    EXPECT_EQ(0u, psx_netplay_rb_take_replay_ticks());

    rb_episode().needs_advance = 0;
    vlox_session_set_sim_tick(session, 44);
    EXPECT_EQ(0, psx_netplay_rb_try_admit());
    EXPECT_EQ(0, psx_netplay_rb_try_admit());
    rb_pending().resume_valid = 1;
    EXPECT_EQ(0, psx_netplay_rb_try_admit()) << "a resume pending holds the frame";
    rb_pending().resume_valid = 0;
    vlox_rb_set_phase(rb_binding().rb, VLOX_RB_VERIFY);
    EXPECT_EQ(0, psx_netplay_rb_try_admit());
    const std::string out = stderr_so_far();
    const std::string stall = "rb try_admit stall sim=44 > target=43 (phase=Replay)";
    EXPECT_NE(std::string::npos, out.find(stall));
    EXPECT_EQ(out.find(stall), out.rfind(stall)) << "logged once per stall";
    EXPECT_NE(std::string::npos, out.find("rb audit arm sim=41 dig="));
    EXPECT_NE(std::string::npos, out.find("rb finish_frame sim=41 target=43"));
}

// The peer's pad of a tick as its wire input (buttons, centred sticks, analog).
void peer_pad_arrives(VLoxSession *session, uint32_t tick, uint16_t buttons) {
    VLoxInputFrame f{};
    f.tick = np_sched_wire_for_sim(tick);
    f.valid = 1;
    f.length = 8;
    const uint8_t pad[8] = {uint8_t(buttons), uint8_t(buttons >> 8), 128, 128, 128, 128, 1, 1};
    std::memcpy(f.data, pad, sizeof pad);
    vlox_ring_store(&session->seat_rings[1], &f);
}

// A replay tick runs on every seat's real input. A peer's seal export that
// carries a prediction of its own input marks the row settled all the same:
// the tick waits until the wire's real input has come, and runs on that.
// This seat samples a whole pad (nothing pressed), as the front's does.
void sample_pads(Match &match) {
    match.seats[0]->length = 8;
    match.seats[0]->fixed_input = true;
    match.seats[0]->fixed_byte = 0xFF;
}

TEST_F(Replay, AReplayTickWaitsForThePeersRealInput) {
    sample_pads(*match);
    episode(40, 43, VLOX_RB_REPLAY);
    seal(40, 43);
    VLoxRb *rb = rb_binding().rb;
    KytInputRow predicted{};
    predicted.tick = 41;
    predicted.buttons = 0xFFFF;
    predicted.valid = predicted.predicted = 1;
    ASSERT_TRUE(vlox_rb_apply_peer_seal_rows(rb, vlox_rb_get_epoch_id(rb), 40, 43, 1, 1, &predicted, 1));
    EXPECT_FALSE(rb_arm_rows_ready(41));
    peer_pad_arrives(session, 41, 0xBFFF);
    EXPECT_TRUE(rb_arm_rows_ready(41));
    KytInputRow row{};
    ASSERT_TRUE(vlox_rb_get_sealed_frame(rb, 1, 41, &row));
    EXPECT_EQ(0xBFFF, row.buttons);
    EXPECT_EQ(0, row.predicted);
}

// An episode's target can lie beyond the ticks this machine sampled its own
// input for (a follower behind its beginner): those are sampled now, once,
// from the pad the player holds, and go into the seal and onto the wire
// alike. Invented idle, the sealed rows differed from what the wire later
// carried.
TEST_F(Replay, AnEpisodeTakesTheLocalInputOfTicksNotSampledYetFromThePadNow) {
    sample_pads(*match);
    vlox_session_set_sim_tick(session, 60);
    const VLoxRbEpisode e{rb_next_epoch_id(), 61, 60, 68, 1, 1, 0, 0, 0};
    vlox_rb_begin_episode(rb_binding().rb, &e);
    vlox_rb_seal_inputs(rb_binding().rb, 60, 68);
    for (uint32_t t = 60; t <= 68; t++) {
        SCOPED_TRACE(t);
        KytInputRow row{};
        ASSERT_TRUE(vlox_rb_get_sealed_frame(rb_binding().rb, 0, t, &row));
        EXPECT_EQ(0, row.predicted);
        VLoxInputFrame f{};
        EXPECT_EQ(1, vlox_session_peek_input(session, 0, np_sched_wire_for_sim(t), &f)) << "on the wire too";
    }
}

// Matching baselines with the peer ready start the replay at load + 1; a load
// equal to the target replays nothing and verifies at once, or after the
// resume when one is pending. A differing baseline aborts.
TEST_F(Replay, TheReplayStartsOnceTheBaselinesMatch) {
    const struct {
        uint32_t load, target;
        int resume_pending, peer_core;
        uint32_t want_phase, want_sim;
        int want_defer;
        const char *line;
    } cases[] = {
        {60, 64, 0, 7, VLOX_RB_REPLAY, 61, 0, "rb replay 60..64 (first_arm=61 resume_pending=0"},
        {60, 60, 0, 7, VLOX_RB_VERIFY, 60, 0, "rb replay empty span load=target=60 (resume_pending=0"},
        {70, 70, 1, 7, VLOX_RB_REPLAY, 70, 1, "rb empty span defer verify (flush_resume will POST)"},
        {80, 84, 0, 8, VLOX_RB_LIVE, 0, 0, "baseline core mismatch local=00000007 peer=00000008"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        episode(c.load, c.target, VLOX_RB_BASELINE);
        seal(c.load, c.target);
        rb_pending().resume_valid = c.resume_pending;
        rb_handshake().local_baseline_sent = 1;
        rb_handshake().local_baseline_digest = 7;
        rb_handshake().peers[1].baseline_ok = 1;
        rb_handshake().peers[1].baseline_digest = uint32_t(c.peer_core);
        rb_handshake().peers[1].baseline_ready = 1;
        maybe_enter_replay();
        EXPECT_EQ(c.want_phase, vlox_rb_get_phase(rb_binding().rb));
        if (c.want_sim) {
            EXPECT_EQ(c.want_sim, vlox_session_sim_tick(session));
        }
        EXPECT_EQ(c.want_defer, rb_episode().empty_span_verify_pending);
        EXPECT_NE(std::string::npos, stderr_so_far().find(c.line));
        abort_episode("next case");
        rb_episode().empty_span_verify_pending = 0;
    }
}

// Without the peer's readiness the initiator resends its baseline in bursts
// of 8 every 40 ms and gives up after the budget.
TEST_F(Replay, AnInitiatorWithoutAReadyAckTimesOut) {
    rb_stats().rtt_ema_ms = 500;  // a budget of 5 s
    episode(20, 24, VLOX_RB_BASELINE);
    seal(20, 24);
    rb_handshake().local_baseline_sent = rb_handshake().peers[1].baseline_ok = 1;
    // The peer keeps the last 8 baselines: count each call's.
    std::vector<int> bursts;
    uint32_t second = 9;
    for (int i = 0; i < 3; i++) {
        maybe_enter_replay();
        TestMs::ms += 20;
        for (int k = 0; k < 5; k++) match->step(false);
        int n = 0;
        while (vlox_session_take_rb_baseline((*match)[1], nullptr, nullptr, nullptr, &second, nullptr, nullptr)) n++;
        bursts.push_back(n);
    }
    EXPECT_EQ((std::vector<int>{8, 0, 8}), bursts) << "a burst of 8 every 40 ms";
    EXPECT_EQ(0u, second) << "not ready yet";
    EXPECT_EQ(VLOX_RB_BASELINE, vlox_rb_get_phase(rb_binding().rb));
    TestMs::ms += 5000;
    maybe_enter_replay();
    EXPECT_EQ(0, psx_netplay_rb_active());
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb ready timeout — abort (no peer ready-ACK) waited=50"));
    EXPECT_NE(std::string::npos, out.find("budget=5000"));
    EXPECT_NE(std::string::npos, out.find("rb episode ABORT — ready timeout (peer never ACK'd baseline)"));
}

// The history holds 128 ticks: confirmed rows of 300..427 make the frontier
// from 300 its cap, 427.
TEST_F(Replay, TheConfirmedFrontierStopsAtTheFirstGapAndWithin127Ticks) {
    confirm_rows(0, 300, 427);
    confirm_rows(1, 300, 427);
    EXPECT_EQ(427u, psx_netplay_rb_confirmed_frontier(300));
    KytInputRow guess{};
    guess.tick = 330;
    guess.valid = 1;
    guess.predicted = 1;
    kyt_ih_put(&history, 1, &guess);
    EXPECT_EQ(329u, psx_netplay_rb_confirmed_frontier(310)) << "a predicted row is not confirmed";
    EXPECT_EQ(329u, psx_netplay_rb_confirmed_frontier(330)) << "start itself unconfirmed: start - 1";
    EXPECT_EQ(0u, psx_netplay_rb_confirmed_remaining()) << "no episode";
    episode(310, 320, VLOX_RB_REPLAY);
    vlox_session_set_sim_tick(session, 312);
    EXPECT_EQ(8u, psx_netplay_rb_confirmed_remaining()) << "up to the target";
}

// The first admission waits until both machines ran tick 0 alike: the local
// digest goes out at most every 100 ms while the peer's is missing or
// differs, and once they agree the gate opens for good.
TEST_F(Replay, TheBootGateHoldsUntilBothTickZeroDigestsAgree) {
    EXPECT_EQ(1, psx_netplay_rb_boot_dig0_gate()) << "no local digest yet";
    kyt_hc_note_local(&hc, 0, 0xAB);
    EXPECT_EQ(1, psx_netplay_rb_boot_dig0_gate());
    TestMs::ms += 60;
    EXPECT_EQ(1, psx_netplay_rb_boot_dig0_gate());
    uint32_t digest = 0;
    EXPECT_EQ(1, commits_heard(&digest)) << "not again within 100 ms";
    EXPECT_EQ(0xABu, digest);
    TestMs::ms += 40;
    EXPECT_EQ(1, psx_netplay_rb_boot_dig0_gate());
    EXPECT_EQ(1, commits_heard());

    psx_netplay_rb_boot_dig0_note_peer(0xCD);
    for (int i = 0; i < 3; i++) EXPECT_EQ(1, psx_netplay_rb_boot_dig0_gate()) << "a differing digest keeps it shut";
    psx_netplay_rb_boot_dig0_note_peer(0xAB);
    EXPECT_EQ(0, psx_netplay_rb_boot_dig0_gate());
    EXPECT_EQ(0, psx_netplay_rb_boot_dig0_gate());
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb boot dig0 wait — local dig0 not published"));
    EXPECT_NE(std::string::npos, out.find("rb boot dig0 wait — peer dig0 missing (rexmit local=000000ab)"));
    EXPECT_NE(std::string::npos, out.find("rb boot dig0 MISMATCH local=000000ab peer=000000cd"));
    EXPECT_NE(std::string::npos, out.find("rb boot dig0 synced core=000000ab"));
}

TEST_F(Replay, ADivergingReplayAbortsFromTheLoadTickOn) {
    episode(50, 58, VLOX_RB_REPLAY);
    EXPECT_EQ(0, psx_netplay_rb_abort_resim_core_mismatch(49, 1, 2)) << "before the load tick";
    EXPECT_EQ(1, psx_netplay_rb_active());
    EXPECT_EQ(1, psx_netplay_rb_abort_resim_core_mismatch(53, 1, 2));
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_EQ(0, psx_netplay_rb_abort_resim_core_mismatch(53, 1, 2)) << "no episode";
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos,
              out.find("rb ABORT — resim core diverge sim=53 local=00000001 peer=00000002 (no false POST commit)"));
    EXPECT_NE(std::string::npos, out.find("rb cpu-split abort raw_pc="));
    EXPECT_NE(std::string::npos, out.find("rb abort-parts sim=53 cpu="));
}

}  // namespace
