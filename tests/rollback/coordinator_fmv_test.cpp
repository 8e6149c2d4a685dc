// The rollback coordinator around movies, with media activity and core
// confirmations scripted tick by tick: the defer and lockstep windows, the
// release after a movie or the desync hold, heals and platform mode, and the
// media keyframe's probe answer and install.
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "netplay/transport/vlox_protocol.h"
#include "state/blob/machine_blob.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

struct Fmv : RbSession {
    static bool media;
    bool keyframes = false;

    void SetUp() override {
        setenv("PSX_NET_FMV_MEDIA_KF", keyframes ? "1" : "0", 1);
        rb_forget_settings();
        RbSession::SetUp();
        media = false;
        rb_set_media_probe([] { return media; });
    }
    void TearDown() override {
        rb_set_media_probe(nullptr);
        unsetenv("PSX_NET_FMV_MEDIA_KF");
        rb_forget_settings();
        RbSession::TearDown();
    }
    void at(uint32_t sim) { vlox_session_set_sim_tick(session, sim); }
    // Media from `from` until the settle step at `end` finds none.
    void movie(uint32_t from, uint32_t end) {
        media = true;
        for (uint32_t t = from; t < end; t++) {
            at(t);
            rb_update_fmv_windows();
        }
        media = false;
        at(end);
        rb_update_fmv_windows();
    }
    // Equal digests of both machines for ticks first..last.
    void cores_agree(uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; t++) {
            kyt_hc_note_local(&hc, t, 0xC0DE0000u + t);
            kyt_hc_note_peer(&hc, t, 0xC0DE0000u + t);
        }
    }
    // The ticks in first..last at which a query answered true.
    struct Spans {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        void add(uint32_t t) {
            if (!runs.empty() && runs.back().second + 1 == t)
                runs.back().second = t;
            else
                runs.push_back({t, t});
        }
    };
};
bool Fmv::media = false;
struct FmvKeyframes : Fmv {
    FmvKeyframes() { keyframes = true; }
};

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// Media from 1000, none at 1400, the cores never confirm: rewinds deferred
// through the margin (1423), lockstep at least to 1579 and then extended a
// tick at a time to 1699; at 1700 the unmatched release arms the desync hold
// (lockstep at least to 1827, cooldown to 2300), which expires at 2300.
TEST_F(Fmv, AMovieWhoseCoresNeverConfirmEndsInTheDesyncHold) {
    Spans defer, lockstep;
    std::map<uint32_t, uint32_t> until;
    media = true;
    for (uint32_t t = 1000; t <= 2400; t++) {
        if (t == 1400) media = false;
        at(t);
        if (psx_netplay_rb_fmv_defer_rewind()) defer.add(t);
        if (psx_netplay_rb_lockstep_no_invent()) lockstep.add(t);
        until[t] = rb_fmv().lockstep_until;
        if (t == 1700) {
            EXPECT_EQ(1, psx_netplay_rb_fmv_desync_hold());
            EXPECT_EQ(2300u, rb_aborts().rewind_cooldown_until);
            EXPECT_EQ(1828u, rb_fmv().lockstep_until);
        }
    }
    EXPECT_EQ((Runs{{1000, 1423}, {1700, 2299}}), defer.runs) << "the margin, then the desync hold";
    EXPECT_EQ((Runs{{1000, 2299}}), lockstep.runs);
    EXPECT_EQ(1580u, until[1579]);
    for (uint32_t t = 1580; t <= 1699; t++) ASSERT_EQ(t + 1, until[t]) << "extended one tick at a time";
    EXPECT_EQ(0, psx_netplay_rb_fmv_desync_hold());
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb FMV rewind-defer ON (depth24/mdec; no invent)"));
    EXPECT_NE(std::string::npos, out.find("rb FMV settle until sim=1424 invent_hold=1580 dense_lockstep min=1580 "
                                          "max=1700 confirm=16"));
    EXPECT_NE(std::string::npos,
              out.find("rb FMV lockstep EXTEND until=1581 sim=1580 streak=0 (waiting core confirm)"));
    EXPECT_NE(std::string::npos, out.find("rb DESYNC — FMV lockstep MAX unmatched sim=1700 streak=0 cap=1700"));
    EXPECT_NE(std::string::npos, out.find("rb FMV lockstep RELEASE sim=1700 streak=0 cap=1700 dense_until=1828 "
                                          "(unlock_grace=64; promote_sweep; MAX unmatched; DESYNC hold — invent off "
                                          "until rematch)"));
    EXPECT_NE(std::string::npos, out.find("rb FMV DESYNC invent-hold cleared (invent-hold expired (no rematch))"));
}

