// The rollback coordinator's binding, settings, resume PCs and common abort,
// with a real session pair on loopback where the wire matters.
#include <gtest/gtest.h>

#include <cstdlib>

#include "netplay/transport/vlox_session.h"
#include "runtime/cpu_state.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"
#include "tests/netplay/session_match.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

// Checks the coordinator's configuration, settings, resume addresses, aborts and input rows by
// setting its shared state directly and reading it back. Each test begins with a cleared input
// history and hash record and with stderr captured. Tests that need a session call running_pair,
// then bind and psx_netplay_rb_start in that order, because start without a session creates no
// episode object. TearDown shuts the coordinator down before it removes the binding.
struct Coordinator : ::testing::Test, RbTestBinding {
    void SetUp() override {
        testing::internal::CaptureStderr();
        kyt_ih_reset(&history, 2);
        kyt_hc_reset(&hc);
    }
    void TearDown() override {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        testing::internal::GetCapturedStderr();
    }
    void running_pair() { ASSERT_TRUE(connect()); }
};

// Seat counts are held to 2..8, so 1 becomes 2 and 12 becomes 8, and a negative delay becomes 0.
// Each round binds and starts again over the running coordinator, which must take the new values,
// while the tip limits and the ring depth stay the same whatever the binding says.
TEST_F(Coordinator, EpisodeObjectConfigurationFromTheBinding) {
    running_pair();
    struct Case {
        int32_t seats, delay;
        uint32_t want_seats, want_delay;
    } cases[] = {{1, 2, 2, 2}, {12, 2, 8, 2}, {4, -3, 4, 0}, {2, 7, 2, 7}};
    for (const Case &c : cases) {
        seats = c.seats;
        delay = c.delay;
        bind();
        psx_netplay_rb_start();
        ASSERT_NE(nullptr, rb_binding().rb);
        EXPECT_EQ(c.want_seats, rb_binding().rb->config.seat_count);
        EXPECT_EQ(c.want_delay, rb_binding().rb->config.input_delay);
        EXPECT_EQ(24u, rb_binding().rb->config.tip_runway);
        EXPECT_EQ(2u, rb_binding().rb->config.tip_seal_slack);
        EXPECT_EQ(24u, rb_binding().rb->config.light_tip_max_depth);
        EXPECT_EQ(40u, kyt_snap_ring_depth(rb_binding().snaps));
    }
}

TEST_F(Coordinator, StartWithoutASessionOnlyShutsDown) {
    bind();
    psx_netplay_rb_start();
    EXPECT_EQ(nullptr, rb_binding().rb);
    EXPECT_EQ(0, psx_netplay_rb_active());
    // With no session the records rest at their idle values: -1 for no committed epoch and 1 for
    // the abort class.
    EXPECT_EQ(-1, rb_commits().last_epoch);
    EXPECT_EQ(1u, rb_aborts().wire_class);
}

// A value out of range falls back to the default instead of the nearest limit: an interval of 40
// gives 16, not 32, and a dense window of 25 gives 8, not 24. Zero is refused as an interval but
// accepted as a dense window, where it turns the window off.
TEST_F(Coordinator, Settings) {
    struct Case {
        const char *interval, *dense;
        uint32_t want_interval, want_dense;
    } cases[] = {{"0", "25", 16, 8}, {"40", "0", 16, 0}, {"1", "24", 1, 24}, {"32", "x", 32, 8}, {"", "-1", 16, 8}};
    for (const Case &c : cases) {
        setenv("PSX_NET_SNAP_INTERVAL", c.interval, 1);
        setenv("PSX_NET_SNAP_DENSE", c.dense, 1);
        rb_forget_settings();
        EXPECT_EQ(c.want_interval, rb_snap_interval()) << c.interval;
        EXPECT_EQ(c.want_dense, rb_snap_dense()) << c.dense;
    }
    setenv("PSX_NET_SNAP_INTERVAL", "4", 1);
    EXPECT_EQ(16u, rb_snap_interval()) << "read once per process";
    unsetenv("PSX_NET_SNAP_INTERVAL");
    unsetenv("PSX_NET_SNAP_DENSE");
    // The cached values outlive this test, so they are dropped for the tests that run after it in
    // the same process.
    rb_forget_settings();
}

