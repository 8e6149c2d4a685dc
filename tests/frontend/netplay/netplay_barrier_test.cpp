// The netplay admission barrier against a scripted session and a fake clock:
// on time, late, stalled into a timeout, the local pad capture with its
// fallbacks, and the soft exit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/pads/pad_player.h"
#include "devices/pads/pad_policy.h"
#include "frontend/netplay/netplay_timing.h"
#include "frontend/present/present_hooks.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_probe.h"
#include "tests/frontend/frame_rig.h"

namespace psx_test {
namespace {

// Every test starts from a running session that wants a pad sample and, unless a test scripts a
// delay, admits at the first poll. Tests then change single fields of rig.np to bend that case.
class NetplayBarrierTest : public FrameBodyTest {
protected:
    void SetUp() override {
        FrameBodyTest::SetUp();
        rig.np.active = 1;
        rig.np.needs_sample = 1;
    }
    // Callers compare this for exact equality, which works because the time comes from the fake
    // clock: the scripted wait moves it by 1 ms, so 40 waits read as 40 ms whatever the host is
    // doing.
    uint64_t elapsed_ms(uint64_t since) const { return psx_host_mono_ms() - since; }
    // Starts from the neutral pad so that the sticks, the analog flag and the valid flag keep
    // usable values. A pressed button is a cleared bit: 0xFFBF holds just bit 6, 0xFFFF holds
    // nothing.
    PsxNetPad pad(uint16_t buttons) const {
        PsxNetPad p = kPsxNetPadNeutral;
        p.buttons = buttons;
        return p;
    }
};

TEST_F(NetplayBarrierTest, OnTimeAdmitsAtTheFirstPollWithoutWaiting) {
    rig.devices[0] = pad(0xFFBF);
    // -1 means that the caller has no pad word of its own, so the barrier captures the local pad.
    // Any real word skips the capture.
    netplay_barrier_admit(-1);
    EXPECT_EQ(rig.np.waits, 0);
    EXPECT_TRUE(clock.sleeps.empty());
    ASSERT_EQ(rig.np.staged.size(), 1u);
    EXPECT_EQ(rig.np.staged[0].buttons, 0xFFBF);
    EXPECT_EQ(rig.np.staged[0].valid, 1);
    // The trace names the device that supplied the sample and whether it was the player's own or a
    // fallback.
    EXPECT_EQ(rig.traces, std::vector<std::string>{"0 own"});
    EXPECT_EQ(rig.np.shutdowns, 0);
}

TEST_F(NetplayBarrierTest, LateAdmissionWaitsAndRePresentsTheHeldFrameOncePerPeriod) {
    rig.hold_through_gl();
    rig.np.admit_after_waits = 40;
    rig.np.tip_holding = 1;
    uint64_t start = psx_host_mono_ms();
    netplay_barrier_admit(-1);
    // 40 passes fail and wait 1 ms each, and the 41st is admitted without a wait. Hence one more
    // staged sample than waits.
    EXPECT_EQ(rig.np.waits, 40);
    EXPECT_EQ(elapsed_ms(start), 40u);
    EXPECT_EQ(rig.holds, 3);               // at 0, 17 and 34 ms of the 40 (one 59.94 Hz period apart)
    EXPECT_EQ(rig.np.staged.size(), 41u);  // a sample on every pass
    EXPECT_EQ(rig.np.shutdowns, 0);
    EXPECT_FALSE(psx_return_to_lobby_requested());
}

// A test build's probe: stops the match when told to.
int g_probe_stops;
// The lambdas capture nothing and reach the test through globals, RIG and g_probe_stops. The first
// two leave a note in the log, so the test can see when they were asked in relation to the session
// calls.
const PsxNetplayProbe kStopProbe{[] { RIG.note("probe_enter"); },
                                 [] {
                                     RIG.note("probe_stop");
                                     return g_probe_stops != 0;
                                 },
                                 [] { return false; }, [](uint32_t, uint32_t) { return false; },
                                 [](uint32_t, PsxNetPad *) { return false; }};

// With a probe the barrier asks it first and on every pass, and polls the
// admission that asks it too (no session here: it admits at once); without
// one the barrier polls the session's admission.
TEST_F(NetplayBarrierTest, AProbesStopEndsTheProcessBeforeTheBarrierDoesAnything) {
    struct Case {
        const PsxNetplayProbe *probe;
        int stops;
        std::vector<std::string> log;
        std::vector<int> exits;
    };
    // The logs are compared whole, so they fix the order of a pass: pump, capture, stage, then
    // poll. With the probe in place probe_stop shows up twice, once on entry and once after the
    // pump, and np_poll_admit is missing because the probe's admission answers instead.
    const Case cases[] = {
        {&kStopProbe, 1, {"probe_enter", "probe_stop", "exit_process"}, {0}},
        {&kStopProbe, 0, {"probe_enter", "probe_stop", "np_pump", "probe_stop", "capture_pad 0", "np_stage_local"}, {}},
        {nullptr, 0, {"np_pump", "capture_pad 0", "np_stage_local", "np_poll_admit"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log.back());
        // Each row needs an empty log and no recorded exits. The row's own settings come after the
        // restart, which would otherwise undo them.
        restart();
        rig.devices[0] = kPsxNetPadNeutral;
        g_probe_stops = c.stops;
        psx_netplay_set_probe(c.probe);
        netplay_barrier_admit(-1);
        // The probe is process-wide state, not part of the rig, so it is taken out as soon as the
        // barrier returns.
        psx_netplay_set_probe(nullptr);
        EXPECT_EQ(rig.log, c.log);
        EXPECT_EQ(rig.exits, c.exits);
    }
}

// A window close queued before the barrier, or a stop signal (Ctrl-C, which
// SDL does not turn into a Quit here), ends a match that waits for its peer
// at the first pass that sees it, not at the link stall 90 s later.
TEST_F(NetplayBarrierTest, AQuitOrAStopEndsAMatchThatWaitsForItsPeer) {
    // exits lists what the barrier asks of the process. A window close outside a lobby exits with
    // 0, and one from a lobby requests the return to it instead. A stop signal does neither, with
    // or without a lobby: it ends the match and prints a line.
    struct Case {
        const char *origin;
        bool quit;
        int stop;
        bool from_lobby;
        std::vector<int> exits;
    } cases[] = {
        {"sdl_window_close", true, 0, false, {0}},
        {"sdl_window_close", true, 0, true, {}},
        {"netplay_stop_signal", false, 2, false, {}},
        {"netplay_stop_signal", false, 2, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.origin) + (c.from_lobby ? " from a lobby" : ""));
        restart();
        g_netplay_from_lobby = c.from_lobby;
        rig.np.running = 0;  // still linking
        // A million waits of 1 ms lie far beyond the 90 s link limit, so the admission cannot be
        // what ends the loop.
        rig.np.admit_after_waits = 1000000;
        if (c.quit) rig.events = {FrameEvent{kFrameEventQuit, 0, 0, 0, 0, 0}};
        rig.stop_signal = c.stop;
        testing::internal::CaptureStdout();
        netplay_barrier_admit(-1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(psx_crash_trace_exit_origin(), c.origin);
        EXPECT_EQ(rig.np.shutdowns, 1);
        // One wait is allowed because the event or signal may be noticed before the first wait or
        // on the pass right after it.
        EXPECT_LE(rig.np.waits, 1);
        EXPECT_EQ(rig.exits, c.exits);
        EXPECT_EQ(c.quit && c.from_lobby, psx_return_to_lobby_requested() != 0);
        if (c.stop) {
            EXPECT_NE(std::string::npos, out.find("psxtovrel: netplay ended (stop signal)")) << out;
        }
        g_netplay_from_lobby = false;
    }
}

// running and in_load_barrier choose the limit that applies: not running is the link limit,
// running inside a load barrier is the state barrier limit, and running outside one is the admit
// limit. The last field has a default so that rows without the probe can leave it out.
struct StallCase {
    const char *name;
    int running;
    int in_load_barrier;
    uint32_t limit_ms;
    const char *origin;
    bool probe_stalled_for_good = false;
};

// A test build's probe with nothing to add but that no tick can be admitted any more.
const PsxNetplayProbe kStalledForGoodProbe{[] {},
                                           [] { return false; },
                                           [] { return false; },
                                           [](uint32_t, uint32_t) { return false; },
                                           [](uint32_t, PsxNetPad *) { return false; },
                                           [] { return true; }};

TEST_F(NetplayBarrierTest, StallsEndTheMatchAfterTheirLimits) {
    const StallCase cases[] = {
        {"admit", 1, 0, kNetplayAdmitStallTimeoutMs, "netplay_admit_stall"},
        {"admit, stalled for good", 1, 0, 0, "netplay_admit_stall", true},
        {"link", 0, 0, kNetplayLinkStallTimeoutMs, "netplay_link_stall"},
        {"state barrier", 1, 1, kNetplayStateBarrierTimeoutMs, "netplay_load_stall"},
    };
    for (const StallCase &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        g_netplay_from_lobby = true;
        // -1 is an admission that does not come however long the barrier waits, so the stall limit
        // has to end the loop.
        rig.np.admit_after_waits = -1;
        rig.np.running = c.running;
        rig.np.in_load_barrier = c.in_load_barrier;
        psx_netplay_set_probe(c.probe_stalled_for_good ? &kStalledForGoodProbe : nullptr);
        uint64_t start = psx_host_mono_ms();
        netplay_barrier_admit(-1);
        psx_netplay_set_probe(nullptr);
        // The match ends on the very millisecond that reaches the limit, not one pass later. The
        // row that is stalled for good expects 0: once no tick can be admitted, waiting out the
        // admit limit has no use.
        EXPECT_EQ(elapsed_ms(start), c.limit_ms);
        EXPECT_STREQ(psx_crash_trace_exit_origin(), c.origin);
        EXPECT_EQ(rig.np.shutdowns, 1);
        EXPECT_TRUE(psx_return_to_lobby_requested());
        EXPECT_TRUE(rig.exits.empty());
    }
}

TEST_F(NetplayBarrierTest, StallOutsideALobbyRunEndsTheProcess) {
    // The present cadence applied again notes its present mode.
    PresentHooks hooks = present_hooks();
    // The other hooks are copies of the ones in force, so just the present mode is diverted into
    // the log.
    hooks.latency_set_present_mode = [](int) { RIG.note("present_mode"); };
    present_set_hooks(&hooks);
    // Stands for a match that had switched vsync off. Ending the match has to clear the flag and
    // apply the present cadence again, or the setting would outlive the session.
    g_netplay_vsync_forced_off = 1;
    rig.np.admit_after_waits = -1;
    netplay_barrier_admit(-1);
    // hooks is a local of this test, so it is taken out again before the test returns.
    present_set_hooks(nullptr);
    EXPECT_EQ(rig.exits, std::vector<int>{0});
    EXPECT_FALSE(psx_return_to_lobby_requested());
    EXPECT_EQ(g_netplay_vsync_forced_off, 0);
    // The stalled passes fill the log first, so only its end is compared. The order matters: the
    // present mode is restored and the session is shut down before the process is asked to exit,
    // since nothing after a real exit would run.
    std::vector<std::string> tail(rig.log.end() - 3, rig.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"present_mode", "np_shutdown", "exit_process"}));
}

// The player's input device 2 is asked first, then device 0, then the local slot 3, and the search
// stops at the first that answers. Device 1 would come later and is not reached.
TEST_F(NetplayBarrierTest, FallbackCaptureTriesEachOtherDeviceOnce) {
    rig.np.input_player = 2;
    rig.np.local_slot = 3;
    rig.devices[3] = pad(0xFFEF);
    netplay_barrier_admit(-1);
    std::vector<std::string> captures;
    // The log also holds pump, stage and poll entries, so the captures are picked out by their
    // prefix.
    for (auto &l : rig.log)
        if (l.rfind("capture_pad", 0) == 0) captures.push_back(l);
    EXPECT_EQ(captures, (std::vector<std::string>{"capture_pad 2", "capture_pad 0", "capture_pad 3"}));
    ASSERT_EQ(rig.np.staged.size(), 1u);
    EXPECT_EQ(rig.np.staged[0].buttons, 0xFFEF);
    EXPECT_EQ(rig.traces, std::vector<std::string>{"3 fallback"});
}

TEST_F(NetplayBarrierTest, NoDeviceAtAllStagesTheNeutralPad) {
    rig.np.input_player = 1;
    netplay_barrier_admit(-1);
    std::vector<std::string> captures;
    for (auto &l : rig.log)
        if (l.rfind("capture_pad", 0) == 0) captures.push_back(l);
    // Player 1 first, then 0, the local slot (1, already tried), 2 and 3.
    EXPECT_EQ(captures, (std::vector<std::string>{"capture_pad 1", "capture_pad 0", "capture_pad 2", "capture_pad 3"}));
    ASSERT_EQ(rig.np.staged.size(), 1u);
    const PsxNetPad &p = rig.np.staged[0];
    // The neutral pad has its buttons released and its sticks centred at 128. It is staged with
    // valid set, so a player without a device still supplies a sample for the tick and does not
    // hold up the match.
    EXPECT_EQ(p.buttons, 0xFFFF);
    EXPECT_EQ(p.lx, 128);
    EXPECT_EQ(p.ry, 128);
    EXPECT_EQ(p.analog, 1);
    EXPECT_EQ(p.valid, 1);
}

TEST_F(NetplayBarrierTest, HeadlessStagesTheNeutralPadWithoutCapturing) {
    g_headless = 1;
    // 0x0000 would be every button held. If the barrier did capture device 0, the staged word
    // could not be mistaken for the neutral 0xFFFF.
    rig.devices[0] = pad(0x0000);
    netplay_barrier_admit(-1);
    ASSERT_EQ(rig.np.staged.size(), 1u);
    EXPECT_EQ(rig.np.staged[0].buttons, 0xFFFF);
    EXPECT_TRUE(rig.traces.empty());
}

TEST_F(NetplayBarrierTest, EscapeWhileWaitingReturnsToTheLobby) {
    g_netplay_from_lobby = true;
    rig.np.admit_after_waits = 5;
    rig.events = {key(kFrameKeyEscape, 1)};
    netplay_barrier_admit(-1);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "netplay_barrier_escape");
    EXPECT_TRUE(psx_return_to_lobby_requested());
    EXPECT_EQ(rig.np.shutdowns, 1);
    // Admission would have come after 5 waits, but the key is already queued and is handled on the
    // first pass, before the barrier waits at all.
    EXPECT_EQ(rig.np.waits, 0);
}

TEST_F(NetplayBarrierTest, PeerLossEndsTheMatch) {
    g_netplay_from_lobby = true;
    // The script would admit at the first poll here, so this also shows that a lost peer is
    // noticed ahead of an admission.
    rig.np.disconnect = 1;
    netplay_barrier_admit(-1);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "netplay_peer_disconnect");
    EXPECT_TRUE(psx_return_to_lobby_requested());
}

TEST_F(NetplayBarrierTest, InputDesyncStallsSixteenMillisecondsPerPass) {
    rig.np.desync_passes = 3;
    netplay_barrier_admit(-1);
    // Each desynced pass sleeps and starts over before it captures a pad: three passes cost 48 ms,
    // and the single sample comes from the fourth.
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{16, 16, 16}));
    EXPECT_EQ(rig.np.staged.size(), 1u);  // nothing else happens while desynced
}

TEST_F(NetplayBarrierTest, WindowCloseWhileWaitingFromALobbyEndsTheFrameWithoutPacing) {
    g_netplay_from_lobby = true;
    rig.np.admit_after_waits = 3;
    rig.events = {};
    // The Quit arrives while the barrier waits.
    g_frame_services.np_wait_recv = [](uint32_t) {
        // The replacement still counts its waits, because the scripted admission after 3 waits
        // depends on them. Comparing with 1 queues the Quit once, after the first pass has already
        // looked at the events, so a later pass has to find it.
        if (++RIG.np.waits == 1) RIG.events.push_back(FrameEvent{kFrameEventQuit, 0, 0, 0, 0, 0});
    };
    frame();
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
    EXPECT_TRUE(psx_return_to_lobby_requested());
    // A normal frame is paced once. A frame whose match has just ended skips that, so the way back
    // to the lobby is not delayed.
    EXPECT_TRUE(rig.paces.empty());
}

