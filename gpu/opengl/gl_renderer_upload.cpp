// CPU writes into the GL copy (the upload queue), packing of the
// high-resolution image into 15-bit words, and readback into the CPU copy.
#include <cstdlib>
#include <ctime>

#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/processor/gpu_worker.h"
#include "platform/env/psx_env.h"
#include "runtime/machine/psx_services.h"

// Upload diagnostics, collected only under PSX_RUNTIME_PERF_DIAG.
static uint64_t s_diag[6];

// Read anew at each use, so the flag guards every clock call and counter update below.
static int perf_diag_on() { return psx_env_flag(PsxEnv::PSX_RUNTIME_PERF_DIAG); }

// Monotonic clock in nanoseconds, so a change of the wall clock cannot distort the differences
// added to s_diag.
static uint64_t ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// Running totals, in order: flushes, rectangles, pixels, then nanoseconds spent converting,
// uploading textures and drawing quads. Reading does not clear them.
void gl_renderer_runtime_diag(uint64_t out[6]) {
    for (int i = 0; i < 6; i++) out[i] = s_diag[i];
}

void gl_bind_hr_target(const GlRenderer &glr) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, glr.obj.hr_fbo);
    gl.Viewport(0, 0, 1024 * glr.cx.scale, 512 * glr.cx.scale);
}

// The ends are inclusive, hence the + 1: x 10 to 19 at scale 2 gives a box at 20 that is 20 wide.
// A reversed rectangle becomes an empty box, because GL rejects a negative size and would keep the
// old box.
void gl_scissor_vram(const GlContext &cx, int x1, int y1, int x2, int y2) {
    int w = x2 - x1 + 1, h = y2 - y1 + 1;
    gl.Scissor(x1 * cx.scale, y1 * cx.scale, (w > 0 ? w : 0) * cx.scale, (h > 0 ? h : 0) * cx.scale);
}

void gl_draw_blit_quad(const GlObjects &obj, int x1, int y1, int x2, int y2) {
    const float a = (float)x1, b = (float)y1, c = (float)x2, d = (float)y2;
    const float v[12] = {a, b, c, b, a, d, c, b, c, d, a, d};
    gl.BindVertexArray(obj.vao_blit);
    gl.BindBuffer(GL_ARRAY_BUFFER, obj.vbo_blit);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
}

