// The built-in file browser in the real window, driven by the keyboard and by
// a virtual gamepad: it opens in the hinted folder with the file chosen,
// lists folders then matching files, enters a folder and goes back up, refuses
// a file typed as the folder, and a disc picked from a two-disc set selects
// that disc.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/views/launcher_file_picker.h"
#include "tests/launcher/launcher_window_fixture.h"
#include "tests/support/virtual_pad.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

// The browser's state and the game's disc, one line each time it changes,
// with the test's folder written "~".
std::vector<std::string> g_states;
std::string g_root;
std::string g_type_folder;  // typed into the Folder field at frame 3 when set

std::string shorten(std::string text) {
    for (size_t at; !g_root.empty() && (at = text.find(g_root)) != std::string::npos;)
        text.replace(at, g_root.size(), "~");
    return text;
}

// Pad buttons pressed from frame 8 on, one every 6 frames (held for 2).
std::vector<int> g_pad_buttons;
SDL_Joystick *g_joy = nullptr;

void drive_picker(LauncherModel *m, int frame) {
    // What "Browse For Disc" does (with two discs the button sits below the fold).
    if (frame == 2) {
        const SystemProfile *p = m->profile;
        request_file_picker(m, kPickerGame, "Select Disc", p->file_patterns, p->file_pattern_count, p->file_filter,
                            false);
    }
    if (frame == 3 && !g_type_folder.empty())
        std::snprintf(g_rom_picker.folder, sizeof g_rom_picker.folder, "%s", g_type_folder.c_str());
    if (frame == 1 && !g_pad_buttons.empty() && !g_joy) g_joy = attach_virtual_pad("Picker Pad");
    for (size_t i = 0; g_joy && i < g_pad_buttons.size(); i++) {
        const int at = 8 + int(i) * 6;
        if (frame == at || frame == at + 2) SDL_JoystickSetVirtualButton(g_joy, g_pad_buttons[i], frame == at);
    }
    if (!g_pad_buttons.empty() && frame == 8 + int(g_pad_buttons.size()) * 6 + 4) m->exit_code = 2;
    const std::string line = shorten("open=" + std::to_string(g_rom_picker.open) + " folder=" + g_rom_picker.folder +
                                     " sel=" + g_rom_picker.selected + " err=" + g_rom_picker.error +
                                     " rom=" + m->rom_path + " disc=" + std::to_string(m->disc_selected));
    if (g_states.empty() || g_states.back() != line) g_states.push_back(line);
}

const TovrelLauncherCDisc kDiscs[2] = {{1, "Disc 1", "Game (Disc 1).cue"}, {2, "Disc 2", "Game (Disc 2).cue"}};

class PickerWindowTest : public LauncherWindowTest {
protected:
    void SetUp() override {
        LauncherWindowTest::SetUp();
        g_states.clear();
        g_type_folder.clear();
        g_pad_buttons.clear();
        g_root = dir().string();
        g_rom_picker.open = false;
        g_rom_picker.folder[0] = g_rom_picker.selected[0] = g_rom_picker.error[0] = '\0';
        games = (dir() / "games").string();
        fs::create_directories(dir() / "games" / "Sub");
        fs::create_directories(dir() / "games" / "a folder");
        for (const char *f : {"Game (Disc 1).cue", "Game (Disc 2).bin", "notes.txt", "Sub/inner.cue"})
            write_text(dir() / "games" / f, "");
        hint = games + "/Game (Disc 1).cue";
        // No desktop dialog: the built-in browser is what the player gets.
        envs.set("DISPLAY", nullptr);
        envs.set("WAYLAND_DISPLAY", nullptr);
        envs.set("TOVREL_DISC_HINT", hint.c_str());
        envs.set("TOVREL_APPIMAGE_PATH", nullptr);
        envs.set("HOME", dir().c_str());
        game.discs = kDiscs;
        game.disc_count = 2;
        launcher_debug_set_frame_hook(drive_picker);
    }
    void TearDown() override {
        if (g_joy) SDL_JoystickClose(g_joy);
        g_joy = nullptr;
        g_rom_picker.open = false;
        LauncherWindowTest::TearDown();
    }
    std::string games, hint;
};

