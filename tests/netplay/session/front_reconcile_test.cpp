// The rollback wire reconciliation of the netplay front against a bare peer:
// predicted rows that the peer's real inputs confirm are promoted; one they
// contradict on a tick the front's machine ran on it asks for a rewind (full
// pass) or registers a deferred one (promote-only pass), whatever the digest
// ring says of the tick and however small the difference; a rewind the
// coordinator refuses is deferred too.
#include <cstdlib>

#include "netplay/transport/vlox_session_internal.h"
#include "runtime/cpu_state.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "tests/netplay/front_rollback_fixture.h"

namespace {

constexpr uint16_t kReleased = 0xFFFF;
constexpr uint16_t kCrossHeld = 0xBFFF;

struct FrontReconcile : FrontRollback {
    void SetUp() override { start_at(0, 30); }

    // Seat 1's rows from `from` up to the sim tick become predictions that held
    // Cross, where the peer really sent nothing pressed.
    void predict_cross_held(uint32_t from) { predict_peer_held(from, kCrossHeld); }
    // The ring confirms every tick the front committed (the peer agrees).
    static void peer_agrees_through(uint32_t last) {
        for (uint32_t t = 0; t <= last; t++) {
            uint32_t local = 0;
            if (kyt_hc_local_digest(&g_np.hc, t, &local)) kyt_hc_note_peer(&g_np.hc, t, local);
        }
    }
    static KytInputRow row(uint32_t t) {
        KytInputRow r{};
        kyt_ih_get(&g_np.history, 1, t, &r);
        return r;
    }
};

// The game's pads reach RAM whole at every VBlank: a tick run on a released
// button held a tick too long, or on a stick a few steps off, is another
// machine than the peer's, whether or not the digests had seen it yet. The
// front promotes the real inputs and asks for the replay from the first.
TEST_F(FrontReconcile, AMispredictOnATickThatRanOnItAsksForARewindHoweverSmall) {
    struct Case {
        const char *what;
        bool confirmed;  // the ring had confirmed the tick
        uint16_t buttons;
        int8_t stick_x;  // the prediction's, against the real 62
    } cases[] = {
        {"a release on a confirmed tick", true, kCrossHeld, 62},
        {"a release", false, kCrossHeld, 62},
        {"a stick two steps off", false, kReleased, 60},
    };
    m->peers[1]->pad.lx = 128 + 62;
    ASSERT_TRUE(run_to(40));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        np_reconcile_reset();
        if (k.confirmed) peer_agrees_through(39);
        for (uint32_t t = 35; t < 40; t++) {
            KytInputRow r = row(t);
            ASSERT_EQ(62, r.stick_x) << t;
            r.buttons = k.buttons;
            r.stick_x = k.stick_x;
            r.predicted = 1;
            kyt_ih_put(&g_np.history, 1, &r);
            PsxNetPad pad;
            netplay_ih_frame_to_pad(&r, &pad);
            np_note_applied_pad(1, t, pad);
        }
        CapturedStderr cap;
        np_rollback_reconcile_wire();
        const std::string err = cap.take();
        EXPECT_NE(std::string::npos, err.find("psxtovrel: rb wire rewind-request sim=40 t=35 slot=1 ")) << err;
        EXPECT_LE(1u, np_reconcile_rewind_requests());
        for (uint32_t t = 35; t < 40; t++) {
            EXPECT_EQ(0, row(t).predicted) << t;
            EXPECT_EQ(kReleased, row(t).buttons) << t;
            EXPECT_EQ(62, row(t).stick_x) << t;
        }
        uint32_t tick = 0;
        EXPECT_EQ(1, np_reconcile_deferred_tick(&tick, nullptr)) << "refused (no snapshot): deferred";
        EXPECT_EQ(35u, tick);
    }
}