// The same movie with the cores confirming from 1500: the lockstep is
// released at 1580 with a grace to 1644.
TEST_F(Fmv, CoresThatConfirmReleaseTheLockstepAfterItsMinimum) {
    movie(1000, 1400);
    cores_agree(1401, 1498);
    Spans grace;
    for (uint32_t t = 1500; t <= 1700; t++) {
        cores_agree(t - 1, t - 1);
        at(t);
        psx_netplay_rb_lockstep_no_invent();
        if (psx_netplay_rb_fmv_unlock_grace_active()) grace.add(t);
    }
    EXPECT_EQ((Runs{{1580, 1643}}), grace.runs);
    EXPECT_EQ(1644u, rb_fmv().lockstep_until);
    EXPECT_EQ(0, psx_netplay_rb_fmv_desync_hold());
    EXPECT_EQ(1, psx_netplay_rb_take_promote_sweep());
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb FMV lockstep RELEASE sim=1580 streak=82 cap=1700 "
                                          "dense_until=1644 (unlock_grace=64; promote_sweep; cores "
                                          "matched; invent off through unlock_grace §113)"))
        << out;
}

// Two peers stand a few ticks apart in the lockstep: the one ahead hears the
// other's digests only up to a few ticks behind its own sim tick (at most the
// input delay and a margin). Both release at 1580 with the same streak; a
// streak that waited for the digest of sim - 1 never grew on the side ahead,
// which ended in the desync hold at 1700 while its peer played on.
TEST_F(Fmv, PeersAFewTicksApartReleaseTheLockstepAtTheSameTick) {
    for (uint32_t behind : {1u, 4u, 8u, 10u}) {
        SCOPED_TRACE(behind);
        psx_netplay_rb_start();
        kyt_hc_reset(&hc);
        movie(1000, 1400);
        uint32_t released_at = 0, streak = 0;
        for (uint32_t t = 1401; t <= 1700 && !released_at; t++) {
            cores_agree(t - behind, t - behind);
            at(t);
            psx_netplay_rb_lockstep_no_invent();
            if (rb_fmv().lockstep_released) released_at = t, streak = rb_fmv().core_match_streak;
        }
        EXPECT_EQ(1580u, released_at);
        EXPECT_EQ(181u, streak) << "every settle step from the end of the media";
        EXPECT_EQ(0, psx_netplay_rb_fmv_desync_hold());
    }
    // A mismatch in the ring holds the lockstep on both sides alike.
    psx_netplay_rb_start();
    kyt_hc_reset(&hc);
    movie(1000, 1400);
    kyt_hc_note_local(&hc, 1401, 1);
    kyt_hc_note_peer(&hc, 1401, 2);
    for (uint32_t t = 1401; t <= 1650; t++) {
        at(t);
        psx_netplay_rb_lockstep_no_invent();
    }
    EXPECT_EQ(0, rb_fmv().lockstep_released);
    EXPECT_EQ(0u, rb_fmv().core_match_streak);
}

