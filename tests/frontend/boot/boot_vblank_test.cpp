// The VBlank callback a boot arms: the frame body at each VBlank, and a test
// build's probe when the callback is armed and before each frame body.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/boot/boot_vblank.h"

namespace psx_test {
namespace {

std::vector<std::string> g_boot_vblank_steps;

void boot_vblank_noting_body() { g_boot_vblank_steps.push_back("body"); }

const BootVblankProbe kBootVblankNotingProbe{
    [] { g_boot_vblank_steps.push_back("arm"); },
    [](uint64_t vblank) { g_boot_vblank_steps.push_back("before " + std::to_string(vblank)); }, [] { return true; }};

TEST(BootVblank, OnlyAProbeRegisteredWhenArmedIsAskedAroundTheFrameBody) {
    unsetenv("PSX_STOP_VBLANK");
    using Steps = std::vector<std::string>;
    struct Case {
        const BootVblankProbe *probe;
        Steps steps;
    };
    const Case cases[] = {
        {&kBootVblankNotingProbe, {"arm", "before 1", "body", "before 2", "body"}},
        {nullptr, {"body", "body"}},
    };
    for (const Case &c : cases) {
        g_boot_vblank_steps.clear();
        boot_vblank_set_probe(c.probe);
        const BootVblankFn vblank = boot_vblank_callback(boot_vblank_noting_body);
        boot_vblank_set_probe(nullptr);  // the callback keeps what it was armed with
        vblank();
        vblank();
        EXPECT_EQ(g_boot_vblank_steps, c.steps) << (c.probe ? "probe" : "none");
        EXPECT_TRUE(boot_vblank_run_ok());
    }
}

}  // namespace
}  // namespace psx_test