TEST_F(FrontReconcile, AButtonMispredictAsksForARewindOrDefersIt) {
    // The bare front has no snapshot to load: the full pass's rewind is
    // refused. Its wire row is promoted all the same, so no later pass would
    // see the tick as mispredicted again: the rewind waits as a deferred one
    // (tried again until it begins or the digests confirm the tick), as the
    // promote-only pass's does. A movie that began at 28 holds back only
    // the ticks from its first on: those before it ran on invented inputs
    // and rewind (held back for the whole movie, the first one's digest went
    // out as it ran).
    constexpr const char *kRequest =
        "psxtovrel: rb wire rewind-request sim=30 t=25 slot=1 pub=bfff wire=ffff \u2192 episode_open=0 "
        "begin_refused=1";
    struct Case {
        const char *what;
        bool sweep, movie;
        const char *lines[2];
    } cases[] = {
        {"the full pass", false, false, {kRequest, nullptr}},
        {"a sweep",
         true,
         false,
         {"psxtovrel: rb wire promote-no-resim sim=30 n=5 reason=sweep first_t=25 slot=1 pub=bfff wire=ffff", nullptr}},
        {"a movie from 28",
         false,
         true,
         {kRequest, "psxtovrel: rb wire promote-no-resim sim=30 n=2 reason=fmv-lockstep first_t=28 slot=1 "}},
    };
    static bool media = false;
    rb_set_media_probe([] { return media; });
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        np_reconcile_reset();
        predict_cross_held(25);
        rb_aborts().promote_sweep = k.sweep ? 1 : 0;
        media = k.movie;
        if (k.movie) {
            rb_note_tick_end_media(psx_netplay_sim_tick() - 1);
            rb_update_fmv_windows();
            rb_fmv().media_lo = 28;
        }
        CapturedStderr cap;
        np_rollback_reconcile_wire();
        const std::string err = cap.take();
        for (const char *line : k.lines) {
            if (line) {
                EXPECT_NE(std::string::npos, err.find(line)) << err;
            }
        }
        EXPECT_EQ(0, row(25).predicted) << "promoted either way";
        uint32_t tick = 0;
        int seat = -1;
        EXPECT_EQ(1, np_reconcile_deferred_tick(&tick, &seat));
        EXPECT_EQ(k.sweep ? 0u : 1u, np_reconcile_rewind_requests());
        EXPECT_EQ(25u, tick) << "the earliest tick";
        EXPECT_EQ(1, seat);
    }
    rb_set_media_probe(nullptr);
    rb_fmv() = RbFmv{};
}

// A mispredict on a tick the machine already ran, whose rewind the
// coordinator refuses, is not forgotten with its promoted row: it is tried
// again by the later passes (here refused again: no snapshot) until the
// digests confirm the tick.
TEST_F(FrontReconcile, ARefusedRewindIsTriedAgainUntilTheDigestsConfirmItsTick) {
    // The peer's digests after tick 20 have not come yet.
    uint32_t local[30] = {};
    for (uint32_t t = 21; t < 30; t++) ASSERT_TRUE(kyt_hc_local_digest(&g_np.hc, t, &local[t]));
    kyt_hc_prime_after(&g_np.hc, 20);
    for (uint32_t t = 21; t < 30; t++) kyt_hc_note_local(&g_np.hc, t, local[t]);
    ASSERT_FALSE(kyt_hc_confirm_through(&g_np.hc, 25));
    predict_cross_held(25);
    np_rollback_reconcile_wire();
    uint32_t tick = 0;
    int seat = -1;
    ASSERT_EQ(1, np_reconcile_deferred_tick(&tick, &seat));
    EXPECT_EQ(25u, tick);
    EXPECT_EQ(1, seat);
    EXPECT_EQ(0, row(25).predicted);
    CapturedStderr cap;
    np_rollback_reconcile_wire();
    const std::string err = cap.take();
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb deferred rewind t=25 slot=1 ")) << err;
    EXPECT_EQ(1, np_reconcile_deferred_tick(nullptr, nullptr)) << "refused again: still waiting";
    peer_agrees_through(29);
    np_rollback_reconcile_wire();
    EXPECT_EQ(0, np_reconcile_deferred_tick(nullptr, nullptr)) << "the digests agree on tick 25";
}

// A prediction the real input confirms, and one whose tick has not run yet
// (it runs on the real input), are promoted without a replay.
TEST_F(FrontReconcile, AnInputThatArrivedAsPredictedIsPromotedWithoutALine) {
    for (uint32_t t = 25; t < 30; t++) {
        KytInputRow r = row(t);
        r.predicted = 1;
        kyt_ih_put(&g_np.history, 1, &r);
    }
    CapturedStderr cap;
    np_rollback_reconcile_wire();
    const std::string err = cap.take();
    for (uint32_t t = 25; t < 30; t++) EXPECT_EQ(0, row(t).predicted) << t;
    EXPECT_EQ(std::string::npos, err.find("rb wire ")) << err;
    EXPECT_EQ(0u, np_reconcile_rewind_requests());
}

}  // namespace
