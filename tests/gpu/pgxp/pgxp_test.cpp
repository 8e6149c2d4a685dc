// Precise-vertex tracking: shadows moved through GTE, CPU registers and
// memory by the interpreter's hooks, and the lookup the GPU draws with.
#include <gtest/gtest.h>

#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/pgxp/precise_services.h"

namespace {

uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm = 0) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
uint32_t pgxp_r_type(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
uint32_t cop2_move(uint32_t kind, uint32_t rt, uint32_t rd) { return 0x12u << 26 | kind << 21 | rt << 16 | rd << 11; }

constexpr uint32_t kAddr = 0x80012340;
constexpr uint32_t kWord = 0x00640032;  // SX 50, SY 100

PGXPStats s_base;  // counters at the start of the test

// Counters since the test began (they run for the whole process).
PGXPStats stats() {
    PGXPStats s;
    pgxp_get_stats(&s);
    uint64_t *now = &s.lookups;
    const uint64_t *base = &s_base.lookups;
    for (int i = 0; i < 10; i++) now[i] -= base[i];
    return s;
}

class Pgxp : public ::testing::Test {
protected:
    void SetUp() override {
        gte_geometry_cache_reset();
        pgxp_set_enabled(0);
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_get_stats(&s_base);
    }
    void TearDown() override {
        while (pgxp_test_suppress_depth()) pgxp_suppress_end();
        pgxp_set_enabled(0);
    }
    // A projection of (50.25, 100.125) at depth 300 stored by SWC2 from SXY2.
    void store_projected(uint32_t address = kAddr, uint32_t word = kWord) {
        pgxp_gte_push_sxy(50 * 65536 + 0x4000, 100 * 65536 + 0x2000, 300, word);
        psx_pgxp_cop2(nullptr, i_type(0x3A, 0, 14), word, address);
    }
    int lookup(uint32_t address, uint32_t word, int sx, int sy, int32_t *x = nullptr, int32_t *y = nullptr,
               uint16_t *z = nullptr) {
        int32_t lx, ly;
        uint16_t lz;
        int r = pgxp_get_precise_vertex(address, word, sx, sy, &lx, &ly, &lz);
        if (x) *x = lx;
        if (y) *y = ly;
        if (z) *z = lz;
        return r;
    }
};

}  // namespace

TEST_F(Pgxp, StoredProjectionIsFoundForItsWordWithDepth) {
    store_projected();
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100, &x, &y, &z), 2);
    EXPECT_EQ(x, 50 * 65536 + 0x4000);
    EXPECT_EQ(y, 100 * 65536 + 0x2000);
    EXPECT_EQ(z, 300);
    EXPECT_EQ(stats().dataflow_hit, 1u);
    EXPECT_EQ(stats().w_valid, 1u);
    EXPECT_EQ(stats().swc2_stores, 0u) << "the interpreter's SWC2 hook, not the generated-code path";
    // The same word through the generated-code path.
    pgxp_store_gte_reg(kAddr + 4, 14);
    EXPECT_EQ(lookup(kAddr + 4, kWord, 50, 100), 2);
    EXPECT_EQ(stats().swc2_stores, 1u);
    // Unknown address, no shadow, or a word outside RAM: the native position.
    EXPECT_EQ(lookup(0xFFFFFFFF, kWord, 50, 100, &x, &y, &z), 0);
    EXPECT_EQ(x, 50 << 16);
    EXPECT_EQ(lookup(0x1F801000, kWord, 50, 100), 0);
    EXPECT_EQ(lookup(kAddr + 64, kWord, 50, 100), 0);
}

TEST_F(Pgxp, OverwrittenHalfFailsTheValueTestAndFallsBackToTheCache) {
    store_projected();
    psx_pgxp_store(nullptr, i_type(0x29, 0, 9), kAddr, 0x0033);  // SH of a new SX
    int32_t x, y;
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100, &x, &y), 0);
    EXPECT_EQ(stats().value_mismatch, 1u);
    EXPECT_EQ(stats().native, 1u);
    gte_geometry_correction_set(1);
    PSXTovrel::GTE::geometry_correction_store(kWord, 50 * 65536 + 0x100, 100 * 65536 + 0x200);
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100, &x, &y), 1);
    EXPECT_EQ(x, 50 * 65536 + 0x100);
    EXPECT_EQ(stats().fallback_hit, 1u);
    // The new word keeps its exact SY half only: no full vertex.
    EXPECT_EQ(lookup(kAddr, 0x00640033, 51, 100), 0);
}

