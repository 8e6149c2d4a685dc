// The one OpenGL backend; its records start with their initial values.
#include "gpu/opengl/gl_renderer_state.h"

static GlRenderer s_renderer;

GlRenderer &gl_renderer_state() { return s_renderer; }
