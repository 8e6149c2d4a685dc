#pragma once
// Rectangle bookkeeping of the GL copy of VRAM, free of GL calls: the upload
// queue of CPU-written areas, wrap-around splitting and the packed-region
// backlog. Rectangles are inclusive VRAM pixels.
#include <cstdint>

struct GlRect {
    int32_t x1, y1, x2, y2;
};

constexpr int GL_UPLOAD_QUEUE_MAX = 16;

struct GlUploadRect {
    int32_t x1, y1, x2, y2;
    uint32_t in_use;
};

struct GlUploadQueue {
    GlUploadRect r[GL_UPLOAD_QUEUE_MAX];
    int n;
};

enum GlQueueResult {
    GL_QUEUE_DONE = 0,  // merged, appended, collapsed or empty
    GL_QUEUE_FULL = 1,  // sixteen entries and no collapsing: flush, then add again
};

// Adds one rectangle (x2, y2 clamped to 1023, 511). The first entry that
// contains it, is contained by it, or shares its rows (or columns) and
// overlaps or touches it absorbs it; otherwise it is appended. A full queue
// collapses into one bounding box when `collapse_when_full` is set.
GlQueueResult gl_upload_queue_add(GlUploadQueue *q, GlRect r, int collapse_when_full);
// Bounding box of the queued rectangles; 0 when the queue is empty.
int gl_upload_queue_bounds(const GlUploadQueue *q, GlRect *out);

// Splits (x, y, w, h) at the VRAM edges after wrapping the origin (x & 1023,
// y & 511, w up to 1024, h up to 512). Returns 0..4 parts; none for w or h < 1.
int gl_split_wrapped(int x, int y, int w, int h, GlRect out[4]);

// The packed-region backlog: one bounding box and a valid flag.
struct GlBacklog {
    GlRect r;
    int valid;
};
void gl_backlog_add(GlBacklog *b, GlRect r);