TEST_F(Pgxp, PositionMustTruncateToTheDrawnOneWithinTheTolerance) {
    struct Case {
        int32_t fraction;
        float tolerance;
        int sx;
        int expect;
    } cases[] = {
        {0x8000, 0.5f, 50, 2}, {0x8001, 0.5f, 50, 0}, {0x8001, -1.0f, 50, 2},
        {0x0000, 0.5f, 50, 2}, {0x4000, 0.5f, 51, 0},  // truncates elsewhere
    };
    for (const Case &c : cases) {
        pgxp_set_tolerance(c.tolerance);
        pgxp_gte_push_sxy(50 * 65536 + c.fraction, 100 * 65536, 1, kWord);
        pgxp_store_gte_reg(kAddr, 14);
        EXPECT_EQ(lookup(kAddr, kWord, c.sx, 100), c.expect) << std::hex << c.fraction << " " << c.tolerance;
    }
    EXPECT_EQ(stats().tolerance_reject, 1u);
    EXPECT_EQ(stats().trunc_reject, 1u);
}

TEST_F(Pgxp, ShadowsFollowWordsThroughRegistersAndMemory) {
    store_projected();
    // LW into r8, MTC2 to SXY0 and MFC2 back into r9, SW elsewhere.
    psx_pgxp_load(nullptr, i_type(0x23, 0, 8), kAddr, kWord);
    psx_pgxp_cop2(nullptr, cop2_move(4, 8, 12), kWord, 0);
    int32_t x, y;
    EXPECT_EQ(pgxp_get_gte_sxy_checked(0, kWord, 1, &x, &y), 1);
    EXPECT_EQ(x, 50 * 65536 + 0x4000);
    psx_pgxp_cop2(nullptr, cop2_move(0, 9, 12), kWord, 0);
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 9), kAddr + 8, kWord);
    EXPECT_EQ(lookup(kAddr + 8, kWord, 50, 100), 2);
    // LWC2 from memory into SXY1; the scratchpad carries shadows too.
    psx_pgxp_cop2(nullptr, i_type(0x32, 0, 13), kWord, kAddr + 8);
    EXPECT_EQ(pgxp_get_gte_sxy(1, &x, &y), 1);
    psx_pgxp_cop2(nullptr, i_type(0x3A, 0, 13), kWord, 0x1F800010);
    EXPECT_EQ(lookup(0x1F800010, kWord, 50, 100), 2);
    // A word loaded by LB has no shadow; storing it clears the target's.
    psx_pgxp_load(nullptr, i_type(0x20, 0, 9), kAddr, 0x32);
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 9), kAddr + 8, kWord);
    EXPECT_EQ(lookup(kAddr + 8, kWord, 50, 100), 0);
    // LH of the high half gives x from the shadow's y.
    psx_pgxp_load(nullptr, i_type(0x21, 0, 10), kAddr + 2, 100);
    psx_pgxp_alu(nullptr, pgxp_r_type(0x25, 0, 10, 11), 100, 0, 100);  // OR r11, r0, r10: a move
    pgxp_set_cpu_mode(1);
    psx_pgxp_alu(nullptr, pgxp_r_type(0x00, 0, 11, 12, 16), 100u << 16, 100, 16);  // SLL r12, r11, 16
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 12), kAddr + 12, 100u << 16);
    pgxp_gte_push_sxy(0, 0, 0, 0);  // unrelated projection
    psx_pgxp_cop2(nullptr, i_type(0x32, 0, 14), 100u << 16, kAddr + 12);
    int32_t sx, sy;
    ASSERT_EQ(pgxp_get_gte_sxy(2, &sx, &sy), 1);
    EXPECT_EQ(sy, 100 * 65536 + 0x2000) << "Y travelled LH -> OR -> SLL -> SW -> LWC2";
    EXPECT_EQ(sx, 0);
}

