// The netplay front's frame commits and memory-card sync with a bare peer:
// full digests on every 32nd tick, the peers' digests confirmed or found
// diverging, in rollback only the digests of ticks that ran on their real
// inputs, and the host's cards offered before the first tick.
#include <vector>

#include "devices/sio/memcard.h"
#include "netplay/transport/vlox_session_internal.h"
#include "runtime/cpu_state.h"
#include "tests/netplay/front_fixture.h"
#include "tests/netplay/front_rollback_fixture.h"

namespace {

struct FrontCommits : ::testing::Test {
    CPUState cpu{};
    std::unique_ptr<FrontMatch> m;
    void SetUp() override {
        psx_netplay_bind_cpu(&cpu);
        m = std::make_unique<FrontMatch>();
        CapturedStderr cap;
        ASSERT_TRUE(m->start());
        ASSERT_TRUE(m->run_until_running());
        cap.take();
    }
    void TearDown() override {
        m.reset();
        psx_netplay_bind_cpu(nullptr);
    }
    VLoxSession *peer() { return m->peers[1]->session; }
};

TEST_F(FrontCommits, EveryTickIsCommittedWithFullDigestsOnEvery32nd) {
    CapturedStderr cap;
    ASSERT_TRUE(m->run_to(34));
    const std::string err = cap.take();
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb live dig local sim=0 core="));
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb live dig local sim=32 core="));
    EXPECT_EQ(std::string::npos, err.find("rb live dig local sim=33 ")) << "tick 33 carries the core digest only";
    for (int i = 0; i < 10; i++) m->step();
    // Each tick's commit is followed by those of the two ticks before it
    // again; the peer's channel keeps the newest 64 datagrams.
    std::vector<uint32_t> ticks;
    uint32_t tick = 0, digest = 0;
    while (vlox_session_take_rb_frame_commit(peer(), &tick, &digest)) {
        ticks.push_back(tick);
        uint32_t local = 0;
        ASSERT_TRUE(kyt_hc_local_digest(&g_np.hc, tick, &local));
        EXPECT_EQ(local, digest);
    }
    ASSERT_GE(ticks.size(), 60u);
    for (size_t i = ticks.size() - 3, group = 0; group < 20; i -= 3, group++) {
        const uint32_t t = 33 - uint32_t(group);
        EXPECT_EQ(t, ticks[i]);
        EXPECT_EQ(t - 1, ticks[i + 1]);
        EXPECT_EQ(t - 2, ticks[i + 2]);
    }
}

TEST_F(FrontCommits, ThePeersDigestsConfirmTicksOrAreReportedOnceAsADivergence) {
    ASSERT_TRUE(m->run_to(12));
    for (uint32_t t = 0; t <= 8; t++) {
        uint32_t local = 0;
        ASSERT_TRUE(kyt_hc_local_digest(&g_np.hc, t, &local));
        vlox_session_send_rb_frame_commit(peer(), t, local);
    }
    for (int i = 0; i < 5; i++) m->step();
    EXPECT_EQ(8u, psx_netplay_resolved_through());
    EXPECT_TRUE(psx_netplay_hash_confirm_through(8));

    CapturedStderr cap;
    uint32_t local9 = 0;
    kyt_hc_local_digest(&g_np.hc, 9, &local9);
    vlox_session_send_rb_frame_commit(peer(), 9, local9 ^ 1);
    vlox_session_send_rb_frame_commit(peer(), 10, 0xDEAD);
    for (int i = 0; i < 5; i++) m->step();
    ASSERT_TRUE(m->run_to(14)) << "a divergence never ends the match here";
    const std::string err = cap.take();
    char line[160];
    std::snprintf(line, sizeof line,
                  "psxtovrel: rb FIRST CORE DIVERGE sim=9 local=%08x peer=%08x | local parts cpu=", local9, local9 ^ 1);
    EXPECT_NE(std::string::npos, err.find(line)) << err;
    EXPECT_EQ(err.find("FIRST CORE DIVERGE"), err.rfind("FIRST CORE DIVERGE")) << "once per session";
    EXPECT_EQ(8u, psx_netplay_resolved_through());
}

// Three seats: a tick is confirmed only when both peers sent the same
// digest as this machine, and one peer's matching digest does not hide the
// other's differing one, whichever arrives last.
TEST(FrontCommitsThreeSeats, EveryPeerMustConfirmATickAndAnyOneCanDiverge) {
    CPUState cpu{};
    psx_netplay_bind_cpu(&cpu);
    {
        FrontMatch m(3);
        CapturedStderr cap;
        ASSERT_TRUE(m.start());
        ASSERT_TRUE(m.run_until_running());
        ASSERT_TRUE(m.run_to(14));
        auto send = [&](int seat, uint32_t first, uint32_t last, uint32_t flip) {
            for (uint32_t t = first; t <= last; t++) {
                uint32_t local = 0;
                ASSERT_TRUE(kyt_hc_local_digest(&g_np.hc, t, &local));
                vlox_session_send_rb_frame_commit(m.peers[size_t(seat)]->session, t, local ^ flip);
            }
            for (int i = 0; i < 5; i++) m.step();
        };
        struct Step {
            int seat;
            uint32_t first, last, flip;
            int resolved;  // -1: nothing confirmed
        } steps[] = {
            {1, 0, 8, 0, -1},                   // seat 2 said nothing yet
            {2, 0, 5, 0, 5},                    // both agree through 5
            {2, 6, 8, 0, 8},  {2, 9, 9, 1, 8},  // seat 2 differs at 9...
            {1, 9, 9, 0, 8},                    // ...and seat 1's matching digest after it does not confirm 9
            {2, 9, 9, 0, 9},                    // seat 2's digest agrees again
        };
        for (const Step &st : steps) {
            send(st.seat, st.first, st.last, st.flip);
            const int resolved = psx_netplay_hash_confirm_through(0) ? int(psx_netplay_resolved_through()) : -1;
            EXPECT_EQ(st.resolved, resolved) << "seat " << st.seat << " through " << st.last;
        }
        const std::string err = cap.take();
        EXPECT_NE(std::string::npos, err.find("psxtovrel: rb FIRST CORE DIVERGE sim=9 ")) << err;
    }
    psx_netplay_bind_cpu(nullptr);
}

// A rewind primes the ring past its tick: the peers' digests of the later
// ticks that came before it are kept, and one equal to this machine's digest
// of the tick once it ran again confirms it (the peers replayed first and do
// not send them again); a differing one neither confirms nor diverges until
// the peer's next digest of that tick.
TEST(FrontCommitsThreeSeats, DigestsThatCameBeforeARewindConfirmTheTicksRunAgain) {
    CPUState cpu{};
    psx_netplay_bind_cpu(&cpu);
    {
        FrontMatch m(3);
        CapturedStderr cap;
        ASSERT_TRUE(m.start() && m.run_until_running() && m.run_to(16));
        uint32_t local[15] = {};
        for (uint32_t t = 0; t <= 14; t++) ASSERT_TRUE(kyt_hc_local_digest(&g_np.hc, t, &local[t]));
        auto send = [&](int seat, uint32_t t, uint32_t flip) {
            vlox_session_send_rb_frame_commit(m.peers[size_t(seat)]->session, t, local[t] ^ flip);
        };
        auto deliver = [&] {
            for (int i = 0; i < 5; i++) m.step();
        };
        for (uint32_t t = 0; t <= 10; t++) send(1, t, 0), send(2, t, 0);
        deliver();
        ASSERT_EQ(10u, psx_netplay_resolved_through());
        // The peers ran 11..14 again before this machine did: seat 1's digest
        // of 13 is still the one of the machine before its rewind.
        for (uint32_t t = 11; t <= 14; t++) send(1, t, t == 13 ? 1 : 0), send(2, t, 0);
        deliver();
        kyt_hc_prime_after(&g_np.hc, 10);  // this machine's rewind to 10
        np_drain_peer_frame_commits();
        for (uint32_t t = 11; t <= 14; t++) np_emit_frame_commit(t);
        EXPECT_EQ(12u, psx_netplay_resolved_through()) << "11 and 12 confirmed; 13 waits for seat 1";
        uint32_t tick = 0;
        EXPECT_FALSE(kyt_hc_peek_mismatch(&g_np.hc, &tick, nullptr, nullptr)) << "no divergence at " << tick;
        send(1, 13, 0);
        deliver();
        EXPECT_EQ(14u, psx_netplay_resolved_through());
        cap.take();
    }
    psx_netplay_bind_cpu(nullptr);
}

// Every copy of seat 2's digest of 12 is lost (each digest goes out three
// times, and through the host's hub a guest's are dropped twice as often):
// once seat 2's digest of 20 has come, 12 will not any more, and the ticks
// after it confirm it; while a later digest of 12 may still come, it holds
// the mark. Before, the mark waited until the ring came round (128 ticks),
// and a movie's lockstep on this machine with it.
TEST(FrontCommitsThreeSeats, ADigestLostForGoodHoldsTheMarkOnlyUntilThePeersLaterDigestsCome) {
    CPUState cpu{};
    psx_netplay_bind_cpu(&cpu);
    {
        FrontMatch m(3);
        CapturedStderr cap;
        ASSERT_TRUE(m.start() && m.run_until_running() && m.run_to(34));
        auto send = [&](int seat, uint32_t first, uint32_t last, uint32_t flip_at) {
            for (uint32_t t = first; t <= last; t++) {
                uint32_t local = 0;
                ASSERT_TRUE(kyt_hc_local_digest(&g_np.hc, t, &local));
                if (seat == 2 && (t == 12 || t == 26)) continue;  // lost
                vlox_session_send_rb_frame_commit(m.peers[size_t(seat)]->session, t,
                                                  local ^ uint32_t(flip_at && t == flip_at));
            }
            for (int i = 0; i < 5; i++) m.step();
        };
        struct Step {
            int seat;
            uint32_t first, last, flip_at;  // flip_at 0: none
            int resolved;                   // -1: nothing confirmed
        } steps[] = {
            {1, 0, 30, 26, -1},  // seat 1 differs at 26; seat 2 said nothing yet
            {2, 0, 19, 0, 11},   // 12 may still come
            {2, 20, 20, 0, 20},  // it will not: 13..20 confirm on
            {2, 21, 33, 0, 25},  // 26 lost too, but seat 1's digest of it differs
        };
        for (const Step &st : steps) {
            send(st.seat, st.first, st.last, st.flip_at);
            const int resolved = psx_netplay_hash_confirm_through(0) ? int(psx_netplay_resolved_through()) : -1;
            EXPECT_EQ(st.resolved, resolved) << "seat " << st.seat << " through " << st.last;
        }
        const std::string err = cap.take();
        EXPECT_NE(std::string::npos, err.find("psxtovrel: rb frame commit of sim=12 lost on its way")) << err;
        EXPECT_NE(std::string::npos, err.find("psxtovrel: rb FIRST CORE DIVERGE sim=26 ")) << err;
    }
    psx_netplay_bind_cpu(nullptr);
}

// Rollback: the digest of a tick that ran on a predicted input is of a
// machine the correction's replay throws away; it goes out once the real
// input came and is the one the tick ran on. The peer stops after tick 30:
// its inputs reach 35 (the delay), the front predicts from 36 on.
struct FrontRollbackCommits : FrontRollback {
    void SetUp() override { start_at(0, 30); }
    static bool noted(uint32_t t) { return kyt_hc_local_digest(&g_np.hc, t, nullptr); }
    uint32_t sent_newest() {
        uint32_t tick = 0, digest = 0, newest = 0;
        while (vlox_session_take_rb_frame_commit(peer(), &tick, &digest)) newest = tick > newest ? tick : newest;
        return newest;
    }
};

// The front predicts the peer's tick 36 (holding its last buttons, none
// pressed); then the peer's real inputs come with `buttons` from 36 on.
void predict_then_real(FrontRollbackCommits &f, uint16_t buttons) {
    f.peer_holds_at = 30;
    ASSERT_TRUE(f.run_to(37));
    KytInputRow row{};
    ASSERT_TRUE(kyt_ih_get(&g_np.history, 1, 36, &row));
    ASSERT_EQ(1, row.predicted);
    EXPECT_TRUE(f.noted(35));
    EXPECT_FALSE(f.noted(36)) << "ran on a prediction";
    f.sent_newest();
    f.m->peers[1]->pad.buttons = buttons;
    f.peer_holds_at = 0xFFFFFFFF;
    for (int i = 0; i < 200 && !f.noted(36); i++) f.step();
    for (int i = 0; i < 10; i++) f.step();  // what went out reaches the peer
}

TEST_F(FrontRollbackCommits, APredictedTicksDigestGoesOutOnceItsRealInputConfirmsIt) {
    predict_then_real(*this, 0xFFFF);
    EXPECT_TRUE(noted(36));
    EXPECT_GE(sent_newest(), 36u);
}

// No snapshot here, so no replay runs the ticks again: once it waited for
// long, the digest goes out as the tick ran (the machines differ, and the
// peers are to see it).
TEST_F(FrontRollbackCommits, ATickThatRanOnAContradictedPredictionWaitsForItsReplay) {
    CapturedStderr cap;
    predict_then_real(*this, 0xBFFF);
    EXPECT_FALSE(noted(36));
    EXPECT_LT(sent_newest(), 36u);
    ASSERT_TRUE(run_to(36 + 96 + 1));
    EXPECT_TRUE(noted(36));
    EXPECT_NE(std::string::npos, cap.take().find("psxtovrel: rb frame commit of sim=36 sent as it ran"));
}

// The peer's real input contradicts the prediction at 36 only: 37 ran on
// its real inputs, but on a machine that went wrong at 36. Once tick 36 runs
// again (a replay after a load), the digest of that 37 does not go out: it
// comes again when 37 runs again.
TEST_F(FrontRollbackCommits, ATickRunAgainSendsNoneOfTheLaterDigestsOfItsEarlierRun) {
    KytInputRow row{};
    auto real = [&](uint32_t t) { return kyt_ih_get(&g_np.history, 1, t, &row) && row.valid && !row.predicted; };
    peer_holds_at = 30;
    ASSERT_TRUE(run_to(37));
    ASSERT_FALSE(noted(36)) << "ran on a prediction";
    // The peer presses a button from 36 on (its tick 31 carries its input of
    // 36); 37 runs on the prediction that it holds it.
    m->peers[1]->pad.buttons = uint16_t(m->peers[1]->pad.buttons ^ 0x4000);
    peer_holds_at = 31;
    for (int i = 0; i < 400 && !real(36); i++) step();
    ASSERT_TRUE(real(36));
    ASSERT_TRUE(run_to(38));
    peer_holds_at = 32;
    for (int i = 0; i < 400 && !real(37); i++) step();
    ASSERT_TRUE(real(37));
    for (int i = 0; i < 10; i++) step();
    ASSERT_FALSE(noted(36)) << "36 ran on a contradicted prediction";
    ASSERT_FALSE(noted(37)) << "held behind 36";
    EXPECT_LT(sent_newest(), 36u);

    // Tick 36 runs again, on its real input.
    ASSERT_TRUE(real(36));
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&row, &pad);
    np_note_applied_pad(1, 36, pad);
    np_emit_frame_commit(36);
    EXPECT_TRUE(noted(36));
    EXPECT_FALSE(noted(37)) << "the 37 of the run before the load";
    for (int i = 0; i < 10; i++) step();
    EXPECT_EQ(36u, sent_newest());
    np_emit_frame_commit(37);
    EXPECT_TRUE(noted(37)) << "the replay's own 37";
    for (int i = 0; i < 10; i++) step();
    EXPECT_EQ(37u, sent_newest());
}

