// A load of an earlier tick, replayed with the same pads, goes through the
// very machines of the first run: at the end of every replayed tick the
// coordinator's snapshot equals, byte for byte, the one of the same tick in a
// run that never went back. Loads from the first ticks of the boot (the BIOS
// loading the game, the game's start), from the intro movie and from the
// scene. The game start is armed as the front end arms it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/traces/fntrace.h"
#include "runtime/machine/psx_machine_state.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/snap_ring.h"
#include "tests/support/rollback_demo.h"

namespace {

using Blob = std::vector<uint8_t>;

uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The sections in which two raw blobs differ: "name@first(count)" each.
std::string blob_diff(const Blob &a, const Blob &b) {
    if (a.size() != b.size()) return " sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    std::string out;
    size_t at = kBootStateHeaderBytes;
    while (at + kBootStateSectionHeaderBytes <= a.size()) {
        const uint32_t tag = get32(&a[at]), length = get32(&a[at + 8]);
        const size_t payload = at + kBootStateSectionHeaderBytes;
        size_t first = 0, count = 0;
        for (size_t i = length; i-- > 0;)
            if (a[payload + i] != b[payload + i]) {
                first = i;
                count++;
            }
        if (count) {
            const PsxStateSection *s = psx_machine_state_section(tag);
            char line[96];
            std::snprintf(line, sizeof line, " %s@%zu(%zu)", s ? s->name : "?", first, count);
            out += line;
        }
        at = payload + length;
    }
    return out;
}

struct Load {
    uint32_t tick, at;  // the tick loaded, at the end of tick `at`
};
void PrintTo(const Load &l, std::ostream *os) { *os << "load " << l.tick << " at " << l.at; }

class ReplayIdentity : public ::testing::TestWithParam<Load> {
protected:
    psx_test::RollbackDemo demo;

    void SetUp() override {
        testing::internal::CaptureStderr();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    }
    void TearDown() override {
        demo.end();
        testing::internal::GetCapturedStderr();
    }
    void boot() {
        std::string error;
        ASSERT_TRUE(demo.boot(error)) << error;
        fntrace_set_game_range(demo.entry_pc, 0);
    }

    // Runs the demo through tick `end`: the ring's snapshot of every tick
    // (taken at its frame end, read at the next), the newest pass kept. With
    // a load, the snapshot of `load.tick` goes back into the ring at the end
    // of `load.at` (the ring keeps only the newest ticks) and is loaded there.
    std::map<uint32_t, Blob> run(uint32_t end, const Load *load) {
        std::map<uint32_t, Blob> blobs;
        Blob kept;
        bool loaded = false;
        demo.on_frame_end = [&](uint32_t t) {
            if (t > 0) blobs[t - 1] = psx_test::ring_blob(t - 1);
            if (!load || loaded) return;
            if (t == load->tick + 1) kept = blobs[load->tick];
            if (t != load->at || kept.empty()) return;
            auto *copy = static_cast<uint8_t *>(std::malloc(kept.size()));
            std::memcpy(copy, kept.data(), kept.size());
            kyt_snap_ring_store(rb_binding().snaps, load->tick, copy, kept.size());
            loaded = true;
            schedule_live_realign(load->tick, "test");
        };
        demo.run(end + 2 + (load ? load->at - load->tick : 0));
        EXPECT_TRUE(!load || loaded) << "tick " << load->tick << " was saved and loaded";
        return blobs;
    }
};

TEST_P(ReplayIdentity, EveryReplayedTickEndsWithTheSnapshotOfTheFirstRun) {
    const Load load = GetParam();
    const uint32_t end = load.at + 12;
    boot();
    const std::map<uint32_t, Blob> replayed = run(end, &load);
    demo.end();
    boot();
    const std::map<uint32_t, Blob> straight = run(end, nullptr);
    uint32_t compared = 0;
    for (uint32_t t = load.tick + 1; t <= end; t++) {
        const auto a = straight.find(t), b = replayed.find(t);
        if (a == straight.end() || b == replayed.end() || a->second.empty() || b->second.empty()) continue;
        compared++;
        EXPECT_EQ("", blob_diff(a->second, b->second)) << "tick " << t << " after loading " << load.tick;
    }
    EXPECT_GE(compared, (end - load.tick) / 2) << "snapshots compared";
}

// Boot ticks (the BIOS reads the game from the disc and starts it in tick 13:
// loads from before the start made after it) and a tick of the intro movie;
// loads in the scene are the coordinator's own tests.
INSTANTIATE_TEST_SUITE_P(Ticks, ReplayIdentity,
                         ::testing::Values(Load{1, 14}, Load{3, 16}, Load{6, 16}, Load{8, 16}, Load{9, 16},
                                           Load{10, 17}, Load{12, 19}, Load{16, 24}, Load{20, 28}, Load{62, 67},
                                           Load{100, 112}),
                         [](const ::testing::TestParamInfo<Load> &i) {
                             return "Load" + std::to_string(i.param.tick) + "At" + std::to_string(i.param.at);
                         });

}  // namespace
