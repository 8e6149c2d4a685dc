#pragma once
// What is plugged into the console and the extra media a game may use:
// memory cards, the multitap, a virtual stylus, Transfer Paks, a solar
// sensor, MSU-1 music and the Zapper (the password save is
// launcher_password.h). The PlayStation profile uses the cards and the
// multitap; the rest serve other consoles' descriptors.
// Window thread only.

struct LauncherModel;

void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path);
void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path);
void launcher_model_toggle_memcard(LauncherModel *m, int slot);
// Inspects both card slots through the host's check (the slots are cleared first).
void launcher_model_inspect_memcards(LauncherModel *m);

bool launcher_model_multitap_available(const LauncherModel *m);
bool launcher_model_multitap_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap(LauncherModel *m);
int launcher_model_visible_player_count(const LauncherModel *m);
bool launcher_model_multitap_analog_available(const LauncherModel *m);
bool launcher_model_multitap_analog_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap_analog(LauncherModel *m);

bool launcher_model_virtual_stylus_available(const LauncherModel *m);
bool launcher_model_virtual_stylus_enabled(const LauncherModel *m);
void launcher_model_toggle_virtual_stylus(LauncherModel *m);

void launcher_model_set_tpak_rom(LauncherModel *m, int slot, const char *path);
void launcher_model_set_tpak_save(LauncherModel *m, int slot, const char *path);
void launcher_model_clear_tpak(LauncherModel *m, int slot);
bool launcher_model_tpak_enabled(const LauncherModel *m, int slot);
void launcher_model_toggle_tpak(LauncherModel *m, int slot);
void launcher_model_inspect_tpaks(LauncherModel *m);

void launcher_model_toggle_msu1(LauncherModel *m);
void launcher_model_set_msu1_dir(LauncherModel *m, const char *path);
void launcher_model_skip_msu1_patch(LauncherModel *m);

void launcher_model_set_solar_zip(LauncherModel *m, const char *text);
void launcher_model_set_solar_country(LauncherModel *m, const char *text);
void launcher_model_set_solar_source(LauncherModel *m, int value);
void launcher_model_set_solar_manual_step(LauncherModel *m, int step);
void launcher_model_set_solar_full_sun(LauncherModel *m, int value);

// Only with the Zapper offered: flip one flag and store both in the NES
// keybinds file.
void launcher_model_toggle_zapper_mouse(LauncherModel *m);
void launcher_model_toggle_zapper_crosshair(LauncherModel *m);