// The movie stops in the middle of frame 1400. A machine asked in that frame
// (its reconciliation, a wait at the barrier) saw the end at 1400, one asked
// only between frames at 1401: their lockstep windows stood a tick apart, and
// one refused the other's episodes for that tick. Read as each finished tick
// left it, the movie ends at 1401 on both.
TEST_F(Fmv, TheMovieEndsAtTheSameTickHoweverTheQueriesFallInAFrame) {
    for (bool asked_mid_frame : {false, true}) {
        SCOPED_TRACE(asked_mid_frame);
        psx_netplay_rb_start();
        for (uint32_t t = 1000; t <= 1405; t++) {
            at(t);
            media = t <= 1400;
            rb_update_fmv_windows();
            if (asked_mid_frame) {
                media = t < 1400;
                rb_update_fmv_windows();
            }
            media = t < 1400;
            psx_netplay_rb_request_snap(t);
        }
        EXPECT_EQ(1401u, rb_fmv().media_end_sim);
        EXPECT_EQ(1000u, rb_fmv().media_lo);
        EXPECT_EQ(1581u, rb_fmv().lockstep_until);
    }
}

// The peers' digests of 1550..1570 reach this machine late (lost copies, or
// held up on their way through the hub): the lockstep still ends at 1644,
// where the peers that heard them in time end it, also when they come after
// that end. Judged by the streak, the wait broke it, and this machine stayed
// in the lockstep 16 confirmations past their arrival, refusing its peers'
// episodes for those ticks.
TEST_F(Fmv, DigestsThatComeLateEndTheLockstepWhereThePeersEndIt) {
    for (uint32_t arrival : {1610u, 1660u}) {
        SCOPED_TRACE(arrival);
        psx_netplay_rb_start();
        kyt_hc_reset(&hc);
        movie(1000, 1400);
        uint32_t released_at = 0;
        for (uint32_t t = 1401; t <= 1720; t++) {
            kyt_hc_note_local(&hc, t - 1, 0xC0DE0000u + t - 1);
            if (t - 2 < 1550 || t - 2 > 1570) kyt_hc_note_peer(&hc, t - 2, 0xC0DE0000u + t - 2);
            if (t == arrival)
                for (uint32_t late = 1550; late <= 1570; late++) kyt_hc_note_peer(&hc, late, 0xC0DE0000u + late);
            at(t);
            psx_netplay_rb_lockstep_no_invent();
            if (rb_fmv().lockstep_released && !released_at) released_at = t;
        }
        EXPECT_EQ(arrival, released_at);
        EXPECT_EQ(1644u, rb_fmv().lockstep_until);
        EXPECT_EQ(0, psx_netplay_rb_fmv_desync_hold());
    }
    // A heal's prime (through 1573 at 1575 here) skips ticks that no digests
    // compared: the streak decides again, 16 confirmations from the prime.
    psx_netplay_rb_start();
    kyt_hc_reset(&hc);
    movie(1000, 1400);
    for (uint32_t t = 1401; t <= 1720; t++) {
        if (t == 1575) kyt_hc_prime_after(&hc, 1573);
        kyt_hc_note_local(&hc, t - 1, 0xC0DE0000u + t - 1);
        if (t - 2 < 1550 || t - 2 > 1570) kyt_hc_note_peer(&hc, t - 2, 0xC0DE0000u + t - 2);
        at(t);
        psx_netplay_rb_lockstep_no_invent();
    }
    EXPECT_EQ(1654u, rb_fmv().lockstep_until);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb FMV lockstep RELEASE sim=1610 streak=1 cap=1700 "
                                                      "dense_until=1644 (unlock_grace=64; promote_sweep; cores "
                                                      "matched at MIN;"));
}

