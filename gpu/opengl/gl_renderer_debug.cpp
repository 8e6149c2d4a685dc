// Debug-server views of the GL copy: a packed peek and a comparison with the
// CPU copy.
#include <algorithm>
#include <cstdlib>

#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/processor/gpu_worker.h"

// Reads words back from the GL copy, either one rectangle for a caller or all of VRAM to compare
// with the CPU copy. Both routes keep one order: pending uploads are flushed, the area joins the
// pack backlog and is packed, then its words are read. A result of 0 means that nothing was read
// or compared.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t *out) {
    GlRenderer &glr = gl_renderer_state();
    if (!glr.cx.raster_ok || !glr.cx.ctx || !out) return 0;
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) return 0;
    gl_flush_uploads_if_pending(glr);
    gl_backlog_add(&glr.coh.pack_dirty, {x, y, x + w - 1, y + h - 1});
    gl_pack_backlog(glr);
    gl_coh_record(glr.coh, GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
    gl_read_packed(glr.obj, x, y, w, h, out);
    return 1;
}

int gl_renderer_vram_diff(int *count, int box[4], int positions[16], uint32_t values[8]) {
    GlRenderer &glr = gl_renderer_state();
    if (!glr.cx.raster_ok || !glr.cx.ctx || !glr.cx.vram) return 0;
    uint16_t *gpu = static_cast<uint16_t *>(malloc(1024 * 512 * 2));
    if (!gpu) return 0;
    gl_flush_uploads_if_pending(glr);
    gl_backlog_add(&glr.coh.pack_dirty, {0, 0, 1023, 511});
    gl_pack_backlog(glr);
    gl_coh_record(glr.coh, GL_COH_DIFF, 0, 0, 1023, 511);
    gl_read_packed(glr.obj, 0, 0, 1024, 512, gpu);
    gpu_worker_fence();  // the CPU copy compared with every queued draw in it
    int n = 0, samples = 0;
    int b[4] = {1024, 512, -1, -1};
    for (int i = 0; i < 1024 * 512; i++) {
        if (gpu[i] == glr.cx.vram[i]) continue;
        int x = i & 1023, y = i >> 10;
        b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
        // Samples mismatches 0, 977, 1954 and so on up to 6839, so eight samples spread over a
        // large difference.
        if (n % 977 == 0 && samples < 8) {
            if (positions) positions[samples * 2] = x, positions[samples * 2 + 1] = y;
            if (values) values[samples] = (uint32_t)glr.cx.vram[i] << 16 | gpu[i];
            samples++;
        }
        n++;
    }
    free(gpu);
    if (count) *count = n;
    if (box) std::copy(b, b + 4, box);
    // One more than the sample count, which keeps 0 for failure: identical copies return 1, with
    // the box left at 1024, 512, -1, -1.
    return samples + 1;
}
