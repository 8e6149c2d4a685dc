// The end of a rollback episode: verify at the target, the tip hold, late
// inputs folded into it (tip extension) with their deferred re-replay, and
// the finalise that commits the episode.
#include <cstdlib>
#include <vector>

#include "netplay/session/psx_netplay_front.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

struct Verify : RbSession {
    // An episode correcting seat 1, sealed over load..target, in verify.
    void verifying(uint32_t load, uint32_t target, uint32_t sim) {
        const VLoxRbEpisode e{rb_next_epoch_id(), load + 1, load, target, 1, 1, 0, 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        vlox_rb_seal_inputs(rb_binding().rb, load, target);
        vlox_rb_set_phase(rb_binding().rb, VLOX_RB_VERIFY);
        rb_episode().load_tick = load;
        vlox_session_set_sim_tick(session, sim);
    }
    void holding(uint32_t load, uint32_t target, uint32_t sim) {
        verifying(load, target, sim);
        enter_tip_hold(target);
        ASSERT_EQ(1, psx_netplay_rb_tip_holding());
    }
    std::vector<uint32_t> commits_heard() {
        for (int i = 0; i < 5; i++) match->step(false);
        std::vector<uint32_t> loads;
        uint32_t load = 0;
        uint8_t op = 0;
        while (vlox_session_take_rb_sync((*match)[1], nullptr, nullptr, &load, nullptr, nullptr, &op, nullptr))
            if (RbSync(op) == RbSync::commit) loads.push_back(load);
        return loads;
    }
};

// The replay's end names the host time its load and replay took, once per
// episode, and only for an episode that loaded or replayed.
TEST_F(Verify, TheReplaysEndNamesTheHostTimeOfTheLoadAndReplay) {
    const std::string line = "psxtovrel: rb episode host load+replay=";
    verifying(90, 100, 100);
    rb_episode_cost_start();
    enter_verify_at_tip(100);
    enter_verify_at_tip(100);
    std::string out = stderr_so_far();
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    EXPECT_NE(std::string::npos, out.find(" ms ticks=10\n", at)) << out.substr(at);
    EXPECT_NE(std::string::npos, out.find("psxtovrel: rb episode host split load=", at)) << out.substr(at);
    EXPECT_EQ(std::string::npos, out.find(line, at + 1)) << "once";

    verifying(90, 100, 100);
    rb_episode_cost_start();
    abort_episode("test");
    verifying(95, 100, 100);
    enter_verify_at_tip(100);
    out = stderr_so_far();
    EXPECT_EQ(at, out.rfind(line)) << "an aborted episode's start is forgotten";
}

// The pin taken at the tip is the ring's snapshot of that tick: one buffer
// holding the bytes a fresh save of the machine writes, and it keeps them
// when the ring lets go of the tick and saves go on, as the pin from the
// ring does.
TEST_F(Verify, TheTipPinIsTheRingsSnapshotAndOutlivesIt) {
    verifying(90, 100, 100);
    cpu_record.pc = 0xBFC00000u;  // a resume PC in the BIOS ROM
    ASSERT_TRUE(pin_baseline_from_cpu(100));
    uint64_t size = 0;
    const uint8_t *ring = kyt_snap_ring_peek(rb_binding().snaps, 100, &size);
    ASSERT_NE(nullptr, ring);
    EXPECT_EQ(ring, rb_pin().data);
    uint8_t *fresh = nullptr;
    size_t fresh_size = 0;
    ASSERT_TRUE(netplay_snap_blob_save(cpu, bios_id, entry_pc, &fresh, &fresh_size));
    const std::vector<uint8_t> want(fresh, fresh + fresh_size);
    std::free(fresh);
    ASSERT_EQ(want.size(), rb_pin().size);
    EXPECT_TRUE(std::vector<uint8_t>(rb_pin().data, rb_pin().data + rb_pin().size) == want);

    kyt_snap_ring_drop_tick(rb_binding().snaps, 100);
    for (uint32_t t = 101; t <= 103; t++) ASSERT_TRUE(rb_ring_save(cpu, t, 0xBFC00000u));
    pin_baseline_from_ring(102);
    EXPECT_EQ(kyt_snap_ring_peek(rb_binding().snaps, 102, &size), rb_pin().data) << "shared, not copied";
    kyt_snap_ring_drop_tick(rb_binding().snaps, 102);
    for (uint32_t t = 104; t <= 106; t++) ASSERT_TRUE(rb_ring_save(cpu, t, 0xBFC00000u));
    EXPECT_TRUE(rb_pin_holds(102));
    EXPECT_TRUE(std::vector<uint8_t>(rb_pin().data, rb_pin().data + rb_pin().size) == want)
        << "nothing ran in between: every save is the same machine";
}

// Equal post digests go on to the ownership decision; differing ones realign.
TEST_F(Verify, PostDigestsDecideTheEpisode) {
    verifying(90, 100, 100);
    rb_handshake().peers[1].post_ok = 1;
    rb_handshake().peers[1].post_digest = 0x1234;  // not what this machine computes
    enter_verify_at_tip(100);
    EXPECT_EQ(0, psx_netplay_rb_active()) << "aborted";
    std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb post sent tip=100 dig_m="));
    EXPECT_NE(std::string::npos, out.find("rb episode ABORT — post core diverge local="));

    verifying(90, 100, 100);
    enter_verify_at_tip(100);
    EXPECT_EQ(VLOX_RB_VERIFY, vlox_rb_get_phase(rb_binding().rb)) << "waits for the peer's POST";
    rb_handshake().peers[1].post_ok = 1;
    rb_handshake().peers[1].post_digest = rb_handshake().post_digest;
    rb_handshake().peers[1].post_av = rb_handshake().post_av;
    rb_compare_posts();
    out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb ownership final tip=100 frontier=100 min_ahead=6 → tip-hold"));
    EXPECT_EQ(1, psx_netplay_rb_tip_holding());
    EXPECT_EQ(124u, rb_tip_hold().until);
    EXPECT_EQ(100u, rb_agreed().through);
}

// Baselines come in bursts of eight: a late copy that arrives once the
// episode verifies, or holds the tip, starts nothing again.
TEST_F(Verify, ALateBaselineDoesNotRestartTheReplay) {
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        if (hold)
            holding(90, 100, 101);
        else
            verifying(90, 100, 101);
        const uint32_t phase = vlox_rb_get_phase(rb_binding().rb);
        rb_episode().snap_applied = rb_handshake().local_baseline_sent = 1;
        rb_binding().rb->peer_marks[1] = ~uint64_t(0);  // the peer's rows all arrived
        accept_peer_baseline(1, vlox_rb_get_epoch_id(rb_binding().rb), 90, rb_handshake().local_baseline_digest, 1,
                             rb_handshake().local_baseline_av, rb_handshake().local_baseline_aux);
        EXPECT_EQ(phase, vlox_rb_get_phase(rb_binding().rb));
        EXPECT_EQ(101u, vlox_session_sim_tick(session));
        abort_episode("next");
    }
}