// Seat 2's digest of 12 is lost for good and its next one, of 13, differs
// from this machine's: the machines parted at 12 or just after it. The mark
// stays before 12 and the difference is reported there. Taken as this
// machine's digest, 12 counted as confirmed ahead of the fork.
TEST(FrontCommitsThreeSeats, ALostDigestBeforeADifferingOneIsNotTakenAsAgreed) {
    CPUState cpu{};
    psx_netplay_bind_cpu(&cpu);
    {
        FrontMatch m(3);
        CapturedStderr cap;
        ASSERT_TRUE(m.start() && m.run_until_running() && m.run_to(34));
        for (int seat = 1; seat <= 2; seat++)
            for (uint32_t t = 0; t <= 30; t++) {
                uint32_t local = 0;
                ASSERT_TRUE(kyt_hc_local_digest(&g_np.hc, t, &local));
                if (seat == 2 && t == 12) continue;  // lost
                vlox_session_send_rb_frame_commit(m.peers[size_t(seat)]->session, t,
                                                  local ^ uint32_t(seat == 2 && t >= 13));
            }
        for (int i = 0; i < 10; i++) m.step();
        EXPECT_EQ(11u, psx_netplay_resolved_through());
        const std::string err = cap.take();
        EXPECT_NE(std::string::npos, err.find("psxtovrel: rb FIRST CORE DIVERGE sim=12 ")) << err;
        EXPECT_NE(std::string::npos, err.find("psxtovrel: rb frame commit of sim=12 lost on its way \u2014 the peer's "
                                              "next one differs"))
            << err;
    }
    psx_netplay_bind_cpu(nullptr);
}

