// The bindings front: labels kept in the model, the input.ini path, the
// config.ini hotkeys through the in-place INI writer, and the capture states
// the Controller views drive.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_keybinds_store.h"
#include "launcher/model/launcher_model.h"
#include "launcher/platform/launcher_capture.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

TEST(LauncherBindsPathTest, InputIniBesideTheKeybinds) {
    struct Case {
        const char *keybinds, *want;
    } cases[] = {
        {"keybinds.ini", "input.ini"},
        {nullptr, "input.ini"},
        {"", "input.ini"},
        {"/app/keybinds.ini", "/app/input.ini"},
        {"/app/", "/app/input.ini"},
        {"C:\\g/x\\keybinds.ini", "C:\\g/x\\input.ini"},
        {"a\\b/keybinds.ini", "a\\b/input.ini"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_input_ini_path(c.keybinds), c.want) << (c.keybinds ? c.keybinds : "(null)");
    EXPECT_EQ(psx_fallback_pad_label("0123456789abcdef"), "Controller \u202689abcdef");
    EXPECT_EQ(psx_fallback_pad_label("abc"), "Controller abc");
    EXPECT_EQ(psx_fallback_pad_label(nullptr), "Controller");
    EXPECT_EQ(launcher_key_label(0), "(unbound)");
    // Mouse buttons share the number space of the keys, at 512 plus the button: 515 is Mouse3, and
    // 513 below is Mouse1. Smaller values are SDL scancodes, such as 27 for X and 20 for Q.
    EXPECT_EQ(launcher_key_label(515), "Mouse3");
    EXPECT_EQ(launcher_key_label(27), "X");
}

// gtest builds a new fixture for each test, so the model starts fresh. SetUp loads nothing, which
// lets a test write config.ini or set player sources before it calls load().
class LauncherBindsTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
    }
    // The file paths are handed over here and the setters take just the model, so a test that
    // expects them to reach the files calls this first.
    void load() { launcher_binds_load(m.get(), config().c_str(), (dir() / "keybinds.ini").c_str()); }
    std::string config() const { return (dir() / "config.ini").string(); }
    std::unique_ptr<LauncherModel> m;
};

