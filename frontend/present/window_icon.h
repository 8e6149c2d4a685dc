#pragma once
// The program's icon, "psxtovrel.png", found once beside the program and set
// on SDL windows. Main thread only.
#include <filesystem>

struct SDL_Window;

constexpr const char *PSX_WINDOW_ICON_NAME = "psxtovrel.png";

// The cached icon path, empty when there is none. The first call resolves it
// (from the running program's own file, then $APPIMAGE, then `program_path`,
// then SDL's base path); later calls ignore the argument.
const char *psx_window_icon_path(const char *program_path);
// Sets the window's icon from that file; every failure leaves the default.
void psx_apply_window_icon(SDL_Window *window, const char *program_path);

// Sets the window's icon from a PNG file; false (default icon kept) for a
// null window or a missing, empty, unreadable or undecodable file.
bool window_icon_apply_file(SDL_Window *window, const std::filesystem::path &path);

// The first existing candidate in `folder`: assets/, the folder itself,
// ../assets/. Empty when none is a regular file.
std::filesystem::path window_icon_find(const std::filesystem::path &folder);
// The program folder, in the order above.
std::filesystem::path window_icon_program_folder(const char *program_path);
