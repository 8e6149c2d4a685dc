// The interpreter's widescreen sites: each listed instruction kind takes the
// engine's value at 16:9 and executes plainly with widescreen off.
#include <cstdint>

#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "tests/runtime/interp_fixture.h"

namespace psx_test {
namespace {

using namespace mips;

// Runs one instruction at a time through the interpreter and compares v0 with the value expected
// from the widescreen engine. Each table row pairs an instruction with a callback that registers
// its address in the matching site table, plus the inputs and both expected results. The engine is
// global state, so a case resets it, lists the site, configures the aspect and only then runs. The
// first test covers widescreen off and 16:9; the second covers an aspect narrower than 4:3, which
// must give the plain results.
struct WsSiteCase {
    const char *name;
    void (*list)(uint32_t site, uint32_t insn);  // puts the instruction at `site` into its table
    uint32_t insn;                               // reads a0 and a1, writes v0
    uint32_t a0, a1;
    uint32_t off, wide;  // v0 with widescreen off and at 16:9 (M 53, activation 57)
};

// Adapts setters that take an array and a count to a list holding a single site.
void one(void (*set)(const uint32_t *, int), uint32_t site) { set(&site, 1); }

// Inputs sit between the plain and the widened bound, so the two results differ. For example, 430
// fails the plain bound 320 but passes 320 + 2 * 57 = 434, and the bias row gives 100 + 10 + 57 =
// 167.
const WsSiteCase kCases[] = {
    {"bias ADDIU", [](uint32_t s, uint32_t) { gpu_ws_set_explicit_cull_sites(&s, 1, nullptr, 0, nullptr, 0); },
     addiu(v0, a0, 10), 100, 0, 110, 167},
    {"negate-subtract", [](uint32_t s, uint32_t) { one(gpu_ws_set_negsub_cull_sites, s); }, subu(v0, zero, a1), 0, 7,
     uint32_t(-7), uint32_t(-60)},
    {"range SLTIU", [](uint32_t s, uint32_t) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, &s, 1); },
     sltiu(v0, a0, 320), 430, 0, 0, 1},
    {"depth SLTI", [](uint32_t s, uint32_t) { one(gpu_ws_set_depth_cull_sites, s); }, slti(v0, a0, 100), 120, 0, 0, 1},
    {"lower-bound SLTI", [](uint32_t s, uint32_t) { one(gpu_ws_set_slti_lower_cull_sites, s); }, slti(v0, a0, -32),
     uint32_t(-60), 0, 1, 0},
    {"SLTI", [](uint32_t s, uint32_t) { gpu_ws_set_explicit_cull_sites(nullptr, 0, &s, 1, nullptr, 0); },
     slti(v0, a0, 320), 360, 0, 0, 1},
    {"vertex X-range SLTIU", [](uint32_t s, uint32_t) { one(gpu_ws_set_vxrange_cull_sites, s); }, sltiu(v0, a0, 320),
     0xFFEC, 0, 0, 1},
    {"signed X-bound LUI", [](uint32_t s, uint32_t w) { gpu_ws_set_signed_x_bound_sites(&s, &w, 1); }, lui(v0, 160), 0,
     0, 160u << 16, 213u << 16},
    {"plane X-normal LW", [](uint32_t s, uint32_t) { one(gpu_ws_set_plane_nx_sites, s); }, lw(v0, 0, a0),
     InterpTest::kData, 0, uint32_t(-1000), uint32_t(-750)},
    {"X-clip LW", [](uint32_t s, uint32_t) { one(gpu_ws_set_xclip_load_sites, s); }, lw(v0, 0, a0), InterpTest::kData,
     0, uint32_t(-1000), 0x7FFFFFFF},
    {"cull-keep SLT",
     [](uint32_t s, uint32_t w) {
         // The result forced at the site: plainly 5 < 1 gives 0, while the kept result is 1.
         const int32_t r = 1;
         gpu_ws_set_cull_keep_sites(&s, &w, &r, 1);
     },
     slt(v0, a0, a1), 5, 1, 0, 1},
};

class InterpWsTest : public InterpTest {
protected:
    // Site lists and aspect outlive a test unless reset here.
    void TearDown() override {
        gpu_ws_engine_reset();
        InterpTest::TearDown();
    }
};

TEST_F(InterpWsTest, SitesTakeTheEngineValue) {
    for (const WsSiteCase &c : kCases) {
        for (bool wide : {false, true}) {
            gpu_ws_engine_reset();
            c.list(kCode, c.insn);
            gpu_ws_configure(16, 9, 0, 0, wide ? 1 : 0);
            gpu_ws_set_full_2d(1);
            // Four guard pixels on top of the margin 53 give the activation value 57 used in the
            // table.
            gpu_ws_set_activation_guard_pixels(4);
            put_word(kData, uint32_t(-1000));
            ctx.r[a0] = c.a0;
            ctx.r[a1] = c.a1;
            ASSERT_TRUE(run({c.insn})) << c.name;
            EXPECT_EQ(ctx.r[v0], wide ? c.wide : c.off) << c.name << (wide ? " at 16:9" : " off");
        }
    }
}

TEST_F(InterpWsTest, NarrowAspectsLeaveSitesPlain) {
    for (const WsSiteCase &c : kCases) {
        gpu_ws_engine_reset();
        c.list(kCode, c.insn);
        // Widescreen is enabled here, so the plain results come from the negative margin and not
        // from the off switch.
        gpu_ws_configure(5, 4, 0, 0, 1);  // margin -9
        gpu_ws_set_full_2d(1);
        put_word(kData, uint32_t(-1000));
        ctx.r[a0] = c.a0;
        ctx.r[a1] = c.a1;
        ASSERT_TRUE(run({c.insn})) << c.name;
        EXPECT_EQ(ctx.r[v0], c.off) << c.name;
    }
}

}  // namespace
}  // namespace psx_test
