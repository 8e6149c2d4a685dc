// Keyboard bindings: keybinds.ini reading, writing and the pad queries.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "devices/pads/psx_keybinds.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::read_text;
using psx_test::write_text;

// Drives the keybind module through its C functions against a keybinds.ini in a temporary
// directory, with a fake keyboard array and a fake mouse. The bindings live in the module rather
// than in the fixture, so SetUp resets each player before a test. A test then either calls load()
// to parse some text or sets bindings directly, and reads the outcome through the getters or the
// pad queries.
class KeybindsTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (int p = 1; p <= kPsxKeybindPlayers; ++p) psx_keybinds_reset_player(p);
        // The first argument switches the override on and the second is the mask of pressed mouse
        // buttons. An empty mask keeps a real mouse from pressing a binding during a test.
        psx_keybinds_set_mouse_override(1, 0);
        // The array is indexed by SDL scancode. Mouse bindings use codes from 513 up, past its
        // end, so they are pressed through the override mask instead.
        keys.assign(512, 0);
    }
    void TearDown() override {
        psx_keybinds_set_mouse_override(0, 0);
        TempDirTest::TearDown();
    }
    void load(const std::string &text) {
        write_text(dir() / "keybinds.ini", text);
        // The path names input.ini, which these tests do not write; the module uses its folder to
        // find keybinds.ini.
        psx_keybinds_init((dir() / "input.ini").string().c_str());
    }
    // The mask turns the error value -1 into 0xFFFF, the same as an idle pad, so error cases must
    // call psx_keybinds_pad_word directly.
    int word(int player = 1) { return psx_keybinds_pad_word(keys.data(), player) & 0xFFFF; }
    std::vector<uint8_t> keys;
};

constexpr int kCross = 4, kStart = 14, kSelect = 15, kUp = 0;

// A comma in a key's name would split the value: the comma keys are written
// by word and read back.
TEST_F(KeybindsTest, CommaKeysReadBackAsTheyWereBound) {
    psx_keybinds_set_button(1, kCross, SDL_SCANCODE_COMMA);
    psx_keybinds_set_button_alt(1, kCross, SDL_SCANCODE_KP_COMMA);
    psx_keybinds_set_button(1, kStart, SDL_SCANCODE_KP_COMMA);
    psx_keybinds_init((dir() / "input.ini").string().c_str());
    psx_keybinds_save();
    EXPECT_NE(read_text(dir() / "keybinds.ini").find("cross     = Comma, Keypad Comma\n"), std::string::npos);
    // The reset removes the comma keys from memory, so the values checked next can come only from
    // the saved file.
    for (int p = 1; p <= kPsxKeybindPlayers; ++p) psx_keybinds_reset_player(p);
    psx_keybinds_init((dir() / "input.ini").string().c_str());
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), SDL_SCANCODE_COMMA);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCross), SDL_SCANCODE_KP_COMMA);
    EXPECT_EQ(psx_keybinds_get_button(1, kStart), SDL_SCANCODE_KP_COMMA);
    load("[player1]\ncross = comma\nstart = keypad comma\n");
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), SDL_SCANCODE_COMMA);
    EXPECT_EQ(psx_keybinds_get_button(1, kStart), SDL_SCANCODE_KP_COMMA);
}

TEST_F(KeybindsTest, MissingFileIsWrittenWithDefaultsAndReadsBack) {
    psx_keybinds_init((dir() / "input.ini").string().c_str());
    const std::string text = read_text(dir() / "keybinds.ini");
    EXPECT_EQ(text.rfind("# PSXTovrel Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    EXPECT_NE(text.find("\n\n[player1]\nup        = Up\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n\n[player2]"), std::string::npos);

    // Round trip: bindings changed, saved, clobbered and read back.
    psx_keybinds_set_button(2, kCross, SDL_SCANCODE_K);
    psx_keybinds_set_button_alt(2, kCross, 513);
    // Code 0 means unbound and is saved as None. It has to read back as 0 instead of falling back
    // to the default Up key.
    psx_keybinds_set_button(3, kUp, 0);
    psx_keybinds_save();
    EXPECT_NE(read_text(dir() / "keybinds.ini").find("cross     = K, Mouse1\n"), std::string::npos);
    psx_keybinds_reset_player(2);
    // 82 is the scancode of Up. With it in place, reading back 0 proves that the None in the file
    // was applied.
    psx_keybinds_set_button(3, kUp, 82);
    psx_keybinds_init((dir() / "input.ini").string().c_str());
    EXPECT_EQ(psx_keybinds_get_button(2, kCross), SDL_SCANCODE_K);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, kCross), 513);
    EXPECT_EQ(psx_keybinds_get_button(3, kUp), 0);
    // The raw table counts players from 0, unlike the accessors, so row 0 is player 1. 40 is the
    // scancode of Return.
    EXPECT_EQ(psx_keybinds_get()[0][kStart], 40);
}

