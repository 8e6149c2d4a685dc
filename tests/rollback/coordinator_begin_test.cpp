// Beginning a rollback episode: the load-tick choice, the target and its
// caps, the gates that refuse or defer a begin, and the BEGIN on the wire.
#include <cstdlib>

#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

struct Begin : RbSession {
    void snaps_from(uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; t++) snaps_at({t});
    }
    void agreed(uint32_t through) {
        rb_agreed().valid = 1;
        rb_agreed().through = rb_agreed().span_lo = through;
    }
    struct Sync {
        uint32_t epoch = 0, mismatch = 0, load = 0;
        int32_t target = 0;
        uint8_t seat = 0, op = 0, flags = 0;
    };
    // The BEGINs the peer heard.
    std::vector<Sync> begins_heard() {
        for (int i = 0; i < 5; i++) match->step(false);
        std::vector<Sync> out;
        Sync m;
        while (
            vlox_session_take_rb_sync((*match)[1], &m.epoch, &m.mismatch, &m.load, &m.target, &m.seat, &m.op, &m.flags))
            if (RbSync(m.op) == RbSync::begin) out.push_back(m);
        return out;
    }
};

// Interval 16, dense window 8, live 100, a wrong input of seat 1 at 95, the
// digests confirmed through 93 and the peer resolved through 93: the episode
// loads 93 and replays to 100 + 2; the rows of 93..102 are sealed and BEGIN
// carries those ticks.
TEST_F(Begin, TheWorkedExample) {
    snaps_at({64, 80});
    snaps_from(93, 100);
    confirm_digests(93);
    vlox_session_set_sim_tick(session, 100);
    apply_peer_resolved(93);
    ASSERT_EQ(1, psx_netplay_rb_begin_rewind(95, 1));
    EXPECT_EQ(93u, vlox_rb_get_load_tick(rb_binding().rb));
    EXPECT_EQ(102u, vlox_rb_get_target_tick(rb_binding().rb));
    EXPECT_EQ(93u, vlox_rb_get_seal_base_tick(rb_binding().rb));
    EXPECT_EQ(10u, vlox_rb_get_seal_span(rb_binding().rb));
    EXPECT_EQ(VLOX_RB_SEAL, vlox_rb_get_phase(rb_binding().rb));
    const auto begins = begins_heard();
    ASSERT_EQ(1u, begins.size());
    EXPECT_EQ(95u, begins[0].mismatch);
    EXPECT_EQ(93u, begins[0].load);
    EXPECT_EQ(102, begins[0].target);
    EXPECT_EQ(1, begins[0].seat);
    EXPECT_EQ(0, begins[0].flags & 4) << "no media keyframe";
    EXPECT_EQ(1, begins[0].flags & 1) << "the object recommends a light tip (the peer resolved through 93)";
    EXPECT_EQ(vlox_rb_get_epoch_id(rb_binding().rb), begins[0].epoch);
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos,
              out.find("rb begin epoch=8 mismatch=95 load=93 target=102 slot=1 light=1 media_kf=0 heal=0 "
                       "(snaps=10 64..100 local_slot=0)"))
        << out;
}

