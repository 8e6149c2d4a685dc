// Settings the front end sets; kept without a context, applied with one.
#include <algorithm>

#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"

// The value is stored before the context test, so a call without a context still counts. After the
// fallback the stored value is 1, which is then what gl_renderer_swap_interval reports.
void gl_renderer_set_swap_interval(int n) {
    GlRenderer &glr = gl_renderer_state();
    glr.set.swap_interval = n;
    if (!glr.cx.ctx || !glr.cx.win.set_swap_interval) return;
    if (!glr.cx.win.set_swap_interval(glr.cx.win.user, n) && n < 0) {
        // No adaptive vsync on this driver: plain vsync instead.
        glr.cx.win.set_swap_interval(glr.cx.win.user, 1);
        glr.set.swap_interval = 1;
    }
}

int gl_renderer_swap_interval() { return gl_renderer_state().set.swap_interval; }

// One bad number resets the whole pair: (16, 0) gives 4:3, not 16:3. This keeps a zero or negative
// term out of the stored ratio.
void gl_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    GlSettings &set = gl_renderer_state().set;
    set.aspect_num = num;
    set.aspect_den = den;
}

void gl_renderer_display_aspect(int *num, int *den) {
    const GlSettings &set = gl_renderer_state().set;
    if (num) *num = set.aspect_num;
    if (den) *den = set.aspect_den;
}

// The strength is stored even when the switch is off; the result is the switch as 0 or 1.
int gl_renderer_set_scanlines(int on, float strength) {
    GlSettings &set = gl_renderer_state().set;
    set.scanline_on = on ? 1 : 0;
    // Written as a negated test so that NaN also lands on 0.
    set.scanline_strength = !(strength > 0.0f) ? 0.0f : std::min(strength, 1.0f);
    return set.scanline_on;
}

float gl_renderer_scanline_strength() { return gl_renderer_state().set.scanline_strength; }

// A value outside 0..3 is ignored and the former filter stays.
void gl_renderer_set_fmv_filter(int f) {
    if (f >= 0 && f <= 3) gl_renderer_state().set.fmv_filter = f;
}

int gl_renderer_fmv_filter() { return gl_renderer_state().set.fmv_filter; }

// The old texture goes first, so a failed call leaves no bezel at all. Null pixels or an empty
// size mean removal and count as success; 0 means that the context, its raster_ok flag or a
// texture name was lacking. The pixels are width * height * 4 bytes without row padding, and GL
// has copied them by the time this returns.
int gl_renderer_set_bezel(const uint32_t *rgba, int width, int height) {
    GlRenderer &glr = gl_renderer_state();
    if (glr.obj.bezel_tex && glr.cx.ctx) gl.DeleteTextures(1, &glr.obj.bezel_tex);
    glr.obj.bezel_tex = 0;
    if (!rgba || width <= 0 || height <= 0) return 1;
    if (!glr.cx.ctx || !glr.cx.raster_ok) return 0;
    GLuint t = 0;
    gl.GenTextures(1, &t);
    if (!t) return 0;
    gl.BindTexture(GL_TEXTURE_2D, t);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Unpack alignment is context state that later uploads share, so it goes back to GL's default
    // of 4.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    glr.obj.bezel_tex = t;
    return 1;
}

void gl_renderer_set_wide_fast(int on) { gl_renderer_state().set.wide_fast = on ? 1 : 0; }
int gl_renderer_get_wide_fast() { return gl_renderer_state().set.wide_fast; }

// Unlike the filter setter, a value outside 0..3 is stored as 0. The result is 0 in either case,
// so read the outcome through the getter.
int gl_renderer_set_ws_ablate(int v) {
    gl_renderer_state().set.ws_ablate = (v >= 0 && v <= 3) ? v : 0;
    return 0;
}

int gl_renderer_get_ws_ablate() { return gl_renderer_state().set.ws_ablate; }
