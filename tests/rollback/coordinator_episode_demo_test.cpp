// Whole rollback episodes on the running demo against a scripted peer: this
// machine is seat 1, the peer seat 0, whose pad moves the demo's cube. The
// peer's session answers what this machine sends (its seal rows for seat 0,
// its baseline and post digests) as a peer on the same state would. The
// machine a corrected episode leaves behind equals an uninterrupted run fed
// the corrected inputs; a lost POST ends in the verify timeout and a realign,
// a silent peer in the seal timeout.
#include <gtest/gtest.h>

#include <functional>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host_clock.h"
#include "state/vlox_rollback.h"
#include "tests/support/rollback_demo.h"

namespace {

using psx_test::MachineDigests;

// Host milliseconds the test moves: one per barrier pass.
struct BarrierMs {
    static uint64_t ms;
    HostClock clock{[](void *) { return ms; }, [](void *) { return uint64_t(1000); }, [](void *, uint32_t) {},
                    nullptr};
    BarrierMs() {
        ms = 80000;
        host_clock_set(&clock);
    }
    ~BarrierMs() { host_clock_set(nullptr); }
};
uint64_t BarrierMs::ms = 0;

// After the intro movie: the mismatch at 300 is found at the end of 306.
constexpr uint32_t kMismatch = 300, kFound = 306;

// Seat 0 as its player really pressed: right held over 300..303.
uint16_t corrected_pad(uint32_t t) { return t >= kMismatch && t <= kMismatch + 3 ? 0xFFDF : 0xFFFF; }

// What the peer does with each kind of message this machine sends it.
struct PeerScript {
    bool answer_seals = true, answer_baselines = true, answer_posts = true;
    std::vector<uint32_t> commits;  // the ticks of the COMMITs heard
    uint32_t begins = 0, posts = 0, aborts = 0;
};

class EpisodeDemo : public ::testing::Test {
protected:
    BarrierMs clock;
    psx_test::RollbackDemo demo;
    PeerScript peer;
    std::map<uint32_t, MachineDigests> seen;   // by tick, the newest time through
    std::map<uint32_t, MachineDigests> first;  // by tick, the first time through

    void SetUp() override {
        testing::internal::CaptureStderr();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
        boot();
    }
    void TearDown() override {
        demo.end();
        log += testing::internal::GetCapturedStderr();
        if (HasFailure()) print_episode_lines();
    }
    void boot() {
        std::string error;
        demo.episodes = true;
        demo.local = 1;
        demo.on_barrier = [this] { answer(); };
        demo.on_barrier_wait = [] { BarrierMs::ms++; };
        ASSERT_TRUE(demo.boot(error)) << error;
    }
    std::string stderr_so_far() {
        log += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return log;
    }
    size_t count(const std::string &what) {
        const std::string text = stderr_so_far();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
    // The digests of every frame end from `from` on, the newest pass kept.
    void record_from(uint32_t from, std::function<void(uint32_t)> then = nullptr) {
        demo.on_frame_end = [this, from, then](uint32_t t) {
            if (t >= from) {
                seen[t] = psx_test::machine_digests();
                first.emplace(t, seen[t]);
            }
            if (then) then(t);
        };
    }

private:
    std::string log;

    // The coordinator's lines but the per-tick ones, to see what went wrong.
    void print_episode_lines() const {
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.find("rb ") != std::string::npos && line.find("rb audit") == std::string::npos &&
                line.find("rb arm sim") == std::string::npos && line.find("finish_frame") == std::string::npos)
                std::printf("%s\n", line.c_str());
    }

