// Context creation, the GL objects of the pipeline, and shutdown.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gl_renderer_present.h"
#include "gpu/gl_renderer_procs.h"
#include "gpu/gl_renderer_state.h"
#include "gpu/gl_renderer_wide.h"
#include "gpu/gpu_display.h"
#include "gpu/sw_renderer.h"

// Brings up the OpenGL pipeline on a surface given by the caller and takes it down again. Set-up
// order matters: context, entry points, programs, conversion buffer, surfaces, vertex arrays, a
// clear, then reset_coherence, which raises s_raster_ok as its last act so drawing code sees a
// complete pipeline or none. Once a context exists, a failed step destroys it and forgets the
// object names, and initialization returns 0. The surface's callbacks are copied into s_win and
// serve until shutdown.
static const char *surface_error() { return s_win.error ? s_win.error(s_win.user) : "?"; }

static uint32_t make_texture(GLenum internal, int w, int h, GLenum format, GLenum type,
                             GLenum filter) {
    GLuint t = 0;
    gl.GenTextures(1, &t);
    gl.BindTexture(GL_TEXTURE_2D, t);
    // A null pointer allocates storage without defining its contents, so the texture must be
    // written or cleared before it is sampled.
    gl.TexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, w, h, 0, format, type, nullptr);
    // GL's default minifying filter expects mipmaps; a texture with one level would be incomplete
    // without this setting.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLint)filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return t;
}

static uint32_t make_rgba8(int w, int h) {
    return make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
}

// A frame buffer around one colour texture (and optionally a depth-stencil
// renderbuffer); 0 when it is not complete.
static uint32_t make_fbo(uint32_t tex, uint32_t rb) {
    GLuint f = 0;
    gl.GenFramebuffers(1, &f);
    gl.BindFramebuffer(GL_FRAMEBUFFER, f);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb)
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                   rb);
    GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    // Unbound before the status is judged, so success and failure both leave the default frame
    // buffer bound.
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        printf("psxtovrel: GL FBO incomplete (0x%X)\n", status);
        // The incomplete object is not deleted here; the failure travels up to
        // gl_renderer_init_context, which destroys the context and the object with it.
        return 0;
    }
    return f;
}

static void make_vertex_array(uint32_t *vao, uint32_t *vbo, const int *sizes, int count,
                              int stride_floats) {
    gl.GenVertexArrays(1, vao);
    gl.GenBuffers(1, vbo);
    gl.BindVertexArray(*vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, *vbo);
    size_t offset = 0;
    for (int i = 0; i < count; i++) {
        // Attributes are interleaved floats of 4 bytes, and i is the shader location. For sizes 2
        // and 4 with a stride of 6, they start at bytes 0 and 8 of a 24-byte vertex.
        gl.VertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, stride_floats * 4,
                               reinterpret_cast<void *>(offset));
        gl.EnableVertexAttribArray(i);
        offset += sizes[i] * 4;
    }
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Textures, renderbuffer and frame buffers at the active scale (steps 8, 9).
static int make_surfaces() {
    // Only the drawing image, its scratch copy and the depth-stencil buffer grow with the scale:
    // at 3 they are 3072 x 1536. The upload and raw textures stay at console size.
    int w = 1024 * s_scale, h = 512 * s_scale;
    s_hr_tex = make_rgba8(w, h);
    s_scratch_tex = make_rgba8(w, h);
    s_up_tex = make_rgba8(1024, 512);
    // Holds VRAM words as unfiltered 16-bit integers. Integer textures cannot be filtered
    // linearly, so nearest is required.
    s_raw_tex = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_NEAREST);
    static const uint8_t zero_rgba[4] = {0, 0, 0, 0};
    static const uint16_t zero_word = 0;
    gl.BindTexture(GL_TEXTURE_2D, s_up_tex);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero_rgba);
    gl.BindTexture(GL_TEXTURE_2D, s_raw_tex);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
    // Goes back to GL's default row alignment, so later uploads do not inherit the setting for
    // 16-bit texels.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.Finish();
    gl.GenRenderbuffers(1, &s_hr_rb);
    gl.BindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    s_hr_fbo = make_fbo(s_hr_tex, s_hr_rb);
    // A failure passes a 0 down the chain, which is why testing the last frame buffer covers all
    // three.
    s_raw_fbo = s_hr_fbo ? make_fbo(s_raw_tex, 0) : 0;
    s_scratch_fbo = s_raw_fbo ? make_fbo(s_scratch_tex, 0) : 0;
    return s_scratch_fbo != 0;
}

