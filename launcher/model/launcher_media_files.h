#pragma once
// The media options that make or change files: the battery save (kept once
// as ".bak" before an import or a clear), the ROM patch and its cache of
// patched images, and the MSU-1 patch. Every file is written whole through a
// temporary file and a rename, or not at all. Window thread only.

struct LauncherModel;

void launcher_model_import_sram(LauncherModel *m, const char *path);
void launcher_model_clear_sram(LauncherModel *m);

void launcher_model_set_rom_patch(LauncherModel *m, const char *path);
void launcher_model_clear_rom_patch(LauncherModel *m);
void launcher_model_toggle_rom_patch(LauncherModel *m);
// Prepares the patched image before PLAY; 1 when the game can start with the result.
int launcher_model_prepare_rom_patch(LauncherModel *m);
// The cache file of a patched image, or false when it would not fit 511 characters.
bool launcher_patch_cache_path(const char *folder, const char *rom_sha1, const char *patch_sha1, const char *rom_path,
                               char (&out)[512]);

void launcher_model_apply_msu1_patch(LauncherModel *m);