// A resume address must be word aligned and lie in main RAM above its first 4 KB or in the boot
// ROM, away from the exception vectors. RAM counts through each of its three address mirrors, so
// 0x00001000, 0x80001000 and 0xA0001000 all pass, while 0x80200000 is just past the 2 MB end.
TEST_F(Coordinator, SafeResumePcs) {
    struct Case {
        uint32_t pc;
        bool safe;
    } cases[] = {
        {0x80010000, true},  {0xBFC00400, true}, {0x80000080, false}, {0xBFC00180, false}, {0x80000000, false},
        {0x80000FFC, false}, {0x80001000, true}, {0x801FFFFC, true},  {0x80200000, false}, {0x80010002, false},
        {0x00001000, true},  {0xA0001000, true}, {0xBFD00000, false}, {0, false},
    };
    for (const Case &c : cases) EXPECT_EQ(c.safe, psx_netplay_rb_safe_resume_pc(c.pc)) << std::hex << c.pc;
    EXPECT_EQ(0x8006CDA0u, psx_netplay_rb_remap_pc(0x8006CD54));
    // Remapping an address that is already a target leaves it alone, so applying it twice does no
    // harm.
    EXPECT_EQ(0x8006CDA0u, psx_netplay_rb_remap_pc(0x8006CDA0));
    EXPECT_EQ(0x80076880u, psx_netplay_rb_remap_pc(0x800768C8));
    EXPECT_EQ(0x80010000u, psx_netplay_rb_remap_pc(0x80010000));
    note_good_bb_pc(0x8006CD54);
    // The sticky address is stored after remapping, so its reader gets the target and not the
    // address that was noted.
    EXPECT_EQ(0x8006CDA0u, psx_netplay_rb_sticky_bb_pc());
    note_good_bb_pc(0x80000080);
    EXPECT_EQ(0x8006CDA0u, psx_netplay_rb_sticky_bb_pc()) << "an unsafe PC is ignored";
}

TEST_F(Coordinator, PickingAResumePcAtTickZeroAndLater) {
    running_pair();
    bind();
    psx_netplay_rb_start();
    cpu->r[31] = 0x80010000;
    cpu->pc = 0xBFC00400;
    vlox_session_set_sim_tick(session, 0);
    EXPECT_EQ(0xBFC00400u, pick_snap_resume_pc(cpu, 0)) << "RAM refused at tick 0";
    cpu->pc = 0x80020000;
    // Both the return address in r[31] and the pc are in RAM here, so nothing is left to pick and
    // 0 reports that.
    EXPECT_EQ(0u, pick_snap_resume_pc(cpu, 0));
    vlox_session_set_sim_tick(session, 7);
    // After tick 0 RAM is allowed, and the return address wins over the pc.
    EXPECT_EQ(0x80010000u, pick_snap_resume_pc(cpu, 0));
    cpu->r[31] = 0x800768C8;
    EXPECT_EQ(0x80076880u, pick_snap_resume_pc(cpu, 0)) << "remapped";
    cpu->r[31] = 0;
    EXPECT_EQ(0x80030000u, pick_snap_resume_pc(cpu, 0x80030000)) << "the hint before the pc";
    EXPECT_EQ(0x80020000u, pick_snap_resume_pc(cpu, 0));
    vlox_session_set_sim_tick(session, 0);
}

// An epoch id is a counter shifted left by 3 with the local seat in the low bits, so seat 5 gets
// 13 and then 21. Eight seats fit in those bits, which keeps ids from different seats apart.
// Cooldowns depend on the abort class, and classes beyond 3 get the same 24 as class 1.
TEST_F(Coordinator, EpochsAndCooldowns) {
    local = 5;
    bind();
    EXPECT_EQ((1u << 3) | 5u, rb_next_epoch_id());
    EXPECT_EQ((2u << 3) | 5u, rb_next_epoch_id());
    const uint32_t want[] = {0, 24, 48, 90, 24, 24};
    for (uint32_t c = 0; c < 6; c++) EXPECT_EQ(want[c], rb_abort_cooldown(c)) << c;
}

// Aborts the episode the test began and reports how many ABORTs the peer heard.
int aborts_heard(Match &m) {
    // The pair has to be stepped before the peer can hear anything. The loop below then empties
    // the peer's queue, so each call counts only what arrived since the last one.
    for (int i = 0; i < 5; i++) m.step(false);
    int n = 0;
    uint8_t op = 0;
    while (vlox_session_take_rb_sync(m[1], nullptr, nullptr, nullptr, nullptr, nullptr, &op, nullptr))
        if (RbSync(op) == RbSync::abort) n++;
    return n;
}