TEST_F(Verify, ExtensionsThatDoNotApplyChangeNothing) {
    holding(90, 100, 100);
    EXPECT_EQ(0, psx_netplay_rb_tip_extend(89, 1)) << "below the load tick";
    EXPECT_EQ(0, psx_netplay_rb_tip_extend(95, 0)) << "another seat than the corrected one";
    EXPECT_EQ(100u, vlox_rb_get_target_tick(rb_binding().rb));
    EXPECT_EQ(0u, rb_tip_hold().coalesce_n);
    EXPECT_EQ(1, psx_netplay_rb_tip_extend(95, -1)) << "-1 matches any seat";
}

// Hold at 100, sim 110, runway 24: a late input at 105 raises the target to
// 110 and defers a re-replay from 100; one at 103 lowers its mismatch; the
// finalise commits through 100 and the COMMITs carry it.
TEST_F(Verify, LateInputsInTheHoldDeferAReReplay) {
    holding(90, 100, 110);
    EXPECT_EQ(2u, psx_netplay_rb_tip_hold_invent_slack());
    ASSERT_EQ(1, psx_netplay_rb_tip_extend(105, 1));
    EXPECT_EQ(110u, vlox_rb_get_target_tick(rb_binding().rb));
    EXPECT_EQ(1, rb_tip_hold().rereplay_pending);
    EXPECT_EQ(100u, rb_tip_hold().rereplay_from);
    EXPECT_EQ(105u, rb_tip_hold().rereplay_mismatch);
    EXPECT_GE(rb_tip_hold().until, 134u);
    EXPECT_EQ(1u, rb_tip_hold().coalesce_n);
    EXPECT_EQ(0u, psx_netplay_rb_tip_hold_invent_slack()) << "a re-replay pending";
    EXPECT_EQ(100u, psx_netplay_rb_tip_hold_rereplay_from());

    vlox_session_set_sim_tick(session, 111);
    ASSERT_EQ(1, psx_netplay_rb_tip_extend(103, 1));
    EXPECT_EQ(100u, rb_tip_hold().rereplay_from);
    EXPECT_EQ(103u, rb_tip_hold().rereplay_mismatch);
    EXPECT_EQ(2u, rb_tip_hold().coalesce_n);

    commits_heard();
    finalize_tip_hold();
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_EQ((std::vector<uint32_t>{100, 100, 100}), commits_heard());
    EXPECT_EQ(100u, rb_agreed().through);
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb tip-extend rereplay DEFER epoch=8 mismatch=105 from=100 tip=110 slot=1 "
                                          "coalesce_n=1"));
    EXPECT_NE(std::string::npos, out.find("rb tip-hold commit clamp 111→100 (deferred extension dropped)"));
    EXPECT_NE(std::string::npos, out.find("rb episode commit through=100 (tip-hold)"));
}

