/*
 * Checks where the window icon is looked for, how the program's folder is found and what happens
 * with files that are no picture. The lookup test builds a folder tree in a temporary directory
 * and adds candidates from the lowest priority to the highest, so each new file must displace the
 * one found before. The last test needs a real SDL window, made on the offscreen driver so that no
 * display is required.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "frontend/present/window_icon.h"
#include "tests/support/temp_dir.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class WindowIconTest : public psx_test::TempDirTest {};

TEST_F(WindowIconTest, CandidatesInOrder) {
    fs::path prog = dir() / "bin";
    fs::create_directories(prog);
    EXPECT_TRUE(window_icon_find(prog).empty());

    // Only in an assets folder one level up: the third candidate.
    fs::create_directories(dir() / "assets");
    // One letter is enough content, since the lookup does not decode the file.
    psx_test::write_text(dir() / "assets" / "psxtovrel.png", "x");
    EXPECT_EQ(window_icon_find(prog), prog / ".." / "assets" / "psxtovrel.png");

    // Beside the program wins over the folder above.
    psx_test::write_text(prog / "psxtovrel.png", "x");
    EXPECT_EQ(window_icon_find(prog), prog / "psxtovrel.png");

    // The program's own assets folder wins over both.
    fs::create_directories(prog / "assets");
    psx_test::write_text(prog / "assets" / "psxtovrel.png", "x");
    EXPECT_EQ(window_icon_find(prog), prog / "assets" / "psxtovrel.png");

    // A folder of that name is not an icon.
    fs::remove(prog / "assets" / "psxtovrel.png");
    fs::create_directories(prog / "assets" / "psxtovrel.png");
    EXPECT_EQ(window_icon_find(prog), prog / "psxtovrel.png");
}

TEST_F(WindowIconTest, ProgramFolderComesFromTheRunningProgram) {
    char buf[4096];
    // readlink does not terminate the string; the byte held back here takes the zero below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    buf[n] = 0;
    psx_test::ScopedEnv app("APPIMAGE", "/somewhere/else/app.AppImage");
    // Both the APPIMAGE variable and the path passed in point elsewhere, so only the running
    // executable's own link can give this folder.
    EXPECT_EQ(window_icon_program_folder("/other/prog"), fs::path(buf).parent_path());
}

TEST_F(WindowIconTest, UnusableFilesLeaveTheDefaultIcon) {
    psx_test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *w = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr);
    psx_test::write_text(dir() / "empty.png", "");
    psx_test::write_text(dir() / "junk.png", "not a picture");
    EXPECT_FALSE(window_icon_apply_file(w, dir() / "empty.png"));
    EXPECT_FALSE(window_icon_apply_file(w, dir() / "junk.png"));
    EXPECT_FALSE(window_icon_apply_file(w, dir() / "missing.png"));
    EXPECT_FALSE(window_icon_apply_file(nullptr, dir() / "junk.png"));
    psx_apply_window_icon(nullptr, nullptr);  // a null window does nothing
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
