#pragma once
// A GlSurface over an EGL context without a window (Mesa's surfaceless
// platform), for headless tests of the OpenGL backend.
#include <set>
#include <string>

#include "gpu/gl_renderer.h"

struct EglSurface {
    // Entry points the loader pretends not to know.
    std::set<std::string> hidden;
    // Swap intervals below 0 are refused, like a driver without adaptive vsync.
    int last_interval = 0;
    int contexts_made = 0;
    GlSurface surface();
};

// Empty when an EGL display with desktop OpenGL can be made, else the reason.
std::string egl_unavailable_reason();
