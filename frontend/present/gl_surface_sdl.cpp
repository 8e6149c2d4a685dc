/*
 * Adapts SDL2's OpenGL calls to the renderer's callback table, with the window stored as the
 * table's first member and handed back as `user`, so no state is kept here and the window has to
 * outlive the surface.
 */
#include "frontend/present/gl_surface_sdl.h"

void gl_surface_sdl_request_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

static SDL_Window *window_of(void *user) { return static_cast<SDL_Window *>(user); }

static void *create_context(void *user) {
    // SDL keeps context attributes globally, so they are set again right before creation in case
    // other code changed them.
    gl_surface_sdl_request_attributes();
    return SDL_GL_CreateContext(window_of(user));
}

static void destroy_context(void *, void *ctx) { SDL_GL_DeleteContext(ctx); }

// SDL reports success as 0; the callback turns that into 1.
static int make_current(void *user, void *ctx) { return SDL_GL_MakeCurrent(window_of(user), ctx) == 0; }

static int set_swap_interval(void *, int n) { return SDL_GL_SetSwapInterval(n) == 0; }
static void swap(void *user) { SDL_GL_SwapWindow(window_of(user)); }

static void pixel_size(void *user, int *w, int *h) { SDL_GL_GetDrawableSize(window_of(user), w, h); }

static void *proc_address(void *, const char *name) { return SDL_GL_GetProcAddress(name); }
static const char *error(void *) { return SDL_GetError(); }

GlSurface gl_surface_sdl(SDL_Window *window) {
    return GlSurface{window, create_context, destroy_context, make_current, set_swap_interval,
                     swap,   pixel_size,     proc_address,    error};
}
