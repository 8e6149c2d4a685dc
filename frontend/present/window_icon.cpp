/*
 * Finds the icon file and turns it into the icon of an SDL window. The program folder is worked
 * out first, then a few places around it are tried, and the outcome is kept in two statics for the
 * rest of the run. Applying the icon decodes the file anew for each window; only the path is
 * cached.
 */
#include "frontend/present/window_icon.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "frontend/present/rgba_image_file.h"
#include "platform/env/psx_env.h"

namespace fs = std::filesystem;

namespace {

std::string s_icon_path;
bool s_icon_resolved;

fs::path parent_of_absolute(const char *path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return ec ? fs::path() : abs.parent_path();
}

fs::path own_executable_folder() {
    char buf[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for the zero added
    // below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return fs::path(buf).parent_path();
}

bool regular_file(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

fs::path window_icon_program_folder(const char *program_path) {
    fs::path dir = own_executable_folder();
    if (!dir.empty()) return dir;
    const char *appimage = psx_env_host("APPIMAGE");
    // An empty result counts as no answer, so each source that fails hands on to the next.
    if (appimage && *appimage && !(dir = parent_of_absolute(appimage)).empty()) return dir;
    if (program_path && *program_path && !(dir = parent_of_absolute(program_path)).empty()) return dir;
    if (char *base = SDL_GetBasePath()) {
        dir = base;
        SDL_free(base);
        if (!dir.empty()) return dir;
    }
    return ".";
}

fs::path window_icon_find(const fs::path &folder) {
    const fs::path candidates[] = {folder / "assets" / PSX_WINDOW_ICON_NAME, folder / PSX_WINDOW_ICON_NAME,
                                   folder / ".." / "assets" / PSX_WINDOW_ICON_NAME};
    for (const fs::path &c : candidates)
        if (regular_file(c)) return c;
    return {};
}

const char *psx_window_icon_path(const char *program_path) {
    // The separate flag also remembers a search that found nothing, which an empty path alone
    // could not tell from no search yet.
    if (!s_icon_resolved) {
        s_icon_path = window_icon_find(window_icon_program_folder(program_path)).string();
        s_icon_resolved = true;
    }
    return s_icon_path.c_str();
}

bool window_icon_apply_file(SDL_Window *window, const fs::path &path) {
    RgbaImage img;
    if (!window || !rgba_image_read(path, img)) return false;
    // The surface borrows the pixels of img, so it must be freed before img goes out of scope. SDL
    // copies the picture into the window's icon, so both can go afterwards.
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormatFrom(img.px.get(), img.w, img.h, 32, 4 * img.w, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return false;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
    return true;
}

void psx_apply_window_icon(SDL_Window *window, const char *program_path) {
    if (!window) return;
    const char *path = psx_window_icon_path(program_path);
    if (*path) window_icon_apply_file(window, path);
}
