#include "tools/psxtovrel_run/run_overlays.h"

#include <exception>

#include "config/game/game_config.h"
#include "frontend/overlay_worker/overlay_worker.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/loader/overlay_frame_tick.h"

namespace {

bool s_started;

}  // namespace

bool run_overlays_start(const std::string &game_toml, const std::string &cache_dir, const char *argv0,
                        std::string &error) {
    try {
        OverlayWorkerInputs in = overlay_worker_inputs(PSXTovrelV4::load_game_config(game_toml));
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
    if (s_started) autocompile_shutdown();
}
