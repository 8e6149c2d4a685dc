// Coherence events and the present tiles: what changed where in the GL copy.
#include <algorithm>
#include <iterator>

#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "runtime/machine/psx_services.h"

static constexpr uint64_t COH_RING = 65536;
static GlCohEvent s_coh_ring[COH_RING];
// Counts every event recorded; the remainder by COH_RING is the slot, so new events overwrite the
// oldest.
static uint64_t s_coh_seq;

// Sets the 16 x 16 tiles under the rectangle (clamped to VRAM).
void gl_present_mark_rect(GlCoherence &coh, int x1, int y1, int x2, int y2) {
    // Clamping pulls a rectangle beyond an edge onto the border tiles, which marks too much rather
    // than too little. Reversed corners mark nothing.
    x1 = std::clamp(x1, 0, 1023);
    x2 = std::clamp(x2, 0, 1023);
    y1 = std::clamp(y1, 0, 511);
    y2 = std::clamp(y2, 0, 511);
    if (x2 < x1 || y2 < y1) return;
    int c1 = x1 / 16, c2 = x2 / 16;
    // One bit per 16-pixel column: x from 32 to 79 covers columns 2 to 4, giving 0x1F & ~0x3 =
    // 0x1C. Column 63 is handled apart because shifting a 64-bit value by 64 is undefined.
    uint64_t cols = (c2 == 63 ? ~0ull : ((1ull << (c2 + 1)) - 1)) & ~((1ull << c1) - 1);
    for (int r = y1 / 16; r <= y2 / 16; r++) coh.present_dirty[r] |= cols;
    coh.present_dirty_marks++;
}

void gl_coh_record(GlCoherence &coh, int kind, int x1, int y1, int x2, int y2) {
    GlCohEvent &e = s_coh_ring[s_coh_seq % COH_RING];
    e = {(uint32_t)s_frame_count, (uint8_t)kind, (int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2};
    s_coh_seq++;
    // Only these kinds mark tiles. A transfer has merely reached the CPU side, and its pixels
    // count once they are uploaded.
    if (kind == GL_COH_UPLOAD || kind == GL_COH_FILL || kind == GL_COH_COPY_DST || kind == GL_COH_PRIM)
        gl_present_mark_rect(coh, x1, y1, x2, y2);
}

void gl_present_mark_all_dirty(GlCoherence &coh) {
    std::fill(std::begin(coh.present_dirty), std::end(coh.present_dirty), ~0ull);
}

void gl_present_invalidate(GlRenderer &glr) {
    glr.pres.last_path = GL_PRESENT_NONE;
    gl_present_mark_all_dirty(glr.coh);
    glr.pres.forced = 8;
    glr.pres.hold_kind = GL_HOLD_NONE;
    gl_interp_reset(glr.cx);
}

// Drops queued uploads and the backlog without carrying them out, so the caller must make the
// copies agree again, as reset_coherence does with a full upload.
void gl_coh_reset(GlCoherence &coh) {
    coh.up.n = 0;
    coh.pack_dirty.valid = 0;
}

uint64_t gl_renderer_coh_total() { return s_coh_seq; }

int gl_renderer_coh_get(uint64_t index, GlCohEvent *out) {
    // Only the newest 65536 events can be read: with 70000 recorded, indexes below 4464 are
    // refused.
    if (index >= s_coh_seq || s_coh_seq - index > COH_RING || !out) return 0;
    *out = s_coh_ring[index % COH_RING];
    return 1;
}

void gl_renderer_diag(int *dirty, int *queue_count, int queue_box[4], int backlog[5]) {
    const GlRenderer &glr = gl_renderer_state();
    if (dirty) *dirty = glr.coh.gpu_dirty;
    if (queue_count) *queue_count = glr.coh.up.n;
    GlRect b = {0, 0, -1, -1};
    gl_upload_queue_bounds(&glr.coh.up, &b);
    if (queue_box) {
        queue_box[0] = b.x1, queue_box[1] = b.y1, queue_box[2] = b.x2, queue_box[3] = b.y2;
    }
    if (backlog) {
        const GlRect &r = glr.coh.pack_dirty.r;
        backlog[0] = r.x1, backlog[1] = r.y1, backlog[2] = r.x2, backlog[3] = r.y2;
        backlog[4] = glr.coh.pack_dirty.valid;
    }
}
