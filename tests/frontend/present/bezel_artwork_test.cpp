/*
 * Checks that loading a bezel picture returns whether it worked and prints exactly one line either
 * way, with the path and, on success, the size.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "frontend/present/bezel_artwork.h"
#include "frontend/present/window_icon.h"
#include "tests/support/temp_dir.h"

namespace {

class BezelArtworkTest : public psx_test::TempDirTest {};

TEST_F(BezelArtworkTest, LoadsAPictureAndLogsEitherWay) {
    // An existing file without any content has to fail like a missing one, with the same message.
    psx_test::write_text(dir() / "empty.png", "");
    for (const char *bad : {"missing.png", "empty.png"}) {
        std::string path = (dir() / bad).string();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(bezel_artwork_load(path));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "psxtovrel: bezel artwork not loaded: " + path + "\n");
    }
    // The shipped icon is a 32 x 32 PNG in the build's assets folder.
    std::string icon = window_icon_find(window_icon_program_folder(nullptr) / "..").string();
    // Stops here if the icon was not found, as loading an empty path would fail for an unrelated
    // reason.
    ASSERT_FALSE(icon.empty());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(bezel_artwork_load(icon));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "psxtovrel: bezel artwork 32x32 from " + icon + "\n");
}

}  // namespace
