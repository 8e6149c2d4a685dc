// A guest program that loads an overlay written in C (loops, calls, loads and
// stores, multiply and divide, a GTE command) from its disc, calls it for a
// few frames, then loads a second one over it and calls that. Its runs over
// shards the toolchain compiled, ahead of time on both tiers and live while
// it plays, compute at every VBlank exactly what the interpreted run does.
#include <gtest/gtest.h>
#include <zlib.h>

#include "diagnostics/traces/fntrace.h"
#include "gpu/processor/gpu_display.h"
#include "overlay/diag/overlay_diag.h"
#include "overlay/loader/overlay_frame_tick.h"
#include "overlay/loader/overlay_loader_state.h"
#include "runtime/machine/psx_services.h"
#include "tests/overlay/overlay_guest_fixture.h"
#include "tests/support/autocompile_wait.h"

namespace {

using namespace psx_test;

constexpr uint32_t kLoadAt = 0x80100000;
constexpr uint32_t kFrames = 6;          // overlay_gte.c's FRAMES
constexpr uint32_t kCallsPerFrame = 24;  // its CALLS

// What a VBlank sees: the cycle count, RAM and VRAM. (Registers are compared
// at the end: compiled code takes the VBlank at its block's check point, so
// a register a loop counts in may be one pass further than the interpreter's
// at that moment, with the same cycle count and memory.)
struct VblankDigest {
    uint64_t vblank, cycles;
    uint32_t ram, vram;
    bool operator==(const VblankDigest &o) const {
        return vblank == o.vblank && cycles == o.cycles && ram == o.ram && vram == o.vram;
    }
};

uint32_t crc_of(const void *data, size_t size) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), static_cast<const Bytef *>(data), uInt(size)));
}

VblankDigest digest_now(uint64_t vblank) {
    return {vblank, psx_cycle_count, crc_of(ram, PSX_RAM_SIZE), crc_of(gpu_get_vram(), 1024 * 512 * 2)};
}

class OverlayGte : public OverlayGuestTest {
protected:
    void SetUp() override {
        OverlayGuestTest::SetUp();
        if (!program_built("overlay_gte"))
            GTEST_SKIP() << "guest programs are not built (PSX_BUILD_GUEST off or no cross compiler)";
        if (!toolchain_built()) GTEST_SKIP() << "no overlay toolchain beside the programs";
        a_ = read_file(fs::path(PSX_GUEST_DIR) / "ovl_gte_a.bin");
        b_ = read_file(fs::path(PSX_GUEST_DIR) / "ovl_gte_b.bin");
        set_up_program("overlay_gte", {{"OVL_A.BIN", a_}, {"OVL_B.BIN", b_}});
        hash_ = config_hash();
    }
    void TearDown() override {
        overlay_capture_set_clock(nullptr);
        overlay_autocapture_set_enabled(0);
        overlay_capture_reset();
        autocompile_reset();
        fntrace_reset();
        OverlayGuestTest::TearDown();
    }

    // The capture store on, as the program sets it up for a game with the
    // overlay cache: once the game has started at its entry point, evidence
    // of an overlay about to be overwritten is preserved before the drive's DMA.
    void start_capture_store() {
        fs::create_directories(captures_path().parent_path());
        ASSERT_EQ(overlay_capture_set_path(captures_path().c_str()), 1);
        overlay_capture_set_enabled(1);
        start_game_at_entry();
    }

    // A run of `frames` frames per overlay (0: the program's own count), with
    // the digest of every VBlank; `each_vblank` runs after the digest.
    GuestOutcome run(bool native, uint32_t frames, std::vector<VblankDigest> &digests,
                     const std::function<void()> &each_vblank = {}) {
        load(native, hash_);
        if (HasFatalFailure()) return {};
        if (each_vblank) start_capture_store();
        poke_result(15, frames);
        digests.clear();
        return finish(guest_harness_run(600, [&](uint64_t vblank) {
            digests.push_back(digest_now(vblank));
            s_frame_count++;  // one presented frame per VBlank, as the front end counts them
            if (each_vblank) each_vblank();
        }));
    }

    void expect_results(const GuestOutcome &o, uint32_t frames) {
        ASSERT_TRUE(o.figures.program_ended);
        EXPECT_EQ(guest_harness_word(kGuestExitCodeAddress), 0u);
        EXPECT_EQ(o.results[2], frames);
        EXPECT_EQ(o.results[3], a_.size());
        EXPECT_EQ(o.results[4], b_.size());
        EXPECT_EQ(o.results[5], 3u);
    }

    static void expect_same_vblanks(const std::vector<VblankDigest> &a, const std::vector<VblankDigest> &b) {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i])) {
                ADD_FAILURE() << "VBlank " << a[i].vblank << " differs: cycles " << a[i].cycles << " against "
                              << b[i].cycles << (a[i].ram != b[i].ram ? ", RAM" : "")
                              << (a[i].vram != b[i].vram ? ", VRAM" : "");
                return;
            }
        }
    }

    // Whether the tier's cache holds the shard of an overlay's page, named by
    // the CRC of the page as it was in RAM (the overlay, then zeros).
    bool published(const char *tier, const std::vector<uint8_t> &overlay) const {
        std::vector<uint8_t> page(4096, 0);
        std::memcpy(page.data(), overlay.data(), overlay.size());
        char name[40];
        std::snprintf(name, sizeof name, "00100000_%08X.so", crc_of(page.data(), page.size()));
        return fs::exists(fs::path(overlay_flavour_dir(root(), kGameId, tier, hash_)) / name);
    }

    std::vector<uint8_t> a_, b_;
    uint32_t hash_ = 0;
};

