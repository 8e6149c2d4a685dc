// Settings the front end sets; kept without a context, applied with one.
#include <algorithm>

#include "gpu/gl_renderer_procs.h"
#include "gpu/gl_renderer_state.h"

// Stores the front end's choices in the shared module state, so most of them can be given before a
// context exists. Odd input is replaced or ignored on the way in, which lets the getters return
// the stored values untested. Only the swap interval and the bezel act on the window or the GL
// here, and both check s_ctx before they do. A bezel picture is not kept for later: without a
// context it is dropped and the 0 result says so.
void gl_renderer_set_swap_interval(int n) {
    s_swap_interval = n;
    if (!s_ctx || !s_win.set_swap_interval) return;
    if (!s_win.set_swap_interval(s_win.user, n) && n < 0) {
        // No adaptive vsync on this driver: plain vsync instead.
        s_win.set_swap_interval(s_win.user, 1);
        s_swap_interval = 1;
    }
}

int gl_renderer_swap_interval() { return s_swap_interval; }

void gl_renderer_set_display_aspect(int num, int den) {
    // One bad half replaces both, so 16:0 becomes 4:3 and not 16:3.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s_aspect_num = num;
    s_aspect_den = den;
}

void gl_renderer_display_aspect(int *num, int *den) {
    if (num) *num = s_aspect_num;
    if (den) *den = s_aspect_den;
}

int gl_renderer_set_scanlines(int on, float strength) {
    s_scanline_on = on ? 1 : 0;
    // Written as a negated test so that NaN also lands on 0.
    s_scanline_strength = !(strength > 0.0f) ? 0.0f : std::min(strength, 1.0f);
    return s_scanline_on;
}

float gl_renderer_scanline_strength() { return s_scanline_strength; }

void gl_renderer_set_fmv_filter(int f) {
    if (f >= 0 && f <= 3) s_fmv_filter_cfg = f;
}

int gl_renderer_fmv_filter() { return s_fmv_filter_cfg; }

int gl_renderer_set_bezel(const uint32_t *rgba, int width, int height) {
    // The old bezel goes first, whatever the new picture is. A null picture is therefore the way
    // to remove the bezel, and it counts as success.
    if (s_bezel_tex && s_ctx) gl.DeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || width <= 0 || height <= 0) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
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
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    s_bezel_tex = t;
    return 1;
}

void gl_renderer_set_wide_fast(int on) { s_wide_fast = on ? 1 : 0; }
int gl_renderer_get_wide_fast() { return s_wide_fast; }

int gl_renderer_set_ws_ablate(int v) {
    s_ws_ablate = (v >= 0 && v <= 3) ? v : 0;
    return 0;
}

int gl_renderer_get_ws_ablate() { return s_ws_ablate; }
