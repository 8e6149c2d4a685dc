#pragma once
// The OpenGL presenter's front-end side: the services it takes (display
// layers, clock, blending schedule) and its start on an SDL window.
// Main thread only.
#include <SDL2/SDL.h>

#include "gpu/opengl/gl_renderer.h"

// The presenter's services: the on-screen display and its panels, present
// shots, the vsync rule, latency marks, the host clock and the frame
// interpolation schedule.
GlPresentHost gl_presenter_host();
// Creates the OpenGL context on `window` and hands the presenter its
// services; nonzero when the context and its pipeline are up.
int gl_presenter_start(SDL_Window *window);
// Makes gl_presenter_start the host bring-up's OpenGL presenter.
void gl_presenter_install();
