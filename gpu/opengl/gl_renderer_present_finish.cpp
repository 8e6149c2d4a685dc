// The end of every present: the display layers over the picture, the
// screenshot of the finished frame, and the swap.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/processor/gpu_png.h"

// The full buffer size given to the front end, including the terminator that take_screenshot puts
// in the last byte.
constexpr int SHOT_PATH_MAX = 512;

// One step for each full 480 rows: 720 gives 1, 1080 gives 2 and 1440 gives 3. The clamp keeps
// windows under 480 rows at 1, where the division would give 0.
int gl_layer_scale(int win_h) { return std::clamp(win_h / 480, 1, 8); }

// Works in window pixels from the top left. An unknown layer keeps the empty rectangle and so ends
// up left out by the last test.
GlTarget gl_layer_place(int layer, int win_w, int win_h, int w, int h, float slide) {
    int k = gl_layer_scale(win_h), margin = 8 * k;
    GlTarget t{0, 0, 0, 0};
    switch (layer) {
        case GL_LAYER_TEXT: t = {margin, margin, k * w, k * h}; break;
        case GL_LAYER_VOLUME:
            // Right margin, centred in height; an image too big for the window falls back to the
            // left or top margin. A 40 x 200 image in a 1280 x 720 window has k 1 and margin 8,
            // which gives x 1232 and y 260.
            t = {k * w + margin < win_w ? win_w - k * w - margin : margin, k * h < win_h ? (win_h - k * h) / 2 : margin,
                 k * w, k * h};
            break;
        case GL_LAYER_REWIND: {
            // Panels are drawn for a 480-line window; taller windows scale them.
            int64_t tall = int64_t(win_h) * h;
            // The height scales by win_h / 480, so 100 rows become 225 in a window 1080 high. When
            // the result would be under 8 rows (3840 / 480), the panel keeps its own height.
            int ph = tall < 3840 ? h : int(tall / 480);
            slide = std::clamp(slide, 0.0f, 1.0f);
            // The panel rises from the bottom edge: 225 rows at slide 0.5 show 113 of them, so y
            // is 967 of 1080. At slide 0 y equals win_h, and the test below leaves the panel out.
            t = {0, win_h - int(ph * slide + 0.5f), win_w, ph};
            break;
        }
        case GL_LAYER_MENU: t = {0, 0, win_w, win_h}; break;
    }
    // Only w is zeroed as the sign for "left out", so callers must test w before using the other
    // fields.
    if (w <= 0 || h <= 0 || t.w <= 0 || t.h <= 0 || t.x >= win_w || t.y >= win_h) t.w = 0;
    return t;
}

// Uploads an ARGB image (BGRA bytes on this little-endian host) into the
// layer's texture, in place when the size is unchanged.
static void upload_layer(GlObjects &obj, int layer, const uint32_t *px, int w, int h) {
    // A reference, so that a newly generated name is stored in the layer table.
    uint32_t &tex = obj.layer_tex[layer];
    if (!tex) gl.GenTextures(1, &tex);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    if (obj.layer_w[layer] == w && obj.layer_h[layer] == h) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, px);
        // The default minification filter expects mipmaps and only level 0 exists, so without this
        // the texture would be incomplete.
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        obj.layer_w[layer] = w;
        obj.layer_h[layer] = h;
    }
}

