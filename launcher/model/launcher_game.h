#pragma once
// The game file, the disc set and the BIOS the launcher will start with: the
// selection and its checks, the BIOS status with its two prompts, the PLAY
// gate and the setup files ("rom.cfg", "disc.cfg", "bios.cfg") that carry the
// choice to the next start. Disc indexes are 0-based. Window thread only.
#include <cstddef>
#include <string>

struct LauncherModel;

// Game file. Returns the MSU-1 patch offer.
bool launcher_model_set_rom(LauncherModel *m, const char *path);
const char *launcher_model_rom_path(const LauncherModel *m);
// The patched image when one was prepared, else the selected file.
const char *launcher_model_effective_rom_path(const LauncherModel *m);
bool launcher_model_rom_verified(const LauncherModel *m);

// Disc set.
int launcher_model_disc_count(const LauncherModel *m);
int launcher_model_disc_selected(const LauncherModel *m);
int launcher_model_disc_number(const LauncherModel *m, int index);
const char *launcher_model_disc_label(LauncherModel *m, int index);
const char *launcher_model_disc_path(const LauncherModel *m, int index);
const char *launcher_model_disc_suggested_name(const LauncherModel *m, int index);
bool launcher_model_disc_ready(const LauncherModel *m, int index);
int launcher_model_discs_ready_count(const LauncherModel *m);
void launcher_model_select_disc(LauncherModel *m, int index);
void launcher_model_set_disc_path(LauncherModel *m, int index, const char *path);
// Finds the missing discs of a set whose file names count the discs ("Disc 1"
// beside "Disc 2"); returns how many it found.
int launcher_model_autofill_sibling_discs(LauncherModel *m);

// BIOS.
void launcher_model_refresh_bios_status(LauncherModel *m);
void launcher_model_set_bios_path(LauncherModel *m, const char *path);
// The player picked a BIOS file (empty: the built-in OpenBIOS).
void launcher_model_request_bios_path(LauncherModel *m, const char *file_name);
void launcher_model_bios_confirm_cancel(LauncherModel *m);
void launcher_model_bios_confirm_accept(LauncherModel *m);
bool launcher_model_bios_blocks_play(const LauncherModel *m);
void launcher_model_bios_play_prompt(LauncherModel *m);
void launcher_model_bios_play_use_openbios(LauncherModel *m);
void launcher_model_bios_play_cancel(LauncherModel *m);

// Gates.
bool launcher_model_can_launch(const LauncherModel *m);
bool launcher_model_netplay_disc_ok(const LauncherModel *m);
bool launcher_model_can_finish_setup(const LauncherModel *m);
void launcher_model_finish_setup(LauncherModel *m);

// Writes (or, for an empty value, removes) the three setup files in the
// working folder, the program's folder and a rebuilt program's folder, and
// calls the descriptor's persist hook.
void lm_persist_setup_sidecars(LauncherModel *m);
// One setup file, written whole or not at all; false when it failed (said on stderr).
bool lm_write_sidecar_in_dir(const char *folder, const char *name, const char *value);

// The running program's file (the process's own executable link); a test
// may place the "program" elsewhere (null: the system's again).
void launcher_set_program_path(const char *path);
std::string launcher_program_path();

// The absolute, normalised form of `path` in `out`; false (out untouched)
// when it does not fit `size` characters with its terminator.
bool launcher_full_path(const char *path, char *out, size_t size);
