/*
 * Settles everything the first pass needs: the BIOS, the disc, the mods and the settings they may
 * change. Control runs straight through boot_prepare, and a step that fails returns 1 and ends the
 * run. The order carries the precedence: later steps write over the same globals and start-up
 * fields, so plug-in choices replace the user's settings and command-line values replace both. The
 * mods are committed against the resolved disc, and only then is the image to mount final.
 */
#include <cstdio>
#include <exception>
#include <string>

#include "frontend/boot/bios_resolve.h"
#include "frontend/boot/boot_disc.h"
#include "frontend/boot/boot_session.h"
#include "frontend/boot/disc_launch.h"
#include "frontend/netplay/netplay_present_setup.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/settings_apply.h"
#include "frontend/startup/startup.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/xlate/text_xlate.h"

namespace {

// Waits for the worker and brings its exception to this thread. Rethrowing is how the message is
// got out of an exception_ptr; the second handler covers types not derived from std::exception.
int join_overlay_worker(Startup &s) {
    std::exception_ptr failure = s.overlay_worker.join();
    if (!failure) return -1;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        fprintf(stderr, "psxtovrel: overlay cache init failed: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "psxtovrel: overlay cache init failed: unknown error\n");
    }
    return 1;
}

// After the disc was resolved.
int commit_mods(const Startup &s, const BootSession &b) {
    std::string error;
    // A netplay match clears the mods and does not commit the selected ones; a failure to clear
    // them ends the run too.
    if (b.netplay) {
        if (PSXTovrelV4::mod_runtime_clear_for_netplay(error)) return -1;
        fprintf(stderr, "psxtovrel: cannot clear mods for netplay: %s\n", error.c_str());
        return 1;
    }
    if (PSXTovrelV4::mod_runtime_commit(s.st.default_disc, error)) return -1;
    fprintf(stderr, "psxtovrel: cannot launch with selected mods: %s\n", error.c_str());
    return 1;
}

// The switches the plug-ins own start from their reset values; the plug-ins
// set them while they are activated.
void activate_plugins() {
    mod_runtime_reset_owned_switches();
    g_turbo_loads_enabled = 0;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    mod_runtime_activate_plugins();
}

// Runs after activate_plugins, which lets the plug-ins fill the override values read here. A
// negative value means no choice and leaves the setting alone.
void apply_plugin_choices(Startup &s) {
    for (int port = 0; port < 4; port++)
        if (g_mod_controller_mode_override[port] >= 0) s.st.pad_modes[port] = g_mod_controller_mode_override[port];
    if (g_mod_load_wall_multiplier < 0) return;
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
    // A multiplier of 4 turns the sink on; 1 and 0 turn it off, 0 being the uncapped case.
    g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1;
    g_turbo_load_release_frames = g_mod_load_release_frames;
    if (g_mod_load_wall_multiplier == 0)
        printf("psxtovrel: mod selected uncapped load acceleration (%d release frames)\n", g_turbo_load_release_frames);
    else
        printf("psxtovrel: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_wall_multiplier,
               g_turbo_load_release_frames);
}

// The command line wins over what the mods changed.
void reapply_command_line(Startup &s) {
    if (s.cl.renderer_override >= 0) g_video_renderer = s.cl.renderer_override;
    if (s.cl.window_title) s.st.window_title = *s.cl.window_title;
    // Dropping both card paths makes power_on pass null for them, so the directory given here is
    // not overruled by card files from the settings.
    if (s.cl.memcard_dir) {
        s.st.state_dir = cli_state_dir(*s.cl.memcard_dir, s.exe_dir).string();
        s.st.card1.reset();
        s.st.card2.reset();
    }
}

}  // namespace

void boot_mount_committed_disc(BootSession &b) {
    // b.disc is left untouched, since boot_pass compares it with the mounted path to tell the
    // stock disc from a cache.
    const std::filesystem::path cache = PSXTovrelV4::mod_runtime_effective_disc_path();
    b.mounted_disc = cache.empty() ? b.disc : DiscPath(cache);
    if (!cache.empty())
        printf("psxtovrel: stock disc remains %s; mounting private mod cache %s\n", b.disc.string().c_str(),
               cache.string().c_str());
}

int boot_prepare_disc(Startup &s, BootSession &b) {
    const bool any = s.cl.disc_path || s.st.has_game || !s.st.default_disc.empty();
    if (any) {
        b.disc =
            resolve_disc_for_runtime(s.st.default_disc, s.cl.disc_path, s.st.game_id, s.argv0.c_str(), &b.disc_found);
        // Written back because commit_mods takes the disc from here.
        s.st.default_disc = b.disc;
        // Only a described game insists on a disc; without one the run goes on with an empty
        // drive.
        if (s.st.has_game && b.disc.empty()) {
            fputs("psxtovrel: no disc image selected; exiting.\n", stderr);
            return 1;
        }
    }
    // Provisional: boot_mount_committed_disc sets it again once the mods are committed.
    b.mounted_disc = b.disc;
    return -1;
}

int boot_prepare(Startup &s, BootSession &b) {
    b.netplay = s.net.enabled != 0;
    if (int code = join_overlay_worker(s); code >= 0) return code;
    b.bios = resolve_bios_for_runtime(s.cl.bios_path.c_str(), s.argv0.c_str(), s.cl.bios_chosen, &b.bios_file);
    if (b.bios.empty()) {
        fputs("psxtovrel: no BIOS selected; exiting.\n", stderr);
        return 1;
    }
    if (int code = boot_prepare_disc(s, b); code >= 0) return code;
    if (int code = commit_mods(s, b); code >= 0) return code;
    activate_plugins();
    apply_netplay_local_viewport_aspect(b.netplay);
    apply_plugin_choices(s);
    text_xlate_set_language(s.st.language);
    // Has to follow apply_plugin_choices and the plug-in activation, or their values would win.
    reapply_command_line(s);
    boot_mount_committed_disc(b);
    return -1;
}
