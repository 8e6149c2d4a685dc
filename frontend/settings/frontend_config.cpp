/*
 * Defines the front end's shared settings and the one function that gives them their initial
 * values. That function runs once during static initialisation, through s_initialised at the end,
 * and can be called again to start afresh. Part of the values come from the settings table, the
 * others are written out by hand.
 */
#include "frontend/settings/frontend_config.h"

#include "frontend/settings/settings_table.h"

// Static storage makes these plain numbers zero until the reset below has run.
int g_video_renderer;
int g_video_scale;
int g_video_win_w;
bool g_video_win_w_explicit;
bool g_video_aa;
int g_video_texfilter;
int g_video_fmv_filter;
int g_video_geometry_correction;
int g_video_perspective_texturing;
int g_video_pgxp_cpu_mode;
float g_video_pgxp_tolerance;
int g_video_screen;
bool g_video_scanlines;
float g_video_scanline_strength;
int g_video_aspect_num;
int g_video_aspect_den;
int g_video_vsync;
int g_low_latency_input;
int g_frame_interpolation;
int g_frame_interpolation_fps;
int g_smooth_60fps;
int g_fullscreen;
int g_auto_skip_fmv;
int g_fmv_skip_total_table;
int g_fmv_skip_movie_id;
int g_fmv_skip_end_total;
int g_fmv_skip_no_xa;
int g_fmv_skip_no_xa_hold;
bool g_audio_spu_hq;
int g_rewind_enabled;
int g_rewind_depth;
int g_rewind_interval;
int g_hotkey_pad_rewind;
int g_hotkey_pad_save_state_menu;
int g_hotkey_pad_fast_forward;
int g_hotkey_pad_fast_forward_toggle;
int g_offline_pad_count;
int g_force_digital_pads;
int g_headless;
int g_turbo_loads_enabled;
int g_turbo_load_wall_multiplier;
int g_turbo_load_release_frames;
int g_turbo_audio_sink_config_enabled;
int g_turbo_audio_sink_enabled;
double g_frame_period_ms;
double g_guest_frame_period_ms;
int g_gl_fbo_present;
int g_netplay_local_viewport;
int g_netplay_local_viewport_aspect;
int g_ws_native_wide;
unsigned g_ws_anchor_addr;
int g_ws_hud_sprt;

// These strings and maps need their constructors run before the reset touches them. Initialisation
// follows the order of definition within a file, so they must stay above s_initialised.
std::string g_active_config_path;
std::string s_picker_game_name;
bool s_openbios_allowed;
std::string s_bundled_bios_rel;
std::map<std::string, std::string> g_disc_serials;
std::map<std::string, std::string> g_disc_netplay_fps;
PSXTovrelV4::NetplayDiscExpect g_netplay_disc_expect;

std::string g_lnch_settings_path;
std::string g_lnch_lobby_url;
int g_lnch_multitap_analog;
int g_lnch_lobby_input_delay;
int g_lnch_lobby_input_prediction;
int g_lnch_rollback;

// A new setting needs a row in the settings table or a line here; with neither, it keeps its old
// value across a reset.
void frontend_config_reset() {
    settings_table_reset_globals();  // the settings' globals, at their rows' defaults
    g_video_win_w_explicit = false;
    g_smooth_60fps = 0;
    // Stays at 3 unless game.toml gives a count other than 0.
    g_fmv_skip_end_total = 3;
    g_offline_pad_count = 2;
    g_force_digital_pads = 0;
    g_headless = 0;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 0;
    // 59.94 Hz, written as the literal the presenters have always used.
    g_frame_period_ms = g_guest_frame_period_ms = 16.683350016683352;
    g_gl_fbo_present = 1;
    g_netplay_local_viewport = g_netplay_local_viewport_aspect = 0;
    g_ws_native_wide = 0;
    g_ws_anchor_addr = 0;
    g_ws_hud_sprt = 0;
    g_active_config_path.clear();
    // A fallback name, replaced at start-up when the loaded game.toml has a name that is not
    // empty.
    s_picker_game_name = "PSXTovrel";
    s_openbios_allowed = true;
    s_bundled_bios_rel = "bios/openbios.bin";
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    // Assigning a fresh record drops every requirement left by an earlier game at once.
    g_netplay_disc_expect = {};
    g_lnch_settings_path.clear();
    g_lnch_lobby_url.clear();
    g_lnch_multitap_analog = 1;
    g_lnch_lobby_input_delay = 2;
    g_lnch_lobby_input_prediction = 4;
    g_lnch_rollback = 1;
}

namespace {
// Static initialisation gives every value its initial value.
const bool s_initialised = (frontend_config_reset(), true);
}  // namespace
