// Context creation, the GL objects of the pipeline, and shutdown.
#include <cstdio>
#include <cstdlib>

#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/opengl/gl_renderer_wide.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/software/sw_renderer.h"

static const char *surface_error(const GlContext &cx) { return cx.win.error ? cx.win.error(cx.win.user) : "?"; }

// The storage starts with undefined contents. The filter must be one without mipmaps, because only
// level 0 exists and GL's default minifying filter would leave the texture incomplete.
static uint32_t make_texture(GLenum internal, int w, int h, GLenum format, GLenum type, GLenum filter) {
    GLuint t = 0;
    gl.GenTextures(1, &t);
    gl.BindTexture(GL_TEXTURE_2D, t);
    gl.TexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, w, h, 0, format, type, nullptr);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLint)filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return t;
}

static uint32_t make_rgba8(int w, int h) { return make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST); }

// A frame buffer around one colour texture (and optionally a depth-stencil
// renderbuffer); 0 when it is not complete.
static uint32_t make_fbo(uint32_t tex, uint32_t rb) {
    GLuint f = 0;
    gl.GenFramebuffers(1, &f);
    gl.BindFramebuffer(GL_FRAMEBUFFER, f);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb) gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        printf("psxtovrel: GL FBO incomplete (0x%X)\n", status);
        return 0;
    }
    return f;
}

// Describes interleaved float attributes, numbered by their place in `sizes`, so the shaders'
// input locations must follow the same order. Sizes {2, 4} with a stride of 6 floats give byte
// offsets 0 and 8 and a stride of 24.
static void make_vertex_array(uint32_t *vao, uint32_t *vbo, const int *sizes, int count, int stride_floats) {
    gl.GenVertexArrays(1, vao);
    gl.GenBuffers(1, vbo);
    gl.BindVertexArray(*vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, *vbo);
    size_t offset = 0;
    for (int i = 0; i < count; i++) {
        gl.VertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, stride_floats * 4, reinterpret_cast<void *>(offset));
        gl.EnableVertexAttribArray(i);
        offset += sizes[i] * 4;
    }
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Textures, renderbuffer and frame buffers at the active scale (steps 8, 9).
static int make_surfaces(GlRenderer &glr) {
    // Only the image, its scratch copy and the stencil follow the scale, 4096 x 2048 at scale 4.
    // The upload and raw textures stay at console size.
    int w = 1024 * glr.cx.scale, h = 512 * glr.cx.scale;
    glr.obj.hr_tex = make_rgba8(w, h);
    glr.obj.scratch_tex = make_rgba8(w, h);
    glr.obj.up_tex = make_rgba8(1024, 512);
    glr.obj.raw_tex = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_NEAREST);
    static const uint8_t zero_rgba[4] = {0, 0, 0, 0};
    static const uint16_t zero_word = 0;
    gl.BindTexture(GL_TEXTURE_2D, glr.obj.up_tex);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero_rgba);
    gl.BindTexture(GL_TEXTURE_2D, glr.obj.raw_tex);
    // Rows of 16-bit words need an alignment of 2; GL's default of 4 is put back for the RGBA
    // uploads.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.Finish();
    gl.GenRenderbuffers(1, &glr.obj.hr_rb);
    gl.BindRenderbuffer(GL_RENDERBUFFER, glr.obj.hr_rb);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    glr.obj.hr_fbo = make_fbo(glr.obj.hr_tex, glr.obj.hr_rb);
    // Each frame buffer is tried only if the one before it succeeded, so a nonzero last name
    // proves all three.
    glr.obj.raw_fbo = glr.obj.hr_fbo ? make_fbo(glr.obj.raw_tex, 0) : 0;
    glr.obj.scratch_fbo = glr.obj.raw_fbo ? make_fbo(glr.obj.scratch_tex, 0) : 0;
    return glr.obj.scratch_fbo != 0;
}

// The sizes mirror the fields of GlFlatVert (6 floats) and GlTexVert (20 floats) in order. A
// change to either struct must be repeated here and in the stride.
static void make_vertex_arrays(GlObjects &obj) {
    static const int geo[] = {2, 4};
    static const int tex[] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1};
    static const int blit[] = {2};
    make_vertex_array(&obj.vao_geo, &obj.vbo_geo, geo, 2, 6);
    make_vertex_array(&obj.vao_tex, &obj.vbo_tex, tex, 10, 20);
    make_vertex_array(&obj.vao_blit, &obj.vbo_blit, blit, 1, 2);
    // A core profile refuses to draw without a bound vertex array, even when a shader needs no
    // attributes.
    gl.GenVertexArrays(1, &obj.vao_empty);
}

// Every GL object name the module holds; the context's end frees the objects.
static void forget_objects(GlRenderer &glr) {
    glr.obj = GlObjects{};
    glr.pres.hold_kind = GL_HOLD_NONE;
    glr.pres.hold_tex = glr.pres.hold_fbo = 0;
    glr.pres.hold_w = glr.pres.hold_h = 0;
    gl_interp_reset(glr.cx);  // the history textures went with the context
    gl_wide_forget(glr.wide);
}

// Serves failed set-ups as well as shutdown. The context pointer is cleared so that a second call
// cannot destroy it again, and the loaded entry points are forgotten along with the objects.
static void destroy_context(GlRenderer &glr) {
    GlContext &cx = glr.cx;
    if (cx.ctx && cx.win.destroy_context) cx.win.destroy_context(cx.win.user, cx.ctx);
    cx.ctx = nullptr;
    forget_objects(glr);
    gl_procs_forget();
}