static void make_vertex_arrays() {
    static const int geo[] = {2, 4};
    // The order and sizes must match GlTexVert: they add up to 20 floats, the stride passed below.
    // Adding a field to the struct means changing both.
    static const int tex[] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1};
    static const int blit[] = {2};
    make_vertex_array(&s_vao_geo, &s_vbo_geo, geo, 2, 6);
    make_vertex_array(&s_vao_tex, &s_vbo_tex, tex, 10, 20);
    make_vertex_array(&s_vao_blit, &s_vbo_blit, blit, 1, 2);
    // A core profile refuses to draw without a bound vertex array, even when the shader reads no
    // attributes.
    gl.GenVertexArrays(1, &s_vao_empty);
}

// Every GL object name the module holds; the context's end frees the objects.
static void forget_objects() {
    s_hr_tex = s_hr_rb = s_hr_fbo = s_raw_tex = s_raw_fbo = 0;
    s_scratch_tex = s_scratch_fbo = s_up_tex = s_present_tex = 0;
    memset(s_interp_tex, 0, sizeof s_interp_tex);
    s_interp_fbo = 0;
    s_bezel_tex = 0;
    memset(s_layer_tex, 0, sizeof s_layer_tex);
    memset(s_layer_w, 0, sizeof s_layer_w);
    memset(s_layer_h, 0, sizeof s_layer_h);
    memset(s_prog, 0, sizeof s_prog);
    s_vao_geo = s_vbo_geo = s_vao_tex = s_vbo_tex = s_vao_blit = s_vbo_blit = s_vao_empty = 0;
    // With no held picture, gl_renderer_present_hold_last returns 0 instead of drawing from a
    // texture that is gone.
    s_hold_kind = GL_HOLD_NONE;
    gl_interp_reset();  // the history textures went with the context
    s_hold_tex = s_hold_fbo = 0;
    s_hold_w = s_hold_h = 0;
    s_present_tex_w = s_present_tex_h = 0;
    gl_wide_forget();
}

static void destroy_context() {
    // Destruction comes before the names are cleared. The callback is optional, and clearing s_ctx
    // afterwards makes a second call skip it.
    if (s_ctx && s_win.destroy_context) s_win.destroy_context(s_win.user, s_ctx);
    s_ctx = nullptr;
    forget_objects();
    gl_procs_forget();
}

// Steps 4 to 10; 0 on any failure.
static int build_pipeline() {
    if (!gl_procs_load_pipeline(s_win.proc_address, s_win.user)) return 0;
    gl.GenTextures(1, &s_present_tex);
    if (!gl_programs_build_present()) return 0;
    for (uint32_t &t : s_interp_tex) t = make_rgba8(1, 1);
    // The requested scale takes effect here, ahead of the programs and surfaces, so that textures
    // and later coordinate scaling agree.
    s_scale = s_req_scale;
    if (!gl_programs_build()) return 0;
    // Owned by this module: freed when set-up fails and again at shutdown, with the pointer nulled
    // both times.
    s_conv = static_cast<uint8_t *>(malloc(GL_CONV_BYTES));
    if (!s_conv) return 0;
    if (!make_surfaces()) return 0;
    make_vertex_arrays();
    gl_programs_set_initial_uniforms();
    return 1;
}