TEST_F(Begin, TheLoadTickChoice) {
    const struct {
        const char *what;
        uint32_t confirmed, agreed_through, peer_resolved;
        bool snap40;
        uint32_t want;
    } cases[] = {
        {"the newest confirmed grid snapshot", 40, 0, 0, false, 32},
        {"the agreed watermark with its snapshot", 40, 40, 0, true, 40},
        {"the dense exact tick", 40, 0, 40, true, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        psx_netplay_rb_start();
        kyt_hc_reset(&hc);
        vlox_session_set_sim_tick(session, 46);
        snaps_at({0, 16, 32, 48});
        if (c.snap40) snaps_at({40});
        confirm_digests(c.confirmed);
        if (c.agreed_through) agreed(c.agreed_through);
        rb_agreed().peer_resolved_through = c.peer_resolved;
        uint32_t load = 0;
        ASSERT_TRUE(choose_load_tick_inner(45, &load));
        EXPECT_EQ(c.want, load);
    }
}

// A mismatch at 300 with live 300: the target 302 is capped at load + 24.
TEST_F(Begin, TheSpanCap) {
    snaps_at({256, 272, 288});
    agreed(272);
    vlox_session_set_sim_tick(session, 300);
    ASSERT_EQ(1, psx_netplay_rb_begin_rewind(300, 1));
    EXPECT_EQ(272u, vlox_rb_get_load_tick(rb_binding().rb));
    EXPECT_EQ(296u, vlox_rb_get_target_tick(rb_binding().rb));
    EXPECT_NE(std::string::npos,
              stderr_so_far().find("rb begin SPAN CAP mismatch=300 load=272 target 302→296 (max_span=24)"));
}

TEST_F(Begin, RefusalsAndDeferrals) {
    snaps_at({32, 48, 50});
    agreed(48);
    vlox_session_set_sim_tick(session, 60);

    const VLoxRbEpisode e{rb_next_epoch_id(), 40, 32, 44, 1, 1, 0, 0, 0};
    vlox_rb_begin_episode(rb_binding().rb, &e);
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(58, 1)) << "an episode that is not tip-holding";
    abort_episode("test");

    rb_aborts().rewind_cooldown_until = 70;
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(58, 1)) << "cooldown";
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(58, 1));
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb begin COOLDOWN mismatch=58 sim=60 until=70 streak=0"));
    rb_ownership().chain = 1;
    EXPECT_EQ(1, psx_netplay_rb_begin_rewind(58, 1)) << "an ownership chain goes through the cooldown";
    abort_episode("test");
    rb_ownership().chain = 0;
    rb_aborts().rewind_cooldown_until = 0;

    rb_agreed().bl_fork_cap = 50;
    EXPECT_EQ(1, psx_netplay_rb_begin_rewind(58, 1)) << "48 lies below the fork cap";
    EXPECT_EQ(48u, vlox_rb_get_load_tick(rb_binding().rb));
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb choose_load bisect load=48 (< fork cap 50)"));
    abort_episode("test");

    rb_agreed().peer_nack_floor = 48;
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(58, 1)) << "a load at the NACK floor";
    EXPECT_NE(std::string::npos,
              stderr_so_far().find("rb choose_load refuse load=48 ≤ peer NACK floor 48 (fork cap 50"));
    rb_agreed().peer_nack_floor = 0;

    psx_netplay_rb_start();  // only 50 in the ring: the choice is the cap itself
    snaps_at({50});
    rb_agreed().bl_fork_cap = 50;
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(58, 1));
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(58, 1));
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(57, 1));
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb choose_load refuse load=50 ≥ fork cap 50"));
    EXPECT_NE(std::string::npos, out.find("rb begin REFUSED mismatch=58 slot=1 — no confirmed snap (ring count=1"));
    EXPECT_NE(std::string::npos, out.find("rb begin REFUSED (+1 similar for mismatch=58)"));
}

// A lagging peer defers the begin while the gate waits for its resolved tick.
TEST_F(Begin, APeerBehindDefersTheBegin) {
    snaps_at({32, 48});
    agreed(48);
    vlox_session_set_sim_tick(session, 60);
    apply_peer_resolved(20);
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(58, 1));
    EXPECT_NE(std::string::npos,
              stderr_so_far().find("rb begin DEFER mismatch=58 load=32 frontier=20 hc_floor=0 — peer RESOLVED"));
    TestMs::ms += 500;
    EXPECT_EQ(1, psx_netplay_rb_begin_rewind(58, 1)) << "the gate opened after 500 ms";
}

// BEGIN carries flag 4 only in an episode with a media keyframe.
TEST_F(Begin, TheMediaKeyframeFlag) {
    for (int heal : {0, 1}) {
        psx_netplay_rb_start();
        snaps_at({32, 48});
        agreed(48);
        vlox_session_set_sim_tick(session, 60);
        rb_heal().kf = heal;
        ASSERT_EQ(1, psx_netplay_rb_begin_rewind(58, 1));
        const auto begins = begins_heard();
        ASSERT_EQ(1u, begins.size());
        EXPECT_EQ(heal ? 4 : 0, begins[0].flags & 4) << heal;
        EXPECT_EQ(heal, rb_keyframe().episode);
    }
}