// Steps 4 to 10; 0 on any failure.
static int build_pipeline(GlRenderer &glr) {
    // The entry points come first because every later step calls through them. A failure returns
    // at once and leaves what was built so far; gl_renderer_init_context then frees the conversion
    // buffer and ends the context.
    if (!gl_procs_load_pipeline(glr.cx.win.proc_address, glr.cx.win.user)) return 0;
    gl.GenTextures(1, &glr.obj.present_tex);
    if (!gl_programs_build_present(glr.obj)) return 0;
    for (uint32_t &t : glr.obj.interp_tex) t = make_rgba8(1, 1);
    // The requested scale becomes the active one here, before the surfaces are sized by it, and
    // holds for the life of the context.
    glr.cx.scale = glr.set.req_scale;
    if (!gl_programs_build(glr.obj)) return 0;
    glr.cx.conv = static_cast<uint8_t *>(malloc(GL_CONV_BYTES));
    if (!glr.cx.conv) return 0;
    if (!make_surfaces(glr)) return 0;
    make_vertex_arrays(glr.obj);
    gl_programs_set_initial_uniforms(glr);
    return 1;
}

// Step 12: the GL copy starts as an upload of the whole console VRAM.
static void reset_coherence(GlRenderer &glr) {
    gl_coh_reset(glr.coh);
    glr.coh.up.n = 0;
    gl_upload_queue_add(&glr.coh.up, {0, 0, 1023, 511}, 1);
    glr.coh.gpu_dirty = 0;
    glr.draw.stencil_valid = 1;
    glr.pres.last_path = GL_PRESENT_NONE;
    gl_present_mark_all_dirty(glr.coh);
    glr.cx.raster_ok = 1;
}

// Creates the context and makes it current, loads the entry points, builds the pipeline, clears
// the image and queues the full upload. Failures after creation destroy the context again, so the
// caller can go on with the software renderer.
int gl_renderer_init_context(const GlSurface *surface) {
    GlRenderer &glr = gl_renderer_state();
    glr.obj.present_tex_w = glr.obj.present_tex_h = 0;
    if (!surface || !surface->create_context || !surface->make_current || !surface->proc_address) {
        printf("psxtovrel: GL context creation failed (%s)\n", "no window");
        return 0;
    }
    GlSurface &win = glr.cx.win;
    win = *surface;
    glr.cx.ctx = win.create_context(win.user);
    if (!glr.cx.ctx) {
        printf("psxtovrel: GL context creation failed (%s)\n", surface_error(glr.cx));
        return 0;
    }
    if (!win.make_current(win.user, glr.cx.ctx)) {
        printf("psxtovrel: MakeCurrent failed (%s)\n", surface_error(glr.cx));
        destroy_context(glr);
        return 0;
    }
    int base_ok = gl_procs_load_base(win.proc_address, win.user);
    // In SDL a negative interval asks for adaptive sync, which a driver may refuse. Plain vsync is
    // then set and stored, so gl_renderer_swap_interval reports what was chosen instead.
    if (win.set_swap_interval && !win.set_swap_interval(win.user, glr.set.swap_interval) && glr.set.swap_interval < 0) {
        win.set_swap_interval(win.user, 1);
        glr.set.swap_interval = 1;
    }
    // GL may be called only once its base entry points are loaded.
    if (base_ok) {
        gl.Disable(GL_DEPTH_TEST);
        gl.Disable(GL_CULL_FACE);
        const GLubyte *version = gl.GetString(GL_VERSION);
        printf("psxtovrel: OpenGL context created (%s)\n", version ? (const char *)version : "?");
    }
    if (!base_ok || !build_pipeline(glr)) {
        printf("psxtovrel: GL pipeline init failed \u2014 falling back to software renderer\n");
        free(glr.cx.conv);  // the conversion buffer never outlives a failed set-up
        glr.cx.conv = nullptr;
        destroy_context(glr);
        glr.cx.raster_ok = 0;
        fflush(stdout);
        return 0;
    }
    gl_bind_hr_target(glr);
    // A clear obeys the scissor box and the stencil write mask, so both are opened to reach the
    // whole buffer.
    gl.Disable(GL_SCISSOR_TEST);
    gl.StencilMask(0xFF);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearStencil(0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    reset_coherence(glr);
    if (glr.set.cpu_auth_dual)
        printf(
            "psxtovrel: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x "
            "authority, no FBO readback)\n",
            glr.cx.scale);
    else
        printf(
            "psxtovrel: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture "
            "window, GPU copy/upload)\n",
            glr.cx.scale);
    fflush(stdout);
    return 1;
}

// The CPU copy is made current while the context still exists, because pixels held only by the GL
// copy would be lost with it. Without a context the remaining steps still run, and freeing a null
// buffer does nothing.
void gl_renderer_shutdown() {
    GlRenderer &glr = gl_renderer_state();
    if (glr.cx.ctx) {
        gl_make_cpu_current(glr);
        destroy_context(glr);
    }
    free(glr.cx.conv);
    glr.cx.conv = nullptr;
    glr.cx.raster_ok = 0;
    forget_objects(glr);
    glr.coh.d24_skip_fb.valid = 0;
    glr.coh.depth24_skip_up = 0;
}

int gl_renderer_raster_ok() { return gl_renderer_state().cx.raster_ok; }
