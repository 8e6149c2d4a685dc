#pragma once
// The front end's configuration state: built-in initial values, then filled in
// layers at start-up (game.toml < settings.toml < environment < command line)
// and read by the boot, the presenters, savestates and rewind.
#include <map>
#include <string>

#include "devices/audio/audio_output.h"
#include "disc/identity/netplay_disc_expect.h"

extern int g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int g_video_scale;     // internal render scale, 1..4
extern int g_video_win_w;
extern bool g_video_win_w_explicit;
extern bool g_video_aa;
extern int g_video_texfilter;  // 0 nearest, 1 bilinear
extern int g_video_fmv_filter;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_screen;  // 0 raw, 1 crt, 2 composite, 3 trinitron
extern bool g_video_scanlines;
extern float g_video_scanline_strength;
extern int g_video_aspect_num;
extern int g_video_aspect_den;
extern int g_video_vsync;  // > 0 on, 0 immediate, < 0 adaptive
extern int g_low_latency_input;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;  // 0: the display's rate
extern int g_smooth_60fps;
extern int g_fullscreen;
extern int g_auto_skip_fmv;
extern int g_fmv_skip_total_table;
extern int g_fmv_skip_movie_id;
extern int g_fmv_skip_end_total;
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;  // VBlanks
// g_audio_freq (the host audio rate) lives with the audio output.
extern bool g_audio_spu_hq;
extern int g_rewind_enabled;
extern int g_rewind_depth;
extern int g_rewind_interval;
extern int g_hotkey_pad_rewind;
extern int g_hotkey_pad_save_state_menu;
extern int g_hotkey_pad_fast_forward;
extern int g_hotkey_pad_fast_forward_toggle;
extern int g_offline_pad_count;  // pads sampled outside netplay, 1..4
extern int g_force_digital_pads;
extern int g_headless;
extern int g_turbo_loads_enabled;
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_load_release_frames;
extern int g_turbo_audio_sink_config_enabled;
extern int g_turbo_audio_sink_enabled;
extern double g_frame_period_ms;
extern double g_guest_frame_period_ms;
extern int g_gl_fbo_present;
extern int g_netplay_local_viewport;         // 1: vertical split
extern int g_netplay_local_viewport_aspect;  // 0 none, 1 16:9, 2 21:9, 3 adaptive
extern int g_ws_native_wide;
extern unsigned g_ws_anchor_addr;
extern int g_ws_hud_sprt;

extern std::string g_active_config_path;  // the game.toml in use; empty when none
extern std::string s_picker_game_name;
extern bool s_openbios_allowed;
extern std::string s_bundled_bios_rel;
// Disc stem (upper case) to serial, and to the required netplay fingerprint.
extern std::map<std::string, std::string> g_disc_serials;
extern std::map<std::string, std::string> g_disc_netplay_fps;
extern PSXTovrelV4::NetplayDiscExpect g_netplay_disc_expect;

// Launcher-adapter state written at start-up.
extern std::string g_lnch_settings_path;
extern std::string g_lnch_lobby_url;
extern int g_lnch_multitap_analog;
// The lobby's match settings as the launcher holds them (the BEACON carries
// them, a START sets them).
extern int g_lnch_lobby_input_delay;
extern int g_lnch_lobby_input_prediction;
extern int g_lnch_rollback;

// Puts every value above back to its initial value (a new process's state).
void frontend_config_reset();
