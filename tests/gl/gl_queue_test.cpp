// The upload queue, wrap splitting and the backlog as plain logic (no GL).
#include <gtest/gtest.h>

#include "gpu/opengl/gl_renderer_queue.h"

static GlUploadQueue empty_queue() { return GlUploadQueue{}; }

// Corners are inclusive, so a one-pixel rectangle has x1 == x2 and y1 == y2.
static void expect_rect(const GlUploadRect &r, int x1, int y1, int x2, int y2) {
    EXPECT_EQ(r.x1, x1);
    EXPECT_EQ(r.y1, y1);
    EXPECT_EQ(r.x2, x2);
    EXPECT_EQ(r.y2, y2);
    EXPECT_EQ(r.in_use, 1u);
}

TEST(GlUploadQueue, RowsOfTheSameColumnsMergeIntoOneRectangle) {
    GlUploadQueue q = empty_queue();
    // Each write is a single row with equal y1 and y2; row 11 adjoins row 10 without overlapping
    // it, and that is enough to merge.
    for (int y : {10, 11, 12}) gl_upload_queue_add(&q, {0, y, 63, y}, 0);
    ASSERT_EQ(q.n, 1);
    expect_rect(q.r[0], 0, 10, 63, 12);
}

TEST(GlUploadQueue, TouchingSpansOfTheSameRowsWiden) {
    GlUploadQueue q = empty_queue();
    gl_upload_queue_add(&q, {10, 5, 19, 6}, 0);
    gl_upload_queue_add(&q, {20, 5, 29, 6}, 0);  // touches on the right
    gl_upload_queue_add(&q, {0, 5, 9, 6}, 0);    // touches on the left
    // The merged span ends at column 29, so column 30 stays unwritten and keeps this one a
    // separate entry.
    gl_upload_queue_add(&q, {31, 5, 40, 6}, 0);  // a gap of one column: separate
    ASSERT_EQ(q.n, 2);
    expect_rect(q.r[0], 0, 5, 29, 6);
    expect_rect(q.r[1], 31, 5, 40, 6);
}

TEST(GlUploadQueue, ContainedWriteChangesNothingAndContainingWriteReplaces) {
    GlUploadQueue q = empty_queue();
    gl_upload_queue_add(&q, {10, 10, 20, 20}, 0);
    gl_upload_queue_add(&q, {12, 12, 13, 13}, 0);
    ASSERT_EQ(q.n, 1);
    expect_rect(q.r[0], 10, 10, 20, 20);
    gl_upload_queue_add(&q, {5, 5, 30, 30}, 0);
    ASSERT_EQ(q.n, 1);
    expect_rect(q.r[0], 5, 5, 30, 30);
}

TEST(GlUploadQueue, SeventeenDisjointWritesBeforeAContextCollapseToTheirBox) {
    GlUploadQueue q = empty_queue();
    // Gaps of 14 columns and 2 rows keep neighbours from merging, so the seventeenth write finds
    // all 16 entries taken. With the last argument 1 the queue collapses instead of returning
    // GL_QUEUE_FULL; the last write, at i = 16, sets the far corner (325, 48).
    for (int i = 0; i < 17; i++) gl_upload_queue_add(&q, {i * 20, i * 3, i * 20 + 5, i * 3}, 1);
    ASSERT_EQ(q.n, 1);
    expect_rect(q.r[0], 0, 0, 16 * 20 + 5, 48);
}

TEST(GlUploadQueue, AFullQueueWithAContextAsksForAFlush) {
    GlUploadQueue q = empty_queue();
    for (int i = 0; i < 16; i++) EXPECT_EQ(gl_upload_queue_add(&q, {i * 20, 0, i * 20 + 5, 0}, 0), GL_QUEUE_DONE);
    // The count stays at 16: with 0 as the last argument a full queue is neither collapsed nor
    // extended.
    EXPECT_EQ(gl_upload_queue_add(&q, {900, 100, 901, 100}, 0), GL_QUEUE_FULL);
    EXPECT_EQ(q.n, 16);
    // A rectangle an entry already covers still needs no room.
    EXPECT_EQ(gl_upload_queue_add(&q, {0, 0, 1, 0}, 0), GL_QUEUE_DONE);
}

TEST(GlUploadQueue, RectanglesAreClampedAndEmptyOnesIgnored) {
    GlUploadQueue q = empty_queue();
    gl_upload_queue_add(&q, {1000, 500, 2000, 900}, 0);
    // x2 is less than x1, which makes this empty; {5, 5, 5, 5} would be one pixel.
    gl_upload_queue_add(&q, {5, 5, 4, 5}, 0);
    ASSERT_EQ(q.n, 1);
    expect_rect(q.r[0], 1000, 500, 1023, 511);
    GlRect box;
    EXPECT_EQ(gl_upload_queue_bounds(&q, &box), 1);
    GlUploadQueue none = empty_queue();
    EXPECT_EQ(gl_upload_queue_bounds(&none, &box), 0);
}

// The input is an origin and a size, while the parts are inclusive corners in the order the split
// must return them.
struct SplitCase {
    int x, y, w, h;
    std::vector<GlRect> parts;
};

TEST(GlSplitWrapped, SplitsAtTheVramEdges) {
    // For x 1000 and width 100, 24 columns fit up to 1023 and the other 76 wrap to 0..75.
    const SplitCase cases[] = {
        {1020, 0, 8, 1, {{1020, 0, 1023, 0}, {0, 0, 3, 0}}},
        {1000, 0, 100, 2, {{1000, 0, 1023, 1}, {0, 0, 75, 1}}},
        {0, 500, 4, 20, {{0, 500, 3, 511}, {0, 0, 3, 7}}},
        {1022, 510, 4, 4, {{1022, 510, 1023, 511}, {0, 510, 1, 511}, {1022, 0, 1023, 1}, {0, 0, 1, 1}}},
        {1024 + 3, 512 + 2, 2, 2, {{3, 2, 4, 3}}},         // origin wraps first
        {5, 5, 5000, 1, {{5, 5, 1023, 5}, {0, 5, 4, 5}}},  // width limited to 1024
        {0, 0, 0, 5, {}},
        {0, 0, 5, -1, {}},
    };
    for (const SplitCase &c : cases) {
        // One cut per axis gives at most 2 x 2 parts.
        GlRect out[4];
        int n = gl_split_wrapped(c.x, c.y, c.w, c.h, out);
        // Stops here on a wrong count, since the loop below indexes the expected parts by n.
        ASSERT_EQ(n, (int)c.parts.size()) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(out[i].x1, c.parts[i].x1);
            EXPECT_EQ(out[i].y1, c.parts[i].y1);
            EXPECT_EQ(out[i].x2, c.parts[i].x2);
            EXPECT_EQ(out[i].y2, c.parts[i].y2);
        }
    }
}

TEST(GlBacklog, GrowsToTheBoundingBoxOfItsRectangles) {
    GlBacklog b{};
    gl_backlog_add(&b, {10, 10, 20, 20});
    // Clamped to columns 0..1023 before it counts. The expected top of 10 also shows that the
    // zeroed initial rectangle isn't joined into the box.
    gl_backlog_add(&b, {-5, 30, 2000, 40});
    EXPECT_EQ(b.valid, 1);
    EXPECT_EQ(b.r.x1, 0);
    EXPECT_EQ(b.r.y1, 10);
    EXPECT_EQ(b.r.x2, 1023);
    EXPECT_EQ(b.r.y2, 40);
}
