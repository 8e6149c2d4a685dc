// The launcher's window on a real X server: this program runs itself again
// on an Xvfb of its own with a 1280 x 720 screen, where the 1100 x 880 request must
// shrink to the fit table's 820 x 656, and which has no window manager to
// give the window the keyboard.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "launcher/platform/launcher_platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace psx_test {
namespace {

TEST(LauncherX11WindowTest, TheWindowFitsAn1280x720Screen) {
    if (const char *inner = std::getenv("LAUNCHER_X11_INNER"); inner && inner[0]) {
        ScopedEnv driver("SDL_VIDEODRIVER", "x11");
        ScopedEnv forced("LNG_FORCE_USABLE_BOUNDS", nullptr);
        // The pointer away from where the window opens: X gives the keys to
        // whatever lies under it.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
        SDL_WarpMouseGlobal(0, 0);
        LauncherPlatform p;
        ASSERT_TRUE(launcher_platform_open(&p, "Launcher", 1100, 880));
        EXPECT_EQ(p.width, 820);
        EXPECT_EQ(p.height, 656);
        launcher_platform_present(&p);
        // No window manager gives the focus here: the window takes the keyboard itself.
        for (int i = 0; i < 100 && SDL_GetKeyboardFocus() != p.window; i++) {
            SDL_PumpEvents();
            SDL_Delay(10);
        }
        EXPECT_EQ(SDL_GetKeyboardFocus(), p.window) << "the keys reach the window without a click";
        launcher_platform_close(&p);
        return;
    }
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const XvfbServer x("1280x720x24");
    ASSERT_TRUE(x.up()) << x.error();
    const std::string cmd = "DISPLAY=" + x.display() + " LAUNCHER_X11_INNER=1 '" + self +
                            "' --gtest_filter=LauncherX11WindowTest.* > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
}  // namespace psx_test
