#pragma once
// The launcher's host layer over SDL2 and OpenGL 3.3 core: the window and
// its context fitted to the display, the window icon, size metrics,
// presenting; pictures as RGBA pixels and GL textures; the polled gamepads;
// file dialogs. Launcher thread only.
#include <cstddef>
#include <cstdint>

struct SDL_Window;

struct LauncherPlatform {
    SDL_Window *window;
    void *gl_context;
    int32_t width, height;              // window coordinates
    int32_t pixel_width, pixel_height;  // drawable pixels
    float display_scale;                // 1.0 when the system reports 0 or less
    uint8_t quit_requested;             // set by the event loop on a quit or close request
};

struct LauncherTexture {
    uint32_t id;  // GL texture name; 0: none
    int32_t width, height;
};

// Nonzero: closing the platform (and a failed open after SDL started) quits SDL.
void launcher_platform_set_quit_sdl(int quit_sdl);
bool launcher_platform_open(LauncherPlatform *p, const char *title, int width, int height);
void launcher_platform_set_icon(LauncherPlatform *p, const char *image_path);
void launcher_platform_refresh_metrics(LauncherPlatform *p);
void launcher_platform_present(LauncherPlatform *p);
void launcher_platform_close(LauncherPlatform *p);

// The window size for a request of w x h on a usable area of W x H: the
// request when it fits the area less 64 pixels, else shrunk keeping its
// aspect, with a floor of 820 x 600 where the area has room for it.
void launcher_fit_window_size(int w, int h, int usable_w, int usable_h, int *out_w, int *out_h);

// RGBA pixels, rows top to bottom; null for a missing or undecodable file.
unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height);
void launcher_image_free(unsigned char *pixels);
// Clears alpha on every pixel within `tolerance` (negative counts as 0) of
// the top-left pixel's RGB, the top-left pixel included.
void launcher_image_colorkey(unsigned char *rgba, int width, int height, int tolerance);
// Textures need the launcher's GL context current; a failed load is all zero.
LauncherTexture launcher_texture_load(const char *path);
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance);
void launcher_texture_free(LauncherTexture *t);
