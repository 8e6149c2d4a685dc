// The GTE names the routine that projects a vertex by the guest's return
// address, on interpreted and translated code alike: the dome probe counts
// far projections per caller and the debug server lists them largest count
// first, and a dome call site exempts its caller from the widescreen X scale.
#include <gtest/gtest.h>

#include "frontend/debug/debug_commands_front.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "tests/support/debug_answer.h"
#include "tests/translate/translated_program.h"

namespace {

using psx_guest_test::GuestProgramTest;
using psx_test::ask;
using psx_test::Json;
using psx_translate_test::Mode;
using psx_translate_test::result_word;

class DomeProbeTest : public GuestProgramTest {
protected:
    void SetUp() override {
        GuestProgramTest::SetUp();
        frontend_debug_ws_commands_register();
    }
    void TearDown() override {
        gte_ws_scale_reset();
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        GuestProgramTest::TearDown();
    }
};

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

TEST_F(DomeProbeTest, FarProjectionsAreCountedPerCallerLargestFirst) {
    for (const Mode mode : {Mode::interpreted, Mode::translated}) {
        SCOPED_TRACE(mode == Mode::interpreted ? "interpreted" : "translated");
        EXPECT_EQ(ask(R"({"cmd":"ws_dome_probe","on":1,"thr":1000})")["n"], 0);
        const auto r = psx_translate_test::run("dome_callers", mode, 10);
        ASSERT_TRUE(r.figures.program_ended);
        const uint32_t ra[3] = {result_word(r, 0), result_word(r, 1), result_word(r, 2)};
        ASSERT_NE(ra[0], ra[1]);
        ASSERT_NE(ra[1], ra[2]);
        const Json expected = {
            {{"ra", hex(ra[1])}, {"n", 9}, {"max_sz", 5000}},
            {{"ra", hex(ra[0])}, {"n", 5}, {"max_sz", 5000}},
            {{"ra", hex(ra[2])}, {"n", 5}, {"max_sz", 5000}},
        };
        const Json probe = ask(R"({"cmd":"ws_dome_probe","on":0})");
        EXPECT_EQ(probe["n"], 3);
        EXPECT_EQ(probe["funcs"], expected) << probe.dump();

        // The middle site as a dome call site (its jal, 8 bytes before the
        // return address): at 16:9 its vertex keeps its X, the others narrow.
        gte_set_display_aspect(16, 9);
        const uint32_t site = ra[1] - 8;
        gte_ws_configure_dome_sites(&site, 1);
        const auto wide = psx_translate_test::run("dome_callers", mode, 10);
        gte_ws_scale_reset();
        ASSERT_TRUE(wide.figures.program_ended);
        EXPECT_EQ(result_word(wide, 3) & 0xFFFF, 190u) << "160 + 40.4 x 3/4";
        EXPECT_EQ(result_word(wide, 4) & 0xFFFF, 200u) << "the dome call site: 160 + 40.4";
        EXPECT_EQ(result_word(wide, 5) & 0xFFFF, 190u);
    }
}

}  // namespace