// The viewport and the stencil write mask are left as they are, so the next draw has to set its
// own.
void gl_reset_draw_state() {
    gl.Disable(GL_BLEND);
    gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.UseProgram(0);
    gl.BindVertexArray(0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

const GlProgram &gl_use_with_texture(const GlObjects &obj, int which, uint32_t tex, int GlProgram::*sampler) {
    const GlProgram &p = obj.prog[which];
    gl.UseProgram(p.id);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.Uniform1i(p.*sampler, 0);
    return p;
}

// Turns the scissor test on but sets no box: the caller must follow with gl_scissor_vram, or the
// box of an earlier draw cuts this one. The stencil is also left to the caller.
const GlProgram &gl_use_blit(const GlRenderer &glr, uint32_t src, int maskset, int div, int offx, int offy) {
    gl_bind_hr_target(glr);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    const GlProgram &p = gl_use_with_texture(glr.obj, GLP_BLIT, src, &GlProgram::u_src);
    gl.Uniform1i(p.u_maskset, maskset);
    gl.Uniform1i(p.u_src_div, div);
    gl.Uniform2i(p.u_src_off, offx, offy);
    return p;
}

// Stencil per the mask-bit rules for a draw with mask-set switch m.
void gl_stencil_rule(const GlDrawState &draw, int m) {
    gl.Enable(GL_STENCIL_TEST);
    gl.StencilMask(1);
    if (draw.mask_check) {
        gl.StencilFunc(GL_EQUAL, 0, 1);
        // The test compares with 0, so GL_REPLACE could only write 0; GL_INVERT turns the 0 that
        // just passed into 1 when the draw sets the mask bit.
        gl.StencilOp(GL_KEEP, GL_KEEP, m ? GL_INVERT : GL_KEEP);
    } else {
        // Without the check the stencil takes the value of m itself, so a draw with m = 0 also
        // clears a bit set earlier.
        gl.StencilFunc(GL_ALWAYS, m ? 1 : 0, 1);
        gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

// CPU words of one rectangle into the staging (RGBA8) and packed textures.
static void stage_rect(const GlRenderer &glr, const GlUploadRect &r) {
    int w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
    uint64_t t0 = perf_diag_on() ? ticks() : 0;
    uint8_t *o = glr.cx.conv;
    for (int y = r.y1; y <= r.y2; y++) {
        const uint16_t *row = glr.cx.vram + y * 1024;
        for (int x = r.x1; x <= r.x2; x++, o += 4) {
            uint16_t p = row[x];
            // Five bits move to the top of the byte, so 31 becomes 248; the mask bit becomes alpha
            // 255 or 0.
            o[0] = (uint8_t)((p & 31) << 3);
            o[1] = (uint8_t)(((p >> 5) & 31) << 3);
            o[2] = (uint8_t)(((p >> 10) & 31) << 3);
            o[3] = (p & 0x8000) ? 255 : 0;
        }
    }
    uint64_t t1 = perf_diag_on() ? ticks() : 0;
    gl.BindTexture(GL_TEXTURE_2D, glr.obj.up_tex);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x1, r.y1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, glr.cx.conv);
    gl.BindTexture(GL_TEXTURE_2D, glr.obj.raw_tex);
    // The packed texture takes its words straight from VRAM, so GL must step 1024 words per row
    // and accept rows starting on 2-byte addresses. The defaults go back afterwards, since the
    // staging upload above counts on tight rows.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x1, r.y1, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                     glr.cx.vram + r.y1 * 1024 + r.x1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    if (perf_diag_on()) {
        s_diag[1]++;
        s_diag[2] += (uint64_t)w * h;
        s_diag[3] += t1 - t0;
        s_diag[4] += ticks() - t1;
    }
}

void gl_flush_uploads(GlRenderer &glr) {
    gl_flush_batches(glr);
    // Works on a copy with the live queue already emptied, so a rectangle queued from here on
    // belongs to the next flush. Without a VRAM buffer the queued rectangles are dropped.
    GlUploadQueue q = glr.coh.up;
    glr.coh.up.n = 0;
    if (q.n == 0 || !glr.cx.vram) return;
    gpu_worker_fence();  // the twin's drawing in the CPU copy done
    if (perf_diag_on()) s_diag[0]++;
    for (int i = 0; i < q.n; i++) {
        gl_coh_record(glr.coh, GL_COH_UPLOAD, q.r[i].x1, q.r[i].y1, q.r[i].x2, q.r[i].y2);
        stage_rect(glr, q.r[i]);
    }
    uint64_t t0 = perf_diag_on() ? ticks() : 0;
    // The divisor maps each block of scale x scale fragments to one staged texel: at scale 4,
    // fragments 40 to 43 fetch texel 10.
    const GlProgram &p = gl_use_blit(glr, glr.obj.up_tex, 0, glr.cx.scale, 0, 0);
    gl.Enable(GL_STENCIL_TEST);
    gl.StencilMask(0xFF);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < q.n; i++) {
        const GlUploadRect &r = q.r[i];
        gl_scissor_vram(glr.cx, r.x1, r.y1, r.x2, r.y2);
        // One draw can write only one stencil reference, so each rectangle is drawn twice: pass 1
        // writes 0 and pass 2 writes 1, with the pass number handed to the program.
        for (int pass = 1; pass <= 2; pass++) {
            gl.StencilFunc(GL_ALWAYS, pass - 1, 0xFF);
            gl.Uniform1i(p.u_stp_pass, pass);
            gl_draw_blit_quad(glr.obj, r.x1, r.y1, r.x2 + 1, r.y2 + 1);
        }
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_reset_draw_state();
    if (perf_diag_on()) s_diag[5] += ticks() - t0;
}

void gl_flush_uploads_if_pending(GlRenderer &glr) {
    if (glr.coh.up.n) gl_flush_uploads(glr);
}

// Only coordinates are queued; the words are read from the CPU copy at the flush. A full queue is
// flushed, which empties it, and the rectangle is then added again.
void gl_queue_upload(GlRenderer &glr, GlRect r) {
    if (gl_upload_queue_add(&glr.coh.up, r, !glr.cx.raster_ok) == GL_QUEUE_FULL) {
        gl_flush_uploads(glr);
        gl_upload_queue_add(&glr.coh.up, r, 1);
    }
}

void gl_queue_transfer(GlRenderer &glr, int x, int y, int w, int h) {
    GlRect parts[4];
    int n = gl_split_wrapped(x, y, w, h, parts);
    for (int i = 0; i < n; i++) gl_queue_upload(glr, parts[i]);
}

// Packs the dirty rectangle at one pixel per VRAM word. It does not flush the batches or the
// upload queue, so a caller that needs them in the result must do that first, as
// gl_make_cpu_current does.
void gl_pack_backlog(GlRenderer &glr) {
    if (!glr.coh.pack_dirty.valid) return;
    const GlRect r = glr.coh.pack_dirty.r;
    gl_coh_record(glr.coh, GL_COH_PACK, r.x1, r.y1, r.x2, r.y2);
    glr.coh.pack_dirty.valid = 0;
    gl.BindFramebuffer(GL_FRAMEBUFFER, glr.obj.raw_fbo);
    gl.Viewport(0, 0, 1024, 512);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_STENCIL_TEST);
    const GlProgram &p = gl_use_with_texture(glr.obj, GLP_PACK, glr.obj.hr_tex, &GlProgram::u_hr);
    gl.Uniform1i(p.u_scale, glr.cx.scale);
    gl.BindVertexArray(glr.obj.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_reset_draw_state();
}

// Reads a rectangle of the packed texture into out (tight rows).
void gl_read_packed(const GlObjects &obj, int x, int y, int w, int h, uint16_t *out) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, obj.raw_fbo);
    // Rows of 16-bit words with an odd width end off a 4-byte boundary; the default alignment
    // would pad them and break the tight layout.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    gl.ReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The order matters: batches and uploads must reach the high-resolution image before it is packed,
// and packing must precede the read. An upload still queued would otherwise have its newer CPU
// words overwritten by older ones from the GL copy.
void gl_make_cpu_current(GlRenderer &glr) {
    if (!glr.cx.raster_ok || !glr.coh.gpu_dirty) return;
    // In these modes the CPU copy is not replaced by a readback; only the dirty flag is dropped.
    if (glr.set.cpu_auth_dual || g_psx_netplay_active) {
        glr.coh.gpu_dirty = 0;
        return;
    }
    gl_flush_batches(glr);
    gl_flush_uploads(glr);
    gl_pack_backlog(glr);
    gpu_worker_fence();  // nothing queued touches the CPU copy while it is read back
    if (glr.cx.vram) gl_read_packed(glr.obj, 0, 0, 1024, 512, glr.cx.vram);
    glr.coh.gpu_dirty = 0;
    gl_coh_record(glr.coh, GL_COH_READBACK, 0, 0, 1023, 511);
}

void gl_renderer_sync_cpu() { gl_make_cpu_current(gl_renderer_state()); }

void gl_renderer_flush_cpu_uploads() {
    GlRenderer &glr = gl_renderer_state();
    if (!glr.cx.raster_ok) return;
    gl_flush_batches(glr);
    gl_flush_uploads(glr);
}

void gl_renderer_set_cpu_auth_dual(int on) {
    GlRenderer &glr = gl_renderer_state();
    gpu_worker_fence();  // the twin's table changes (gl_twin)
    glr.set.cpu_auth_dual = on ? 1 : 0;
    if (glr.set.cpu_auth_dual) glr.coh.gpu_dirty = 0;
}

int gl_renderer_cpu_auth_dual() { return gl_renderer_state().set.cpu_auth_dual; }
