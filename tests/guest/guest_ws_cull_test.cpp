// Widescreen cull hooks on an interpreted guest program: points projected by
// the GTE and culled by the game's own screen-edge compares. Off and at 4:3
// the program keeps what it keeps without the engine; at 16:9 the automatic
// scan widens the screen culls by the margin and leaves a compare that is not
// a screen cull alone.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "tests/guest/guest_program.h"

namespace {

using psx_guest_test::GuestProgramTest;
using psx_guest_test::result;

struct Point {
    int sx, sy;
    uint32_t mask;
};

// What the three cull functions keep at margin m.
uint32_t expected_mask(const Point &p, int m) {
    const bool edges = p.sx >= -m && p.sx < 320 + m && p.sy < 241;
    const bool span = p.sx + 16 >= -m && p.sx - 16 < 320 + m;
    const bool plain = p.sx >= 0 && p.sx < 320;
    return uint32_t(edges) | uint32_t(span) << 1 | uint32_t(plain) << 2;
}

class WsCullProgram : public GuestProgramTest {
protected:
    void TearDown() override {
        gpu_ws_engine_reset();
        GuestProgramTest::TearDown();
    }
    // Runs the program with the engine configured by `setup`.
    std::vector<Point> run(void (*setup)()) {
        load_program("ws_cull");
        if (HasFatalFailure()) return {};
        gpu_ws_engine_reset();
        gpu_ws_set_auto_hooks(1, 0);
        setup();
        GuestRunFigures f = guest_harness_run(10);
        EXPECT_TRUE(f.program_ended);
        std::vector<Point> points;
        for (uint32_t i = 0; i < result(0); i++) {
            const uint32_t sxy = result(1 + 2 * i);
            points.push_back({int16_t(sxy & 0xFFFF), int16_t(sxy >> 16), result(2 + 2 * i)});
        }
        return points;
    }
};

int kept(const std::vector<Point> &points) {
    int n = 0;
    for (const Point &p : points) n += __builtin_popcount(p.mask);
    return n;
}

TEST_F(WsCullProgram, KeepsWhatTheWiderScreenShows) {
    const std::vector<Point> plain = run([] {});
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(plain.size(), 40u);
    for (const Point &p : plain) EXPECT_EQ(p.mask, expected_mask(p, 0)) << "engine off, x " << p.sx;

    const std::vector<Point> at_43 = run([] {
        gpu_ws_configure(4, 3, 0, 0, 1);
        gpu_ws_set_full_2d(1);
    });
    ASSERT_EQ(at_43.size(), plain.size());
    for (size_t i = 0; i < plain.size(); i++) {
        EXPECT_EQ(at_43[i].sx, plain[i].sx);
        EXPECT_EQ(at_43[i].mask, plain[i].mask) << "4:3 is the identity, x " << plain[i].sx;
    }

    int margin = 0;
    const std::vector<Point> wide = run([] {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
    });
    margin = psx_ws_x_margin();
    ASSERT_EQ(margin, 53);
    ASSERT_EQ(wide.size(), plain.size());
    for (const Point &p : wide) EXPECT_EQ(p.mask, expected_mask(p, margin)) << "16:9, x " << p.sx;
    EXPECT_GT(kept(wide), kept(plain));
    for (size_t i = 0; i < wide.size(); i++)
        EXPECT_EQ(wide[i].mask >> 2, uint32_t(wide[i].sx >= 0 && wide[i].sx < 320))
            << "a 320 compare without a height compare stays plain, x " << wide[i].sx;
}

}  // namespace
