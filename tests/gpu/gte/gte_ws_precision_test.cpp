// The GTE's widescreen X scale, the geometry-correction cache, precise NCLIP
// and the replay sandbox.
#include <gtest/gtest.h>

#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/precise_services.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "tests/gpu/gpu_test_support.h"
#include "tests/gpu/gte_test_support.h"

namespace {

using gte_test::Gte;
using gte_test::pack16;

// Covers the state the GTE keeps beside its registers: the widescreen X scale with its dome
// exceptions, the cache of precise positions, the NCLIP sign taken from precise shadows, and the
// modes that suspend recording. The tests set this state through its switches, then project single
// vertices or feed the record functions directly and look at the result. The state is shared by
// the whole process and is not part of a register set, so the fixture resets it before and after a
// test. Counters are compared with the number of calls made up to that point.
TEST(GteWsScale, RatioFromTheDisplayAspect) {
    struct Case {
        int num, den, xnum, xden;
    } cases[] = {{16, 9, 3, 4}, {4, 3, 1, 1}, {0, 9, 1, 1}, {21, 9, 4, 7}, {16, -1, 1, 1}};
    // The ratio is 4:3 divided by the display aspect, in lowest terms: for 21:9 it is (4 * 9) / (3
    // * 21) = 36/63 = 4/7. A zero or negative part gives 1/1, so X stays as it is.
    for (const Case &c : cases) {
        gte_set_display_aspect(c.num, c.den);
        int xnum = 0, xden = 0;
        gte_ws_get_display_scale(&xnum, &xden);
        EXPECT_EQ(xnum, c.xnum) << c.num << ":" << c.den;
        EXPECT_EQ(xden, c.xden) << c.num << ":" << c.den;
    }
    // The dome factor is the inverse, 3 * num over 4 * den, and is not reduced: 16:9 gives 48/36.
    // The ratio is stored even when the switch is off.
    struct Dome {
        int on, num, den, want_on, want_num, want_den;
    } domes[] = {{1, 16, 9, 1, 48, 36}, {1, 4, 3, 1, 1, 1}, {0, 16, 9, 0, 48, 36}, {1, 16, 0, 1, 1, 1}};
    for (const Dome &d : domes) {
        gte_ws_set_dome_expand(d.on, d.num, d.den);
        int on = -1, num = 0, den = 0;
        gte_ws_get_dome_expand(&on, &num, &den);
        EXPECT_EQ(on, d.want_on);
        EXPECT_EQ(num, d.want_num) << d.num << ":" << d.den;
        EXPECT_EQ(den, d.want_den) << d.num << ":" << d.den;
    }
    gte_ws_scale_reset();
}

// Identity rotation, screen centre (160, 120), H 1000: a vertex at depth 1000
// lands at its own X and Y beside the centre.
class GteWsProjection : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // GP1(08h) sets the display mode: 320 pixels wide, and bit 4 clear for 15-bit colour. A
        // 24-bit picture would be taken for a movie and not scaled.
        gp1(0x08000001);
        gte_ws_scale_reset();
        gte_geometry_cache_reset();
        gte_nclip_precise_reset();
    }
    // GpuTest::TearDown restores just the backend table, so the scale, the cache, the NCLIP state
    // and the engine are reset here first.
    void TearDown() override {
        gte_ws_scale_reset();
        gte_geometry_cache_reset();
        gte_nclip_precise_reset();
        gpu_ws_engine_reset();
        GpuTest::TearDown();
    }
    // Writes every register it relies on, so a call does not depend on the one before it; what
    // changes the result is the scale state outside the register set. RTPS leaves the vertex in
    // SXY2, which is returned.
    static uint32_t project(Gte &g, int x, int y, int z = 1000) {
        g.wc(0, 0x1000);
        g.wc(2, 0x1000);
        g.wc(4, 0x1000);
        g.wc(24, 160 << 16);
        g.wc(25, 120 << 16);
        g.wc(26, 1000);
        g.wd(0, pack16(x, y));
        g.wd(1, uint32_t(z));
        EXPECT_TRUE(g.run(gte_test::cmd(0x01)));
        return g.rd(14);
    }
};