TEST_F(Coordinator, Aborts) {
    running_pair();
    bind();
    psx_netplay_rb_start();
    ASSERT_NE(nullptr, rb_binding().rb);
    // The episode loads tick 28 and runs to target 34, the tick checked below as resolved once it
    // is abandoned.
    const VLoxRbEpisode e{rb_next_epoch_id(), 30, 28, 34, 1, 1, 0, 0, 0};

    vlox_rb_begin_episode(rb_binding().rb, &e);
    rb_handshake().local_baseline_sent = 1;
    rb_aborts().wire_class = 2;
    rb_aborts().wire_realign_tick = 28;
    abort_episode("test");
    EXPECT_EQ(3, aborts_heard(*match)) << "sent three times";
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_EQ(34u, vlox_rb_resolved_through(rb_binding().rb)) << "at least the abandoned target";
    EXPECT_EQ(1u, rb_aborts().wire_class);
    EXPECT_EQ(0, rb_handshake().local_baseline_sent);

    vlox_rb_begin_episode(rb_binding().rb, &e);
    // The flag marks the abort as the peer's own. Echoing it would send the peer an abort for an
    // episode it has already given up.
    rb_aborts().from_peer = 1;
    abort_episode("peer");
    rb_aborts().from_peer = 0;
    EXPECT_EQ(0, aborts_heard(*match)) << "a peer's abort is not sent back";

    rb_handshake().local_baseline_sent = 1;
    // A live realign owns its pending load independently of any episode, so an abort may drop that
    // load only once the flag is clear.
    rb_pending().live_realign = 1;
    rb_pending().load_valid = 1;
    rb_pending().load_tick = 16;
    abort_episode("idle");
    EXPECT_EQ(0, aborts_heard(*match)) << "no episode: nothing sent";
    EXPECT_EQ(0, rb_handshake().local_baseline_sent) << "the handshake state is cleared anyway";
    EXPECT_EQ(1, rb_pending().load_valid) << "a pending live realign survives";
    EXPECT_EQ(1, psx_netplay_rb_load_pending());
    rb_pending().live_realign = 0;
    abort_episode("again");
    EXPECT_EQ(0, rb_pending().load_valid);
}

TEST_F(Coordinator, InputRowsForTheEpisodeObject) {
    running_pair();
    local = 0;
    bind();
    psx_netplay_rb_start();
    ASSERT_TRUE(match->run_through(6));
    KytInputRow row{};
    // The session's local frames carry 4 bytes: not a pad, so the history answers.
    KytInputRow known{};
    known.tick = 3;
    known.buttons = 0xFFF0;
    known.valid = 1;
    kyt_ih_put(&history, 1, &known);
    EXPECT_TRUE(rb_binding().rb->callbacks.get_input_row(nullptr, 1, 3, &row));
    EXPECT_EQ(0xFFF0, row.buttons);
    // Tick 90 is far beyond what was played or stored, so the callback makes up a row with no
    // button pressed, marks it predicted and counts it. The count of 1 also shows that the lookup
    // of tick 3 invented nothing.
    EXPECT_TRUE(rb_binding().rb->callbacks.get_input_row(nullptr, 1, 90, &row)) << "an idle invention";
    EXPECT_EQ(1, row.predicted);
    EXPECT_EQ(0xFFFF, row.buttons);
    EXPECT_EQ(1u, history.invented);
    EXPECT_FALSE(rb_binding().rb->callbacks.get_input_row(nullptr, 1, 3, nullptr));
}

// These calls must answer without a binding or a start, since this test performs neither.
TEST_F(Coordinator, QueriesWithoutAnEpisodeObject) {
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_EQ(0, psx_netplay_rb_is_resimulating());
    EXPECT_EQ(0u, psx_netplay_rb_episode_target());
    EXPECT_EQ(0u, psx_netplay_rb_phase());
    rb_aborts().rewind_cooldown_until = 5;
    EXPECT_EQ(1, psx_netplay_rb_rewind_suppressed());
    rb_aborts().promote_sweep = 1;
    EXPECT_EQ(1, psx_netplay_rb_take_promote_sweep());
    // Taking the sweep request also clears it, so a second take finds nothing.
    EXPECT_EQ(0, psx_netplay_rb_take_promote_sweep());
    CPUState a{}, b{};
    a.pc = 0x80010000;
    a.r[4] = 9;
    EXPECT_EQ(&b, psx_netplay_rb_cpu_for_present_digest(&b, &a));
    // The digest works on a copy whose pc is zeroed while the other registers are kept, so two
    // states that differ only in pc compare equal.
    EXPECT_EQ(0u, b.pc);
    EXPECT_EQ(9u, b.r[4]);
    EXPECT_EQ(&b, psx_netplay_rb_cpu_for_present_digest(&b, nullptr));
    uint32_t pc = 1;
    EXPECT_EQ(0, psx_netplay_rb_recover_null_pc(&a, &pc)) << "no top-level resume in force";
}

}  // namespace
