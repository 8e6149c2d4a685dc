/*
 * Opens the host side of a run in a fixed order and closes it again. host_bringup starts SDL,
 * input, audio and the window, then tries the OpenGL presenter if that renderer is chosen. When
 * g_gl_active is still false after that, it builds an SDL renderer, a staging buffer and a
 * streaming texture instead. The window, renderer and texture are shared globals, which
 * host_teardown destroys and sets to null. A headless run gets only the audio trace and the audio
 * pump.
 */
#include "frontend/boot/host_bringup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/settings/setting_rows.h"
#include "devices/audio/audio_output.h"
#include "devices/audio/audio_trace.h"
#include "devices/pads/controller_settings.h"
#include "devices/pads/pad_devices.h"
#include "diagnostics/traces/latency_ring.h"
#include "frontend/frame/frame_services.h"
#include "frontend/present/bezel_artwork.h"
#include "frontend/present/gl_surface_sdl.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/present_compose.h"
#include "frontend/present/renderer_select.h"
#include "frontend/present/window_icon.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/runtime_paths.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu_backend.h"
#include "launcher/model/launcher_boot_timing.h"
#include "mods/runtime/mod_runtime.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/psx_machine_state.h"

SDL_Window *sdl_window;
SDL_Renderer *sdl_renderer;
SDL_Texture *sdl_texture;
uint32_t *sdl_pixel_buf;
int g_logical_w;
bool g_gl_active;
bool g_vk_active;

namespace {

constexpr int STAGING_W = 640, STAGING_H = 576;  // widest and tallest picture at scale 1

// Null until host_set_gl_presenter is called, which has to happen before host_bringup for the
// OpenGL choice to take effect.
HostGlPresenterInit s_gl_presenter;

// Plain SDL_SetHint has normal priority, so an environment variable of the same name wins over it.
// The two rumble hints use SDL_HINT_OVERRIDE and win over the environment.
void set_hints() {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, g_video_aa ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    // SDL2 names the enhanced-reports switch per controller family.
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "1", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
}

const PSXTovrelV4::SettingRow &deadzone_row() { return PSXTovrelV4::setting_row(&PSXTovrelV4::UserSettings::deadzone); }
const PSXTovrelV4::SettingRow &window_width_row() {
    return PSXTovrelV4::setting_row(&PSXTovrelV4::UserSettings::window_width);
}

// A dead zone not set takes its setting's default.
void apply_deadzones(const HostBringupParams &p) {
    // The shared value is settled first because it is the fallback for each port. With 8000 shared
    // and ports {-1, 4000, -1, 12000}, the ports get 8000, 4000, 8000 and 12000.
    controller_deadzone = host_deadzone_value(p.deadzone, static_cast<int>(deadzone_row().user_default.number));
    for (int port = 0; port < 4; port++)
        g_port_deadzone[port] =
            host_deadzone_value(p.port_deadzones ? p.port_deadzones[port] : -1, controller_deadzone);
    // Only after the loop: set earlier, port 0's own value would become the fallback of the other
    // ports.
    controller_deadzone = g_port_deadzone[0];
    for (int port = 0; port < 4; port++) g_players[port].deadzone = g_port_deadzone[port];
}

// Connects audio to the guest's mid-frame hook and to machine state handling, then runs the pump
// once directly. host_teardown takes both hooks out again.
void install_pump() {
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    psx_machine_state_set_host_sync({sdl_audio_unrendered_cycles, sdl_audio_resume_after_load});
    sdl_audio_pump_midframe();
}

// Call it straight after the SDL call that failed, since SDL_GetError reports the latest error and
// another SDL call may replace it.
int fatal(const char *what) {
    std::fprintf(stderr, "%s failed: %s\n", what, SDL_GetError());
    return 1;
}

int create_window(const HostBringupParams &p) {
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    // SDL reads the OpenGL attributes while it creates the window, so they are requested before
    // SDL_CreateWindow.
    if (g_video_renderer == 1) {
        gl_surface_sdl_request_attributes();
        flags |= SDL_WINDOW_OPENGL;
    }
    if (g_fullscreen == 1 || g_fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Rect bounds{};
    // Zero bounds tell host_window_size that the display size is unknown.
    if (SDL_GetDisplayUsableBounds(0, &bounds) != 0) bounds = SDL_Rect{};
    HostWindowSize size = host_window_size(g_video_win_w, bounds.w, bounds.h, g_video_aspect_num, g_video_aspect_den);
    sdl_window =
        SDL_CreateWindow(p.title ? p.title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w, size.h, flags);
    if (!sdl_window) return fatal("SDL_CreateWindow");
    psx_apply_window_icon(sdl_window, p.program_path);
    // Only a windowed start without an explicit width is maximised; a width the user gave is kept.
    if (!(flags & SDL_WINDOW_FULLSCREEN_DESKTOP) && !g_video_win_w_explicit) SDL_MaximizeWindow(sdl_window);
    return 0;
}

// The guest's frame rate for frame blending: from the pacer's period.
double guest_rate() { return g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94; }

void start_gl_presenter(bool netplay) {
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    g_gl_active = s_gl_presenter && s_gl_presenter(sdl_window) != 0;
    if (g_gl_active && !g_bezel_path.empty()) bezel_artwork_load(g_bezel_path);
    // Netplay also takes this branch when s_netplay_gl_present was already set. The simulation is
    // then held to native scale while OpenGL presents.
    if (g_gl_active && (netplay || s_netplay_gl_present)) {
        gl_renderer_set_cpu_auth_dual(1);
        g_gl_fbo_present = s_netplay_gl_present = s_netplay_sim_native_scale = 1;
    } else if (!g_gl_active) {
        std::printf("psxtovrel: OpenGL presenter not available; presenting through SDL\n");
        // Takes back the OpenGL settings, so the SDL path that host_bringup starts next finds
        // backend 0. A netplay session is also put at scale 1.
        gr_set_backend(0);
        gl_renderer_set_cpu_auth_dual(0);
        g_gl_fbo_present = s_netplay_gl_present = 0;
        if (netplay) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
        }
    }
    // Reads back the scale the renderer actually uses. Sessions held to native scale are left out,
    // so their scale of 1 does not overwrite g_video_scale.
    if (!s_netplay_sw_gpu_locked && !s_netplay_sim_native_scale) g_video_scale = gr_scale();
    // Handed over whether or not the context came up.
    gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps, guest_rate(),
                                  g_frame_interpolation_blend);
}

