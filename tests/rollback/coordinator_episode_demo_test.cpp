// Whole rollback episodes on the running demo against a scripted peer: this
// machine is seat 1, the peer seat 0, whose pad moves the demo's cube. The
// peer's session answers what this machine sends (its seal rows for seat 0,
// its baseline and post digests) as a peer on the same state would. The
// machine a corrected episode leaves behind equals an uninterrupted run fed
// the corrected inputs; a lost POST ends in the verify timeout and a realign,
// a silent peer in the seal timeout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netplay/transport/vlox_protocol.h"
#include "platform/host_clock.h"
#include "state/blob/machine_blob.h"
#include "state/blob/state_digests.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"
#include "tests/support/rollback_demo.h"

namespace {

using psx_test::MachineDigests;

// Host milliseconds the test moves: one per barrier pass.
struct BarrierMs {
    static uint64_t ms;
    HostClock clock{[](void *) { return ms; }, [](void *) { return uint64_t(1000); }, [](void *, uint32_t) {}, nullptr};
    BarrierMs() {
        ms = 80000;
        host_clock_set(&clock);
    }
    ~BarrierMs() { host_clock_set(nullptr); }
};
uint64_t BarrierMs::ms = 0;

// After the intro movie and the lockstep that follows it (its sound ends at
// 270, the lockstep is released at 450 and its grace ends at 514): the
// mismatch at 530 is found at the end of 536.
constexpr uint32_t kMismatch = 530, kFound = 536;

// Seat 0 as its player really pressed: right held over 530..533.
uint16_t corrected_pad(uint32_t t) { return t >= kMismatch && t <= kMismatch + 3 ? 0xFFDF : 0xFFFF; }

// What the peer does with each kind of message this machine sends it.
struct PeerScript {
    bool answer_seals = true, answer_baselines = true, answer_posts = true;
    bool keyframe_matches = false;  // its answer to a keyframe probe
    std::vector<uint8_t> to_send;   // a keyframe the peer, as the host, offers
    std::vector<uint32_t> commits;  // the ticks of the COMMITs heard
    uint32_t begins = 0, posts = 0, aborts = 0, probes = 0;
    uint32_t probe_size = 0, probe_crc = 0;
    std::vector<uint8_t> keyframe;  // a transferred blob
};

class EpisodeDemo : public ::testing::Test {
protected:
    BarrierMs clock;
    psx_test::RollbackDemo demo;
    PeerScript peer;
    std::map<uint32_t, MachineDigests> seen;   // by tick, the newest time through
    std::map<uint32_t, MachineDigests> first;  // by tick, the first time through
    int32_t seat = 1;                          // this machine's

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
        demo.local = seat;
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

    // The peer answers a keyframe probe and receives the blob; this machine's
    // front finishes a transfer it sent and tells the coordinator.
    void answer_keyframes() {
        VLoxSession *p = demo.peer_session();
        uint8_t kind = 0, slot = 0;
        uint32_t size = 0, reply = 0;
        if (vlox_session_state_probe_pending(p, &kind, &slot, &peer.probe_size, &peer.probe_crc)) {
            peer.probes++;
            vlox_session_state_probe_reply(p, peer.keyframe_matches ? 1 : 0);
        }
        if (vlox_session_state_probe_take_reply(p, &reply)) {  // the peer as the host: send unless matched
            vlox_session_state_probe_finish(p);
            if (!reply) vlox_session_state_begin(p, 3, 0, peer.to_send.data(), uint32_t(peer.to_send.size()));
        }
        const uint8_t *data = nullptr;
        if (vlox_session_state_take_ready(p, &kind, &slot, &data, &size)) {
            peer.keyframe.assign(data, data + size);
            vlox_session_state_finish(p, 0);
        }
        front_keyframes();
    }

    // This machine's front: it answers a keyframe probe and hands over a
    // keyframe received, or tells the coordinator its own went out.
    void front_keyframes() {
        VLoxSession *own = demo.session();
        uint8_t kind = 0, slot = 0;
        uint32_t size = 0, crc = 0;
        if (vlox_session_state_probe_pending(own, &kind, &slot, &size, &crc) && kind == 3)
            vlox_session_state_probe_reply(own, psx_netplay_rb_media_kf_probe_match(size, crc));
        const uint8_t *data = nullptr;
        if (vlox_session_state_take_ready(own, &kind, &slot, &data, &size) && kind == 3) {
            if (rb_keyframe().sending) {
                psx_netplay_rb_media_kf_on_ready(nullptr, 0);
            } else {
                psx_netplay_rb_media_kf_on_ready(data, size);
            }
            vlox_session_state_finish(own, 0);
        } else if (rb_keyframe().sending && !vlox_session_state_busy(own)) {
            vlox_session_state_finish(own, 0);
            psx_netplay_rb_media_kf_on_ready(nullptr, 0);
        }
    }

