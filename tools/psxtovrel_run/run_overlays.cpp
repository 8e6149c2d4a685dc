#include "tools/psxtovrel_run/run_overlays.h"

#include <cstdio>
#include <exception>

#include "config/game/game_config.h"
#include "diagnostics/traces/fntrace.h"
#include "frontend/overlay_worker/overlay_worker.h"
#include "mods/xlate/text_xlate.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/diag/overlay_diag.h"
#include "overlay/loader/overlay_frame_tick.h"

namespace {

bool s_started;  // running: its frames and its stop have work
bool s_used;     // started once: the run's figures include it

}  // namespace

bool run_overlays_start(const std::string &game_toml, const std::string &cache_dir, const char *argv0,
                        const std::string &toolchain_root, std::string &error) {
    try {
        const PSXTovrelV4::GameConfig cfg = PSXTovrelV4::load_game_config(game_toml);
        // As the game program: the game starts when its entry point runs
        // (capture, the evidence kept before a disc read over code and the
        // autocapture wait for it), and its translation tables apply.
        if (cfg.entry_pc) fntrace_set_game_range(cfg.entry_pc, 0);
        text_xlate_init(cfg.project_root, cfg.runtime.language);
        OverlayWorkerInputs in = overlay_worker_inputs(cfg);
        in.program_path = argv0;
        in.cache_root = cache_dir;
        in.toolchain_root = toolchain_root;
        overlay_worker(in);
    } catch (const std::exception &e) {
        error = e.what();
        error.resize(error.find('\n') == std::string::npos ? error.size() : error.find('\n'));  // one line
        return false;
    }
    s_started = s_used = true;
    return true;
}

void run_overlays_report(FILE *out) {
    if (!s_used) return;
    char line[160];
    overlay_loader_dispatch_summary(line, sizeof line);
    std::fprintf(out, "overlays: %s\n", line);
}

void run_overlays_frame() {
    if (s_started) overlay_frame_tick();
}

void run_overlays_stop() {
    if (!s_started) return;
    s_started = false;
    // The game program's order: the compile run, the snapshots still being
    // written, then the last capture.
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
}