// Platform mode entered at 1420, in the lockstep after a movie that ended at
// 1400, raises the window to 1720. The cores confirm: at 1580 the lockstep is
// released with its grace to 1644, and the next settle step ends the mode (the
// cores rematched), which gives the window back. It ends at 1644 as on a peer
// that never was in the mode, not at the 1580 it stood at when the mode
// began (nor at the mode's 1720).
TEST_F(Fmv, PlatformModeInTheLockstepKeepsTheReleasesGrace) {
    movie(1000, 1400);
    cores_agree(1400, 1419);
    at(1420);
    rb_post_fmv_platform_nondet_enter(1420, 1410, 1420, "test");
    ASSERT_EQ(1720u, rb_fmv().lockstep_until);
    Spans lockstep;
    for (uint32_t t = 1421; t <= 1760; t++) {
        cores_agree(t - 1, t - 1);
        at(t);
        if (psx_netplay_rb_lockstep_no_invent()) lockstep.add(t);
    }
    EXPECT_EQ((Runs{{1421, 1643}}), lockstep.runs);
    EXPECT_EQ(1644u, rb_fmv().lockstep_until);
    EXPECT_EQ(0, rb_platform().nondet);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb platform lockstep window ended 1720→1644 (cores rematched"));
}

// Without platform mode the hold armed at 1700 expires at 2300; with it, it stays.
TEST_F(Fmv, PlatformModeKeepsTheDesyncHold) {
    for (int platform : {0, 1}) {
        SCOPED_TRACE(platform);
        psx_netplay_rb_start();
        movie(1000, 1400);
        for (uint32_t t = 1401; t <= 1700; t++) {
            at(t);
            rb_update_fmv_windows();
        }
        ASSERT_EQ(1, psx_netplay_rb_fmv_desync_hold());
        rb_platform().nondet = platform;
        at(2299);
        EXPECT_EQ(1, psx_netplay_rb_fmv_desync_hold());
        at(2300);
        EXPECT_EQ(platform, psx_netplay_rb_fmv_desync_hold());
    }
}

// With media keyframes, rewinds during a movie are not deferred, only in its
// margin; and the episode-unsafe query says no.
TEST_F(FmvKeyframes, RewindsInAMovieAreDeferredOnlyInItsMargin) {
    media = true;
    at(1000);
    EXPECT_EQ(0, psx_netplay_rb_fmv_defer_rewind());
    EXPECT_EQ(0, psx_netplay_rb_fmv_episode_unsafe(1000));
    EXPECT_TRUE(rb_fmv_tick_unsafe_for_episode(1000));
    movie(1001, 1400);
    for (uint32_t t : {1400u, 1423u}) {
        at(t);
        EXPECT_EQ(1, psx_netplay_rb_fmv_defer_rewind()) << t;
        EXPECT_EQ(1, psx_netplay_rb_fmv_settle_active()) << t;
    }
    at(1424);
    EXPECT_EQ(0, psx_netplay_rb_fmv_defer_rewind());
}

// While media plays every tick is unsafe; once it stopped, the window runs
// from its first tick to the margin after its last.
TEST_F(Fmv, TheMediaWindowBoundsUnsafeTicks) {
    media = true;
    at(1000);
    rb_update_fmv_windows();
    EXPECT_TRUE(rb_fmv_tick_unsafe_for_episode(5));
    movie(1001, 1400);
    struct {
        uint32_t tick;
        bool unsafe;
    } cases[] = {{999, false}, {1000, true}, {1424, true}, {1425, false}};
    for (const auto &c : cases) EXPECT_EQ(c.unsafe, rb_fmv_tick_unsafe_for_episode(c.tick)) << c.tick;
    EXPECT_EQ(1, psx_netplay_rb_fmv_episode_unsafe(1200)) << "keyframes off";
}

// A movie playing from 1000 holds the lockstep from its first tick on; the
// ticks before it ran on invented inputs, unless an earlier movie's lockstep
// (to 995 here) still held them. A follower in the movie follows a BEGIN
// whose mismatch lies before it (a beginner still short of the movie
// mispredicted there; refused, its machine stayed wrong) and refuses one
// inside it.
TEST_F(Fmv, AMoviesLockstepCoversTheTicksFromItsFirstOn) {
    media = true;
    at(1000);
    rb_update_fmv_windows();
    at(1006);
    struct {
        uint32_t lockstep_until, tick;
        bool covered;
    } cases[] = {{0, 990, false}, {0, 999, false},  {0, 1000, true},
                 {0, 1006, true}, {995, 990, true}, {995, 996, false}};
    for (const auto &c : cases) {
        rb_fmv().lockstep_until = c.lockstep_until;
        EXPECT_EQ(c.covered, rb_fmv_lockstep_covers(c.tick)) << c.lockstep_until << " " << c.tick;
    }
    rb_fmv().lockstep_until = 0;
    snaps_at({996});
    begin_follower((3u << 3) | 1, 1001, 996, 1003, 1, 0);
    EXPECT_EQ(0, psx_netplay_rb_active());
    begin_follower((4u << 3) | 1, 998, 996, 1003, 1, 0);
    ASSERT_EQ(1, psx_netplay_rb_active());
    EXPECT_EQ(996u, vlox_rb_get_load_tick(rb_binding().rb));
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb follow REFUSED epoch=25 load=996 — FMV lockstep")) << out;
    EXPECT_NE(std::string::npos, out.find("rb follow epoch=33 mismatch=998 load=996 target=1003")) << out;
}

// The beginner's side: in a movie playing from 1000 a correction of 998 (a
// tick that ran on an invented input) begins an episode, with the movie's
// keyframe, from a snapshot before the movie; one of 1001 waits for the
// lockstep's end. Refused too, the correction of 998 waited for the whole
// movie and its digest went out as it ran.
TEST_F(FmvKeyframes, ABeginnerInAMovieRepairsATickBeforeIt) {
    media = true;
    at(1000);
    rb_update_fmv_windows();
    at(1006);
    snaps_at({992, 994, 996, 998, 1000, 1002, 1004});
    confirm_digests(996);
    EXPECT_EQ(0, psx_netplay_rb_begin_rewind(1001, 1));
    ASSERT_EQ(1, psx_netplay_rb_begin_rewind(998, 1)) << stderr_so_far();
    EXPECT_GE(997u, vlox_rb_get_load_tick(rb_binding().rb));
    EXPECT_EQ(1, rb_keyframe().episode);
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb begin REFUSED mismatch=1001 \u2014 FMV lockstep")) << out;
    EXPECT_NE(std::string::npos, out.find("rb begin epoch=")) << out;
}

// Platform mode kept at a tip near the end of the tick range: its windows end
// at the largest tick instead of wrapping.
TEST_F(Fmv, PlatformWindowsSaturate) {
    rb_post_fmv_platform_nondet_enter(0xFFFFFF00u, 0, 0, "test");
    EXPECT_EQ(0xFFFFFFFFu, rb_heal().sticky_until);
    EXPECT_EQ(0xFFFFFFFFu, rb_fmv().lockstep_until);
    EXPECT_EQ(0xFFFFFF00u, rb_heal().fork_tick);
    EXPECT_EQ(1, rb_fmv().unmatched_desync);
    EXPECT_EQ(0xFFFFFF10u, rb_platform().kf_next_sim);
    rb_post_fmv_platform_accept(0xFFFFFF00u, 0xFFFFFF00u, "test");
    EXPECT_EQ(0, rb_platform().nondet);
    EXPECT_EQ(0, rb_fmv().unmatched_desync);
    EXPECT_EQ(0u, rb_heal().sticky_until);
    EXPECT_EQ(1, psx_netplay_rb_platform_fork_accepted(0xFFFFFF00u, 1));
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb post-FMV heal sticky until sim=4294967295 (fork=4294967040 "
                                          "tip=4294967040"));
    EXPECT_NE(std::string::npos, out.find("rb §115 platform fork accepted through=4294967040 fork=4294967040 (test)"));
}