    // The scripted peer: drains what it heard and answers.
    void answer() {
        VLoxSession *p = demo.peer_session();
        uint32_t epoch = 0, a = 0, b = 0, base = 0, target = 0, start = 0;
        int32_t c = 0;
        uint8_t seat = 0, op = 0, flags = 0, sender = 0;
        while (vlox_session_take_rb_sync(p, &epoch, &a, &b, &c, &seat, &op, &flags)) {
            if (RbSync(op) == RbSync::begin) peer.begins++;
            if (RbSync(op) == RbSync::abort) peer.aborts++;
            if (RbSync(op) == RbSync::commit) peer.commits.push_back(b);
        }
        KytInputRow rows[24];
        uint32_t n = 0;
        while (vlox_session_take_rb_seal_rows(p, &epoch, &base, &target, &seat, &start, rows, &n, &sender)) {
            if (!peer.answer_seals) continue;
            for (uint32_t k = 0; k < n; k++) {  // the peer's rows over the same span
                rows[k] = KytInputRow{};
                rows[k].tick = base + start + uint32_t(k);
                rows[k].buttons = corrected_pad(rows[k].tick);
                rows[k].valid = 1;
            }
            vlox_session_send_rb_seal_rows(p, epoch, base, target, uint8_t(1 - seat), start, rows, int(n));
        }
        uint32_t load = 0, core = 0, ready = 0, av = 0, aux = 0;
        while (vlox_session_take_rb_baseline(p, &epoch, &load, &core, &ready, &av, &aux))
            if (peer.answer_baselines) vlox_session_send_rb_baseline(p, epoch, load, core, 1, av, aux);
        answer_keyframes();
        uint32_t tip = 0;
        uint8_t flag = 0;
        while (vlox_session_take_rb_post(p, &epoch, &tip, &core, &av, &flag)) {
            peer.posts++;
            if (peer.answer_posts) vlox_session_send_rb_post(p, epoch, tip, core, av, 1);
        }
    }
};

// Begin, seal, baseline, replay, verify, tip hold, commit: the episode
// loads a tick before 530, replays to the tip with seat 0's right held over
// 530..533, and commits. From the mismatch on, every frame's RAM, VRAM and sound
// RAM equal those of a run that had the corrected pad all along.
TEST_F(EpisodeDemo, ACorrectedEpisodeLeavesTheMachineOfTheCorrectedRun) {
    constexpr uint32_t kEnd = kMismatch + 60;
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
    EXPECT_NE(std::string::npos,
              out.find("rb realign queued tick=538 → sim=539 pin=1 (verify timeout (peer POST missing))"));
    EXPECT_NE(std::string::npos, out.find("rb realign applied tick=538"));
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

namespace {

class KeyframeDemo : public EpisodeDemo {
protected:
    KeyframeDemo() { seat = 0; }
};

// After the intro movie the cores fork silently: a heal keyframe episode
// begins. The peer's snapshot of the load tick differs, so this machine (the
// host) transfers its own; the blob the peer receives puts a machine on the
// very state this one loads, and the episode ends.
TEST_F(KeyframeDemo, AHealKeyframeThePeerLacksIsTransferred) {
    uint32_t load = 0, begun_at = 0;
    record_from(150, [&](uint32_t t) {
        if (begun_at || !rb_fmv().media_end_sim || t < rb_fmv().media_end_sim + 8) return;
        begun_at = t;
        psx_netplay_rb_request_post_fmv_heal_kf();
        ASSERT_EQ(1, psx_netplay_rb_begin_rewind(t - 2, 1));
        EXPECT_EQ(1, rb_keyframe().episode);
        load = vlox_rb_get_load_tick(rb_binding().rb);
    });
    demo.run(420);
    ASSERT_NE(0u, begun_at) << "the movie ended";
    EXPECT_EQ(1u, peer.probes);
    ASSERT_FALSE(peer.keyframe.empty()) << "transferred";
    EXPECT_EQ(peer.probe_size, peer.keyframe.size());
    EXPECT_EQ(peer.probe_crc, vlox_checksum(peer.keyframe.data(), peer.keyframe.size()));
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb MEDIA-KF probe load=" + std::to_string(load))) << out;
    EXPECT_NE(std::string::npos, out.find("rb MEDIA-KF transfer start load=" + std::to_string(load)));
    demo.end();
    ASSERT_TRUE(first.count(load));
    ASSERT_EQ(1, boot_state_load_buffer(peer.keyframe.data(), peer.keyframe.size(), demo.bios_id, demo.entry_pc));
    EXPECT_EQ(first[load], psx_test::machine_digests()) << "the peer stands on this machine's load tick";
}

// This machine follows the peer's heal keyframe episode after the movie, but
// its own snapshot of the load tick is not the peer's (here: the state of the
// tick before). Its probe answer is a miss, the peer transfers its blob, and
// this machine installs it as the pin and loads it: the frames that follow
// are those of the first time through, not those of its own snapshot.
// (An episode with nothing to replay leaves the sim tick at its load tick
// while the guest resumes with the frame after it; the pads of the frames
// that follow are taken two ticks late. Only the first frames are compared.)
TEST_F(EpisodeDemo, AFollowerInstallsTheKeyframeItLacked) {
    uint32_t load = 0;
    std::vector<MachineDigests> after;  // the frames run after the BEGIN
    record_from(150, [&](uint32_t t) {
        if (load) {
            after.push_back(psx_test::machine_digests());
            return;
        }
        if (!rb_fmv().media_end_sim || t < rb_fmv().media_end_sim + 12) return;
        load = t - 4;
        peer.to_send = psx_test::ring_blob(load);
        std::vector<uint8_t> before = psx_test::ring_blob(load - 1);
        ASSERT_FALSE(peer.to_send.empty());
        ASSERT_FALSE(before.empty());
        auto *own = static_cast<uint8_t *>(std::malloc(before.size()));
        std::memcpy(own, before.data(), before.size());
        ASSERT_TRUE(kyt_snap_ring_store(rb_binding().snaps, load, own, before.size()));
        VLoxSession *p = demo.peer_session();
        rb_send_sync(p, RbSync::begin, 100u << 3, load + 2, load, int32_t(load), 0, kRbBeginMediaKf);
        vlox_session_state_probe(p, 3, 0, uint32_t(peer.to_send.size()),
                                 vlox_checksum(peer.to_send.data(), peer.to_send.size()));
    });
    demo.run(300);
    ASSERT_NE(0u, load) << "the movie ended";
    const std::string out = stderr_so_far();
    EXPECT_NE(std::string::npos, out.find("rb follow epoch=800 mismatch=" + std::to_string(load + 2))) << out;
    EXPECT_NE(std::string::npos, out.find("rb MEDIA-KF installed load=" + std::to_string(load)));
    EXPECT_NE(std::string::npos, out.find("rb episode commit through=" + std::to_string(load)));
    EXPECT_EQ(std::string::npos, out.find("rb episode ABORT"));
    // The frames right after the load, whose pads are the same either way.
    ASSERT_GE(after.size(), size_t(4));
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(first[load + 1 + i], after[i]) << "frame " << load + 1 + i;
}

// Keyframes received for an episode after the movie, spoiled: one with a
// mangled header is refused before it is installed, one with a mangled
// section table is installed but the load refuses it whole. Either way the
// machine stays as it was and the episode is aborted; live play goes on.
TEST_F(KeyframeDemo, ADamagedKeyframeLeavesTheMachineAsItWas) {
    peer.answer_seals = peer.answer_baselines = peer.answer_posts = false;
    struct Case {
        uint32_t at;
        const char *what, *line;
        void (*spoil)(std::vector<uint8_t> &);
    } cases[] = {
        {300, "header", "rb MEDIA-KF install reject load=296", [](std::vector<uint8_t> &b) { b[0] ^= 0xFF; }},
        {320, "section table", "rb snap load FAILED tick=316", psx_test::spoil_section_table},
    };
    int done = 0;
    demo.on_frame_end = [&](uint32_t t) {
        for (const Case &c : cases) {
            if (t != c.at) continue;
            SCOPED_TRACE(c.what);
            const uint32_t load = t - 4;
            std::vector<uint8_t> spoiled = psx_test::ring_blob(load);
            ASSERT_FALSE(spoiled.empty());
            c.spoil(spoiled);
            const VLoxRbEpisode e{rb_next_epoch_id(), load + 1, load, t, 1, 1, 0, 0, 0};
            vlox_rb_begin_episode(rb_binding().rb, &e);
            vlox_rb_set_phase(rb_binding().rb, VLOX_RB_BASELINE);
            rb_keyframe().episode = 1;
            rb_binding().rb->callbacks.load_state(nullptr, load);
            const MachineDigests before = psx_test::machine_digests();
            const uint32_t core = netplay_core_digest(demo.cpu());
            psx_netplay_rb_media_kf_on_ready(spoiled.data(), spoiled.size());
            try_apply_pending_load(demo.cpu());
            EXPECT_EQ(before, psx_test::machine_digests());
            EXPECT_EQ(core, netplay_core_digest(demo.cpu()));
            EXPECT_EQ(0, psx_netplay_rb_active()) << "aborted";
            EXPECT_NE(std::string::npos, stderr_so_far().find(c.line));
            done++;
        }
    };
    demo.run(330);
    EXPECT_EQ(2, done);
    EXPECT_GE(demo.sim(), 328u) << "live play went on";
}

}  // namespace
