#pragma once
// File dialogs. When a display is present (DISPLAY or WAYLAND_DISPLAY) and
// `zenity` is on PATH, the dialogs are zenity's, started with an argument
// vector (never through a shell: titles, folders and patterns are plain
// arguments). Without it every dialog answers "cannot work" (-1), and the
// views open the launcher's own browser instead (request_path_picker).
#include <cstddef>

bool launcher_native_file_picker_available();
int launcher_pick_rom(char *out, size_t size);
// 1 chosen, 0 cancelled, -1 no buffer or no dialog program.
int launcher_pick_folder(const char *title, char *out, size_t size);
bool launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description, char *out,
                        size_t size);
// 1 accepted, 0 cancelled or refused, -1 no buffer or no dialog program.
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *out, size_t size);
// 1 chosen, 0 cancelled, -1 no buffer or no dialog program.
int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                            char *out, size_t size);

// Whether a chosen file name passes the patterns: "*" and "*.*" pass any
// file; "*.ext" passes a file whose last extension is ".ext" in any case;
// no patterns pass everything.
bool launcher_file_matches_patterns(const char *path, const char *const *patterns, int count);