const char *const kOpened = "open=1 folder=~/games sel=~/games/Game (Disc 1).cue err= rom= disc=0";
const char *const kPicked =
    "open=0 folder=~/games sel=~/games/Game (Disc 2).bin err= rom=~/games/Game (Disc 2).bin disc=1";

// The keyboard alone: a file typed as the folder is refused, Home, Enter into
// a folder, Backspace back up, a disc picked with Enter and "Use selected file".
TEST_F(PickerWindowTest, DrivenByTheKeyboard) {
    g_type_folder = hint;
    envs.set("LNG_SCRIPT",
             // The File field has the focus: click the Folder field and press Enter.
             "wait:4;click:520,281;wait:1;key:Return;wait:2;"
             // Home, then the first row ("[Folder] games") with Enter.
             "click:352,323;wait:2;key:Down;wait:2;key:Return;wait:2;"
             // Into "Sub" and back up with Backspace.
             "key:Down;wait:2;key:Return;wait:2;key:Backspace;wait:2;"
             // Two rows down from "Sub", Disc 2, with Enter; down to "Use selected file" and Space.
             "key:Down;wait:2;key:Down;wait:2;key:Return;wait:2;key:Down;wait:2;key:Down;wait:2;"
             "key:Space;wait:3");
    int result = -1;
    if (!run(result)) GTEST_SKIP() << "no launcher window on this machine";
    const std::vector<std::string> want = {
        "open=0 folder= sel= err= rom= disc=0",
        kOpened,
        "open=1 folder=~/games/Game (Disc 1).cue sel=~/games/Game (Disc 1).cue err= rom= disc=0",
        // The list follows the field; Enter then says why.
        "open=1 folder=~/games/Game (Disc 1).cue sel=~/games/Game (Disc 1).cue err=Unable to open this folder. rom= "
        "disc=0",
        "open=1 folder=~/games/Game (Disc 1).cue sel=~/games/Game (Disc 1).cue err=That folder does not exist or "
        "cannot be opened. rom= disc=0",
        "open=1 folder=~ sel= err= rom= disc=0",
        "open=1 folder=~/games sel= err= rom= disc=0",
        "open=1 folder=~/games/Sub sel= err= rom= disc=0",
        "open=1 folder=~/games sel= err= rom= disc=0",
        "open=1 folder=~/games sel=~/games/Game (Disc 2).bin err= rom= disc=0",
        kPicked,
    };
    EXPECT_EQ(g_states, want);
}

// The gamepad alone: B leaves the File field, the D-pad walks the rows and
// the buttons, A opens a folder, presses Up and picks the disc.
TEST_F(PickerWindowTest, DrivenByAGamepad) {
    envs.set("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    enum { A = SDL_CONTROLLER_BUTTON_A, B = SDL_CONTROLLER_BUTTON_B };
    enum { U = SDL_CONTROLLER_BUTTON_DPAD_UP, D = SDL_CONTROLLER_BUTTON_DPAD_DOWN };
    // B; up three rows to "Sub", A into it; past its one row onto the "Up" button, A; down four
    // rows to Disc 2, A; down twice to "Use selected file", A.
    g_pad_buttons = {B, U, U, U, A, U, U, A, D, D, D, D, A, D, D, A};
    envs.set("LNG_SCRIPT", "wait:400");
    int result = -1;
    if (!run(result)) GTEST_SKIP() << "no launcher window on this machine";
    const std::vector<std::string> want = {
        "open=0 folder= sel= err= rom= disc=0",
        kOpened,
        "open=1 folder=~/games/Sub sel= err= rom= disc=0",
        "open=1 folder=~/games sel= err= rom= disc=0",
        "open=1 folder=~/games sel=~/games/Game (Disc 2).bin err= rom= disc=0",
        kPicked,
    };
    EXPECT_EQ(g_states, want);
}

}  // namespace
}  // namespace psx_test