// The barrier pumps the online lobby client itself on every pass (the
// session's pump here is the script's): a connection under way is taken over
// from its worker while the barrier waits.
TEST_F(NetplayBarrierTest, EveryPassPumpsTheLobbyClient) {
    // This is a real socket because the client's worker makes a real connection. Nothing calls
    // accept(): the kernel completes the TCP connection from the backlog, and that is enough for
    // the client to report itself connected.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so the kernel picks a free one and test runs side by side do not collide.
    // getsockname() then reads back the number for the URL.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len), 0);
    const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/";
    ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
    rig.np.running = 0;  // linking: no admit stall while the worker connects
    // Admission follows the connection, so the barrier keeps making passes until a pump has taken
    // it over. The cap of 30000 waits, at least 30 s of real time, turns a missing pump into a
    // failed expectation instead of a hang.
    g_frame_services.np_poll_admit = [] { return psx_lobby_connected() || RIG.np.waits >= 30000 ? 1 : 0; };
    g_frame_services.np_wait_recv = [](uint32_t) {
        RIG.np.waits++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the worker's time, not the fake clock's
    };
    netplay_barrier_admit(-1);
    EXPECT_EQ(psx_lobby_connected(), 1) << "after " << rig.np.waits << " passes";
    EXPECT_EQ(rig.np.shutdowns, 0);
    psx_lobby_disconnect();
    close(listener);
}

