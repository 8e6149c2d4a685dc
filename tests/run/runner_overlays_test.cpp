// psxtovrel-run with a game's settings and a shard cache (--game with
// --overlay-cache) starts the game's overlay work as the game program does:
// the game counts as started when its entry point runs, so the code it loads
// from its disc at run time is captured, and the last capture is written at
// the end of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "demo/starfield.h"
#include "diagnostics/traces/fntrace.h"
#include "disc/hash/crc32.h"
#include "frontend/frame/frame_count.h"
#include "gpu/processor/gpu_display.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/loader/overlay_dispatch.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_cycles.h"
#include "tests/guest/data_disc.h"
#include "tests/guest/guest_program.h"
#include "tests/mods/xlate_fixture.h"
#include "tests/support/autocompile_wait.h"
#include "tests/support/command_output.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_runner.h"
#include "tools/psxtovrel_run/run_overlays.h"

namespace {

namespace fs = std::filesystem;

using RunnerOverlays = psx_test::TempDirTest;

// overlay_load.exe reads its routine from the disc to 0x80100000 and calls
// it; the capture store holds that page (and the program's own) once the run
// has ended. Without the game start nothing was ever captured.
TEST_F(RunnerOverlays, TheGameStartsAtItsEntryAndTheCodeItLoadsIsCaptured) {
    const std::string program = psx_guest_test::program_path("overlay_load");
    if (!fs::exists(program)) GTEST_SKIP() << "guest programs are not built";
    const std::vector<uint8_t> routine = psx_test::read_file(fs::path(PSX_GUEST_DIR) / "ovl_sum.bin");
    fs::create_directories(dir() / "files");
    psx_test::write_file(dir() / "files" / "OVL_SUM.BIN", routine);
    const std::string cue = psx_guest_test::make_disc_of_files(dir());
    psx_test::write_text(dir() / "game.toml",
                         "[game]\nname = \"overlay_load\"\nid = \"TEST-00001\"\nexe = \"GAME.EXE\"\n"
                         "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                         "[recompiler]\nseeds = \"seeds.txt\"\nout_stem = \"overlay_load\"\n");
    const fs::path captures = dir() / "captures" / "overlay_captures.json";
    const psx_test::CommandOutput r = psx_test::run_command(
        "PSX_OVERLAY_CAPTURES=" + captures.string() + " PSX_OVERLAY_AUTOCOMPILE_OFF=1 " + PSX_RUN_TOOL + " " + program +
        " --cd " + cue + " --game " + (dir() / "game.toml").string() + " --overlay-cache " +
        (dir() / "cache").string() + " --out " + (dir() / "out").string() + " 2>&1");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("\noverlays: 0 shards loaded, 0 calls native, "), std::string::npos) << r.output;
    ASSERT_TRUE(fs::exists(captures)) << r.output;
    std::ifstream in(captures);
    const nlohmann::json windows = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(windows.is_array()) << psx_test::read_text(captures).substr(0, 400);
    std::vector<std::string> loaded;
    for (const nlohmann::json &w : windows) loaded.push_back(w.value("load_addr", ""));
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), "0x80100000"), loaded.end()) << "the routine's page";
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), "0x80010000"), loaded.end()) << "the program's own";
}

// What a VBlank of the demo sees: the cycle count, the game's RAM and VRAM.
// The kernel's 64 KiB are left out: the whole demo runs in the interpreter
// here (no translation of it is linked), and once its own code runs from
// shards too, an interrupt comes at the end of a compiled block rather than
// at the interpreter's instruction, so the kernel's record of the interrupted
// registers differs; the cycle counts and everything the game holds do not.
struct VblankDigest {
    uint64_t vblank, cycles;
    uint32_t ram, vram;
};

VblankDigest digest_now(uint64_t vblank) {
    return {vblank, psx_cycle_count, crc32_compute(ram + 0x10000, PSX_RAM_SIZE - 0x10000),
            crc32_compute(gpu_get_vram(), gpu_get_vram_bytes())};
}

// Where two runs part ("" when they never do).
std::string first_difference(const std::vector<VblankDigest> &a, const std::vector<VblankDigest> &b) {
    if (a.size() != b.size()) return std::to_string(a.size()) + " VBlanks against " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].cycles == b[i].cycles && a[i].ram == b[i].ram && a[i].vram == b[i].vram) continue;
        return "VBlank " + std::to_string(a[i].vblank) + ": cycles " + std::to_string(a[i].cycles) + " against " +
               std::to_string(b[i].cycles) + (a[i].ram != b[i].ram ? ", RAM differs" : "") +
               (a[i].vram != b[i].vram ? ", VRAM differs" : "");
    }
    return "";
}

// The autocapture's clock in these runs: a VBlank's milliseconds for each
// VBlank run, plus what a test sets it ahead, so when the autocapture looks
// and snapshots follows the guest alone, however fast this machine runs it.
std::atomic<uint64_t> s_capture_ms{0};
uint64_t s_clock_ahead_ms;
uint64_t capture_clock() { return s_capture_ms.load(); }

