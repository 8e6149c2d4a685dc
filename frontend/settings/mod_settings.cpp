/*
 * Checks requests from mods and tools and stores them in the front end's global settings. Most
 * setters only leave a value for other code to pick up, while the scanline setter also passes it
 * straight to the renderer. A refused request returns before anything is stored, so the earlier
 * setting survives. settings_startup() clears the FMV, interpolation and aspect values, so such
 * requests must come after it to last. Frame hooks are kept in a list here and run in turn.
 */
#include "frontend/settings/mod_settings.h"

#include <cstdio>
#include <vector>

#include "config/settings/setting_rows.h"
#include "frontend/present/adaptive_view.h"
#include "frontend/present/bezel_artwork.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/opengl/gl_renderer.h"
#include "mods/runtime/mod_runtime.h"

namespace {

constexpr unsigned RATE_MIN = 60, RATE_MAX = 1000;  // frames per second a mod may ask for
constexpr unsigned LOAD_MULTIPLIER_MAX = 1024, LOAD_RELEASE_MAX = 60;
constexpr unsigned DISC_DIVISOR_MAX = 1024, DISC_INSTANT_MAX = 256;

// The list is created on first use, so a hook can be registered even while other files' static
// objects are still being constructed.
std::vector<ModFrameHook> &mod_frame_hooks() {
    static std::vector<ModFrameHook> hooks;
    return hooks;
}

// num:den with both 1..99, from 4:3 up to 32:9.
bool valid_aspect(unsigned num, unsigned den) {
    // Cross-multiplied to avoid fractions. For 16:9, 48 >= 36 and 288 >= 144 hold, so it passes;
    // 5:4 fails because 15 is less than 16. The 1..99 limits are tested first and also keep the
    // products small.
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4 && den * 32 >= num * 9;
}

// Zero is let through as a special request: uncapped for the VBlank rate, display refresh for
// interpolation.
bool valid_rate(unsigned fps) { return fps == 0 || (fps >= RATE_MIN && fps <= RATE_MAX); }
// The number is used as an array index by the controller setters, so this test must come before
// the store.
bool valid_player(unsigned player) { return player <= 3; }
bool valid_pad_mode(unsigned mode) { return mode == 1 || mode == 2; }

}  // namespace

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
    if (!valid_aspect(num, den)) {
        std::fprintf(stderr, "psxtovrel: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_video_aspect_num = int(num);
    g_video_aspect_den = int(den);
    // Fixed and adaptive aspect exclude each other, and the later call decides.
    g_ws_adaptive_view = false;
    std::printf("psxtovrel: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(unsigned num, unsigned den) {
    if (!valid_aspect(num, den)) {
        std::fprintf(stderr, "psxtovrel: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
        return 0;
    }
    // Only the upper limit is stored. The current aspect stays as the starting shape, so a fixed
    // aspect chosen earlier becomes the initial one.
    g_ws_adaptive_max_num = int(num);
    g_ws_adaptive_max_den = int(den);
    g_ws_adaptive_view = true;
    std::printf("psxtovrel: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, num, den);
    return 1;
}

int psx_mod_set_native_vblank_rate(unsigned fps) {
    if (!valid_rate(fps)) {
        std::fprintf(stderr, "psxtovrel: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    if (fps == 0) {
        // A period of 0 stands for no pacing. VSync goes off too, since waiting for the display
        // would bring a limit back.
        g_guest_frame_period_ms = g_frame_period_ms = 0;
        g_video_vsync = 0;
        std::printf("psxtovrel: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    // Both periods are set together so that guest and host pacing agree; 120 FPS gives 8.3333 ms.
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / fps;
    // At 60 the user's VSync choice is left alone; at other rates it could hold presentation to
    // the display's own rate.
    if (fps != 60) g_video_vsync = 0;
    std::printf("psxtovrel: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                g_frame_period_ms);
    return 1;
}

int psx_mod_set_frame_interpolation(unsigned fps) {
    if (!valid_rate(fps)) {
        std::fprintf(stderr, "psxtovrel: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    // Interpolation selects the OpenGL renderer, replacing whatever the settings chose. The guest
    // frame period is not touched, so the game's own speed stays the same.
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = int(fps);
    if (fps)
        std::printf(
            "psxtovrel: mod selected presentation-only temporal blending at %u presents/s; guest timing "
            "remains stock (no motion vectors)\n",
            fps);
    else
        std::printf(
            "psxtovrel: mod selected display-refresh presentation-only temporal blending; guest timing "
            "remains stock (no motion vectors)\n");
    return 1;
}

int psx_mod_set_frame_interpolation_blend(unsigned blend) {
    if (blend > 1) {
        std::fprintf(stderr, "psxtovrel: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_frame_interpolation_blend = int(blend);
    std::printf("psxtovrel: frame-interpolation blend = %s\n", blend ? "motion-adaptive clarity" : "linear crossfade");
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
    if (on != 0 && on != 1) {
        std::fprintf(stderr, "psxtovrel: mod rejected invalid auto-skip-FMV value %d\n", on);
        return 0;
    }
    g_auto_skip_fmv = on;
    std::printf("psxtovrel: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char *path) {
    if (!path || !path[0]) {
        std::fprintf(stderr, "psxtovrel: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    // As with interpolation, asking for artwork also switches the renderer to OpenGL.
    g_video_renderer = 1;
    std::printf("psxtovrel: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames) {
    // Only upper limits are tested, so 0 is accepted for both values.
    if (multiplier > LOAD_MULTIPLIER_MAX || release_frames > LOAD_RELEASE_MAX) {
        std::fprintf(stderr, "psxtovrel: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = int(multiplier);
    g_mod_load_release_frames = int(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget) {
    // Two exclusive forms. Divisor 4 is accepted whatever the budget and stores 4 and -1; divisor
    // 0 with budget 8 stores 0 and 8. Divisor 0 with budget 0 fits neither and is refused.
    const bool by_divisor = divisor >= 1 && divisor <= DISC_DIVISOR_MAX;
    const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= DISC_INSTANT_MAX;
    if (!by_divisor && !instant) {
        std::fprintf(stderr, "psxtovrel: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return 0;
    }
    g_mod_disc_speed_divisor = int(divisor);  // 0: instant reads at the budget
    g_mod_disc_instant_rate = by_divisor ? -1 : int(instant_budget);
    return 1;
}

int psx_mod_set_controller_mode_override(unsigned player, unsigned mode) {
    if (!valid_player(player) || !valid_pad_mode(mode)) {
        std::fprintf(stderr, "psxtovrel: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    g_mod_controller_mode_override[player] = int(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(unsigned player, PsxPadPolicyCallback callback, unsigned initial_mode,
                                               int flag) {
    if (!valid_player(player) || !callback || !valid_pad_mode(initial_mode)) {
        std::fprintf(stderr, "psxtovrel: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // The whole entry is replaced, so a second policy for the same player takes over from the
    // first. The flag is reduced to 0 or 1.
    g_mod_controller_policy[player] = PsxControllerPolicy{callback, int32_t(initial_mode), flag ? 1 : 0};
    return 1;
}

void mod_register_frame_hook(ModFrameHook hook) {
    if (hook) mod_frame_hooks().push_back(hook);
}

void mod_run_frame_hooks() {
    // The loop walks the list itself, so hooks are to be registered between runs, not from inside
    // a hook: adding one may move the list's storage.
    for (ModFrameHook hook : mod_frame_hooks()) hook();
}

// Returns the state now in force, not an accepted flag, so switching it off returns 0.
int psx_smooth_60fps_set(int on) {
    g_smooth_60fps = on != 0;
    return g_smooth_60fps;
}

// The switch and the strength are judged separately: with 0.4 in force, a call with on = 1 and
// strength 1.5 turns scanlines on at 0.4.
void psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on != 0;
    // A strength outside its setting's range keeps the one in force.
    if (PSXTovrelV4::setting_real_ok(PSXTovrelV4::setting_row(&PSXTovrelV4::UserSettings::scanline_strength), strength))
        g_video_scanline_strength = strength;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

int psx_video_get_scanlines(float *strength) {
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines ? 1 : 0;
}

void debug_get_fmv_config(int *enabled, int *total_table, int *movie_id, int *no_xa_hold, std::string *config_path) {
    if (enabled) *enabled = g_auto_skip_fmv;
    if (total_table) *total_table = g_fmv_skip_total_table;
    if (movie_id) *movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (config_path) *config_path = g_active_config_path.empty() ? "(null)" : g_active_config_path;
}

// The hook list belongs to this file and is emptied here, while the switches held by the mod
// runtime are reset by the runtime itself.
void mod_settings_reset() {
    mod_runtime_reset_owned_switches();
    mod_frame_hooks().clear();
}
