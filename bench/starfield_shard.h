#pragma once
// The demo's starfield compiled, as the program runs it by default: its
// game.toml turns the overlay cache on, so a first run interprets the code the
// demo reads from its disc, captures it and compiles it into the shard cache,
// and a later run loads the shard when the code is first entered and runs it
// natively. A benchmark that includes this links psx_guest_runner, calls
// psx_use_demo_game, depends on overlay_toolchain and defines
// PSX_TOOLCHAIN_PARENT (the folder holding overlay_toolchain) and
// PSX_BENCH_PROGRAM (its own path).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "demo/starfield.h"
#include "diagnostics/traces/fntrace.h"
#include "frontend/startup/host_services.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/diag/overlay_diag.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "runtime/machine/psx_services.h"
#include "tests/support/autocompile_wait.h"
#include "tests/support/demo_game.h"
#include "tools/psxtovrel_run/guest_runner.h"
#include "tools/psxtovrel_run/run_overlays.h"

namespace bench_starfield {

namespace fs = std::filesystem;

// The core's services as the program installs them (the overlay loader's and
// capture's among them) while it lives, then as they were.
class ProgramServices {
public:
    ProgramServices() : saved_(g_psx_services) { psx_host_services_install(); }
    ~ProgramServices() { g_psx_services = saved_; }
    ProgramServices(const ProgramServices &) = delete;
    ProgramServices &operator=(const ProgramServices &) = delete;

private:
    PsxServices saved_;
};

// The overlay modules as before any run (the overlay start-up configures them
// once per process).
inline void forget_overlays() {
    run_overlays_stop();
    overlay_capture_set_clock(nullptr);
    overlay_autocapture_set_enabled(0);
    overlay_capture_reset();
    autocompile_reset();
    overlay_loader_reset();
    fntrace_reset();
}

// The autocapture's clock while the cache is made: a VBlank's milliseconds for
// each VBlank run, so when it snapshots follows the guest alone.
inline uint64_t s_capture_ms;
inline uint64_t capture_clock() { return s_capture_ms; }

// Native calls the overlay loader made so far.
inline uint64_t native_calls() {
    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    return native;
}

// A copy of the demo's game folder whose shard cache holds the compiled
// starfield, made once per process as a first run of the program makes it:
// the demo boots with the overlay work started, the starfield runs
// interpreted and is captured, the compile command compiles it and the shard
// is published. Each VBlank waits for a running compile's publication, so the
// cache does not depend on how fast this machine compiles. Empty with a reason
// in `error` when it cannot be made.
class StarfieldCache {
public:
    ~StarfieldCache() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    const std::string &game(std::string &error) {
        if (game_.empty() && error_.empty()) make();
        error = error_;
        return game_;
    }
    fs::path cache() const { return dir_ / "cache"; }

private:
    fs::path dir_;
    std::string game_, error_;

    void make() {
        char pattern[] = "/tmp/bench_rollback_XXXXXX";
        if (!mkdtemp(pattern)) {
            error_ = "no temporary folder";
            return;
        }
        dir_ = pattern;
        if (!fs::exists(fs::path(PSX_TOOLCHAIN_PARENT) / "overlay_toolchain" / "python")) {
            error_ = "no overlay toolchain in the build";
            return;
        }
        const std::string game = psx_test::demo_game_copy(dir_ / "game");
        setenv("PSX_OVERLAY_CAPTURES", (dir_ / "captures" / "overlay_captures.json").c_str(), 1);
        unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
        forget_overlays();
        const ProgramServices services;
        if (!psx_test::demo_boot(error_)) return;
        if (!run_overlays_start(game, cache().string(), PSX_BENCH_PROGRAM, PSX_TOOLCHAIN_PARENT, error_)) return;
        overlay_capture_set_clock(capture_clock);
        // Once the starfield runs, the autocapture's clock says a while has
        // passed, so its next snapshot (which holds the starfield's page)
        // need not wait its usual while after the first.
        constexpr uint64_t kStarsRunning = psx_test::kDemoSceneVblank + 10;
        guest_runner_run(psx_test::kDemoSceneVblank + 90, [](uint64_t vblank) {
            s_frame_count++;
            s_capture_ms = vblank * 1000 / 60 + (vblank >= kStarsRunning ? 60000 : 0);
            run_overlays_frame();
            psx_test::wait_for_compile_publication(std::chrono::seconds(240));
        });
        const bool compiled = ovl_entry_first(STARFIELD_ADDRESS & 0x1FFFFFFFu) >= 0;
        forget_overlays();
        if (compiled)
            game_ = game;
        else
            error_ = "the starfield's shard was not made";
    }
};

// Made at its first use, removed when the process ends.
inline StarfieldCache s_starfield;

// The starfield compiled for one benchmark run: a later run of the program,
// the cache made before loaded by the overlay start-up (compiling nothing
// more) with the core's services as the program installs them.
class CompiledStarfield {
public:
    explicit CompiledStarfield(bool on) : on_(on) {}
    ~CompiledStarfield() {
        if (on_) forget_overlays();
    }
    // Before the demo boots (making the cache runs a boot of its own); false
    // with the benchmark's error set.
    bool cache_ready(benchmark::State &state) {
        if (!on_) return true;
        std::string error;
        game_ = s_starfield.game(error);
        if (game_.empty()) state.SkipWithError(("no compiled starfield: " + error).c_str());
        return !game_.empty();
    }
    // After the demo booted; false with the benchmark's error set.
    bool start(benchmark::State &state) {
        if (!on_) return true;
        std::string error;
        setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
        services_ = std::make_unique<ProgramServices>();
        const bool started =
            run_overlays_start(game_, s_starfield.cache().string(), PSX_BENCH_PROGRAM, PSX_TOOLCHAIN_PARENT, error);
        unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
        if (!started) state.SkipWithError(("the overlay start-up failed: " + error).c_str());
        return started;
    }

private:
    bool on_;
    std::string game_;
    std::unique_ptr<ProgramServices> services_;
};

}  // namespace bench_starfield
