// Host hotkeys: [KeyMap] loading, event and held matching, labels.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "devices/pads/host_keymap.h"
#include "tests/support/temp_dir.h"

namespace {

class HostKeymapTest : public psx_test::TempDirTest {
protected:
    // Goes through a real file, since the loader takes a path. Each call replaces the bindings of
    // the one before.
    void load(const std::string &text) {
        psx_test::write_text(dir() / "config.ini", text);
        host_keymap_load((dir() / "config.ini").string().c_str());
    }
    // The label is written into the local buffer; returning a std::string copies it before the
    // buffer goes away.
    std::string label(int action) {
        char buf[32];
        return host_keymap_label(action, buf, sizeof buf);
    }
};

TEST_F(HostKeymapTest, MissingFileAndEmptySectionGiveTheDefaults) {
    host_keymap_load((dir() / "absent.ini").string().c_str());
    EXPECT_TRUE(host_keymap_match_event(kHostKeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT));
    EXPECT_TRUE(host_keymap_match_event(kHostKeyFullscreen, SDLK_f, SDL_SCANCODE_F, KMOD_RCTRL));
    EXPECT_TRUE(host_keymap_match_event(kHostKeyTurboToggle, SDLK_F9, SDL_SCANCODE_F9, 0));
    // The Turbo line stands under another section and must not be taken; Tab, the default, still
    // matches.
    load("[KeyMap]\n[Other]\nTurbo = Q\n");
    EXPECT_TRUE(host_keymap_match_event(kHostKeyTurbo, SDLK_TAB, 0, 0));
    // Fullscreen has two default bindings, as matched above, and the label shows the first.
    EXPECT_EQ(label(kHostKeyFullscreen), "Alt+RETURN");
    EXPECT_EQ(label(kHostKeyVolumeUp), "KEYPAD +");
    host_keymap_load(nullptr);
    EXPECT_EQ(label(kHostKeyRewind), "F8");
}

TEST_F(HostKeymapTest, ReadsBindingsModifiersAndLimits) {
    testing::internal::CaptureStderr();
    // The text mixes good and bad lines. A section name and a key are matched in any case, a list
    // is split at commas, and a bad line must not stop the ones after it.
    load(
        "; comment\n"
        "  [keymap]\n"
        "Fullscreen = Ctrl+Shift+F, Alt+Return\n"
        "rewind = None\n"
        "Turbo = Q, W, E, R, T\n"
        "Scanlines = Nosuchkey, F2\n"
        "VolumeUp = F10\n"
        "VOLUMEUP = F11\n"
        "DisplayPerf = Ctrl+\n"
        "SaveStateMenu = ]\n"
        "no equals here\n");
    // The whole text is compared, so the other odd lines, such as "Ctrl+" and the one without an
    // equals sign, must pass in silence.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_keymap: unknown key 'Nosuchkey'\n");
    const int ctrl_shift = KMOD_LCTRL | KMOD_LSHIFT;
    EXPECT_TRUE(host_keymap_match_event(kHostKeyFullscreen, SDLK_f, SDL_SCANCODE_F, ctrl_shift));
    // Every modifier in the binding must be held: Ctrl without Shift is not enough.
    EXPECT_FALSE(host_keymap_match_event(kHostKeyFullscreen, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL));
    // "Alt" stands for either side, so the right one matches too.
    EXPECT_TRUE(host_keymap_match_event(kHostKeyFullscreen, SDLK_RETURN, 0, KMOD_RALT));
    EXPECT_EQ(label(kHostKeyFullscreen), "Ctrl+Shift+F");
    EXPECT_TRUE(host_keymap_match_event(kHostKeyRewind, SDLK_F8, 0, 0));  // default restored
    EXPECT_TRUE(host_keymap_match(kHostKeyTurbo, SDLK_r, 0));
    EXPECT_FALSE(host_keymap_match(kHostKeyTurbo, SDLK_t, 0));  // only four kept
    // Only the unknown name is dropped from the list; the F2 after it still counts.
    EXPECT_TRUE(host_keymap_match(kHostKeyScanlines, SDLK_F2, 0));
    EXPECT_FALSE(host_keymap_match(kHostKeyVolumeUp, SDLK_F10, 0));  // replaced by the later line
    EXPECT_TRUE(host_keymap_match(kHostKeyVolumeUp, SDLK_F11, 0));
    EXPECT_TRUE(host_keymap_match(kHostKeyDisplayPerf, SDLK_f, 0));  // empty piece: defaults
    EXPECT_EQ(label(kHostKeySaveStateMenu), "RBRK");
    // Matching by scancode when the key code differs (another layout).
    EXPECT_TRUE(host_keymap_match_event(kHostKeyScanlines, 0, SDL_SCANCODE_F2, 0));
    // 0 is SDL's value for an unknown key and an unknown scancode. If it matched, every key SDL
    // cannot name would set off the action.
    EXPECT_FALSE(host_keymap_match_event(kHostKeyScanlines, 0, 0, 0));
}

TEST_F(HostKeymapTest, ModifierGroupsAndEdgeVersusHeld) {
    host_keymap_load(nullptr);
    // F9 alone: Shift spoils it, Caps Lock and GUI do not.
    EXPECT_FALSE(host_keymap_match_event(kHostKeyTurboToggle, SDLK_F9, 0, KMOD_LSHIFT));
    EXPECT_TRUE(host_keymap_match_event(kHostKeyTurboToggle, SDLK_F9, 0, KMOD_CAPS | KMOD_LGUI));
    EXPECT_FALSE(host_keymap_match_event(99, SDLK_F9, 0, 0));

    // Key events fire once per press; the held state answers while the key is down.
    std::vector<uint8_t> keys(512, 0);
    // The array is indexed by scancode, as SDL's keyboard state is, and 512 entries cover all of
    // its scancodes.
    EXPECT_FALSE(host_keymap_down(kHostKeyTurbo, keys.data(), 0));
    keys[SDL_SCANCODE_TAB] = 1;
    // Asking again does not use up the press: the answer stays true on each frame while the key is
    // down.
    for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(host_keymap_down(kHostKeyTurbo, keys.data(), 0));
    // An extra modifier spoils a held key just as it spoils a key event.
    EXPECT_FALSE(host_keymap_down(kHostKeyTurbo, keys.data(), KMOD_LCTRL));
    // SDL state that is absent and an action number out of range both read as not held.
    EXPECT_FALSE(host_keymap_down(kHostKeyTurbo, nullptr, 0));
    EXPECT_FALSE(host_keymap_down(-1, keys.data(), 0));
}

TEST_F(HostKeymapTest, LabelBufferLimits) {
    host_keymap_load(nullptr);
    // Filled with x so that a missing terminator would show. Four bytes hold three characters and
    // the null, which cuts "Alt+RETURN" to "Alt".
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_STREQ(host_keymap_label(kHostKeyFullscreen, small, sizeof small), "Alt");
    EXPECT_STREQ(host_keymap_label(kHostKeyTurbo, nullptr, 8), "");
    // The buffer still holds "Alt" from the first call, so with size 0 the empty result cannot be
    // the buffer itself.
    EXPECT_STREQ(host_keymap_label(kHostKeyTurbo, small, 0), "");
    EXPECT_EQ(label(42), "");
    EXPECT_EQ(label(kHostKeyTurbo), "TAB");
}

}  // namespace
