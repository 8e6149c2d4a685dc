// Presents of wide surfaces. Until the backend draws wide surfaces there is
// never one to present, and the front end takes another path.
#include "gpu/gl_renderer.h"

int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }
