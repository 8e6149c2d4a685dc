#pragma once
// A GlSurface over an EGL context without a window (Mesa's surfaceless
// platform), for headless tests of the OpenGL backend.
#include <set>
#include <string>

#include "gpu/opengl/gl_renderer.h"

struct EglSurface {
    // Entry points the loader pretends not to know.
    std::set<std::string> hidden;
    // Swap intervals below 0 are refused, like a driver without adaptive vsync.
    int last_interval = 0;
    int contexts_made = 0;
    // With a size set before the context is made, the context draws into a
    // pbuffer of that size: a window with a default frame buffer.
    int window_w = 0, window_h = 0;
    int swaps = 0;
    void *config = nullptr, *pbuffer = nullptr, *context = nullptr;
    GlSurface surface();
    // A new pbuffer of another size for the current context (a resized window).
    bool resize(int w, int h);
    ~EglSurface();
};

// Empty when an EGL display with desktop OpenGL can be made, else the reason.
std::string egl_unavailable_reason();
// PSX_REQUIRE_GL=1 (CI sets it): a test that finds no OpenGL fails instead of
// skipping, so the OpenGL suite cannot pass by skipping everything.
bool gl_required();