// The hold ran ticks 101..110 on predictions; late inputs at 105 and then
// 103 asked for a re-replay, deferred. A commit of the hold before it ran
// keeps the earliest correction for a retry: the hold's rows are promoted,
// so no later reconciliation would see those ticks as mispredicted again.
TEST_F(Verify, AHoldCommittedBeforeItsDeferredReReplayKeepsTheCorrection) {
    np_reconcile_reset();
    holding(90, 100, 110);
    ASSERT_EQ(1, psx_netplay_rb_tip_extend(105, 1));
    vlox_session_set_sim_tick(session, 111);
    ASSERT_EQ(1, psx_netplay_rb_tip_extend(103, 1));
    uint32_t tick = 0;
    int seat = -1;
    EXPECT_EQ(0, np_reconcile_deferred_tick(&tick, &seat)) << "the hold still holds it";
    finalize_tip_hold();
    EXPECT_EQ(0, psx_netplay_rb_active());
    ASSERT_EQ(1, np_reconcile_deferred_tick(&tick, &seat));
    EXPECT_EQ(103u, tick);
    EXPECT_EQ(1, seat);
    EXPECT_NE(
        std::string::npos,
        stderr_so_far().find("rb correction t=103 slot=1 kept for a retry (tip-hold commit dropped its re-replay)"));
}

// Seal base 40: an extension to 105 would seal 66 ticks; the hold commits
// where it stands.
TEST_F(Verify, AnExtensionPastTheSealSpanCommitsTheHold) {
    holding(40, 100, 100);
    EXPECT_EQ(0, psx_netplay_rb_tip_extend(105, 1));
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_EQ((std::vector<uint32_t>{100, 100, 100}), commits_heard());
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos,
              out.find("rb tip-extend SPAN CAP epoch=8 100→105 (seal span would exceed 64) — tip-hold commit"));
}

// A flush whose from-tick lies behind the live tick and is not the audited
// one restarts at the first tick where the remote seat's sealed buttons
// change; otherwise at from + 1.
TEST_F(Verify, TheFlushRestartsAtTheFirstChangedRemoteRow) {
    for (int audited : {0, 1}) {
        SCOPED_TRACE(audited);
        psx_netplay_rb_start();
        for (uint32_t t = 90; t <= 110; t++) {
            KytInputRow row{};
            row.tick = t;
            row.buttons = t < 104 ? 0xFFFF : 0xFFEF;
            row.valid = 1;
            kyt_ih_put(&history, 1, &row);
        }
        holding(90, 100, 112);
        vlox_session_set_sim_tick(session, 113);
        ASSERT_EQ(1, psx_netplay_rb_tip_extend(108, 1));
        if (audited) {
            rb_resim().audit_valid = 1;
            rb_resim().audit_sim = 100;
        }
        ASSERT_TRUE(flush_tip_hold_deferred_rereplay());
        const std::string out = stderr_so_far();
        EXPECT_NE(std::string::npos,
                  out.find(audited ? "rb tip-hold deferred rereplay flush from=100 first_bad=104 tip=113 coalesce_n=1 "
                                     "parked=1 prefer_plus=101"
                                   : "rb tip-hold deferred rereplay flush from=100 first_bad=104 tip=113 coalesce_n=1 "
                                     "parked=0 prefer_plus=104"))
            << out;
    }
}

}  // namespace