TEST(NetplayTiming, GapPercentileIsTheNineteenthOfTwenty) {
    std::vector<uint32_t> gaps;
    for (uint32_t i = 1; i <= 20; i++) gaps.push_back(i * 10);
    // The gaps rise, so rank and position agree: 95 % of 20 is 19, and the 19th value is 190. A
    // single gap is its own percentile, and an empty set gives 0.
    EXPECT_EQ(netplay_gap_p95(gaps.data(), 20), 190u);
    EXPECT_EQ(netplay_gap_p95(gaps.data(), 1), 10u);
    EXPECT_EQ(netplay_gap_p95(gaps.data(), 0), 0u);
}

}  // namespace
}  // namespace psx_test

namespace psx_test {
namespace {

TEST_F(NetplayBarrierTest, MovieDivisorHoldsEveryOtherTwentyFourBitFrameButStillPaces) {
    rig.depth24 = 1;
    rig.mdec_recent = 1;
    std::vector<int> shown;
    for (int i = 0; i < 6; i++) shown.push_back(frame());
    // A 24-bit picture with recent movie decoding is shown on the first frame and then on every
    // second one.
    EXPECT_EQ(shown, (std::vector<int>{1, 0, 1, 0, 1, 0}));
    // Held frames are paced like shown ones. Without that, the game would run too fast during
    // movies.
    EXPECT_EQ(rig.paces.size(), 6u);
    // Once the decoding is no longer recent the divisor is dropped and its counter returns to 0,
    // even though the picture is still 24-bit.
    rig.mdec_recent = 0;
    EXPECT_TRUE(frame());
    EXPECT_EQ(s_netplay_depth24_present_skip, 0);
}

TEST_F(NetplayBarrierTest, CatchUpFramesRunUnpacedExceptInTwentyFourBitMode) {
    // The first two frames each use up one catch-up frame and skip pacing. The third finds none
    // left and is paced, which makes 1.
    rig.np.catchup = 2;
    frame();
    frame();
    frame();
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "catchup_consume"), 2);
    EXPECT_EQ(rig.paces.size(), 1u);
    // In 24-bit mode the frame is paced although five catch-up frames are waiting, so a movie does
    // not race ahead.
    rig.np.catchup = 5;
    rig.depth24 = 1;
    frame();
    EXPECT_EQ(rig.paces.size(), 2u);
}