int present_scale() {
    // The three flags are tested together, as || binds tighter than ?:, and any one of them forces
    // scale 1.
    return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale ? 1 : g_video_scale;
}

int start_sdl_present(int s) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    Uint32 vsync = present_effective_swap_interval() != 0 ? SDL_RENDERER_PRESENTVSYNC : 0;
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, vsync);
    // A second try without vsync, for a driver that refuses the first request.
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) return fatal("SDL_CreateRenderer");
    // Multiplies before dividing to keep precision: 4:3 at scale 1 gives 4 * 480 / 3 = 640, and
    // 16:9 at scale 2 gives 15360 / 9 = 1706, rounded down. SDL then scales this logical size to
    // the window and keeps its aspect.
    g_logical_w = g_video_aspect_num * s * 480 / g_video_aspect_den;
    SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, s * 480);
    return 0;
}

int create_texture(int s) {
    sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, STAGING_W * s,
                                    STAGING_H * s);
    if (!sdl_texture) return fatal("SDL_CreateTexture");
    SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return 0;
}

// Who paces presentation, now that the window's display rate is known.
void print_present_cadence() {
    // Only reports and changes nothing. The order of the tests matters: the last two branches are
    // reached when none of the tested settings rules vsync out and it still does not set the pace,
    // and they differ in whether the display rate is known.
    if (present_vsync_owns_cadence())
        std::printf("psxtovrel: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_host_refresh_hz, g_frame_period_ms);
    else if (g_frame_period_ms <= 0)
        std::printf("psxtovrel: present cadence: uncapped (no pacer, no vsync)\n");
    else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off)
        std::printf("psxtovrel: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_frame_period_ms);
    else if (g_host_refresh_hz > 0)
        std::printf("psxtovrel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    g_frame_period_ms, g_host_refresh_hz);
    else
        std::printf(
            "psxtovrel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
            "unknown)\n",
            g_frame_period_ms);
}

// The SDL software present path: renderer, staging buffer and texture.
int start_sdl_path() {
    int s = present_scale();
    if (int rc = start_sdl_present(s)) return rc;
    // Scale multiplies both sides, so the buffer grows with its square: 368,640 pixels at scale 1
    // and 1,474,560 at scale 2. The leading size_t keeps the product out of int.
    if (!present_staging_reserve(size_t(STAGING_W) * STAGING_H * s * s)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
        return 1;
    }
    return create_texture(s);
}

}  // namespace

void host_set_gl_presenter(HostGlPresenterInit init) { s_gl_presenter = init; }

int host_deadzone_value(int setting, int fallback) {
    // Zero is a real setting and means no dead zone; only negative values take the fallback. 40000
    // is cut to the row's highest value, 32767.
    if (setting < 0) return fallback;
    const int most = static_cast<int>(deadzone_row().hi);
    return setting > most ? most : setting;
}

// A width is at least its setting's lowest; with no width and no display
// bounds, the setting's default.
HostWindowSize host_window_size(int win_w, int bounds_w, int bounds_h, int num, int den) {
    const int min_w = static_cast<int>(window_width_row().lo);
    const int fallback_w = static_cast<int>(window_width_row().user_default.number);
    int w;
    if (bounds_w > 0 && bounds_h > 0) {
        // The display limit is applied last, so it wins over the lowest width on a narrow screen.
        w = win_w <= 0 ? bounds_w : std::min(bounds_w, std::max(min_w, win_w));
        // Narrows the window when its height would not fit. At 4:3 in 1920 x 1040, 1040 * 4 = 4160
        // is below 1920 * 3 = 5760, so the width becomes 1386 and the height 1039. A requested
        // width of 1280 fits and gives 960. The 64-bit products avoid overflow, and neither num
        // nor den may be zero.
        if (int64_t(bounds_h) * num < int64_t(w) * den) w = int(int64_t(bounds_h) * num / den);
    } else {
        w = win_w > 0 ? std::max(min_w, win_w) : fallback_w;
    }
    return {w, int(int64_t(w) * den / num)};
}

int host_bringup(const HostBringupParams &p) {
    if (g_headless) {
        audio_trace_init();
        install_pump();
        std::printf("psxtovrel: headless frontend enabled\n");
        return 0;
    }
    // Before SDL_Init, because SDL reads the joystick driver hints when that subsystem starts.
    set_hints();
    // SDL stays initialised after host_teardown, so a later session in the same process skips
    // SDL_Init here.
    if (SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0 &&
        SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    launcher_boot_timing_mark("host:sdl_init");
    load_input_config(exe_dir_from_argv(p.program_path));
    // After load_input_config, so these dead zones replace whatever it left in g_players.
    apply_deadzones(p);
    refresh_player_devices_ports(!p.netplay);
    audio_trace_init();
    // A device that cannot open leaves the game silent (one line on stderr).
    psx_audio_output_open();
    launcher_boot_timing_mark("host:audio");
    install_pump();
    if (int rc = create_window(p)) return rc;
    launcher_boot_timing_mark("host:window");
    // The display's rate before the presenter: its swap interval and frame
    // blending depend on it.
    refresh_host_display_cadence(1, 1);
    // Cleared because only start_gl_presenter sets it. A software choice and a failed OpenGL start
    // both arrive at the SDL path below with it false.
    g_gl_active = false;
    if (g_video_renderer == 1) start_gl_presenter(p.netplay);
    launcher_boot_timing_mark("host:presenter");
    latency_ring_set_backend(g_gl_active ? "opengl" : "software");
    if (!g_gl_active)
        if (int rc = start_sdl_path()) return rc;
    print_present_cadence();
    return 0;
}

// Goes in reverse order of creation, since the texture belongs to the renderer and the renderer to
// the window. The null checks and resets let it run after a partial bring-up or a second time.
void host_teardown() {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    present_staging_free();
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    g_gl_active = false;
    // The hooks are removed before the device closes, so neither the pump nor a state load calls
    // into closed audio.
    psx_set_midframe_audio_pump(nullptr);
    psx_machine_state_set_host_sync({});
    psx_audio_output_close();
}
