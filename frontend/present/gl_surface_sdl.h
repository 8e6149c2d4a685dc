#pragma once
// The OpenGL backend's window interface over an SDL2 window created with
// SDL_WINDOW_OPENGL. Main thread only.
#include <SDL2/SDL.h>

#include "gpu/opengl/gl_renderer.h"

// Sets the context attributes the backend needs (3.3 core, double-buffered,
// 8-bit stencil); call before creating the window.
void gl_surface_sdl_request_attributes();
// A surface that creates, switches and swaps contexts of `window`.
GlSurface gl_surface_sdl(SDL_Window *window);
