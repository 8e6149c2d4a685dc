/*
 * Opens the launcher's SDL window with a GL 3.3 core context, keeps its size metrics, and turns
 * picture files into window icons or GL textures. Opening starts SDL, fits the requested size to
 * the display and creates the window before the context; closing undoes this in reverse. Pictures
 * pass from the decoder as plain RGBA pixels, optionally through the colour key, into one upload
 * step that consumes them. Texture calls need the context made current by opening, so textures
 * have to be freed before closing. One static flag decides whether teardown also shuts SDL down.
 */
#include "launcher/platform/launcher_platform.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_boot_timing.h"
#include "platform/env/psx_env.h"

namespace {

// Read by a close and by an open that fails after SDL_Init. It outlives any one LauncherPlatform,
// so a setting holds for later sessions until it is set again.
bool s_quit_sdl = true;

void quit_sdl_if_allowed() {
    if (s_quit_sdl) SDL_Quit();
}

// The usable area: LNG_FORCE_USABLE_BOUNDS ("%dx%d", both positive), else the
// primary display's. False when neither is known.
bool usable_bounds(int &w, int &h) {
    // A forced size that is malformed or not positive falls through to the display query. By then
    // the scan may already have written w or h, so callers may use them only when the result is
    // true.
    const char *forced = psx_env_text(PsxEnv::LNG_FORCE_USABLE_BOUNDS);
    if (forced && std::sscanf(forced, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) return true;
    SDL_Rect r{};
    if (SDL_GetNumVideoDisplays() < 1 || SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    w = r.w;
    h = r.h;
    return true;
}

using GenTextures = void(APIENTRY *)(GLsizei, GLuint *);
using BindTexture = void(APIENTRY *)(GLenum, GLuint);
using PixelStorei = void(APIENTRY *)(GLenum, GLint);
using TexParameteri = void(APIENTRY *)(GLenum, GLenum, GLint);
using TexImage2D = void(APIENTRY *)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *);
using DeleteTextures = void(APIENTRY *)(GLsizei, const GLuint *);

// Looks the function up at each use rather than caching it, so no pointer outlives the context it
// was obtained for.
template <typename F>
F gl(const char *name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

// Takes ownership of `px` and frees it on both paths, so callers must not touch it afterwards.
// Without a current context or one of the GL functions the result is all zero.
LauncherTexture upload(unsigned char *px, int w, int h) {
    LauncherTexture t{};
    auto gen = gl<GenTextures>("glGenTextures");
    auto bind = gl<BindTexture>("glBindTexture");
    auto store = gl<PixelStorei>("glPixelStorei");
    auto param = gl<TexParameteri>("glTexParameteri");
    auto image = gl<TexImage2D>("glTexImage2D");
    if (gen && bind && store && param && image && SDL_GL_GetCurrentContext()) {
        GLuint id = 0;
        gen(1, &id);
        bind(GL_TEXTURE_2D, id);
        store(GL_UNPACK_ALIGNMENT, 1);
        // The default minifying filter reads mipmaps. Only level 0 is uploaded here, so without
        // this the texture would be incomplete and not sample properly.
        param(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        param(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        param(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        param(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        image(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        bind(GL_TEXTURE_2D, 0);
        t = {id, w, h};
    }
    launcher_image_free(px);
    return t;
}

}  // namespace

void launcher_platform_set_quit_sdl(int quit_sdl) { s_quit_sdl = quit_sdl != 0; }

// With 1100 x 880 on a usable 1366 x 768, the room is 1302 x 704, the smaller ratio is 704 / 880 =
// 0.8, and the result is 880 x 704. A floor can break the aspect: at 1280 x 690 the scaled width
// 782 is raised to 820. A size or area that is not positive returns the request unchanged.
void launcher_fit_window_size(int w, int h, int usable_w, int usable_h, int *out_w, int *out_h) {
    *out_w = w;
    *out_h = h;
    const int aw = usable_w - 64, ah = usable_h - 64;
    if (w <= 0 || h <= 0 || aw <= 0 || ah <= 0 || (w <= aw && h <= ah)) return;
    const float s = std::min(float(aw) / float(w), float(ah) / float(h));
    if (s <= 0.0f || s >= 1.0f) return;
    const int sw = int(float(w) * s), sh = int(float(h) * s);
    *out_w = sw < 820 && aw >= 820 ? 820 : std::min(aw, sw);
    *out_h = ah >= 600 && sh < 600 ? 600 : std::min(ah, sh);
}

// Zeroes the struct first, so it must not still hold an open window. Every failure returns with
// both handles null and nothing left to close.
bool launcher_platform_open(LauncherPlatform *p, const char *title, int width, int height) {
    if (!p) return false;
    std::memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("oxu:platform_open:begin");
    // The program has its own entry point handling, so SDL must be told before SDL_Init that main
    // is ready. The controller hint also has to precede it, since the joystick drivers start
    // there.
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // These attributes apply to windows and contexts created later, so they must be set before
    // SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    int w = width, h = height, uw = 0, uh = 0;
    if (width > 0 && height > 0 && usable_bounds(uw, uh)) launcher_fit_window_size(width, height, uw, uh, &w, &h);
    p->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_sdl_if_allowed();
        return false;
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        quit_sdl_if_allowed();
        return false;
    }
    SDL_GL_MakeCurrent(p->window, p->gl_context);
    // Asks for swaps that wait for the display's refresh, which lets presenting pace the frame
    // loop. The result is not checked, as a driver may refuse.
    SDL_GL_SetSwapInterval(1);
    // The window takes the keyboard when it is shown, also on a display
    // without a window manager to give it (keys would reach nothing until a
    // click).
    SDL_RaiseWindow(p->window);
    SDL_SetWindowInputFocus(p->window);
    launcher_platform_refresh_metrics(p);
    launcher_boot_timing_mark("oxu:platform_open:window+gl_ready");
    return true;
}

// An icon is optional: any failure just leaves the window without it.
void launcher_platform_set_icon(LauncherPlatform *p, const char *image_path) {
    if (!p || !p->window || !image_path || !image_path[0]) return;
    int w = 0, h = 0;
    unsigned char *px = launcher_image_load_rgba(image_path, &w, &h);
    if (!px) return;
    // The surface borrows `px` instead of copying it, so the pixels are freed only after the
    // surface. The pitch is w * 4 because rows are tightly packed.
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (s) {
        SDL_SetWindowIcon(p->window, s);
        SDL_FreeSurface(s);
    }
    launcher_image_free(px);
}

// Has to run again after a resize or a move to another display. A window 1100 wide with 2200
// drawable pixels gives a scale of 2.0.
void launcher_platform_refresh_metrics(LauncherPlatform *p) {
    if (!p || !p->window) return;
    SDL_GetWindowSize(p->window, &p->width, &p->height);
    SDL_GL_GetDrawableSize(p->window, &p->pixel_width, &p->pixel_height);
    // SDL2 reports no display scale: the drawable size over the window size.
    const float scale = p->width > 0 ? float(p->pixel_width) / float(p->width) : 0.0f;
    p->display_scale = scale > 0.0f ? scale : 1.0f;
}

void launcher_platform_present(LauncherPlatform *p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

// The context goes before the window it belongs to. Handles are nulled so a second call skips
// them, though the SDL shutdown step runs on each call with a non-null platform.
void launcher_platform_close(LauncherPlatform *p) {
    if (!p) return;
    if (p->gl_context) {
        SDL_GL_DeleteContext(p->gl_context);
        p->gl_context = nullptr;
    }
    if (p->window) {
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
    }
    quit_sdl_if_allowed();
}

// Asking the decoder for 4 channels gives RGBA whatever the file holds. The sizes are written only
// on success, and the result is released with launcher_image_free.
unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height) {
    if (!path || !path[0]) return nullptr;
    int w = 0, h = 0, channels = 0;
    unsigned char *px = stbi_load(path, &w, &h, &channels, 4);
    if (px && (w <= 0 || h <= 0)) {
        stbi_image_free(px);
        px = nullptr;
    }
    if (px && width) *width = w;
    if (px && height) *height = h;
    return px;
}

void launcher_image_free(unsigned char *pixels) {
    if (pixels) stbi_image_free(pixels);
}

// The distance is the largest single channel difference. With key 255, 0, 255 and tolerance 10,
// the pixel 250, 8, 255 is 8 away and turns transparent, while 240, 0, 255 is 15 away and stays.
// Matches are cleared across the whole picture, not just around its edge, and their RGB is kept.
void launcher_image_colorkey(unsigned char *rgba, int width, int height, int tolerance) {
    if (!rgba || width <= 0 || height <= 0) return;
    const int tol = std::max(tolerance, 0);
    const unsigned char r = rgba[0], g = rgba[1], b = rgba[2];
    for (size_t i = 0; i < size_t(width) * size_t(height); i++) {
        unsigned char *px = rgba + i * 4;
        const int d = std::max({std::abs(px[0] - r), std::abs(px[1] - g), std::abs(px[2] - b)});
        if (d <= tol) px[3] = 0;
    }
}

LauncherTexture launcher_texture_load(const char *path) {
    int w = 0, h = 0;
    unsigned char *px = launcher_image_load_rgba(path, &w, &h);
    return px ? upload(px, w, h) : LauncherTexture{};
}

// The key is applied before the upload, which frees the pixels.
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance) {
    int w = 0, h = 0;
    unsigned char *px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return LauncherTexture{};
    launcher_image_colorkey(px, w, h, tolerance);
    return upload(px, w, h);
}

// The id is zeroed even when the delete function can't be found, so a repeated call does nothing.
void launcher_texture_free(LauncherTexture *t) {
    if (!t || !t->id) return;
    if (auto del = gl<DeleteTextures>("glDeleteTextures")) {
        const GLuint id = t->id;
        del(1, &id);
    }
    t->id = 0;
}