TEST_F(NetplayBarrierTest, ReplayShowsNoTickTwiceAndHoldsMovies) {
    rig.hold_through_gl();
    rig.np.resimulating = 1;
    rig.np.sim = 10;
    EXPECT_TRUE(frame());  // above the watermark: live
    // The watermark is the highest tick shown so far. During a replay it separates new ticks,
    // which are presented, from repeats, which are held.
    EXPECT_EQ(s_netplay_present_sim_watermark, 10u);
    rig.np.sim = 8;
    EXPECT_FALSE(frame());  // already shown: the held frame instead
    EXPECT_EQ(rig.holds, 1);
    // Tick 8 is still below the watermark of 10. It is shown only because 40 ticks remain, so that
    // the picture does not freeze for the whole catch-up.
    rig.np.confirmed_remaining = 40;  // a long catch-up shows a live frame now and then
    EXPECT_TRUE(frame());
    EXPECT_FALSE(frame());  // not again within 150 ms
    // The fake clock counts microseconds, so this is exactly the 150 ms after which another live
    // frame is due.
    clock.now += 150000;
    EXPECT_TRUE(frame());
    rig.np.fmv_media = 1;
    rig.np.sim = 20;
    EXPECT_FALSE(frame());  // movies are held even on new ticks
    // The held tick raises the watermark all the same, so it counts as shown from here on.
    EXPECT_EQ(s_netplay_present_sim_watermark, 20u);
}