// Toasts, panels and menus carry transparency of their own, so they are
// blended over the picture rather than copied onto it.
static void draw_layer(GlRenderer &glr, int layer, int (*provider)(const uint32_t **, int *, int *), int win_w,
                       int win_h, float slide) {
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    if (!provider || !provider(&px, &w, &h) || !px || w <= 0 || h <= 0) return;
    GlTarget t = gl_layer_place(layer, win_w, win_h, w, h, slide);
    // Placement is settled before the upload, so a layer that is left out costs no texture
    // transfer.
    if (t.w <= 0) return;
    upload_layer(glr.obj, layer, px, w, h);
    const GlProgram &p = glr.obj.prog[GLP_LAYER];
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.Viewport(t.x, win_h - t.y - t.h, t.w, t.h);
    gl.Enable(GL_BLEND);
    gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Colour is weighted by the layer's alpha, but alpha itself is added with weight one so that
    // an opaque window stays opaque: over alpha 1, a layer alpha of 0.25 gives 0.25 + 0.75 = 1.
    // Weighting it by itself as well would give 0.8125.
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.UseProgram(p.id);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, glr.obj.layer_tex[layer]);
    gl.Uniform1i(p.u_tex, 0);
    gl.Uniform4f(p.u_uv_rect, 0, 0, 1, 1);
    gl.BindVertexArray(glr.obj.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    // gl_draw_quad does not set blending itself, so it must not be left on here.
    gl.Disable(GL_BLEND);
    gl.UseProgram(0);
}

static void draw_layers(GlRenderer &glr, int win_w, int win_h) {
    const GlPresentHost &h = gl_host();
    gl_reset_draw_state();
    // Without a slide service the rewind panel counts as fully out.
    float slide = h.rewind_slide ? h.rewind_slide() : 1.0f;
    // The order of these calls is the stacking order: the menu comes last and lies over the
    // others. The slide matters to the rewind layer only.
    draw_layer(glr, GL_LAYER_TEXT, h.osd_image, win_w, win_h, 0);
    draw_layer(glr, GL_LAYER_VOLUME, h.osd_volume_image, win_w, win_h, 0);
    draw_layer(glr, GL_LAYER_REWIND, h.rewind_image, win_w, win_h, slide);
    draw_layer(glr, GL_LAYER_MENU, h.savestate_menu_image, win_w, win_h, 0);
}

// The back buffer as a PNG file, rows top first. Returns 1 on success.
static int write_screenshot(const char *path, int win_w, int win_h, std::string *error) {
    if (win_w <= 0 || win_h <= 0) {
        *error = "the window has no pixels";
        return 0;
    }
    size_t row = (size_t)win_w * 3;
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(row * win_h);
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
        return 0;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Rows are packed without padding. At a width of 1366 a row is 4098 bytes; the default
    // alignment of 4 would make GL write 4100 and run past the end of the buffer.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, win_w, win_h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL rows run bottom up.
    for (int y = 0; y < win_h / 2; y++)
        std::swap_ranges(rgb.begin() + row * y, rgb.begin() + row * (y + 1), rgb.begin() + row * (win_h - 1 - y));
    return gpu_png_write_rgb(path, rgb.data(), win_w, win_h, (int)row, 0, error);
}

static void take_screenshot(int win_w, int win_h) {
    const GlPresentHost &h = gl_host();
    char path[SHOT_PATH_MAX] = {0};
    // The one call both asks whether a shot is wanted and fetches its path. Once it has said yes,
    // shot_done reports the outcome, failure included.
    if (!h.shot_take || !h.shot_take(path, SHOT_PATH_MAX)) return;
    // Ends a path that filled the whole buffer.
    path[SHOT_PATH_MAX - 1] = 0;
    std::string error;
    int ok = write_screenshot(path, win_w, win_h, &error);
    if (!ok) fprintf(stderr, "psxtovrel: screenshot %s failed: %s\n", path, error.c_str());
    if (h.shot_done) h.shot_done(ok);
}

// The order matters: the screenshot reads the back buffer, so it comes after the layers, which it
// is to show, and before the swap, after which that content is undefined. A window without pixels
// gets no layers, yet a waiting screenshot request is still taken and reported as failed.
void gl_present_finish(GlRenderer &glr) {
    int win_w, win_h;
    gl_window_size(glr.cx, &win_w, &win_h);
    if (glr.obj.prog[GLP_LAYER].id && win_w > 0 && win_h > 0) draw_layers(glr, win_w, win_h);
    if (gl_host().osd_present_done) gl_host().osd_present_done();
    take_screenshot(win_w, win_h);
    gl_reset_draw_state();
    if (glr.cx.win.swap) glr.cx.win.swap(glr.cx.win.user);
    glr.pres.swaps++;
}
