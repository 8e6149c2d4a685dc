/*
 * Tracks areas of the 1024 x 512 VRAM as inclusive rectangles cut to its edges. Adding to the
 * queue tries the entries in order and stops at the first that absorbs the rectangle; failing that
 * it appends, or with a full queue either reports so or collapses everything into one box. Entries
 * may overlap, because a grown entry is not tested against its neighbours. The backlog keeps a
 * single growing box, and gl_split_wrapped turns an area that crosses an edge into parts that lie
 * inside VRAM.
 */
#include "gpu/opengl/gl_renderer_queue.h"

#include <algorithm>

static bool contains(const GlUploadRect &e, const GlRect &r) {
    return e.x1 <= r.x1 && e.y1 <= r.y1 && e.x2 >= r.x2 && e.y2 >= r.y2;
}

static bool contained_by(const GlUploadRect &e, const GlRect &r) {
    return r.x1 <= e.x1 && r.y1 <= e.y1 && r.x2 >= e.x2 && r.y2 >= e.y2;
}

// Overlap or touch of [a1, a2] and [b1, b2].
static bool adjoins(int32_t a1, int32_t a2, int32_t b1, int32_t b2) { return b1 <= a2 + 1 && a1 - 1 <= b2; }

// Tries the merge rules against one entry; true when the entry absorbed r.
static bool absorb(GlUploadRect &e, const GlRect &r) {
    if (contains(e, r)) return true;
    // These cases keep the union an exact rectangle, so no unwritten pixel joins it: columns 0..9
    // and 10..19 on the same rows touch (10 <= 9 + 1) and become 0..19.
    if (contained_by(e, r) || (e.y1 == r.y1 && e.y2 == r.y2 && adjoins(e.x1, e.x2, r.x1, r.x2)) ||
        (e.x1 == r.x1 && e.x2 == r.x2 && adjoins(e.y1, e.y2, r.y1, r.y2))) {
        e.x1 = std::min(e.x1, r.x1);
        e.y1 = std::min(e.y1, r.y1);
        e.x2 = std::max(e.x2, r.x2);
        e.y2 = std::max(e.y2, r.y2);
        return true;
    }
    return false;
}

GlQueueResult gl_upload_queue_add(GlUploadQueue *q, GlRect r, int collapse_when_full) {
    r.x1 = std::max(r.x1, 0);
    r.y1 = std::max(r.y1, 0);
    r.x2 = std::min(r.x2, 1023);
    r.y2 = std::min(r.y2, 511);
    if (r.x2 < r.x1 || r.y2 < r.y1) return GL_QUEUE_DONE;
    for (int i = 0; i < q->n; i++)
        if (absorb(q->r[i], r)) return GL_QUEUE_DONE;
    if (q->n == GL_UPLOAD_QUEUE_MAX) {
        if (!collapse_when_full) return GL_QUEUE_FULL;
        GlRect box;
        gl_upload_queue_bounds(q, &box);
        q->r[0] = {std::min(box.x1, r.x1), std::min(box.y1, r.y1), std::max(box.x2, r.x2), std::max(box.y2, r.y2), 1};
        q->n = 1;
        return GL_QUEUE_DONE;
    }
    q->r[q->n++] = {r.x1, r.y1, r.x2, r.y2, 1};
    return GL_QUEUE_DONE;
}

int gl_upload_queue_bounds(const GlUploadQueue *q, GlRect *out) {
    if (q->n == 0) return 0;
    GlRect b = {q->r[0].x1, q->r[0].y1, q->r[0].x2, q->r[0].y2};
    for (int i = 1; i < q->n; i++) {
        b.x1 = std::min(b.x1, q->r[i].x1);
        b.y1 = std::min(b.y1, q->r[i].y1);
        b.x2 = std::max(b.x2, q->r[i].x2);
        b.y2 = std::max(b.y2, q->r[i].y2);
    }
    *out = b;
    return 1;
}

int gl_split_wrapped(int x, int y, int w, int h, GlRect out[4]) {
    if (w < 1 || h < 1) return 0;
    // x = 1000 with w = 100 gives the column spans 1000..1023 and 0..75. Without a crossing the
    // second span ends below 0 and is skipped.
    int x0 = x & 1023, y0 = y & 511;
    // A larger size would make the wrapped rest overlap the first span.
    w = std::min(w, 1024);
    h = std::min(h, 512);
    // Column and row spans: the part up to the edge, then the wrapped rest.
    int xs[2][2] = {{x0, std::min(x0 + w, 1024) - 1}, {0, x0 + w - 1024 - 1}};
    int ys[2][2] = {{y0, std::min(y0 + h, 512) - 1}, {0, y0 + h - 512 - 1}};
    int n = 0;
    for (auto &yr : ys) {
        if (yr[1] < yr[0]) continue;
        for (auto &xr : xs) {
            if (xr[1] < xr[0]) continue;
            out[n++] = {xr[0], yr[0], xr[1], yr[1]};
        }
    }
    return n;
}

void gl_backlog_add(GlBacklog *b, GlRect r) {
    r.x1 = std::max(r.x1, 0);
    r.y1 = std::max(r.y1, 0);
    r.x2 = std::min(r.x2, 1023);
    r.y2 = std::min(r.y2, 511);
    if (r.x2 < r.x1 || r.y2 < r.y1) return;
    if (!b->valid) {
        b->r = r;
        b->valid = 1;
        return;
    }
    b->r.x1 = std::min(b->r.x1, r.x1);
    b->r.y1 = std::min(b->r.y1, r.y1);
    b->r.x2 = std::max(b->r.x2, r.x2);
    b->r.y2 = std::max(b->r.y2, r.y2);
}