TEST_F(Pgxp, CpuModeArithmetic) {
    pgxp_set_cpu_mode(1);
    // LUI r8, 100; ORI r8, r8, 50: both halves exact.
    psx_pgxp_alu(nullptr, i_type(0x0F, 0, 8, 100), 100u << 16, 0, 0);
    psx_pgxp_alu(nullptr, i_type(0x0D, 8, 8, 50), kWord, 100u << 16, 50);
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 8), kAddr, kWord);
    int32_t x, y;
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100, &x, &y), 2);
    EXPECT_EQ(x, 50 << 16);
    EXPECT_EQ(y, 100 << 16);
    // ADDIU within the low half adds to X; one that carries out clears.
    store_projected();
    psx_pgxp_load(nullptr, i_type(0x23, 0, 9), kAddr, kWord);
    psx_pgxp_alu(nullptr, i_type(0x09, 9, 10, 5), kWord + 5, kWord, 5);
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 10), kAddr + 4, kWord + 5);
    EXPECT_EQ(lookup(kAddr + 4, kWord + 5, 55, 100, &x), 2);
    EXPECT_EQ(x, 55 * 65536 + 0x4000);
    psx_pgxp_alu(nullptr, i_type(0x09, 9, 10, 0xFFF0), kWord + 0xFFFFFFF0u, kWord, 0xFFFFFFF0u);
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 10), kAddr + 4, kWord + 0xFFFFFFF0u);
    EXPECT_EQ(lookup(kAddr + 4, kWord + 0xFFFFFFF0u, -14, 99), 0) << "carried out of the low half";
    // ADDU of two tracked words adds both components; SUBU takes them apart.
    psx_pgxp_alu(nullptr, pgxp_r_type(0x21, 9, 9, 11), 2 * kWord, kWord, kWord);
    psx_pgxp_alu(nullptr, pgxp_r_type(0x23, 11, 9, 12), kWord, 2 * kWord, kWord);
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 12), kAddr + 8, kWord);
    EXPECT_EQ(lookup(kAddr + 8, kWord, 50, 100, &x, &y), 2);
    EXPECT_EQ(y, 100 * 65536 + 0x2000);
    // Outside CPU mode arithmetic clears; moves still carry.
    pgxp_set_cpu_mode(0);
    psx_pgxp_alu(nullptr, pgxp_r_type(0x21, 9, 9, 11), 2 * kWord, kWord, kWord);
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 11), kAddr + 8, 2 * kWord);
    EXPECT_EQ(lookup(kAddr + 8, 2 * kWord, 100, 200), 0);
    psx_pgxp_alu(nullptr, pgxp_r_type(0x21, 9, 0, 11), kWord, kWord, 0);
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 11), kAddr + 8, kWord);
    EXPECT_EQ(lookup(kAddr + 8, kWord, 50, 100), 2);
}

TEST_F(Pgxp, DisablingAndEnablingMakesShadowsStale) {
    store_projected();
    const uint32_t gen = pgxp_test_generation();
    pgxp_set_enabled(0);
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100), 0) << "off: no shadow is used";
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), gen + 2);
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100), 0);
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), gen + 2) << "enabling again changes nothing";
}

TEST_F(Pgxp, SuppressionFreezesHooksAndDefersInvalidation) {
    store_projected();
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_test_active(), 0);
    const uint32_t gen = pgxp_test_generation();
    psx_pgxp_store(nullptr, i_type(0x2B, 0, 0), kAddr, 0);  // would clear the shadow
    pgxp_gte_reg_written(14, 0);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), gen);
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100), 2) << "nothing changed meanwhile";
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen + 1) << "the deferred invalidation";
    EXPECT_EQ(pgxp_test_active(), 1);
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100), 0);
    pgxp_suppress_end();  // at depth 0: nothing
    EXPECT_EQ(pgxp_test_suppress_depth(), 0u);
}

TEST_F(Pgxp, GenerationWrapClearsEveryShadow) {
    store_projected();
    pgxp_test_set_generation(0xFFFFFFFFu);
    store_projected();
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100), 2);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    EXPECT_EQ(lookup(kAddr, kWord, 50, 100), 0);
    int valid;
    pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 0);
}

// RAM shadow pages are taken only when a tracked word is stored into them.
TEST_F(Pgxp, PagesAreCommittedOnlyWhenWritten) {
    // Committed pages stay for the process: a repeated run takes the next
    // page, one no other test touches.
    static uint32_t next_page = 0x80100000;
    const uint32_t page = next_page;
    next_page += 4096;
    const uint64_t before = pgxp_shadow_committed_bytes();
    for (uint32_t a = page; a < page + 4096; a += 4) psx_pgxp_store(nullptr, i_type(0x2B, 0, 0), a, 0);
    psx_pgxp_load(nullptr, i_type(0x23, 0, 8), page, 0);
    EXPECT_EQ(pgxp_shadow_committed_bytes(), before) << "untracked words need no page";
    store_projected(page + 8);
    const uint64_t one_page = pgxp_shadow_committed_bytes() - before;
    EXPECT_GT(one_page, 0u);
    EXPECT_LE(one_page, 32u * 1024);
    store_projected(page + 16);
    EXPECT_EQ(pgxp_shadow_committed_bytes() - before, one_page);
    EXPECT_EQ(lookup(page + 8, kWord, 50, 100), 2);
}