TEST_F(LauncherBindsTest, LabelsFollowTheStores) {
    // Source 2 makes the second player a gamepad row. It is set before load(), which derives the
    // pad name from the GUID: the last eight characters of 03000000aa are 000000aa.
    m->settings.source[1] = 2;
    launcher_copy_text(m->settings.pad_guid[1], "03000000aa");
    load();
    EXPECT_TRUE(std::filesystem::exists(dir() / "input.ini"));
    EXPECT_STREQ(m->key_labels[0][6], "X");
    EXPECT_STREQ(m->alt_key_labels[0][6], "(unbound)");
    EXPECT_STREQ(m->pad_labels[0][6], "a");
    EXPECT_STREQ(m->pad_name[1], "Controller \u2026000000aa");  // the fallback name
    EXPECT_STREQ(m->hotkey_labels[0], "Alt+Return");
    // A hotkey without a binding loads as an empty label, unlike the "(unbound)" shown for keys
    // and for a hotkey just cleared.
    EXPECT_STREQ(m->hotkey_labels[5], "");

    // The setters count players from 1 while the label arrays count from 0, so player 1 changes
    // row 0. Slot 1 is the alternate key.
    launcher_binds_set_button_slot(m.get(), 1, 6, 1, 513);
    EXPECT_STREQ(m->alt_key_labels[0][6], "Mouse1");
    // The store keeps five players: row 7 stays unbound.
    launcher_binds_set_button(m.get(), 7, 6, 20);
    EXPECT_STREQ(m->key_labels[6][6], "(unbound)");
    // A keyboard row has no pad to bind.
    const std::string before = read_text(dir() / "input.ini");
    launcher_binds_set_pad_button(m.get(), 1, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    // The whole file is compared, so a write that left the labels alone would still show.
    EXPECT_EQ(read_text(dir() / "input.ini"), before);
    launcher_binds_set_pad_button(m.get(), 2, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    EXPECT_STREQ(m->pad_labels[1][6], "y");
    launcher_binds_reset_player(m.get(), 2);  // a pad row: the pad mapping only
    EXPECT_STREQ(m->pad_labels[1][6], "a");
    // A key can be set on a gamepad row too. It then serves as the witness that resetting the
    // nonexistent player 9 leaves player 2 alone.
    launcher_binds_set_button(m.get(), 2, 6, 20);
    launcher_binds_reset_player(m.get(), 9);  // nothing
    EXPECT_STREQ(m->key_labels[1][6], "Q");
}

TEST_F(LauncherBindsTest, HotkeysInConfigIni) {
    // The text sets several traps: CRLF endings, a lower-case section name, a commented-out key,
    // PauseDimmed beginning with the name Pause, and a blank line at the end.
    write_text(config(), "[Video]\r\nscale = 2\r\n[keymap]\r\n# Turbo = Tab\r\nPauseDimmed = P\r\n\r\n");
    load();
    EXPECT_STREQ(m->hotkey_labels[4], "Tab");  // the default: the line is commented out
    // The label drops the side of a modifier, so left Ctrl and right Shift read as Ctrl+Shift.
    launcher_binds_set_hotkey(m.get(), 0, SDLK_F5, KMOD_LCTRL | KMOD_RSHIFT);
    EXPECT_STREQ(m->hotkey_labels[0], "Ctrl+Shift+F5");
    launcher_binds_set_hotkey(m.get(), 4, SDLK_q, KMOD_LALT);
    launcher_binds_set_hotkey(m.get(), 2, SDLK_p, 0);
    // Key 0 clears the binding whatever the modifiers are, and the file gets the name with an
    // empty value.
    launcher_binds_set_hotkey(m.get(), 9, 0, KMOD_LCTRL);
    EXPECT_STREQ(m->hotkey_labels[9], "(unbound)");
    launcher_binds_set_hotkey(m.get(), 16, SDLK_q, 0);  // no such hotkey
    // Turbo takes over its commented-out line, while the three keys not found are added in call
    // order after the last line with text, ahead of the blank one. Hotkey 16 leaves no trace.
    EXPECT_EQ(read_text(config()),
              "[Video]\nscale = 2\n[keymap]\nTurbo = Alt+Q\nPauseDimmed = P\nFullscreen = Ctrl+Shift+F5\n"
              "Pause = P\nDisplayPerf = \n\n");
    load();
    EXPECT_STREQ(m->hotkey_labels[0], "Ctrl+Shift+F5");
    // The empty value read back gives an empty label, not the "(unbound)" shown right after
    // clearing.
    EXPECT_STREQ(m->hotkey_labels[9], "");
    EXPECT_STREQ(m->hotkey_labels[3], "P");
}

// Section and key match in any letter case. The header stays as written, but a matched line is
// rewritten whole, so indentation, tabs and a leading # disappear. The search ends at the next
// section: Rewind under [Next] keeps its 9. A new section is set off by one blank line, which is
// not doubled if already there.
TEST_F(LauncherBindsTest, TheIniWriter) {
    const std::string p = (dir() / "c.ini").string();
    struct Case {
        const char *what, *before, *after;
    } cases[] = {
        {"no file", nullptr, "[KeyMap]\nRewind = F8\n"},
        {"no section, last line not empty", "a = 1", "a = 1\n\n[KeyMap]\nRewind = F8\n"},
        {"no section, last line empty", "a = 1\n\n", "a = 1\n\n[KeyMap]\nRewind = F8\n"},
        {"a key that only begins with it", "[KeyMap]\nRewindFast = 1\n", "[KeyMap]\nRewindFast = 1\nRewind = F8\n"},
        {"replaced in place", "[KeyMap]\n  rewind\t= F1 \nx = 2\n[Next]\nRewind = 9\n",
         "[KeyMap]\nRewind = F8\nx = 2\n[Next]\nRewind = 9\n"},
        {"commented out", "[KEYMAP]\n#  Rewind = F1\n", "[KEYMAP]\nRewind = F8\n"},
        {"after the last line, before blanks", "[KeyMap]\nx = 1\n\n\n[B]\n", "[KeyMap]\nx = 1\nRewind = F8\n\n\n[B]\n"},
        {"a longer section name is another", "[KeyMapX]\n", "[KeyMapX]\n\n[KeyMap]\nRewind = F8\n"},
        {"CRLF comes back as LF", "[KeyMap]\r\nx = 1\r\n", "[KeyMap]\nx = 1\nRewind = F8\n"},
    };
    for (const Case &c : cases) {
        // Each case starts without the previous one's file, and a null "before" leaves it absent
        // so that the writer has to create it.
        std::filesystem::remove(p);
        if (c.before) write_text(p, c.before);
        ASSERT_TRUE(launcher_ini_kv_write(p.c_str(), "KeyMap", "Rewind", "F8")) << c.what;
        EXPECT_EQ(read_text(p), c.after) << c.what;
    }
}

TEST_F(LauncherBindsTest, CaptureStates) {
    // The buttons run from 0 to 23, so 24 is refused and no capture starts.
    EXPECT_EQ(launcher_model_begin_capture(m.get(), 24), 24);
    EXPECT_FALSE(m->capture_active);
    EXPECT_EQ(launcher_model_begin_capture_slot(m.get(), 6, 1), 1);
    EXPECT_TRUE(m->capture_active && m->capture_mouse_ok);
    EXPECT_EQ(m->capture_alt_slot, 1);
    launcher_model_begin_pad_capture(m.get(), 99);  // out of range: switches the running one
    EXPECT_TRUE(m->capture_pad);
    launcher_model_cancel_capture(m.get());
    EXPECT_FALSE(m->capture_active || m->capture_pad);

    // Map All: a keyboard row walks the order with key captures, and ends after step 23.
    launcher_model_begin_map_all(m.get());
    EXPECT_TRUE(m->map_all_active);
    EXPECT_FALSE(m->map_all_pad);
    // Beginning already captures step 0, so the first advance leads to step 1.
    for (int step = 1; step <= 23; step++) {
        launcher_model_map_all_advance(m.get());
        EXPECT_EQ(m->capture_index, kPsxGamepadBindOrder[step]);
    }
    EXPECT_EQ(m->capture_index, 13);
    // The advance past the last button ends the walk and its capture together.
    launcher_model_map_all_advance(m.get());
    EXPECT_FALSE(m->map_all_active || m->capture_active);
    // A gamepad row with a GUID captures pad controls.
    m->settings.source[0] = 2;
    launcher_copy_text(m->settings.pad_guid[0], "g");
    launcher_model_begin_map_all(m.get());
    EXPECT_TRUE(m->map_all_pad && m->capture_pad);
    launcher_model_set_captured_pad(m.get(), 1003);
    // The first button in the order is index 0, hence the entry checked here.
    EXPECT_EQ(m->settings.pad_binds[0][0], 1003);
    launcher_model_set_captured_key(m.get(), 5);  // not a key capture
    EXPECT_EQ(m->settings.key_binds[0][0], 0);

    // Assist shortcuts need the game's block bindings.
    launcher_model_begin_assist_capture(m.get(), 1, 0);
    // Nothing has offered block bindings yet, so the request is ignored; it works once they are
    // offered and the index lies below assist_count.
    EXPECT_FALSE(m->assist_capture);
    m->block_binds_offered = true;
    m->assist_count = 4;
    launcher_model_begin_assist_capture(m.get(), 1, 0);
    launcher_model_set_captured_key(m.get(), 62);
    EXPECT_EQ(m->settings.assist_keys[1], 62);
    // 15 is the last hotkey. Starting one kind of capture ends another, as the camera capture
    // below does to this one.
    launcher_model_begin_hk_capture(m.get(), 15);
    EXPECT_TRUE(m->hotkey_capture_active);
    EXPECT_FALSE(m->capture_active);
    launcher_model_begin_camera_capture(m.get(), 3);
    EXPECT_FALSE(m->hotkey_capture_active);
    EXPECT_TRUE(m->camera_capture_active);
}

}  // namespace
}  // namespace psx_test