// Step 12: the GL copy starts as an upload of the whole console VRAM.
static void reset_coherence() {
    gl_coh_reset();
    // Older entries are dropped because the single full-size box, with inclusive corners, covers
    // them. Uploading it fills the image that has just been cleared.
    s_up.n = 0;
    gl_upload_queue_add(&s_up, {0, 0, 1023, 511}, 1);
    // The cleared GL image holds nothing newer than the CPU copy; a readback at this point would
    // overwrite console VRAM with zeros.
    s_gpu_dirty = 0;
    // The stencil was cleared together with the image, so the two agree.
    s_stencil_valid = 1;
    // can_skip_vram requires the VRAM path, so the first present is always drawn.
    s_last_present_path = GL_PRESENT_NONE;
    gl_present_mark_all_dirty();
    s_raster_ok = 1;
}

int gl_renderer_init_context(const GlSurface *surface) {
    s_present_tex_w = s_present_tex_h = 0;
    // These three callbacks are required; the swap interval, error and destroy callbacks are
    // tested before use.
    if (!surface || !surface->create_context || !surface->make_current || !surface->proc_address) {
        printf("psxtovrel: GL context creation failed (%s)\n", "no window");
        return 0;
    }
    s_win = *surface;
    s_ctx = s_win.create_context(s_win.user);
    if (!s_ctx) {
        printf("psxtovrel: GL context creation failed (%s)\n", surface_error());
        return 0;
    }
    if (!s_win.make_current(s_win.user, s_ctx)) {
        printf("psxtovrel: MakeCurrent failed (%s)\n", surface_error());
        destroy_context();
        return 0;
    }
    int base_ok = gl_procs_load_base(s_win.proc_address, s_win.user);
    // A refused negative interval falls back to 1, and 1 is remembered. A refused 0 or positive
    // interval is left alone and does not fail the set-up.
    if (s_win.set_swap_interval && !s_win.set_swap_interval(s_win.user, s_swap_interval) &&
        s_swap_interval < 0) {
        s_win.set_swap_interval(s_win.user, 1);
        s_swap_interval = 1;
    }
    if (base_ok) {
        gl.Disable(GL_DEPTH_TEST);
        gl.Disable(GL_CULL_FACE);
        const GLubyte *version = gl.GetString(GL_VERSION);
        printf("psxtovrel: OpenGL context created (%s)\n", version ? (const char *)version : "?");
    }
    // Missing base functions and a failed build share one clean-up. When base_ok is 0 the build is
    // not attempted, since it would call functions that were not loaded.
    if (!base_ok || !build_pipeline()) {
        printf("psxtovrel: GL pipeline init failed \u2014 falling back to software renderer\n");
        free(s_conv);  // the conversion buffer never outlives a failed set-up
        s_conv = nullptr;
        destroy_context();
        s_raster_ok = 0;
        fflush(stdout);
        return 0;
    }
    gl_bind_hr_target();
    // The scissor box and the stencil write mask both limit a clear, so they are opened up first;
    // otherwise parts of the image could keep undefined contents.
    gl.Disable(GL_SCISSOR_TEST);
    gl.StencilMask(0xFF);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearStencil(0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    reset_coherence();
    if (s_cpu_auth_dual)
        printf("psxtovrel: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x "
               "authority, no FBO readback)\n",
               s_scale);
    else
        printf("psxtovrel: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture "
               "window, GPU copy/upload)\n",
               s_scale);
    fflush(stdout);
    return 1;
}

void gl_renderer_shutdown() {
    if (s_ctx) {
        // Has to run while the context still exists: drawing held solely in the GL image would be
        // lost with it.
        gl_make_cpu_current();
        destroy_context();
    }
    free(s_conv);
    s_conv = nullptr;
    s_raster_ok = 0;
    // Repeats the work of destroy_context so that a shutdown without a context also resets the
    // names. It makes no harm of running twice, as it just zeroes state.
    forget_objects();
    s_d24_skip_fb.valid = 0;
    s_depth24_skip_up = 0;
}

int gl_renderer_raster_ok() { return s_raster_ok; }