TEST_F(NetplayBarrierTest, WaitingLineEveryTwoSeconds) {
    // 5000 waits are 5 s on the fake clock: lines fall at 2000 and 4000 ms, and the next would be
    // due at 6000.
    rig.np.admit_after_waits = 5000;
    testing::internal::CaptureStderr();
    netplay_barrier_admit(-1);
    std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = err.find("netplay admit waiting"); at != std::string::npos;
         at = err.find("netplay admit waiting", at + 1))
        lines++;
    EXPECT_EQ(lines, 2u);
    EXPECT_NE(err.find("sim=0 stall=inactive lead=0 (2000ms)"), std::string::npos);  // the front was never started
}

}  // namespace
}  // namespace psx_test

namespace psx_test {
namespace {

// A policy that answers analog without looking at the request, so the result cannot come from the
// player's own setting.
uint32_t analog_policy(PsxPadPolicyRequest *) { return kPadModeAnalog; }

TEST_F(NetplayBarrierTest, AnExplicitWordTakesPlayerOnesModeOrItsPolicy) {
    g_players[0] = PlayerInput{};
    // Digital differs from the neutral pad's analog flag, so the 0 expected below shows that the
    // mode was taken from player one.
    g_players[0].pad_mode = kPadModeDigital;
    netplay_barrier_admit(0xFFBF);
    ASSERT_EQ(rig.np.staged.size(), 1u);
    EXPECT_EQ(rig.np.staged[0].buttons, 0xFFBF);
    EXPECT_EQ(rig.np.staged[0].analog, 0);
    EXPECT_EQ(rig.np.staged[0].lx, 128);
    EXPECT_TRUE(rig.traces.empty());  // nothing was captured

    // The player is still set to digital, so an analog sample from the second call must come from
    // the policy.
    g_mod_controller_policy[0].callback = analog_policy;
    netplay_barrier_admit(0xFFFF);
    // The policy table is global and is reset before the checks. back() is then the second sample,
    // as both calls stage into the same list.
    controller_policy_reset();
    EXPECT_EQ(rig.np.staged.back().analog, 1);
    g_players[0] = PlayerInput{};
}

}  // namespace
}  // namespace psx_test
