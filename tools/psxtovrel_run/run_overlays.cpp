#include "tools/psxtovrel_run/run_overlays.h"

#include <exception>

#include "config/game/game_config.h"
#include "diagnostics/traces/fntrace.h"
#include "frontend/overlay_worker/overlay_worker.h"
#include "mods/xlate/text_xlate.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/loader/overlay_frame_tick.h"

namespace {

bool s_started;

}  // namespace

bool run_overlays_start(const std::string &game_toml, const std::string &cache_dir, const char *argv0,
                        std::string &error) {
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
        overlay_worker(in);
    } catch (const std::exception &e) {
        error = e.what();
        error.resize(error.find('\n') == std::string::npos ? error.size() : error.find('\n'));  // one line
        return false;
    }
    s_started = true;
    return true;
}

void run_overlays_frame() {
    if (s_started) overlay_frame_tick();
}

void run_overlays_stop() {
    if (!s_started) return;
    // The game program's order: the compile run, the snapshots still being
    // written, then the last capture.
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
}