class RunnerDemoOverlay : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
        if (!fs::exists(fs::path(PSX_TOOLCHAIN_PARENT) / "overlay_toolchain" / "python"))
            GTEST_SKIP() << "no overlay toolchain in the build";
        game_ = psx_test::demo_game_copy(dir() / "game");
        // The captures in the test's folder; the tcc tier, the quick one.
        psx_test::write_text(dir() / "game" / ".psxtovrel.env",
                             "PSX_OVERLAY_CAPTURES=" + (dir() / "captures" / "overlay_captures.json").string() + "\n");
        envs_.set("PSX_OVERLAY_BACKEND", "tcc");
        envs_.set("PSX_OVERLAY_CAPTURES", nullptr);
        envs_.set("PSX_OVERLAY_CAPTURE_ROOT", nullptr);
        envs_.set("PSX_OVERLAY_AUTOCOMPILE_CMD", nullptr);
    }
    void TearDown() override {
        forget_overlays();
        envs_.clear();
        TempDirTest::TearDown();
    }
    // The overlay modules as before any run (the runner configures them once per process).
    static void forget_overlays() {
        run_overlays_stop();
        overlay_capture_set_clock(nullptr);
        s_clock_ahead_ms = 0;
        s_capture_ms = 0;
        overlay_autocapture_set_enabled(0);
        overlay_capture_reset();
        autocompile_reset();
        overlay_loader_reset();
        fntrace_reset();
    }

    // `vblanks` VBlanks of the demo from its boot with the game's overlay
    // work started (compiling only when `compile`), with the digest of each;
    // `each` runs after the digest, inside the VBlank as the runner's hook does.
    std::vector<VblankDigest> run(uint64_t vblanks, bool compile, const std::function<void(uint64_t)> &each = {}) {
        forget_overlays();
        psx_test::ScopedEnv off("PSX_OVERLAY_AUTOCOMPILE_OFF", compile ? nullptr : "1");
        std::vector<VblankDigest> digests;
        std::string error;
        EXPECT_TRUE(psx_test::demo_boot(error)) << error;
        EXPECT_TRUE(run_overlays_start(game_, (dir() / "cache").string(), PSX_RUN_TOOL, PSX_TOOLCHAIN_PARENT, error))
            << error;
        overlay_capture_set_clock(capture_clock);
        guest_runner_run(vblanks, [&](uint64_t vblank) {
            digests.push_back(digest_now(vblank));
            s_frame_count++;  // one host frame per VBlank, as the runner counts them
            s_capture_ms = vblank * 1000 / 60 + s_clock_ahead_ms;
            run_overlays_frame();
            if (each) each(vblank);
        });
        run_overlays_stop();
        return digests;
    }

    std::string game_;
    psx_test::ScopedEnvs envs_;
};

// psxtovrel-run's road for a game with the overlay cache (--game with
// --overlay-cache): the demo reads its starfield's code from the disc and
// calls it each frame; the interpreter runs it first, the capture records it,
// the toolchain's compile command (tcc) compiles it, the shard is published,
// committed and the calls then run natively, and every VBlank computes what
// the interpreted run computes. Each VBlank waits for a running compile's next
// publication, so the run does not depend on how fast this machine compiles.
TEST_F(RunnerDemoOverlay, TheStarfieldIsCompiledWhileTheDemoRunsAndThenRunsNatively) {
    constexpr uint64_t kStarsRunning = psx_test::kDemoSceneVblank + 10;
    constexpr uint64_t kVblanks = psx_test::kDemoSceneVblank + 90;
    const std::vector<VblankDigest> interpreted = run(kVblanks, false);
    char status[8192] = "";
    const std::vector<VblankDigest> live = run(kVblanks, true, [&](uint64_t vblank) {
        // Once the starfield runs, the autocapture's clock says a while has
        // passed, so its next snapshot (which holds the starfield's page)
        // need not wait 300 frames after the first.
        if (vblank == kStarsRunning) s_clock_ahead_ms += 60000;
        psx_test::wait_for_compile_publication(std::chrono::seconds(240));
        autocompile_status_json(status, sizeof status);
    });
    EXPECT_EQ(std::string(status).find("\"runs\":0,"), std::string::npos) << "a compile ran: " << status;
    // Its shard is loaded, and its entry matched RAM when the calls came.
    const int32_t stars = ovl_entry_first(STARFIELD_ADDRESS & 0x1FFFFFFFu);
    ASSERT_GE(stars, 0) << "the starfield's shard is loaded: " << status;
    EXPECT_EQ(g_ovl.cands[stars].state, CAND_VALID);
    EXPECT_GT(g_ovd.stats.native, 0u) << status;
    EXPECT_EQ(first_difference(interpreted, live), "");
    bool published = false;
    for (const auto &e : fs::recursive_directory_iterator(dir() / "cache"))
        published = published || e.path().filename().string().rfind("00100000_", 0) == 0;
    EXPECT_TRUE(published) << "the starfield's page has its shard in the cache";
}

// psxtovrel-run's road starts the game's translator as the game program does:
// with English chosen, the shipped table (translations/en.toml beside the
// game.toml) turns the greeting and the line under it, the two strings the
// demo passes to one routine each frame of its scene.
class RunnerDemoTranslation : public RunnerDemoOverlay {};

TEST_F(RunnerDemoTranslation, WithEnglishTheShippedTableTurnsTheGreeting) {
    constexpr uint64_t kSceneFrames = 30;
    {
        psx_test::ScopedEnv english("PSX_LANG", "en");
        run(psx_test::kDemoSceneVblank + kSceneFrames, false);
    }
    char stats[2048] = "";
    text_xlate_debug_json("stats", stats, sizeof stats);
    psx_test::xlate_reset();  // no tables for the tests after this one
    const nlohmann::json s = nlohmann::json::parse(stats, nullptr, false);
    ASSERT_TRUE(s.is_object()) << stats;
    EXPECT_EQ(s.value("lang", ""), "en") << stats;
    EXPECT_TRUE(s.value("apply", false)) << stats;
    EXPECT_EQ(s.value("table_entries", 0), 2) << stats;
    EXPECT_GE(s.value("hits", uint64_t(0)), 2 * kSceneFrames) << "both strings, every frame: " << stats;
}

}  // namespace