// The host's fork recovery outside the movies: the next begin is a keyframe
// episode (the host's snapshot of the load tick travels), so it goes ahead
// where an ordinary begin is refused: nothing confirmed, a fork cap and a
// NACK floor at the only snapshot, a peer resolved far behind. Once only.
TEST_F(Begin, AForkHealBeginsAKeyframeEpisodeWithoutAnAgreedSnapshot) {
    snaps_at({50});
    vlox_session_set_sim_tick(session, 60);
    rb_agreed().bl_fork_cap = 50;
    rb_agreed().peer_nack_floor = 50;
    apply_peer_resolved(20);
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(58, 1)) << "an ordinary begin";
    psx_netplay_rb_request_fork_heal_kf();
    ASSERT_EQ(1, psx_netplay_rb_begin_rewind(58, 1));
    EXPECT_EQ(50u, vlox_rb_get_load_tick(rb_binding().rb));
    EXPECT_EQ(1, rb_keyframe().episode);
    const auto begins = begins_heard();
    ASSERT_EQ(1u, begins.size());
    EXPECT_EQ(4, begins[0].flags & 4) << "the BEGIN asks for the keyframe";
    abort_episode("test");
    rb_aborts().rewind_cooldown_until = 0;
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(58, 1)) << "the request was used";
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb fork heal KF requested (hc-fork outside the movie windows"));
}

// A fork at 8 that aged out of the ring: the heal replays from the newest
// snapshot (the keyframe makes the machines equal there).
TEST_F(Begin, AForkHealBeforeEverySnapshotLoadsTheNewest) {
    snaps_at({96, 100, 104});
    vlox_session_set_sim_tick(session, 106);
    psx_netplay_rb_request_fork_heal_kf();
    ASSERT_EQ(1, psx_netplay_rb_begin_rewind(8, 1));
    EXPECT_EQ(104u, vlox_rb_get_load_tick(rb_binding().rb));
    EXPECT_EQ(1, rb_keyframe().episode);
    EXPECT_NE(std::string::npos,
              stderr_so_far().find("rb fork heal mismatch 8→105 (the fork lies before every snapshot)"));
}

// A fork heal at 101 found late, live at 300: the ticks after its load run
// again on the peer's wire inputs. With the peer's inputs of 90..200 arrived
// nothing is overwritten and the heal loads 100; with those of 90..300 the
// ones of 101..172 were overwritten by 229..300, and the heal loads the
// newest snapshot instead (the keyframe makes the machines equal there).
TEST_F(Begin, AForkHealFurtherBackThanThePeersInputsLoadsTheNewest) {
    struct Case {
        uint32_t peer_last, load;
        const char *line;  // null: none
    } cases[] = {
        {200, 100, nullptr},
        {300, 296, "rb fork heal mismatch 101→297 (the peer's inputs through 172 are overwritten)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.peer_last);
        psx_netplay_rb_start();
        peer_inputs_arrived(90, k.peer_last);
        snaps_at({100, 150, 296});
        vlox_session_set_sim_tick(session, 300);
        psx_netplay_rb_request_fork_heal_kf();
        ASSERT_EQ(1, psx_netplay_rb_begin_rewind(101, 1));
        EXPECT_EQ(k.load, vlox_rb_get_load_tick(rb_binding().rb));
        EXPECT_EQ(1, rb_keyframe().episode);
        const bool raised = stderr_so_far().find("rb fork heal mismatch 101") != std::string::npos;
        EXPECT_EQ(k.line != nullptr, raised);
        if (k.line) {
            EXPECT_NE(std::string::npos, stderr_so_far().find(k.line)) << stderr_so_far();
        }
        abort_episode("test");
    }
}

// Within a tip hold's 300 ms holdoff the begin takes no load above the commit
// frontier. A correction of the tick a movie starts at (the media raise goes
// to the newest snapshot below the mismatch) loads at the frontier: refused
// there, it waited as a deferred rewind the movie held back, and the tick's
// digest went out as it ran.
TEST_F(Begin, AMovieCorrectionInATipHoldsHoldoffLoadsAtTheCommitFrontier) {
    snaps_at({32, 48});
    snaps_from(52, 65);
    agreed(52);
    confirm_digests(52);
    rb_binding().rb->resolved_through = 52;
    rb_tip_hold().holdoff_t0_ms = TestMs::ms - 10;
    vlox_session_set_sim_tick(session, 66);
    rb_fmv().media_lo = rb_fmv().media_hi = 64;  // the movie's media seen at 64
    const int begun = psx_netplay_rb_begin_rewind(65, 1);
    const std::string out = stderr_so_far();
    ASSERT_EQ(1, begun) << out;
    EXPECT_EQ(52u, vlox_rb_get_load_tick(rb_binding().rb));
    EXPECT_EQ(std::string::npos, out.find("rb begin DEFER")) << out;
}

}  // namespace