TEST(FrontCards, AHostWhoseCardsDifferSendsThemBeforeTheFirstTick) {
    FrontMatch m;
    m.cards_match = false;
    CapturedStderr cap;
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_until_running());
    ASSERT_TRUE(m.admit(3000)) << "tick 0 waits for the cards, then runs";
    cap.take();
    EXPECT_EQ(2, m.received_kind);
    ASSERT_EQ(262148u, m.received.size());
    EXPECT_EQ(memcard_is_present(0) ? 1 : 0, m.received[0]);
    EXPECT_EQ(memcard_is_present(1) ? 1 : 0, m.received[1]);
    EXPECT_EQ(0, m.received[2] | m.received[3]);
    EXPECT_EQ(1, g_np.mc_synced);
}

TEST(FrontCards, TheBarrierAdmitsNothingBeforeTheCardsAreSynced) {
    FrontMatch m;
    CapturedStderr cap;
    ASSERT_TRUE(m.start());
    for (int i = 0; i < 3000 && !psx_netplay_is_running(); i++) {
        FakeClock::now++;
        vlox_session_pump(m.peers[1]->session);  // a peer that never answers the cards
        psx_netplay_pump();
    }
    ASSERT_TRUE(psx_netplay_is_running());
    for (int i = 0; i < 50; i++) {
        FakeClock::now++;
        vlox_session_pump(m.peers[1]->session);
        EXPECT_EQ(0, psx_netplay_poll_admit());
    }
    char text[32];
    psx_netplay_admit_wait_info(text, sizeof text, nullptr, nullptr);
    EXPECT_STREQ("mc_probe", text);
    cap.take();
}

}  // namespace