TEST_F(GteWsProjection, SqueezesXOnlyWhileEngaged) {
    Gte g;
    gte_set_display_aspect(16, 9);
    ws_engage(1, false);  // plain 4:3 frames
    EXPECT_EQ(project(g, 100, 20), pack16(260, 140)) << "native 4:3: no scale";
    ws_engage(1);
    EXPECT_EQ(project(g, 100, 20), pack16(235, 140)) << "100 * 3/4 beside the centre";
    // The scale applies to the distance from the centre, not to the screen position, so both sides
    // shrink evenly: 160 - 75 = 85.
    EXPECT_EQ(project(g, -100, 20), pack16(160 - 75, 140));
    gte_set_display_aspect(4, 3);
    EXPECT_EQ(project(g, 100, 20), pack16(260, 140));
    // A far vertex with suppression on keeps its X; dome widening stretches it.
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    // Depth 1000 is beyond 900 and counts as far; raising the threshold to 1100 further down makes
    // the same depth near again.
    gte_ws_set_far_threshold(900);
    EXPECT_EQ(project(g, 100, 20, 1000), pack16(260, 140));
    gte_ws_set_dome_expand(1, 16, 9);
    // 90 * 48/36 = 120 beside the centre, which gives 280.
    EXPECT_EQ(project(g, 90, 20, 1000), pack16(280, 140)) << "90 * 48/36";
    gte_ws_set_far_threshold(1100);
    // Near vertices get the normal scale even with suppression and the dome on: 80 * 3/4 = 60,
    // which gives 220.
    EXPECT_EQ(project(g, 80, 20, 1000), pack16(220, 140)) << "near: the X scale";
    int min = 0, max = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&min, &max, &n, &far);
    EXPECT_EQ(min, 1000);
    EXPECT_EQ(max, 1000);
    // Four samples come from the three projections made since suppression was switched on: one
    // far, one dome vertex counted twice, one near. The three far ones are the first and the dome
    // pair.
    EXPECT_EQ(n, 4) << "the dome path folds its vertex again";
    EXPECT_EQ(far, 3);
    // Reading the statistics also clears them, and outputs that are not wanted may be null.
    gte_ws_get_sz_stats(&min, nullptr, &n, nullptr);
    EXPECT_EQ(min, 0) << "reset by the last call";
}

TEST_F(GteWsProjection, DomeCallSitesAndProbe) {
    Gte g;
    gte_set_display_aspect(16, 9);
    ws_engage(1);
    // 0 - 8 is FFFFFFF8h; with its top three bits replaced by those of the 80000000h segment this
    // is 9FFFFFF8h.
    const uint32_t site = 0x9FFFFFF8;  // nothing assigns the caller: 0 - 8
    gte_ws_configure_dome_sites(&site, 1);
    EXPECT_EQ(project(g, 100, 20), pack16(260, 140)) << "a dome call site skips the X scale";
    // An empty list removes the site, so the projections below are no longer exempt from the
    // scale.
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(1, 950);
    // The probe's threshold is 950: depths 1000 and 1200 are counted, 900 is not. That makes one
    // caller with two hits and a maximum of 1200.
    project(g, 10, 0, 1000);
    project(g, 10, 0, 900);
    project(g, 10, 0, 1200);
    int callers[4] = {}, counts[4] = {}, max_sz[4] = {};
    ASSERT_EQ(gte_dome_probe_dump(callers, counts, max_sz, 4), 1);
    EXPECT_EQ(callers[0], 0);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(max_sz[0], 1200);
    // The last argument is the room in the arrays; with none, no entry is returned.
    EXPECT_EQ(gte_dome_probe_dump(callers, counts, max_sz, 0), 0);
}

TEST_F(GteWsProjection, CacheRemembersPrecisePositions) {
    using PSXTovrel::GTE::geometry_correction_store;
    int32_t x = 0, y = 0;
    const uint32_t word = pack16(100, 50);
    geometry_correction_store(word, 100 << 16, 50 << 16);
    EXPECT_EQ(gte_geometry_correction_lookup(word, &x, &y), 0) << "correction off";
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);
    // The position carries a quarter pixel in X and half a pixel in Y, which the packed word
    // cannot hold. The word is the key under which they are found again.
    geometry_correction_store(word, (100 << 16) + 0x4000, (50 << 16) + 0x8000);
    ASSERT_EQ(gte_geometry_correction_lookup(word, &x, &y), 1);
    EXPECT_EQ(x, (100 << 16) + 0x4000);
    EXPECT_EQ(y, (50 << 16) + 0x8000);
    geometry_correction_store(word, (100 << 16) + 0x4000, (50 << 16) + 0x8000);
    EXPECT_EQ(gte_geometry_correction_lookup(word, &x, &y), 1) << "the same position again";
    // Two vertices a fraction apart can round to the same word. The cache cannot tell which one a
    // lookup means, so it answers neither.
    geometry_correction_store(word, (100 << 16) + 0x2000, (50 << 16) + 0x8000);
    EXPECT_EQ(gte_geometry_correction_lookup(word, &x, &y), 0) << "ambiguous";
    geometry_correction_store(word, (100 << 16) + 0x4000, (50 << 16) + 0x8000);
    EXPECT_EQ(gte_geometry_correction_lookup(word, &x, &y), 0) << "for the rest of the generation";

    // -1024 is the lower limit of a screen coordinate, where positions from far outside collapse
    // into the same word.
    const uint32_t edge = pack16(-1024, 0);
    geometry_correction_store(edge, -1024 << 16, 0);
    EXPECT_EQ(gte_geometry_correction_lookup(edge, &x, &y), 0) << "saturated: never recorded";
    int lookups, hits, unrec, ambig;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    // Five lookups since the switch came on: two hits, two on the ambiguous word, and the
    // saturated word that was never recorded. The lookup made while correction was off is not
    // counted.
    EXPECT_EQ(lookups, 5);
    EXPECT_EQ(hits, 2);
    EXPECT_EQ(unrec, 1);
    EXPECT_EQ(ambig, 2);

    gte_precision_timeline_invalidate();  // a state load
    EXPECT_EQ(gte_geometry_correction_lookup(word, &x, &y), 0);
    // The stored position need not agree with the word; the cache returns whatever was recorded
    // under it.
    geometry_correction_store(word, 7, 8);
    ASSERT_EQ(gte_geometry_correction_lookup(word, &x, &y), 1) << "a new generation: no longer ambiguous";
    gte_geometry_correction_set(1);  // again: the same cache, emptied
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(gte_geometry_correction_lookup(word, &x, &y), 0);
    gte_geometry_correction_stats(&lookups, nullptr, &unrec, nullptr);
    EXPECT_EQ(lookups, 1) << "counters restart on every switch";
    EXPECT_EQ(unrec, 1);
}