    // The scripted peer: drains what it heard and answers.
    void answer() {
        VLoxSession *p = demo.peer_session();
        uint32_t epoch = 0, a = 0, b = 0, base = 0, target = 0, start = 0;
        int32_t c = 0;
        uint8_t seat = 0, op = 0, flags = 0, sender = 0;
        while (vlox_session_take_rb_sync(p, &epoch, &a, &b, &c, &seat, &op, &flags)) {
            if (op == 1) peer.begins++;
            if (op == 2) peer.aborts++;
            if (op == 3) peer.commits.push_back(b);
        }
        KytInputRow rows[24];
        uint32_t n = 0;
        while (vlox_session_take_rb_seal_rows(p, &epoch, &base, &target, &seat, &start, rows, &n, &sender)) {
            if (!peer.answer_seals) continue;
            for (uint32_t k = 0; k < n; k++) {  // seat 0's rows over the same span
                rows[k] = KytInputRow{};
                rows[k].tick = base + start + uint32_t(k);
                rows[k].buttons = corrected_pad(rows[k].tick);
                rows[k].valid = 1;
            }
            vlox_session_send_rb_seal_rows(p, epoch, base, target, 0, start, rows, int(n));
        }
        uint32_t load = 0, core = 0, ready = 0, av = 0, aux = 0;
        while (vlox_session_take_rb_baseline(p, &epoch, &load, &core, &ready, &av, &aux))
            if (peer.answer_baselines) vlox_session_send_rb_baseline(p, epoch, load, core, 1, av, aux);
        uint32_t tip = 0;
        uint8_t flag = 0;
        while (vlox_session_take_rb_post(p, &epoch, &tip, &core, &av, &flag)) {
            peer.posts++;
            if (peer.answer_posts) vlox_session_send_rb_post(p, epoch, tip, core, av, 1);
        }
    }
};

// Begin, seal, baseline, replay, verify, tip hold, commit: the episode
// loads a tick before 300, replays to the tip with seat 1's cross held over
// 300..303, and commits. From the tip on, every frame's RAM, VRAM and sound
// RAM equal those of a run that had the corrected pad all along.
TEST_F(EpisodeDemo, ACorrectedEpisodeLeavesTheMachineOfTheCorrectedRun) {
    constexpr uint32_t kEnd = 360;
    std::map<uint32_t, MachineDigests> truth;
    demo.remote_pad = corrected_pad;
    record_from(kMismatch - 30);
    demo.run(kEnd + 1);
    truth.swap(seen);
    first.clear();
    demo.end();
    ASSERT_GE(truth.size(), size_t(kEnd - kMismatch));

    boot();
    bool found = false;
    int begun = -1;
    demo.remote_pad = [&](uint32_t t) { return found ? corrected_pad(t) : uint16_t(0xFFFF); };
    record_from(kMismatch - 30, [&](uint32_t t) {
        if (t != kFound || found) return;
        found = true;
        begun = psx_netplay_rb_begin_rewind(kMismatch, 0);
    });
    demo.run(kEnd + 40);
    ASSERT_EQ(1, begun);
    EXPECT_EQ(0, psx_netplay_rb_active()) << "committed";
    EXPECT_NE(truth[kMismatch + 1], first[kMismatch + 1]) << "the first time through, the cube stood still";
    for (uint32_t t = kMismatch; t <= kEnd; t++) {
        ASSERT_TRUE(seen.count(t)) << t;
        EXPECT_EQ(truth[t], seen[t]) << "tick " << t;
    }
    EXPECT_GE(peer.commits.size(), size_t(3));
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb begin epoch=")) << out;
    EXPECT_NE(std::string::npos, out.find("rb replay "));
    EXPECT_NE(std::string::npos, out.find("rb post sent tip="));
    EXPECT_NE(std::string::npos, out.find("rb episode commit through="));
}

// The peer seals and exchanges baselines but its POST never arrives: after
// 4 s in verify the episode aborts and the machine realigns to the agreed
// tick; live play goes on from there.
TEST_F(EpisodeDemo, ALostPostEndsInTheVerifyTimeoutAndARealign) {
    peer.answer_posts = false;
    int begun = -1;
    uint64_t verify_started = 0, aborted_at = 0;
    demo.remote_pad = corrected_pad;
    record_from(kMismatch, [&](uint32_t t) {
        if (t == kFound && begun < 0) begun = psx_netplay_rb_begin_rewind(kMismatch, 0);
        if (verify_started && !aborted_at && !psx_netplay_rb_active()) aborted_at = BarrierMs::ms;
    });
    demo.on_barrier_wait = [&] {
        BarrierMs::ms++;
        const bool verifying = psx_netplay_rb_active() && psx_netplay_rb_phase() == VLOX_RB_VERIFY;
        if (verifying && !verify_started) verify_started = BarrierMs::ms;
    };
    demo.run(kFound + 20);
    ASSERT_EQ(1, begun);
    EXPECT_GT(peer.posts, 0u);
    ASSERT_NE(0u, aborted_at);
    EXPECT_NEAR(4000.0, double(aborted_at - verify_started), 3.0) << "the verify timeout";
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_GT(demo.sim(), kFound + 10) << "live play went on";
    EXPECT_GT(peer.aborts, 0u);
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb episode ABORT — verify timeout (peer POST missing)"));
    EXPECT_NE(std::string::npos, out.find("rb realign queued tick=308 → sim=309 pin=1 (verify timeout (peer POST missing))"));
    EXPECT_NE(std::string::npos, out.find("rb realign applied tick=308"));
}

// A peer that answers nothing: the episode waits in the seal phase and is
// aborted after 4 s; this machine never loaded and plays on from where it
// stood, as the first time through.
TEST_F(EpisodeDemo, ASilentPeerEndsInTheSealTimeout) {
    peer.answer_seals = peer.answer_baselines = peer.answer_posts = false;
    int begun = -1;
    record_from(kFound - 10, [&](uint32_t t) {
        if (t == kFound && begun < 0) begun = psx_netplay_rb_begin_rewind(kMismatch, 0);
    });
    const uint64_t waits_before = demo.barrier_waits;
    demo.run(kFound + 6);
    ASSERT_EQ(1, begun);
    EXPECT_EQ(0, psx_netplay_rb_active());
    EXPECT_NEAR(4000.0, double(demo.barrier_waits - waits_before), 2.0) << "waited 4 s in the barrier";
    EXPECT_EQ(0u, psx_netplay_rb_episode_count() - 1) << "no other episode";
    for (uint32_t t = kFound - 10; t <= kFound + 4; t++) EXPECT_EQ(first[t], seen[t]) << "never replayed " << t;
    EXPECT_GT(peer.aborts, 0u);
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb episode ABORT — seal timeout (peer missing snap / NACK lost)"));
    EXPECT_EQ(std::string::npos, out.find("rb snap applied"));
}

}  // namespace
