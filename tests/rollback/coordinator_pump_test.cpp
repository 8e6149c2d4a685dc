// The rollback pump against a scripted peer: what it does with each kind of
// rollback message, its timeouts, and the tip hold's release.
#include <vector>

#include "devices/pads/psx_net_pad.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/psx_netplay_sched.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

struct Pump : RbSession {
    VLoxSession *peer() { return (*match)[1]; }
    // Delivers what the peer sent, then runs the pump.
    void deliver() {
        for (int i = 0; i < 5; i++) match->step(false);
        psx_netplay_rb_pump();
    }
    void sync(uint32_t epoch, uint32_t a, uint32_t b, int32_t c, RbSync kind, uint8_t seat = 1) {
        rb_send_sync(peer(), kind, epoch, a, b, c, seat, 0);
    }
    // An episode of this machine correcting seat 1, sealed over load..target.
    uint32_t own_episode(uint32_t load, uint32_t target, uint32_t phase) {
        const VLoxRbEpisode e{rb_next_epoch_id(), load + 1, load, target, 1, 1, 0, 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        vlox_rb_seal_inputs(rb_binding().rb, load, target);
        vlox_rb_set_phase(rb_binding().rb, phase);
        rb_episode().load_tick = load;
        return e.epoch_id;
    }
    // This machine's episode loading 90 for 96 at live 104 (snapshots at 80,
    // 90 and 100), refused by the peer with its frontier; its epoch.
    uint32_t refused_at_90(uint32_t mismatch, int32_t frontier) {
        snaps_at({80, 90, 100});
        vlox_session_set_sim_tick(session, 104);
        const uint32_t epoch = own_episode(90, 96, VLOX_RB_SEAL);
        sync(epoch, mismatch, 90, frontier, RbSync::nack);
        deliver();
        return epoch;
    }
    size_t count(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
};

TEST_F(Pump, CommitsAndAbortsActOnce) {
    vlox_session_set_sim_tick(session, 100);
    sync(17, 0, 0, 0, RbSync::commit);
    sync(17, 0, 60, 0, RbSync::commit);
    sync(17, 0, 60, 0, RbSync::commit);
    sync(17, 0, 55, 0, RbSync::commit);
    deliver();
    EXPECT_EQ(17, rb_commits().peer_epoch);
    EXPECT_EQ(60u, rb_commits().peer_tick) << "tick 0 and lower or equal ticks ignored";
    EXPECT_EQ(60u, rb_agreed().peer_resolved_through);

    for (int i = 0; i < 3; i++) sync(25, 2, 0, 0, RbSync::abort);
    deliver();
    EXPECT_EQ(0u, rb_aborts().bl_mismatch_streak) << "no episode here: only the cooldown";
    EXPECT_EQ(148u, rb_aborts().rewind_cooldown_until) << "class 2: 48 ticks";
    EXPECT_EQ(1u, count(stderr_so_far(), "(peer abort (idle) epoch=25 class=2)")) << "acted on once";

    const uint32_t epoch = own_episode(90, 96, VLOX_RB_BASELINE);
    rb_aborts().rewind_cooldown_until = 0;
    rb_aborts().bl_mismatch_streak = 0;
    sync(epoch, 2, 0, 0, RbSync::abort);
    deliver();
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_EQ(2u, rb_aborts().bl_mismatch_streak);
    EXPECT_EQ(148u, rb_aborts().rewind_cooldown_until);
}

// The follower stands ahead: frontier 100 for load 90.
TEST_F(Pump, ANackFromAPeerAheadReopensALightEpisode) {
    const uint32_t epoch = refused_at_90(95, 100);
    EXPECT_EQ(90u, rb_agreed().peer_nack_floor);
    ASSERT_EQ(1, psx_netplay_rb_active()) << "a new episode";
    EXPECT_NE(epoch, vlox_rb_get_epoch_id(rb_binding().rb));
    EXPECT_EQ(104u, vlox_rb_get_mismatch_tick(rb_binding().rb)) << "max(live, frontier + 1)";
    EXPECT_EQ(100u, vlox_rb_get_load_tick(rb_binding().rb)) << "forced to the frontier";
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb peer NACK floor=90 (peer frontier=100 ahead"));
    EXPECT_NE(std::string::npos, out.find("rb NACK keep-live peer-ahead load=90 frontier=100 live=104 (no rewind)"));
    EXPECT_NE(std::string::npos, out.find("rb peer-ahead light reopen mismatch=104 load=100"));
}

// A NACK whose frontier is the load itself (the follower lacked that
// snapshot) comes from no peer past the load: the load is not barred, and
// the correction is kept for a retry. Taken for a peer ahead, the load and
// every one below it were barred while the light reopen forced that very
// load, and with nothing confirmed above it the correction never began (four
// players ended apart at the stop).
TEST_F(Pump, ANackAtItsLoadsOwnTickBarsNoLoad) {
    refused_at_90(91, 90);
    EXPECT_EQ(0u, rb_agreed().peer_nack_floor);
    EXPECT_EQ(0, psx_netplay_rb_active());
    uint32_t tick = 0;
    int seat = -1;
    EXPECT_EQ(1, np_reconcile_deferred_tick(&tick, &seat));
    EXPECT_EQ(91u, tick);
    const std::string out = stderr_so_far();
    EXPECT_EQ(std::string::npos, out.find("rb peer NACK floor="));
    EXPECT_NE(std::string::npos, out.find("rb correction t=91 slot=1 kept for a retry (peer follow NACK load=90)"));
    np_reconcile_reset();
}

// A NACK for load 50 at live 200, no snapshot applied, a snapshot at 49: live
// play goes on, no realign, the cooldown cleared.
TEST_F(Pump, ANackFarBehindKeepsLive) {
    snaps_at({49});
    vlox_session_set_sim_tick(session, 200);
    rb_aborts().rewind_cooldown_until = 230;
    const uint32_t epoch = own_episode(50, 56, VLOX_RB_SEAL);
    sync(epoch, 55, 50, 0, RbSync::nack);
    deliver();
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_EQ(0, psx_netplay_rb_load_pending()) << "no realign";
    EXPECT_EQ(0u, rb_aborts().rewind_cooldown_until);
    EXPECT_NE(std::string::npos,
              stderr_so_far().find("rb NACK keep-live deep frontier=0 soft_agreed=49 live=200 load=50"));
}

// An episode of this machine correcting seat 1 at 51 (load 50), refused by
// the peer. Far behind live, the NACK keeps live play without running 51
// again: the correction is kept for a retry (the wire input is in the
// history now, so no reconciliation would see the misprediction again, and
// the machine kept the wrong state). A realign to 49 runs 51 again, a live
// tick at the load has not run 51 yet, and a heal is begun again by the
// host's fork recovery: nothing is kept.
TEST_F(Pump, ANackedCorrectionIsRetriedUnlessTheTickRunsAgain) {
    struct Case {
        const char *what;
        uint32_t live;
        int applied, heal;
        bool kept;
    } cases[] = {
        {"keep-live far behind", 200, 0, 0, true},
        {"realign", 60, 1, 0, false},
        {"live at the load", 50, 0, 0, false},
        {"heal", 200, 0, 1, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        psx_netplay_rb_start();
        np_reconcile_reset();
        snaps_at({40, 49});
        vlox_session_set_sim_tick(session, k.live);
        const uint32_t epoch = own_episode(50, 56, VLOX_RB_SEAL);
        rb_episode().snap_applied = k.applied;
        rb_heal().kf = k.heal;
        sync(epoch, 51, 50, 0, RbSync::nack);
        deliver();
        EXPECT_EQ(0, psx_netplay_rb_active());
        uint32_t tick = 0;
        int seat = -1;
        EXPECT_EQ(k.kept ? 1 : 0, np_reconcile_deferred_tick(&tick, &seat));
        if (k.kept) {
            EXPECT_EQ(51u, tick);
            EXPECT_EQ(1, seat);
        }
    }
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb correction t=51 slot=1 kept for a retry (peer follow NACK "
                                                      "load=50)"));
    np_reconcile_reset();
}

// Seal rows of another epoch are stashed in 8 slots, the ninth overwriting
// slot 7; rows for a seat that is not the sender's are refused.
TEST_F(Pump, SealRowsAreStashedAndCheckedAgainstTheSender) {
    vlox_session_set_sim_tick(session, 100);
    KytInputRow rows[2]{};
    rows[0].valid = rows[1].valid = 1;
    // The session queues 8 messages: two deliveries.
    for (uint32_t i = 0; i < 8; i++) vlox_session_send_rb_seal_rows(peer(), 40 + i * 8, 90, 96, 1, 0, rows, 2);
    deliver();
    vlox_session_send_rb_seal_rows(peer(), 40 + 8 * 8, 90, 96, 1, 0, rows, 2);
    vlox_session_send_rb_seal_rows(peer(), 33, 90, 96, 0, 0, rows, 2);
    deliver();
    EXPECT_EQ(40u + 8 * 8, rb_stash().seal_rows[7].epoch) << "the ninth overwrote slot 7";
    EXPECT_EQ(40u + 6 * 8, rb_stash().seal_rows[6].epoch);
    for (const RbSealStash &st : rb_stash().seal_rows) EXPECT_NE(33u, st.epoch);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb seal_rows REFUSED epoch=33 slot=0 sender=1"));
}

// A POST for another tip is ignored and logged once per target; the POST of
// the target is compared.
TEST_F(Pump, APostForAnotherTipIsIgnored) {
    vlox_session_set_sim_tick(session, 100);
    const uint32_t epoch = own_episode(90, 100, VLOX_RB_REPLAY);
    enter_verify_at_tip(100);
    for (int i = 0; i < 2; i++) vlox_session_send_rb_post(peer(), epoch, 99, 1, 2, 1);
    deliver();
    EXPECT_FALSE(rb_any_peer_post());
    vlox_session_send_rb_post(peer(), epoch, 100, rb_handshake().post_digest ^ 1, rb_handshake().post_av, 1);
    deliver();
    EXPECT_EQ(0, psx_netplay_rb_active()) << "a differing POST realigns";
    const std::string out = stderr_so_far();
    EXPECT_EQ(1u, count(out, "rb post ignore stale tip=99 (episode tip=100"));
    EXPECT_NE(std::string::npos, out.find("rb episode ABORT — post core diverge"));
}

// A peer that never answers: the seal times out after 4 s; a verify without
// the peer's POST realigns after 4 s.
TEST_F(Pump, TimeoutsEndAnEpisodeWhosePeerGoesQuiet) {
    snaps_at({60});
    rb_agreed().valid = 1;
    rb_agreed().through = rb_agreed().span_lo = 60;
    vlox_session_set_sim_tick(session, 100);
    own_episode(90, 96, VLOX_RB_SEAL);
    rb_handshake().seal_wait_ms = TestMs::ms;
    TestMs::ms += 3999;
    psx_netplay_rb_pump();
    EXPECT_EQ(1, psx_netplay_rb_active());
    TestMs::ms += 1;
    psx_netplay_rb_pump();
    EXPECT_EQ(0, psx_netplay_rb_active());

    own_episode(90, 100, VLOX_RB_REPLAY);
    enter_verify_at_tip(100);
    TestMs::ms += 3999;
    psx_netplay_rb_pump();
    EXPECT_EQ(1, psx_netplay_rb_active());
    TestMs::ms += 1;
    psx_netplay_rb_pump();
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_EQ(1, rb_pending().live_realign) << "realigned to the agreed tick";
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb episode ABORT — seal timeout (peer missing snap / NACK lost)"));
    EXPECT_NE(std::string::npos, out.find("rb episode ABORT — verify timeout (peer POST missing)"));
}

// An episode that never leaves the baseline phase (a follower whose beginner
// dropped it) ends after 8 s of pumping there; a keyframe in flight waits.
TEST_F(Pump, AnEpisodeStuckInTheBaselinePhaseEnds) {
    snaps_at({60});
    vlox_session_set_sim_tick(session, 100);
    own_episode(90, 96, VLOX_RB_BASELINE);
    auto pump_for = [&](uint64_t ms) {
        for (uint64_t t = 0; t < ms && psx_netplay_rb_active(); t += 250) {
            TestMs::ms += 250;
            psx_netplay_rb_pump();
        }
    };
    pump_for(7500);
    ASSERT_EQ(1, psx_netplay_rb_active());
    ASSERT_EQ(uint32_t(VLOX_RB_BASELINE), vlox_rb_get_phase(rb_binding().rb));
    pump_for(1000);
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb episode ABORT — baseline stuck (no handshake progress)"));
}

// The wire's buttons need a payload of two bytes: the local seat's 4-byte
// frames give them, the peer's 1-byte frames give none.
TEST_F(Pump, PeekedButtonsNeedTwoBytes) {
    match->seats[1]->length = 1;
    ASSERT_TRUE(match->run_through(6));
    VLoxInputFrame f{};
    ASSERT_TRUE(vlox_session_peek_input(session, 0, np_sched_wire_for_sim(4), &f));
    ASSERT_EQ(4, f.length);
    struct {
        int seat;
        int32_t want;
    } cases[] = {{0, f.data[0] | f.data[1] << 8}, {1, -1}};
    for (const auto &c : cases) EXPECT_EQ(c.want, tip_hold_peek_buttons(c.seat, 4)) << c.seat;
}

struct Release : Pump {
    // A tip hold at 100 entered now, the sim at `sim`.
    void hold_at(uint32_t sim) {
        own_episode(90, 100, VLOX_RB_VERIFY);
        vlox_session_set_sim_tick(session, 100);
        enter_tip_hold(100);
        vlox_session_set_sim_tick(session, sim);
        ASSERT_EQ(1, psx_netplay_rb_tip_holding());
    }
    // Pumps every 10 ms until the hold ends; the time it took.
    uint64_t released_after(uint64_t limit_ms) {
        const uint64_t t0 = TestMs::ms;
        while (psx_netplay_rb_tip_holding() && TestMs::ms - t0 < limit_ms) {
            TestMs::ms += 1;
            psx_netplay_rb_pump();
        }
        return TestMs::ms - t0;
    }
    void TearDown() override {
        psx_netplay_stage_local(nullptr);
        Pump::TearDown();
    }
};

TEST_F(Release, AQuietHoldWaitsItsWindowOnceTheSimReachesTheSlack) {
    rb_binding().rb->config.tip_runway = 8;
    hold_at(101);
    psx_netplay_rb_pump();
    TestMs::ms += 50;
    psx_netplay_rb_pump();
    EXPECT_EQ(1, psx_netplay_rb_tip_holding()) << "sim below T + slack";
    vlox_session_set_sim_tick(session, 102);
    rb_tip_hold().until = 0;
    const uint64_t took = released_after(1000);
    EXPECT_EQ(133u, took - 1) << "8 x 1000 / 60 ms after the quiet start (the first pump, 1 ms in)";
}

TEST_F(Release, WithoutARunwayOnlyTheCapsRelease) {
    rb_binding().rb->config.tip_runway = 0;
    hold_at(102);
    rb_tip_hold().until = 0;
    EXPECT_EQ(250u, released_after(5000));
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb tip-hold SAFETY CAP 250 — commit through=100"));
}

TEST_F(Release, HeldButtonsHoldItLonger) {
    for (int local_held : {0, 1}) {
        SCOPED_TRACE(local_held);
        psx_netplay_rb_start();
        KytInputRow row{};
        row.tick = 100;
        row.valid = 1;
        row.buttons = local_held ? 0xFFFF : 0xFFEF;
        kyt_ih_put(&history, 1, &row);
        PsxNetPad live = kPsxNetPadNeutral;  // the player's pad as the front staged it
        live.buttons = local_held ? 0xFFEF : 0xFFFF;
        psx_netplay_stage_local(&live);
        hold_at(102);
        rb_tip_hold().until = 0;
        EXPECT_EQ(local_held ? 2000u : 500u, released_after(5000));
        EXPECT_NE(std::string::npos, stderr_so_far().find(local_held ? "rb tip-hold ABSOLUTE CAP 2000"
                                                                     : "rb tip-hold REMOTE-HELD CAP 500"));
    }
}

}  // namespace