TEST_F(GteWsProjection, ProjectionsFillTheCacheOutsideSandboxAndSpeculation) {
    Gte g;
    gte_geometry_correction_set(1);
    int32_t x, y;
    const uint32_t w = project(g, 101, 21, 1000);
    EXPECT_EQ(gte_geometry_correction_lookup(w, &x, &y), 1);
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_geometry_correction_lookup(w, &x, &y), 0) << "no lookups in a speculative run";
    // Another vertex, and so another word, which keeps this lookup apart from the entry made
    // before speculation.
    const uint32_t w2 = project(g, 30, 40, 1000);
    // An invalidation during speculation is held back until the run ends, and then empties the
    // cache for the real timeline as well.
    gte_precision_timeline_invalidate();
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(w2, &x, &y), 0) << "not stored while speculating";
    EXPECT_EQ(gte_geometry_correction_lookup(w, &x, &y), 0) << "the invalidation took effect at the end";

    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    // A refused begin opens no second level, so the single end below is enough to leave the
    // sandbox.
    EXPECT_EQ(gte_replay_side_effects_begin(), 0) << "already in the sandbox";
    EXPECT_TRUE(PSXTovrel::GTE::replay_sandbox_active());
    const uint32_t w3 = project(g, 50, 60, 1000);
    gte_replay_side_effects_end();
    EXPECT_FALSE(PSXTovrel::GTE::replay_sandbox_active());
    EXPECT_EQ(gte_geometry_correction_lookup(w3, &x, &y), 0) << "the sandbox stores nothing";
    gte_geometry_correction_set(0);
    EXPECT_EQ(gte_geometry_correction_lookup(w, &x, &y), 0);
}

TEST_F(GteWsProjection, PreciseNclipFromPreciseShadows) {
    using PSXTovrel::GTE::nclip_precise_record;
    // NCLIP of these corners is (100 + 400 + 100) - (200 + 200 + 100) = 100, the value recorded
    // below as the integer result.
    const uint32_t w0 = pack16(10, 10), w1 = pack16(20, 10), w2 = pack16(10, 20);
    auto seed = [&](int32_t x1_frac) {
        // A shadow is seeded with its packed word and its 16.16 position, since a record uses the
        // shadows just when their words match those of the triangle.
        pgxp_test_seed_gte_sxy(0, w0, 10 << 16, 10 << 16, 100, 1);
        pgxp_test_seed_gte_sxy(1, w1, (20 << 16) + x1_frac, 10 << 16, 100, 1);
        pgxp_test_seed_gte_sxy(2, w2, 10 << 16, 20 << 16, 100, 1);
    };
    pgxp_set_enabled(1);
    seed(0);
    nclip_precise_record(100, w0, w1, w2);
    uint64_t hits, fallbacks, disagreements;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits, 0u) << "precise NCLIP is off";

    gpu_ws_set_precise_nclip(1);
    ws_engage(1);
    seed(0);
    nclip_precise_record(100, w0, w1, w2);
    EXPECT_EQ(gte_nclip_precise_bltz(100), 0u);
    // The shadows still give +100, so the precise sign is positive although the integer result
    // passed in is negative. This is a hit and also the one disagreement.
    nclip_precise_record(-5, w0, w1, w2);  // the integer winding disagrees
    EXPECT_EQ(gte_nclip_precise_bltz(uint32_t(-5)), 0u) << "the precise sign is positive";
    // The answer belongs to the recorded MAC0 value. A query with a different value means some
    // other result is being tested, so the value's own sign decides.
    EXPECT_EQ(gte_nclip_precise_bltz(uint32_t(-6)), 1u) << "another value: its own sign bit";
    nclip_precise_record(100, w0, pack16(21, 10), w2);  // SXY1 no longer matches its shadow
    EXPECT_EQ(gte_nclip_precise_bltz(100), 0u);
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    // The two hits are the records with matching words made after the switch came on, and the one
    // fallback is the record with the changed SXY1. The record made while it was off shows up in
    // neither.
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(fallbacks, 1u);
    EXPECT_EQ(disagreements, 1u);
    gpu_ws_set_precise_nclip(0);
    pgxp_set_enabled(0);
}

}  // namespace
