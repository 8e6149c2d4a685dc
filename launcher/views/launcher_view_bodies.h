#pragma once
// The bodies of the launcher's views, panels and modals that draw_ui calls.
struct LauncherModel;
struct LauncherTheme;

void draw_dashboard(LauncherModel *m, const LauncherTheme &th, float window_width);
void draw_settings(LauncherModel *m, const LauncherTheme &th);
void draw_netplay(LauncherModel *m, const LauncherTheme &th);
void draw_assist_tools(LauncherModel *m, const LauncherTheme &th);
void draw_credits(LauncherModel *m, const LauncherTheme &th);
void draw_mod_packages(LauncherModel *m, const LauncherTheme &th);
void draw_mod_features(LauncherModel *m, const LauncherTheme &th);
void draw_footer(LauncherModel *m, const LauncherTheme &th);
void draw_verdict_block(LauncherModel *m, const LauncherTheme &th, float width);
// The game panel fills the height it is given (set by draw_dashboard); the
// save panel fills the rest of the right column (three or more players).
extern bool g_game_fill_h;
extern bool g_save_fill_h;
void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &th);
// The modals in draw_ui's order, after the wizard.
void draw_launcher_modals(LauncherModel *m, const LauncherTheme &th);
// The Host Lobby form and the lobby room, in the modal pass.
void draw_netplay_host_modal(LauncherModel *m, const LauncherTheme &th);
void draw_netplay_room_modal(LauncherModel *m, const LauncherTheme &th);

void panel_game_draw(LauncherModel *m, const LauncherTheme &th);
void panel_controller_draw(LauncherModel *m, const LauncherTheme &th);
void panel_identity_draw(LauncherModel *m, const LauncherTheme &th);
void panel_save_draw(LauncherModel *m, const LauncherTheme &th);
void panel_tpak_draw(LauncherModel *m, const LauncherTheme &th);
void panel_video_draw(LauncherModel *m, const LauncherTheme &th);
void panel_audio_draw(LauncherModel *m, const LauncherTheme &th);
void panel_input_draw(LauncherModel *m, const LauncherTheme &th);
void panel_system_draw(LauncherModel *m, const LauncherTheme &th);
void panel_solar_draw(LauncherModel *m, const LauncherTheme &th);
void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme &th);
void panel_controller_config_draw(LauncherModel *m, const LauncherTheme &th);
