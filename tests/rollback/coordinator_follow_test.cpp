// The baseline exchange, the follower of a peer's BEGIN, and the realign and
// abort that repair a failed episode.
#include <cstdlib>
#include <vector>

#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

struct Follow : RbSession {
    struct Sync {
        uint32_t epoch = 0, mismatch = 0, load = 0;
        int32_t target = 0;
        uint8_t seat = 0, op = 0, flags = 0;
    };
    // RB_SYNC messages of one kind the peer heard.
    std::vector<Sync> syncs_heard(RbSync kind) {
        for (int i = 0; i < 5; i++) match->step(false);
        std::vector<Sync> out;
        Sync m;
        while (
            vlox_session_take_rb_sync((*match)[1], &m.epoch, &m.mismatch, &m.load, &m.target, &m.seat, &m.op, &m.flags))
            if (RbSync(m.op) == kind) out.push_back(m);
        return out;
    }
    int baselines_heard() {
        for (int i = 0; i < 5; i++) match->step(false);
        int n = 0;
        while (vlox_session_take_rb_baseline((*match)[1], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) n++;
        return n;
    }
    // An episode begun here, its snapshot applied, in the baseline phase.
    void applied_episode(uint32_t load, uint32_t target, uint8_t light) {
        const VLoxRbEpisode e{rb_next_epoch_id(), load + 1, load, target, 1, 1, 0, light, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        vlox_rb_set_phase(rb_binding().rb, VLOX_RB_BASELINE);
        rb_episode().snap_applied = 1;
    }
    // Seat 1's episode (load 48, mismatch 50) followed to `target` and in its
    // replay at `sim`, with snapshots at 32 and 48..51; its epoch.
    uint32_t replaying_followed(uint32_t sim, uint32_t target) {
        snaps_at({32, 48, 49, 50, 51});
        vlox_session_set_sim_tick(session, sim);
        const uint32_t e = (3u << 3) | 1;
        begin_follower(e, 50, 48, target, 1, 0);
        vlox_rb_set_phase(rb_binding().rb, VLOX_RB_REPLAY);
        return e;
    }
    size_t count(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
};

// One baseline for a light tip, eight otherwise; then bursts of 8 every
// 40 ms until the peer's baseline arrives.
TEST_F(Follow, BaselinesGoOutOnceForALightTipAndInBurstsOfEight) {
    vlox_session_set_sim_tick(session, 50);
    for (uint8_t light : {1, 0}) {
        applied_episode(40, 44, light);
        maybe_send_baseline();
        EXPECT_EQ(light ? 1 : 8, baselines_heard()) << int(light);
        abort_episode("next");
    }
    applied_episode(40, 44, 0);
    maybe_send_baseline();
    std::vector<int> heard{baselines_heard()};
    for (int i = 0; i < 4; i++) {
        TestMs::ms += 20;
        maybe_send_baseline();
        heard.push_back(baselines_heard());
    }
    EXPECT_EQ((std::vector<int>{8, 0, 8, 0, 8}), heard);
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb baseline sent load=40 core="));
    EXPECT_NE(std::string::npos, out.find("(burst=1 light=1)"));
    EXPECT_EQ(1u, count(out, "rb waiting peer baseline (local core="));
    EXPECT_EQ(1u, count(out, "rb baseline rexmit load=40"));
}

// The peer's baseline and ready flag start the replay; a stashed baseline of
// the active epoch is applied when the episode reaches the baseline phase.
TEST_F(Follow, APeerBaselineStartsTheReplay) {
    vlox_session_set_sim_tick(session, 50);
    applied_episode(40, 44, 0);
    vlox_rb_seal_inputs(rb_binding().rb, 40, 44);
    rb_binding().rb->peer_marks[1] = ~uint64_t(0);
    maybe_send_baseline();
    rb_stash().baselines[1] = RbBaselineStash{1,
                                              vlox_rb_get_epoch_id(rb_binding().rb),
                                              40,
                                              rb_handshake().local_baseline_digest,
                                              1,
                                              rb_handshake().local_baseline_av,
                                              rb_handshake().local_baseline_aux};
    apply_stashed_baseline();
    EXPECT_EQ(0, rb_stash().baselines[1].valid);
    EXPECT_EQ(VLOX_RB_REPLAY, vlox_rb_get_phase(rb_binding().rb));
    EXPECT_EQ(41u, vlox_session_sim_tick(session));
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb baseline unstash epoch="));
    EXPECT_NE(std::string::npos, out.find("rb peer baseline ready-ACK received load=40"));
    EXPECT_NE(std::string::npos, out.find("rb replay 40..44 (first_arm=41"));
}

// Every BEGIN of a keyframe episode carries the keyframe bit, its resends
// too: a follower that missed the first BEGIN of the host's fork heal took a
// resend without the bit, refused it for want of a snapshot of the load tick
// (which only the keyframe brings), and its refusal ended the heal for every
// machine.
TEST_F(Follow, ABeginResendKeepsTheKeyframeBit) {
    for (int media : {0, 1}) {
        SCOPED_TRACE(media);
        const VLoxRbEpisode e{rb_next_epoch_id(), 245, 244, 265, 1, 1, 0, 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        vlox_rb_set_phase(rb_binding().rb, VLOX_RB_SEAL);
        rb_keyframe().episode = media;
        maybe_rexmit_begin();
        const std::vector<Sync> begins = syncs_heard(RbSync::begin);
        ASSERT_EQ(1u, begins.size());
        EXPECT_EQ(e.epoch_id, begins[0].epoch);
        EXPECT_EQ(media ? 4 : 0, begins[0].flags & 4);
        abort_episode("next case");
    }
}

// A peer's BEGIN for a load the ring holds is followed: the same episode,
// from the peer, sealed over its span.
TEST_F(Follow, APeersBeginIsFollowed) {
    snaps_at({32, 48});
    vlox_session_set_sim_tick(session, 60);
    begin_follower((3u << 3) | 1, 50, 48, 54, 1, 0);
    ASSERT_EQ(1, psx_netplay_rb_active());
    EXPECT_TRUE(vlox_rb_is_from_peer_notify(rb_binding().rb));
    EXPECT_EQ(48u, vlox_rb_get_load_tick(rb_binding().rb));
    EXPECT_EQ(54u, vlox_rb_get_target_tick(rb_binding().rb));
    EXPECT_EQ(3u, rb_episode().epoch) << "the epoch counter catches up with the peer's";
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb follow epoch=25 mismatch=50 load=48 target=54 media_kf=0")) << out;
}

// After a movie the lockstep's end (56 here) stands at one sim tick on both
// peers, but the peers stand a few ticks apart: a follower still before that
// end (at 50) follows a BEGIN whose mismatch lies past it (the beginner may
// invent there), and refuses one inside it.
TEST_F(Follow, TheMovieLockstepIsJudgedAtTheMismatchTick) {
    snaps_at({32, 48});
    vlox_session_set_sim_tick(session, 50);
    rb_fmv().media_end_sim = 1;
    rb_fmv().lockstep_released = 1;
    rb_fmv().lockstep_until = 56;
    begin_follower((3u << 3) | 1, 53, 48, 55, 1, 0);
    EXPECT_EQ(0, psx_netplay_rb_active());
    begin_follower((4u << 3) | 1, 57, 48, 59, 1, 0);
    ASSERT_EQ(1, psx_netplay_rb_active());
    EXPECT_EQ(48u, vlox_rb_get_load_tick(rb_binding().rb));
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb follow REFUSED epoch=25 load=48 — FMV lockstep")) << out;
    EXPECT_NE(std::string::npos, out.find("rb follow epoch=33 mismatch=57 load=48 target=59")) << out;
}

// The same BEGIN again with a larger target extends the followed episode;
// with bit 1 and the same target it re-replays; while that re-replay runs,
// the same request again is already being repaired.
TEST_F(Follow, ExtendReReplayAndAlreadyRepairing) {
    const uint32_t e = replaying_followed(60, 54);
    begin_follower(e, 50, 48, 58, 1, 0);
    EXPECT_EQ(58u, vlox_rb_get_target_tick(rb_binding().rb));
    begin_follower(e, 52, 48, 58, 1, 2);
    EXPECT_EQ(1, rb_tip_extend().rereplay);
    EXPECT_EQ(51u, rb_pending().load_tick) << "the newest snapshot before the mismatch";
    begin_follower(e, 52, 48, 58, 1, 2);
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb tip-extend FOLLOW epoch=25 54→58 slot=1 rereplay=0"));
    EXPECT_NE(std::string::npos, out.find("rb tip-extend FOLLOW rereplay epoch=25 58→58 prefer_plus=52 (phase=3)"));
    EXPECT_NE(std::string::npos,
              out.find("rb tip-extend FOLLOW rereplay SKIP epoch=25 prefer_plus=52 tip=58 (already repairing)"));
}

// A re-replay the beginner asks for while the follower's last replayed frame
// runs takes that frame with it: the frame ends without a post, and the
// re-replay's load then runs the span again. Verified at once, the episode
// committed before the load, which then set the live machine back to an
// earlier snapshot under a later tick (one machine a frame behind the others).
TEST_F(Follow, AFrameEndedWhileAReReplayIsPendingIsNotVerified) {
    const uint32_t e = replaying_followed(58, 58);
    rb_episode().snap_applied = 1;
    arm_replay_tick(58);
    begin_follower(e, 52, 48, 58, 1, 2);
    ASSERT_EQ(1, rb_pending().load_valid) << stderr_so_far();
    psx_netplay_rb_finish_frame();
    EXPECT_EQ(VLOX_RB_REPLAY, vlox_rb_get_phase(rb_binding().rb));
    EXPECT_EQ(0, rb_handshake().local_post_sent);
    EXPECT_EQ(0, rb_episode().needs_advance) << "nothing runs until the load arms its first tick";
    EXPECT_EQ(1, rb_pending().load_valid);
    EXPECT_EQ(51u, rb_pending().load_tick);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb finish_frame sim=58 dropped (re-replay from 51 pending)"));
}

// Both machines began: epochs 9 (seat 1) and 16 (seat 0). Seat 1 yields in
// phase 1 or 2 and follows; seat 0 wins and drops the peer's BEGIN.
TEST_F(Follow, TieBreakByTheBeginningSeat) {
    snaps_at({32, 48});
    vlox_session_set_sim_tick(session, 60);
    // Seat 1 (our epoch 9) against seat 0's BEGIN (epoch 16): we yield.
    local = 1;
    bind();
    const VLoxRbEpisode ours{9, 50, 48, 54, 0, 1, 0, 0, 0};
    vlox_rb_begin_episode(rb_binding().rb, &ours);
    begin_follower(16, 50, 48, 54, 0, 0);
    EXPECT_EQ(16u, vlox_rb_get_epoch_id(rb_binding().rb)) << "seat 1 yields and follows";
    EXPECT_NE(std::string::npos,
              stderr_so_far().find("rb tie-break YIELD our epoch=9 to peer epoch=16 (slot 0 beats 1)"));
    abort_episode("next");
    // Seat 0 (our epoch 16) against seat 1's BEGIN (epoch 9): we win, twice.
    local = 0;
    bind();
    const VLoxRbEpisode mine{16, 50, 48, 54, 1, 1, 0, 0, 0};
    vlox_rb_begin_episode(rb_binding().rb, &mine);
    begin_follower(9, 50, 48, 54, 1, 0);
    begin_follower(9, 50, 48, 54, 1, 0);
    EXPECT_EQ(16u, vlox_rb_get_epoch_id(rb_binding().rb));
    const std::string out = stderr_so_far();
    EXPECT_EQ(1u, count(out, "rb tie-break WIN our epoch=16 over peer epoch=9 (slot 0 beats 1) — drop"));
}

// A BEGIN of an episode this machine already committed (its beginner's
// late copy or extension) is refused with a NACK and leaves the episode open
// here alone, in the tie-break's phases and in the hold at the tip. Before,
// seat 1 yielded its fresh episode to it and then refused it as a zombie.
TEST_F(Follow, ABeginOfACommittedEpisodeLeavesTheOpenOneAlone) {
    snaps_at({32, 48});
    vlox_session_set_sim_tick(session, 60);
    local = 1;
    bind();
    for (const VLoxRbPhase phase : {VLOX_RB_SEAL, VLOX_RB_BASELINE, VLOX_RB_COMMIT}) {
        SCOPED_TRACE(int(phase));
        rb_commits().last_epoch = 16;  // seat 0's, followed and committed
        const VLoxRbEpisode ours{25, 56, 52, 58, 0, 1, 0, 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &ours);
        vlox_rb_set_phase(rb_binding().rb, phase);
        syncs_heard(RbSync::nack);
        begin_follower(16, 50, 48, 57, 0, 0);
        EXPECT_EQ(1, psx_netplay_rb_active());
        EXPECT_EQ(25u, vlox_rb_get_epoch_id(rb_binding().rb)) << "the open episode stays";
        EXPECT_EQ(phase, vlox_rb_get_phase(rb_binding().rb));
        const std::vector<Sync> nacks = syncs_heard(RbSync::nack);
        ASSERT_EQ(1u, nacks.size());
        EXPECT_EQ(16u, nacks[0].epoch);
        rb_aborts().from_peer = 1;
        abort_episode("next");
        rb_aborts().from_peer = 0;
        rb_nack().pending = 0;
        rb_logs().refuse_log_valid = 0;
    }
    EXPECT_EQ(std::string::npos, stderr_so_far().find("tie-break YIELD"));
}

// More than two players: seats 1 and 2 began at once and this machine
// (seat 0) followed seat 2's BEGIN (epoch 10) first. Seat 1's (epoch 9) wins
// while the followed episode still seals or exchanges baselines, without an
// ABORT from here (its beginner yields on the same BEGIN); later, or from a
// higher seat, the BEGIN waits in the stash.
TEST_F(Follow, AFollowedEpisodeGivesWayToALowerBeginningSeat) {
    snaps_at({32, 48});
    vlox_session_set_sim_tick(session, 60);
    struct Case {
        uint32_t followed, incoming;
        VLoxRbPhase phase;
        uint32_t after;
    } cases[] = {
        {10, 9, VLOX_RB_SEAL, 9}, {10, 9, VLOX_RB_BASELINE, 9}, {10, 9, VLOX_RB_REPLAY, 10},
        {9, 10, VLOX_RB_SEAL, 9}, {18, 10, VLOX_RB_SEAL, 18},  // the same beginning seat: a newer episode of it waits
    };
    for (const Case &c : cases) {
        begin_follower(c.followed, 50, 48, 54, 1, 0);
        ASSERT_EQ(c.followed, vlox_rb_get_epoch_id(rb_binding().rb));
        vlox_rb_set_phase(rb_binding().rb, c.phase);
        syncs_heard(RbSync::abort);
        begin_follower(c.incoming, 50, 48, 54, 1, 0);
        EXPECT_EQ(c.after, vlox_rb_get_epoch_id(rb_binding().rb)) << c.followed << " then " << c.incoming;
        EXPECT_TRUE(syncs_heard(RbSync::abort).empty()) << "no ABORT";
        EXPECT_EQ(c.after != c.incoming, rb_stash().begin_valid == 1 && rb_stash().begin_epoch == c.incoming);
        rb_aborts().from_peer = 1;
        abort_episode("next");
        rb_aborts().from_peer = 0;
        rb_stash().begin_valid = 0;
        rb_commits().last_epoch = -1;
        rb_aborts().peer_last_epoch = -1;
    }
    EXPECT_EQ(2u, count(stderr_so_far(), "rb tie-break YIELD followed epoch=10 to peer epoch=9 (slot 1 beats 2)"));
}

// Refusals answer with a NACK carrying this machine's frontier; 65 refusals
// of one epoch and load send one NACK and log at the first, 32nd and 64th.
TEST_F(Follow, RefusalsAndTheirNack) {
    snaps_at({32, 48});
    rb_agreed().valid = 1;
    rb_agreed().through = rb_agreed().span_lo = 48;
    vlox_session_set_sim_tick(session, 60);
    rb_commits().last_epoch = 17;
    begin_follower(17, 50, 48, 54, 1, 0);
    begin_follower(25, 40, 32, 44, 1, 0);
    auto nacks = syncs_heard(RbSync::nack);
    ASSERT_EQ(2u, nacks.size());
    EXPECT_EQ(48, nacks[0].target) << "the agreed frontier";
    EXPECT_EQ(32u, nacks[1].load);
    std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb follow REFUSED epoch=17 load=48 — already committed (zombie epoch)"));
    EXPECT_NE(std::string::npos, out.find("rb follow REFUSED epoch=25 load=32 — behind agreed tip=48 (zombie load)"));
    EXPECT_NE(std::string::npos, out.find("rb follow NACK epoch=25 load=32 frontier=48"));

    for (int i = 0; i < 65; i++) begin_follower(33, 40, 30, 44, 1, 0);
    EXPECT_EQ(1u, syncs_heard(RbSync::nack).size());
    out = stderr_so_far();
    EXPECT_EQ(1u, count(out, "rb follow REFUSED epoch=33 load=30 — behind agreed tip=48 (zombie load)"));
    EXPECT_EQ(1u, count(out, "rb follow REFUSED (+32 similar epoch=33 load=30) — behind agreed"));
    EXPECT_EQ(1u, count(out, "rb follow REFUSED (+64 similar epoch=33 load=30) — behind agreed"));
}

// A refusal's NACK goes out again from the pump with the frontier this
// machine had when it refused. Four players: a follower refused a load for
// want of its snapshot, its frontier below it; by the time of a resend its
// live run had confirmed the load tick, so the copy said its frontier stood
// at the load, the beginner took it for a peer past the load, barred that
// load and every one below it (the only ones confirmed), and the correction
// could never begin: the machines ended apart.
TEST_F(Follow, ANackResentLaterSaysTheFrontierOfItsRefusal) {
    snaps_at({32, 48});
    rb_agreed().valid = 1;
    rb_agreed().through = rb_agreed().span_lo = 32;
    vlox_session_set_sim_tick(session, 60);
    begin_follower(25, 52, 50, 54, 1, 0);
    const auto first = syncs_heard(RbSync::nack);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(32, first[0].target);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb follow REFUSED epoch=25 load=50 — snap missing"));
    rb_agreed().through = rb_agreed().span_lo = 50;
    for (int i = 0; i < 3; i++) psx_netplay_rb_pump();
    const auto again = syncs_heard(RbSync::nack);
    ASSERT_FALSE(again.empty());
    for (const Sync &n : again) {
        EXPECT_EQ(25u, n.epoch);
        EXPECT_EQ(50u, n.load);
        EXPECT_EQ(32, n.target) << "the frontier at the refusal";
    }
}

// A BEGIN loading behind the agreed tick is refused when its correction lies
// within the agreed ticks too; one correcting a tick past them is followed
// (its beginner had no nearer snapshot; refused, it had none for a second
// try either, and the correction was lost).
TEST_F(Follow, ACorrectionPastTheAgreedTickIsFollowedFromBehindIt) {
    snaps_at({32, 48});
    vlox_session_set_sim_tick(session, 60);
    const struct {
        uint32_t mismatch;
        bool followed;
    } cases[] = {{50, false}, {56, false}, {57, true}};
    uint32_t epoch = 9;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mismatch);
        rb_agreed().valid = 1;
        rb_agreed().through = rb_agreed().span_lo = 56;
        begin_follower(epoch, c.mismatch, 48, 58, 0, 0);
        EXPECT_EQ(c.followed, psx_netplay_rb_active() == 1);
        EXPECT_EQ(c.followed ? 0u : 1u, syncs_heard(RbSync::nack).size());
        rb_aborts().from_peer = 1;
        abort_episode("next");
        rb_aborts().from_peer = 0;
        rb_nack().pending = 0;
        epoch += 8;
    }
}

// A BEGIN whose ticks lie far beyond what the peer can have run is refused.
TEST_F(Follow, AnImplausibleBeginIsRefused) {
    snaps_at({32, 48});
    vlox_session_set_sim_tick(session, 60);
    begin_follower(25, 50, 48, 60 + 24 + 16 + 1, 1, 0);
    begin_follower(25, 50, 4000000, 4000001, 1, 0);
    EXPECT_EQ(0, psx_netplay_rb_active());
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb peer BEGIN target tick=101 refused — beyond the plausible window"));
    EXPECT_NE(std::string::npos, out.find("rb peer BEGIN load tick=4000000 refused"));
}

TEST_F(Follow, RealignChoices) {
    snaps_at({60, 70, 80, 85});
    rb_episode().baseline_matched = 1;
    rb_pin().valid = 1;
    rb_pin().tick = 90;
    uint32_t q = 0;
    ASSERT_TRUE(pick_realign_tip(&q));
    EXPECT_EQ(90u, q) << "the pin";
    rb_agreed().bl_fork_cap = 80;
    rb_episode().load_tick = 70;
    ASSERT_TRUE(pick_realign_tip(&q));
    EXPECT_EQ(70u, q) << "the pin lies at the cap: the load tick";
    rb_episode().load_tick = 75;
    ASSERT_TRUE(pick_realign_tip(&q));
    EXPECT_EQ(70u, q) << "the newest snapshot below the cap";
    rb_episode().baseline_matched = 0;
    rb_agreed().bl_fork_cap = 0;
    EXPECT_FALSE(pick_realign_tip(&q)) << "no agreed watermark and no cap";
    rb_agreed().bl_fork_cap = 1;
    EXPECT_FALSE(honor_peer_abort_realign(50, 1, rb_reason(RbAbortKind::other, 0, "peer abort")));
}

// The class table: what each failure's kind makes of the abort.
TEST_F(Follow, AbortClassesAndCooldowns) {
    const struct {
        RbAbortReason reason;
        bool realign_tick;
        uint32_t want_class, want_cooldown;  // cooldown ticks after live 100, 0: cleared
        bool want_realign;
        const char *line;
    } cases[] = {
        {rb_reason_verify_timeout(), true, 1, 24, true,
         "verify timeout (peer POST missing) (live=100 streak=0 class=1)"},
        {rb_reason_post_core(1, 2), true, 0, 0, true, "rb rewind cooldown cleared (post core diverge local=00000001"},
        {rb_reason_post_core(1, 2), false, 3, 90, false,
         "post core diverge local=00000001 peer=00000002 (live=100 "
         "streak=1 class=3)"},
        {rb_reason_baseline("core", 5, 6, ""), true, 1, 24, true,
         "rb fork cap — next load must be < 70 (baseline "
         "mismatch there)"},
        {rb_reason_resim_core(75, 1, 2), true, 1, 24, true,
         "rb fork cap — next load must be < 70 (resim diverge "
         "there)"},
        {rb_reason_fmv_media_load(70), true, 1, 24, true, "rb fork cap — next load must be < 70 (FMV media load)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason.text);
        psx_netplay_rb_start();
        vlox_session_set_sim_tick(session, 100);
        snaps_at({60, 70, 80});
        if (c.realign_tick) {
            rb_agreed().valid = 1;
            rb_agreed().through = rb_agreed().span_lo = 60;
        }
        const VLoxRbEpisode e{rb_next_epoch_id(), 75, 70, 80, 1, 1, 0, 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        abort_episode_realign(c.reason);
        EXPECT_EQ(0, psx_netplay_rb_active());
        const auto aborts = syncs_heard(RbSync::abort);
        ASSERT_EQ(3u, aborts.size());
        EXPECT_EQ(c.want_class, aborts[0].mismatch) << "the class on the wire";
        EXPECT_EQ(c.want_cooldown ? 100 + c.want_cooldown : 0u, rb_aborts().rewind_cooldown_until);
        EXPECT_EQ(c.want_realign ? 1 : 0, rb_pending().live_realign);
        if (c.want_realign) {
            EXPECT_EQ(60u, rb_pending().load_tick);
            EXPECT_EQ(60u, aborts[0].load) << "the realign tick on the wire";
        }
        EXPECT_NE(std::string::npos, stderr_so_far().find(c.line));
    }
}

// Four baseline mismatches in a row at the same fork cap are a desync.
TEST_F(Follow, FourBaselineMismatchesAtOneForkAreADesync) {
    vlox_session_set_sim_tick(session, 100);
    snaps_at({60, 70, 80});
    rb_agreed().valid = 1;
    rb_agreed().through = rb_agreed().span_lo = 60;
    for (int i = 0; i < 4; i++) {
        const VLoxRbEpisode e{rb_next_epoch_id(), 75, 70, 80, 1, 1, 0, 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        abort_episode_realign(rb_reason_baseline("core", 5, 6, ""));
        rb_pending().live_realign = rb_pending().load_valid = 0;
        vlox_session_set_sim_tick(session, 100);  // the realign moved it
    }
    EXPECT_EQ(700u, rb_aborts().rewind_cooldown_until);
    const std::string out = stderr_so_far();
    EXPECT_EQ(1u, count(out, "rb DESYNC — unrecoverable fork at tick=60 (4 consecutive baseline mismatches"));
    EXPECT_NE(std::string::npos, out.find("rb rewind cooldown until sim=700 (DESYNC fork storm)"));
}

// A realign with nothing to load is skipped and play goes on.
TEST_F(Follow, ARealignWithNothingToLoadIsSkipped) {
    vlox_session_set_sim_tick(session, 100);
    schedule_live_realign(40, "test");
    EXPECT_EQ(0, psx_netplay_rb_load_pending());
    EXPECT_EQ(100u, vlox_session_sim_tick(session));
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb realign SKIPPED tick=40 — snap missing (test)"));
}

// A snapshot loaded by a live realign while a followed episode still seals
// waits to be resumed; the episode's abort (its seal timeout) keeps that
// resume, else the guest ran on with the loaded registers from where it
// stood before the load.
TEST_F(Follow, AnAbortKeepsTheResumeOfALoadedRealign) {
    applied_episode(32, 36, 0);
    vlox_rb_set_phase(rb_binding().rb, VLOX_RB_SEAL);
    rb_episode().snap_applied = 0;
    rb_pending().resume_valid = 1;
    rb_pending().resume_pc = 0x8001415C;
    abort_episode("seal timeout (peer missing snap / NACK lost)");
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_EQ(1, rb_pending().resume_valid);
    EXPECT_EQ(0x8001415Cu, rb_pending().resume_pc);
    EXPECT_EQ(1, psx_netplay_rb_load_pending()) << "the live admission waits for the resume";
}

// An episode given up after its snapshot was loaded, before a replay tick
// ran: the machine holds the load tick's state, and the tick after it runs
// next (left at the live tick, the machine ran the loaded state as that
// tick). Once replay ticks ran, the sim tick is the replay's own.
TEST_F(Follow, AnAbortAfterTheLoadRunsTheTickAfterIt) {
    struct Case {
        uint32_t phase, sim_after;
        int applied;
    } cases[] = {
        {VLOX_RB_BASELINE, 41, 1},
        {VLOX_RB_SEAL, 41, 1},
        {VLOX_RB_BASELINE, 60, 0},
        {VLOX_RB_REPLAY, 60, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.phase);
        applied_episode(40, 48, 0);
        vlox_rb_set_phase(rb_binding().rb, k.phase);
        rb_episode().snap_applied = k.applied;
        vlox_session_set_sim_tick(session, 60);
        abort_episode("baseline stuck (no handshake progress)");
        EXPECT_EQ(0, psx_netplay_rb_active());
        EXPECT_EQ(k.sim_after, vlox_session_sim_tick(session));
    }
}

// A peer's BEGIN that waits in the stash while this machine's own episode
// runs goes with its beginner's ABORT, and so do late copies of it: followed
// later, its beginner no longer answered and the baseline exchange waited
// until its time-out (8 s with the game stopped).
TEST_F(Follow, AStashedBeginGoesWithItsBeginnersAbort) {
    snaps_at({32, 48});
    vlox_session_set_sim_tick(session, 60);
    local = 1;  // seat 0's BEGIN waits while this machine's episode replays
    bind();
    applied_episode(48, 54, 0);
    vlox_rb_set_phase(rb_binding().rb, VLOX_RB_REPLAY);
    begin_follower(5u << 3, 52, 48, 56, 0, 0);
    ASSERT_EQ(1, rb_stash().begin_valid);
    vlox_session_send_rb_sync((*match)[1], 5u << 3, 1, 0, 0, 0, uint8_t(RbSync::abort), 0);
    for (int i = 0; i < 5; i++) match->step(false);
    psx_netplay_rb_pump();
    EXPECT_EQ(0, rb_stash().begin_valid);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb BEGIN stash dropped epoch=40 (its beginner aborted it)"));
    // A copy of the BEGIN that the link held back past the ABORT is neither
    // stashed again nor, once this machine is idle, followed.
    begin_follower(5u << 3, 52, 48, 56, 0, 0);
    EXPECT_EQ(0, rb_stash().begin_valid);
    rb_aborts().from_peer = 1;
    abort_episode("next");
    rb_aborts().from_peer = 0;
    EXPECT_FALSE(apply_stashed_begin());
    begin_follower(5u << 3, 52, 48, 56, 0, 0);
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb BEGIN of aborted epoch=40 dropped (a late copy)"));
    // Followed all the same (the record of ended episodes overrun by later
    // ones), the episode ends when the ABORT comes again: handled once
    // already, it is not taken for a repeat.
    for (uint32_t &e : rb_aborts().aborted_by_peer) e = 0;
    begin_follower(5u << 3, 52, 48, 56, 0, 0);
    ASSERT_EQ(1, psx_netplay_rb_active());
    vlox_session_send_rb_sync((*match)[1], 5u << 3, 1, 0, 0, 0, uint8_t(RbSync::abort), 0);
    for (int i = 0; i < 5; i++) match->step(false);
    psx_netplay_rb_pump();
    EXPECT_EQ(0, psx_netplay_rb_active());
}

// A peer that followed an episode this machine began and aborted (its BEGIN
// late, the ABORT lost) hears the ABORT again when its baseline comes, at
// most every 200 ms.
TEST_F(Follow, ABaselineOfAnEndedEpisodeHearsItsAbortAgain) {
    applied_episode(48, 54, 0);
    const uint32_t epoch = vlox_rb_get_epoch_id(rb_binding().rb);
    abort_episode("baseline stuck (no handshake progress)");
    syncs_heard(RbSync::abort);
    for (int k = 0; k < 3; k++) {
        vlox_session_send_rb_baseline((*match)[1], epoch, 48, 0x1234, 0, 0, 0);
        for (int i = 0; i < 5; i++) match->step(false);
        psx_netplay_rb_pump();
        const std::vector<Sync> aborts = syncs_heard(RbSync::abort);
        EXPECT_EQ(k == 1 ? 0u : 3u, aborts.size()) << k;
        if (!aborts.empty()) {
            EXPECT_EQ(epoch, aborts[0].epoch);
        }
        TestMs::ms += k == 0 ? 50 : 250;
    }
    // Late copies of the baselines of an episode it committed, and one of an
    // episode begun elsewhere (stashed), hear nothing.
    applied_episode(56, 60, 0);
    const uint32_t committed = vlox_rb_get_epoch_id(rb_binding().rb);
    vlox_rb_session_reset(rb_binding().rb);
    rb_commits().last_epoch = committed;
    for (const uint32_t e : {committed, (9u << 3) | 1}) {
        vlox_session_send_rb_baseline((*match)[1], e, 48, 0x1234, 0, 0, 0);
        for (int i = 0; i < 5; i++) match->step(false);
        psx_netplay_rb_pump();
        EXPECT_TRUE(syncs_heard(RbSync::abort).empty()) << e;
    }
}

// A realign goes back no further than the peer's wire inputs the ring still
// holds (the ticks after it run again on them): with the peer's inputs of
// 90..300 arrived, those of 101..172 are overwritten by 229..300, so a
// realign to 100 loads the first snapshot from 172 on, or none.
TEST_F(Follow, ARealignStopsShortOfThePeersOverwrittenInputs) {
    struct Case {
        uint32_t peer_last;
        std::vector<uint32_t> snaps;
        uint32_t loads;  // 0: skipped
        const char *line;
    } cases[] = {
        {200, {100, 150}, 100, "rb realign queued tick=100 → sim=101 pin=0 (test)"},
        {300, {100, 150, 180}, 180, "rb realign raised 100→180 — the peer's inputs through 172 are overwritten (test)"},
        {300,
         {100, 150},
         0,
         "rb realign SKIPPED tick=100 — the peer's inputs through 172 are overwritten, no snap "
         "after them (test)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.peer_last);
        peer_inputs_arrived(90, k.peer_last);
        kyt_snap_ring_drop_after(rb_binding().snaps, 0);
        for (uint32_t t : k.snaps) snaps_at({t});
        rb_pending().live_realign = rb_pending().load_valid = 0;
        vlox_session_set_sim_tick(session, 300);
        schedule_live_realign(100, "test");
        EXPECT_EQ(k.loads ? 1 : 0, rb_pending().load_valid);
        if (k.loads) {
            EXPECT_EQ(k.loads, rb_pending().load_tick);
        }
        EXPECT_EQ(k.loads ? k.loads + 1 : 300u, vlox_session_sim_tick(session));
        EXPECT_NE(std::string::npos, stderr_so_far().find(k.line));
    }
}

}  // namespace

namespace {

struct Ownership : Follow {
    // An episode of this machine that verified through `tip`.
    void verified(uint32_t load, uint32_t tip) {
        const VLoxRbEpisode e{rb_next_epoch_id(), load + 1, load, tip, 1, 1, 0, 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        vlox_rb_set_phase(rb_binding().rb, VLOX_RB_VERIFY);
        vlox_session_set_sim_tick(session, tip);
    }
};

// Tip 100 with delay 2 (at least 6 ahead for a chain): a frontier of 104 goes
// live, 120 commits the hop and begins the next episode toward it.
TEST_F(Ownership, LiveOrChainByTheConfirmedFrontier) {
    snaps_at({96, 100});
    confirm_rows(0, 90, 104);
    confirm_rows(1, 90, 104);
    verified(96, 100);
    ownership_on_post_match(100);
    EXPECT_EQ(148u, rb_ownership().chain_suppress_until_tip) << "a live exit arms the suppression";
    std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos,
              out.find("rb ownership final tip=100 frontier=104 min_ahead=6 → Live (confirmed ahead)"));
    EXPECT_NE(std::string::npos, out.find("rb ownership chain suppress until tip=148 +800ms (from tip=100)"));

    psx_netplay_rb_start();
    snaps_at({96, 100});
    confirm_rows(0, 90, 120);
    confirm_rows(1, 90, 120);
    verified(96, 100);
    const uint32_t epoch = vlox_rb_get_epoch_id(rb_binding().rb);
    ownership_on_post_match(100);
    EXPECT_EQ(100u, rb_agreed().through) << "the hop committed";
    EXPECT_EQ(int64_t(epoch), rb_commits().last_epoch);
    EXPECT_EQ(1u, rb_ownership().chain_hops);
    EXPECT_EQ(100u, rb_ownership().chain_origin_tip);
    ASSERT_EQ(1, psx_netplay_rb_active()) << "the next episode began";
    EXPECT_EQ(100u, vlox_rb_get_load_tick(rb_binding().rb));
    EXPECT_EQ(120u, vlox_rb_get_target_tick(rb_binding().rb)) << "toward the frontier";
    EXPECT_EQ(0, rb_ownership().chain);
    const auto commits = syncs_heard(RbSync::commit);
    ASSERT_EQ(3u, commits.size());
    EXPECT_EQ(100u, commits[0].load);
    out = stderr_so_far();
    EXPECT_NE(std::string::npos,
              out.find("rb ownership chain tip=100 frontier=120 mismatch=101 (Replay owns catch-up"));
}

// The chain's budget (2 hops, 48 ticks from its origin) ends it in live play;
// afterwards a chain below the old tip + 48, or within 800 ms, is suppressed.
TEST_F(Ownership, BudgetAndSuppression) {
    confirm_rows(0, 140, 200);
    confirm_rows(1, 140, 200);
    verified(146, 150);
    rb_ownership().chain_hops = 2;
    rb_ownership().chain_origin_tip = 120;
    ownership_on_post_match(150);
    EXPECT_EQ(0u, rb_ownership().chain_hops) << "the chain counters are cleared";
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb ownership chain BUDGET tip=150 frontier="));
    EXPECT_EQ(198u, rb_ownership().chain_suppress_until_tip);

    abort_episode("next");
    verified(156, 160);
    ownership_on_post_match(160);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb ownership chain SUPPRESS tip=160"));
    EXPECT_EQ(198u, rb_ownership().chain_suppress_until_tip) << "not re-armed";

    abort_episode("next");
    rb_ownership().chain_suppress_until_tip = 0;
    verified(176, 180);
    TestMs::ms += 100;
    ownership_on_post_match(180);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb ownership chain SUPPRESS tip=180")) << "within 800 ms";
}

}  // namespace