// Platform mode kept at tip 687 raises the lockstep window to 987; the mode's
// end (the cores rematched, or its fork accepted) takes that back to the
// window it found (a movie's, to 500 here): the host then follows the peers'
// episodes and recovers forks again instead of refusing them up to 987.
TEST_F(Fmv, ThePlatformModesLockstepWindowEndsWithTheMode) {
    struct Case {
        const char *how;
        void (*end)();
    } cases[] = {
        {"the cores rematched", [] { rb_clear_fmv_desync_hold("cores rematched streak=16 sim=704"); }},
        {"its fork accepted", [] { rb_post_fmv_platform_accept(687, 682, "test"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        rb_fmv().lockstep_until = 500;
        rb_post_fmv_platform_nondet_enter(687, 682, 687, "test");
        ASSERT_EQ(987u, rb_fmv().lockstep_until);
        c.end();
        rb_clear_heal_sticky("test");
        EXPECT_EQ(500u, rb_fmv().lockstep_until);
        at(704);
        EXPECT_EQ(0, psx_netplay_rb_lockstep_no_invent());
    }
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb platform lockstep window ended 987→500 (cores rematched "
                                                      "streak=16 sim=704)"));
}

TEST_F(Fmv, TheMovieSnapshotIntervalSetting) {
    struct {
        const char *kf, *interval;
        uint32_t want;
    } cases[] = {{"1", nullptr, 2}, {"0", nullptr, 4}, {"1", "17", 4}, {"1", "0", 4},
                 {"1", "1", 1},     {"0", "16", 16},   {"1", "9x", 4}, {"0", "", 4}};
    for (const auto &c : cases) {
        setenv("PSX_NET_FMV_MEDIA_KF", c.kf, 1);
        if (c.interval)
            setenv("PSX_NET_FMV_SNAP_INTERVAL", c.interval, 1);
        else
            unsetenv("PSX_NET_FMV_SNAP_INTERVAL");
        rb_forget_settings();
        EXPECT_EQ(c.want, rb_fmv_media_snap_interval()) << c.kf << " " << (c.interval ? c.interval : "unset");
    }
    unsetenv("PSX_NET_FMV_SNAP_INTERVAL");
}

struct Keyframe : FmvKeyframes {
    // An episode loading 90 with a media keyframe.
    void keyframe_episode() {
        episode(90, 96, VLOX_RB_BASELINE);
        rb_keyframe().episode = 1;
        rb_keyframe().ready = 0;
    }
    uint32_t ring_checksum(uint32_t tick, uint64_t *size) {
        const uint8_t *blob = kyt_snap_ring_peek(rb_binding().snaps, tick, size);
        return blob ? vlox_checksum(blob, size_t(*size)) : 0;
    }
};

// The peer's probe: the same size and checksum installs this machine's own
// snapshot; another size or checksum answers false and records nothing.
TEST_F(Keyframe, AProbeMatchesOnlySizeAndChecksum) {
    snaps_at({90});
    keyframe_episode();
    uint64_t size = 0;
    const uint32_t crc = ring_checksum(90, &size);
    struct {
        uint32_t size, crc;
        int match;
    } cases[] = {{uint32_t(size), crc ^ 1, 0}, {uint32_t(size) + 1, crc, 0}, {uint32_t(size), crc, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.match);
        EXPECT_EQ(c.match, psx_netplay_rb_media_kf_probe_match(c.size, c.crc));
        EXPECT_EQ(c.match, rb_media_crc().n);
        EXPECT_EQ(c.match, rb_keyframe().ready);
        EXPECT_EQ(!c.match, psx_netplay_rb_media_kf_busy());
    }
    EXPECT_EQ(90u, rb_media_crc().entries[0].tick);
    EXPECT_EQ(crc, rb_media_crc().entries[0].checksum);
    EXPECT_EQ(90u, rb_media_crc().peer_match_through);
    EXPECT_TRUE(rb_pin_holds(90));
}

// A snapshot saved during a movie is recorded by tick and size alone; a probe
// that matches it later fills in its checksum in the same entry.
TEST_F(Keyframe, AMediaSnapshotTakesItsChecksumFromAMatchingProbe) {
    snaps_at({90});
    keyframe_episode();
    rb_record_media_snap(90, 4);
    ASSERT_EQ(1, rb_media_crc().n);
    EXPECT_FALSE(rb_media_crc().entries[0].checksum_known);
    uint64_t size = 0;
    const uint32_t crc = ring_checksum(90, &size);
    EXPECT_EQ(1, psx_netplay_rb_media_kf_probe_match(uint32_t(size), crc));
    ASSERT_EQ(1, rb_media_crc().n);
    EXPECT_TRUE(rb_media_crc().entries[0].checksum_known);
    EXPECT_EQ(crc, rb_media_crc().entries[0].checksum);
}

// A transferred keyframe: a header that does not fit is refused and ends the
// episode; a sound one becomes the pin and the ring's snapshot of the load.
TEST_F(Keyframe, ATransferredKeyframeIsCheckedThenInstalled) {
    uint8_t *blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(1, boot_state_save_buffer_raw(bios_id, entry_pc, &blob, &size));
    std::vector<uint8_t> good(blob, blob + size);
    std::free(blob);
    std::vector<uint8_t> bad = good;
    bad[0] ^= 0xFF;

    keyframe_episode();
    psx_netplay_rb_media_kf_on_ready(bad.data(), bad.size());
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_FALSE(rb_pin_holds(90));
    std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb MEDIA-KF install reject load=90 bytes="));
    EXPECT_NE(std::string::npos, out.find("rb episode ABORT — MEDIA-KF install integrity reject"));

    keyframe_episode();
    psx_netplay_rb_media_kf_on_ready(good.data(), good.size());
    EXPECT_EQ(1, psx_netplay_rb_active());
    EXPECT_TRUE(rb_pin_holds(90));
    EXPECT_EQ(0, psx_netplay_rb_media_kf_busy());
    uint64_t stored = 0;
    EXPECT_EQ(vlox_checksum(good.data(), good.size()), ring_checksum(90, &stored));
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb MEDIA-KF installed load=90 bytes="));
}

// The host's side of a keyframe episode, driven by the pump: its probe goes
// out with the size and checksum of its snapshot of the load tick; a peer
// that has the same one makes it seal its own, a peer that lacks it gets the
// blob transferred.
TEST_F(Keyframe, TheHostProbesThenSealsOrSends) {
    uint8_t *blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(1, boot_state_save_buffer_raw(bios_id, entry_pc, &blob, &size));
    const uint32_t crc = vlox_checksum(blob, size);
    for (int peer_has_it : {1, 0}) {
        SCOPED_TRACE(peer_has_it);
        psx_netplay_rb_start();
        auto *copy = static_cast<uint8_t *>(std::malloc(size));
        std::memcpy(copy, blob, size);
        ASSERT_TRUE(kyt_snap_ring_store(rb_binding().snaps, 90, copy, size));
        at(100);
        keyframe_episode();
        psx_netplay_rb_pump();
        ASSERT_EQ(1, rb_keyframe().host_armed);
        VLoxSession *peer = (*match)[1];
        uint32_t probed_size = 0, probed_crc = 0;
        for (int i = 0; i < 20 && !vlox_session_state_probe_pending(peer, nullptr, nullptr, &probed_size, &probed_crc);
             i++)
            match->step(false);
        EXPECT_EQ(uint32_t(size), probed_size);
        EXPECT_EQ(crc, probed_crc);
        vlox_session_state_probe_reply(peer, peer_has_it);
        for (int i = 0; i < 20 && !vlox_session_state_probe_take_reply(session, nullptr); i++) match->step(false);
        psx_netplay_rb_pump();
        EXPECT_EQ(1, rb_keyframe().ready) << "its own snapshot sealed as the keyframe";
        EXPECT_TRUE(rb_pin_holds(90));
        EXPECT_EQ(1 - peer_has_it, rb_keyframe().sending);
        EXPECT_EQ(peer_has_it ? 90u : 0u, rb_media_crc().peer_match_through);
        const std::string out = stderr_so_far();
        EXPECT_NE(std::string::npos, out.find(peer_has_it ? "rb MEDIA-KF hash match load=90 — local pin sealed"
                                                          : "rb MEDIA-KF transfer start load=90 bytes="));
        if (!peer_has_it) vlox_session_state_finish(session, 0);
    }
    std::free(blob);
}

// A snapshot the host cannot vouch for ends the episode instead of going out.
TEST_F(Keyframe, TheHostSendsNoSnapshotItCannotCheck) {
    at(100);
    keyframe_episode();
    psx_netplay_rb_pump();
    EXPECT_EQ(1, psx_netplay_rb_active()) << "no snapshot yet: it waits";
    snaps_at({90});  // 4 bytes: no snapshot header
    psx_netplay_rb_pump();
    EXPECT_EQ(0, psx_netplay_rb_active());
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb MEDIA-KF host — no snap at load=90"));
    EXPECT_NE(std::string::npos, out.find("rb MEDIA-KF host — snap reject load=90 — "));
    EXPECT_NE(std::string::npos, out.find("rb episode ABORT — MEDIA-KF snap integrity reject"));
}

// Platform mode streams a keyframe episode every 16 ticks while the ring
// shows the fork; at the kept tip + 1 the seventh accepts the fork.
TEST_F(FmvKeyframes, TheKeyframeStreamAcceptsAStaleForkAtItsCap) {
    confirm_digests(100);
    kyt_hc_note_local(&hc, 101, 1);
    kyt_hc_note_peer(&hc, 101, 2);
    rb_post_fmv_platform_nondet_enter(100, 101, 100, "test");
    ASSERT_EQ(116u, rb_platform().kf_next_sim);
    std::vector<uint32_t> requests;
    for (uint32_t live = 115; live <= 260 && !rb_platform().accepted_fork; live++) {
        at(live);
        rb_heal().request = 0;
        rb_platform_kf_stream_step();
        if (rb_heal().request) requests.push_back(live);
        if (psx_netplay_rb_active()) abort_episode("next keyframe");
    }
    EXPECT_EQ((std::vector<uint32_t>{116, 132, 148, 164, 180, 196}), requests);
    EXPECT_EQ(1, psx_netplay_rb_platform_fork_accepted(101, 1));
    EXPECT_EQ(0, rb_platform().nondet);
    EXPECT_EQ(0, psx_netplay_rb_fmv_desync_hold());
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb §115 KF stream ride host tip fork=101→116 sim=116 (stale tip+1)"));
    EXPECT_NE(std::string::npos, out.find("rb §115 KF stream CAP fork=101 count=7 sim=212 — accept platform tip+1"));
    EXPECT_NE(std::string::npos, out.find("rb §115 platform fork accepted through=211 fork=101 (KF stream limit at "
                                          "stale tip+1)"));
}

// The same fork healed again and again: the fourth heal's begin turns into
// platform divergence mode instead (live, invention off, keyframes streamed),
// and heal requests go on there.
TEST_F(FmvKeyframes, AHealLoopAtOneForkBecomesPlatformMode) {
    movie(1000, 1400);
    snaps_at({1440, 1450});
    confirm_digests(1460);
    at(1460);
    for (int heal = 1; heal <= 4; heal++) {
        SCOPED_TRACE(heal);
        psx_netplay_rb_request_post_fmv_heal_kf();
        ASSERT_EQ(1, rb_heal().request);
        const int begun = psx_netplay_rb_begin_rewind(1455, 1);
        EXPECT_EQ(heal < 4 ? 1 : 0, begun);
        if (begun) {
            EXPECT_EQ(1, rb_heal().kf);
            EXPECT_EQ(uint32_t(heal), rb_heal().loop_count);
            abort_episode("next heal");
        }
    }
    EXPECT_EQ(1, rb_platform().nondet);
    EXPECT_EQ(1, psx_netplay_rb_fmv_desync_hold());
    EXPECT_EQ(1, psx_netplay_rb_lockstep_no_invent());
    psx_netplay_rb_request_post_fmv_heal_kf();
    EXPECT_EQ(1, rb_heal().request) << "platform mode heals on";
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb DESYNC — post-FMV heal loop storm fork=1455 (4×)"));
}

}  // namespace