TEST_F(KeybindsTest, ReadsNamesAliasesAndAlternates) {
    load(
        "[player1]\n"
        "cross = X, Mouse1\n"
        "  Start = Enter  \n"
        "select = RSHIFT\n"
        "up = None\n"
        "circle = X,\n"
        "square = Bogus Key\n"
        "nokey = X\n"
        "junk line without equals\n"
        "; comment = Z\n");
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCross), 513);
    EXPECT_EQ(psx_keybinds_get_button(1, kStart), 40);
    EXPECT_EQ(psx_keybinds_get_button(1, kSelect), 229);
    EXPECT_EQ(psx_keybinds_get_button(1, kUp), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), SDL_SCANCODE_X);
    // The trailing comma in "X," leaves the alternate empty, which reads as unbound.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 0);  // unreadable name: unbound

    // Either binding of Cross asserts it.
    keys[SDL_SCANCODE_X] = 1;
    // Pad bits are active low, and Cross is bit 14. Circle is bound to X in this file too, so the
    // test looks at the Cross bit alone.
    EXPECT_EQ(word() & 0x4000, 0);
    keys[SDL_SCANCODE_X] = 0;
    // Mask bit 0 is Mouse1, the binding stored as 513.
    psx_keybinds_set_mouse_override(1, 1u << 0);
    EXPECT_EQ(word(), 0xFFFF & ~0x4000);
}

TEST_F(KeybindsTest, SectionsAreCaseSensitiveKeysAreNot) {
    load(
        "[player6]\ncross = K\n[Player 1]\ncross = K\n[PLAYER2]\ncross = K\n"
        "[player3]\nCROSS = K\n");
    // Section names that do not match exactly are skipped with their keys, so players 1 and 2 keep
    // the default X.
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button(2, kCross), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button(3, kCross), SDL_SCANCODE_K);
}

TEST_F(KeybindsTest, PlayerWithNothingBoundGetsTheDefaults) {
    std::string text = "[player4]\n";
    // Each primary binding becomes None while each alternate becomes Mouse2. Alternates do not
    // count as bound here, so the primaries still return to their defaults.
    for (int i = 0; i < psx_keybinds_button_count(); ++i)
        text += std::string(psx_keybinds_button_name(i)) + " = None, Mouse2\n";
    load(text);
    EXPECT_EQ(psx_keybinds_get_button(4, kCross), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button_alt(4, kCross), 514);  // alternates untouched
}

TEST_F(KeybindsTest, PadWordSticksAndDpad) {
    EXPECT_EQ(word(), 0xFFFF);
    EXPECT_EQ(psx_keybinds_dpad_active(keys.data(), 1), 0);
    keys[SDL_SCANCODE_LEFT] = 1;
    EXPECT_EQ(word(), 0xFFFF & ~0x0080);
    EXPECT_EQ(psx_keybinds_dpad_active(keys.data(), 1), 1);
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    psx_keybinds_sticks(keys.data(), 1, sticks);
    // The arrow key drives the stick as well as the d-pad bit: left gives 0 on the horizontal
    // axis, and the untouched vertical axis stays at 0x80.
    EXPECT_EQ(sticks[0], 0);
    EXPECT_EQ(sticks[1], 0x80);
    keys[SDL_SCANCODE_RIGHT] = 1;  // both directions: right wins
    keys[SDL_SCANCODE_UP] = 1;
    psx_keybinds_sticks(keys.data(), 1, sticks);
    EXPECT_EQ(sticks[0], 255);
    EXPECT_EQ(sticks[1], 0);

    EXPECT_EQ(psx_keybinds_pad_word(keys.data(), 0), -1);
    EXPECT_EQ(psx_keybinds_pad_word(keys.data(), 6), -1);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), -1);
    EXPECT_EQ(psx_keybinds_dpad_active(keys.data(), 6), 0);
}

TEST_F(KeybindsTest, AccessorsCheckTheirRanges) {
    EXPECT_EQ(psx_keybinds_button_count(), 24);
    EXPECT_STREQ(psx_keybinds_button_name(23), "rs_right");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(-1), "?");
    psx_keybinds_set_button(6, kCross, 5);
    EXPECT_EQ(psx_keybinds_get_button(6, kCross), 0);
    // An alternate for a player outside 1..5 is ignored, not stored in player 1's row.
    psx_keybinds_set_button_alt(0, kCross, 7);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCross), 0);
    psx_keybinds_set_button_alt(1, kCross, 7);
    // Reading an alternate for player 9 yields player 1's value, 7, whereas
    // psx_keybinds_get_button gives 0 for player 6.
    EXPECT_EQ(psx_keybinds_get_button_alt(9, kCross), 7);
}

}  // namespace
