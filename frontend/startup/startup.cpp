/*
 * Carries the process from its first log line to the point where the launcher can open, collecting
 * results in one Startup record. startup_run fills the record step by step, each step reading what
 * earlier ones stored, and stops at the first nonzero code. It ends by starting the overlay worker
 * and looking for a BIOS to adopt.
 */
#include "frontend/startup/startup.h"

#include <cstdio>

#include "diagnostics/crash/crash_trace.h"
#include "frontend/boot/bios_resolve.h"
#include "frontend/overlay_worker/overlay_worker.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/game_apply.h"
#include "frontend/settings/settings_apply.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/sidecar_cache.h"
#include "launcher/model/launcher_boot_timing.h"

namespace {

void start_overlay_worker(Startup &s, const char *argv0) {
    if (!s.st.has_game || !s.st.overlay_cache) return;
    s.st.overlay.program_path = argv0 ? argv0 : "";
    // The thread reads through this pointer, so the Startup record must neither move nor be
    // destroyed while the worker runs.
    const OverlayWorkerInputs *inputs = &s.st.overlay;  // unchanged until the join
    s.overlay_worker.start([inputs] { overlay_worker(*inputs); });
}

}  // namespace

void startup_console() {
    // Static because the streams go on using these buffers after the function returns.
    static char out_buffer[512];
    static char err_buffer[512];
    setvbuf(stdout, out_buffer, _IOLBF, sizeof out_buffer);
    setvbuf(stderr, err_buffer, _IOLBF, sizeof err_buffer);
    fputs("psxtovrel: main() entered\n", stderr);
    fflush(stderr);
}

int startup_run(int argc, const char *const *argv, Startup &s) {
    const char *argv0 = argc > 0 ? argv[0] : "";
    launcher_boot_timing_mark("host:main_enter");
    psx_crash_trace_install_handlers();
    launcher_boot_timing_mark("host:crash_handlers");
    // Defaults, then environment, then command line: each may overwrite the one before, so the
    // order sets the precedence.
    psx_netplay_config_defaults(&s.net);
    psx_netplay_apply_env(&s.net);
    command_line_parse(argc, argv, s.cl, s.net);
    command_line_apply_headless_env(s.cl);
    // Only ever raises the flag; a value set elsewhere is not cleared.
    if (s.cl.headless) g_headless = 1;
    s.argv0 = argv0;
    s.exe_dir = exe_dir_from_argv(argv0);
    if (int code = game_config_startup(s.cl, s.st, argv0)) return code;
    launcher_boot_timing_mark("host:game_config_done");
    if (int code = settings_startup(s.cl, s.st, s.exe_dir)) return code;
    game_options_startup(s.st);
    mods_startup(s.st, s.exe_dir);
    launcher_boot_timing_mark("host:pre_overlay_worker");
    start_overlay_worker(s, argv0);
    startup_adopt_retail_bios(s);
    return -1;
}

void startup_adopt_retail_bios(Startup &s) {
    const char *argv0 = s.argv0.c_str();
    std::error_code ec;
    // A blank bios.cfg reads back as an empty path, so the exists test is what tells it from a
    // missing file. Either a remembered path or a blank file prevents adoption.
    if (s.cl.bios_chosen || !read_cached_path(argv0, "bios.cfg").empty() ||
        std::filesystem::exists(sidecar_cfg_path(argv0, "bios.cfg"), ec))
        return;
    const std::filesystem::path found = discover_retail_bios_near(argv0);
    if (found.empty()) return;
    s.cl.bios_path = found.string();
    // Caching the find makes the next start return early above instead of searching again.
    write_cached_path(argv0, "bios.cfg", found);
    fprintf(stdout, "psxtovrel: setup adopted retail BIOS %s\n", found.string().c_str());
}