// Captured while interpreted (the first overlay's evidence preserved before
// the second is read over it, the second's at the end), compiled by the
// toolchain on each tier, run again natively: the same state at every VBlank
// and at the end. The second overlay's bytes send the first's candidate
// stale, and the second then runs from its own shard.
TEST_F(OverlayGte, BothOverlaysCompiledRunLikeTheInterpreter) {
    std::vector<VblankDigest> interpreted_vblanks;
    const GuestOutcome interpreted = run(false, 0, interpreted_vblanks, [] {});
    expect_results(interpreted, kFrames);
    EXPECT_EQ(interpreted.stats.native, 0u);
    overlay_capture_wait_pending();
    const fs::path captures = capture_pages(kLoadAt, uint32_t(b_.size()));
    overlay_capture_reset();

    for (const char *tier : {"tcc", "gcc"}) {
        SCOPED_TRACE(tier);
        const std::string status = compile_with_toolchain(tier, captures);
        EXPECT_NE(status.find("\"shard_fail\":0,"), std::string::npos) << status;
        EXPECT_TRUE(published(tier, a_)) << status;
        EXPECT_TRUE(published(tier, b_)) << status;

        std::vector<VblankDigest> native_vblanks;
        const GuestOutcome native = run(true, 0, native_vblanks);
        expect_results(native, kFrames);
        EXPECT_EQ(native.results[0], interpreted.results[0]);
        EXPECT_EQ(native.results[1], interpreted.results[1]);
        expect_same_vblanks(interpreted_vblanks, native_vblanks);
        expect_same_end(interpreted, native);
        EXPECT_GE(native.stats.native, 2 * kFrames * kCallsPerFrame) << "every call of both overlays";
        EXPECT_GE(native.stats.rehash_misses, 1u) << "the first overlay's candidate against the second's bytes";
        fs::remove_all(overlay_flavour_dir(root(), kGameId, tier, hash_));
    }
}

// Diff mode over the whole program with the toolchain's shards (both
// overlays, their helpers and the program's own functions): every candidate
// compared up to its 32 passes, no divergence, and the same state at every
// VBlank as without it.
TEST_F(OverlayGte, ShadowComparisonOverTheWholeProgramFindsNoDivergence) {
    std::vector<VblankDigest> interpreted_vblanks;
    const GuestOutcome interpreted = run(false, 0, interpreted_vblanks, [] {});
    expect_results(interpreted, kFrames);
    overlay_capture_wait_pending();
    const fs::path captures = capture_pages(kLoadAt, uint32_t(b_.size()));
    overlay_capture_reset();
    const std::string status = compile_with_toolchain("tcc", captures);
    EXPECT_NE(status.find("\"shard_fail\":0,"), std::string::npos) << status;

    compare_runs(true);
    std::vector<VblankDigest> compared_vblanks;
    const GuestOutcome compared = run(true, 0, compared_vblanks);
    expect_results(compared, kFrames);
    expect_same_vblanks(interpreted_vblanks, compared_vblanks);
    expect_same_end(interpreted, compared);
    uint64_t comparisons = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&comparisons, &divergences, nullptr);
    EXPECT_GE(comparisons, 2 * OVERLAY_SHADOW_PASS_LIMIT) << "the overlays' entries compared";
    EXPECT_EQ(divergences, 0u);
    EXPECT_GT(compared.stats.native, 0u) << "after their 32 passes";
    char json[8192];
    overlay_loader_dump_shadow(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"records\":[]"), std::string::npos) << json;
}

uint64_t s_fake_ms = 0;
uint64_t fake_clock() { return s_fake_ms += 3000; }  // every frame passes the autocapture's interval

// Live: the autocapture snapshots the evidence while the program runs and
// asks the compile command (tcc tier) for shards; they are committed one per
// frame while the game goes on, and it computes at every VBlank what the
// interpreted run computes. Each VBlank waits for a running compile's next
// publication, so the run does not depend on how fast this machine compiles.
TEST_F(OverlayGte, LiveAutocompileChangesNothingTheGameComputes) {
    constexpr uint32_t kLiveFrames = 50;  // the drive counts as loading for 30 frames after a read
    std::vector<VblankDigest> interpreted_vblanks;
    const GuestOutcome interpreted = run(false, kLiveFrames, interpreted_vblanks);
    expect_results(interpreted, kLiveFrames);

    configure_toolchain("tcc", captures_path());
    overlay_capture_set_clock(fake_clock);
    overlay_autocapture_set_enabled(1);
    uint32_t most_commits_in_a_frame = 0, requests = 0;
    std::vector<VblankDigest> live_vblanks;
    const GuestOutcome live = run(true, kLiveFrames, live_vblanks, [&] {
        const int dlls = g_ovl.loaded_dll_count;
        overlay_frame_tick();
        most_commits_in_a_frame = std::max(most_commits_in_a_frame, uint32_t(g_ovl.loaded_dll_count - dlls));
        uint32_t triggers = 0;
        overlay_autocapture_get_status(nullptr, &triggers, nullptr);
        requests = triggers;
        wait_for_compile_publication(std::chrono::seconds(60));
    });
    overlay_autocapture_shutdown();
    expect_results(live, kLiveFrames);
    EXPECT_GE(requests, 1u) << "the autocapture asked for a compile";
    EXPECT_GE(g_ovl.loaded_dll_count, 1) << "a shard was committed during the run";
    EXPECT_EQ(most_commits_in_a_frame, 1u);
    EXPECT_GT(live.stats.native, 0u);
    expect_same_vblanks(interpreted_vblanks, live_vblanks);
    expect_same_end(interpreted, live);
}

}  // namespace
