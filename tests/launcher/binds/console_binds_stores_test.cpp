// The binding stores of the other console profiles (N64, NES, Genesis, Game
// Boy and the generic keybinds.ini) and the bindings front's branches for
// them: each store's file after a fixed session against a reference file,
// then the reading and writing rules as tables.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher/binds/console_binds_stores.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

std::string golden_path(const char *name) { return std::string(PSX_LAUNCHER_GOLDEN_DIR) + "/" + name; }

// The reference text; PSX_UPDATE_GOLDEN=1 rewrites it from `made` first
// (after a deliberate change of a format).
std::string golden(const char *name, const std::string &made) {
    const char *update = std::getenv("PSX_UPDATE_GOLDEN");
    if (update && std::strcmp(update, "1") == 0) write_text(golden_path(name), made);
    return std::filesystem::exists(golden_path(name)) ? read_text(golden_path(name)) : "";
}

class ConsoleStoresTest : public TempDirTest {
protected:
    std::string file(const char *name) const { return (dir() / name).string(); }
};

// One session per store, from a fixture file (or none), compared with the
// reference file byte for byte.
TEST_F(ConsoleStoresTest, FilesAfterASessionMatchTheReferences) {
    struct Case {
        const char *store, *file, *fixture, *golden;
        std::function<void(const char *)> session;
    } cases[] = {
        {"n64", "input.cfg", nullptr, "n64_input.cfg",
         [](const char *p) {
             oxu_n64_binds_init(p);
             oxu_n64_binds_set(p, 0, 0, 0, kN64Key, 4);         // kb A -> key A
             oxu_n64_binds_set(p, 1, 2, 1, kN64None, 0);        // pad Z slot 1 unbound
             oxu_n64_binds_set(p, 1, 9, 1, kN64JoyAxisNeg, 7);  // pad R slot 1 -> raw axis 7-
         }},
        {"nes", "keybinds.ini", nullptr, "nes_keybinds.ini",
         [](const char *p) {
             oxu_nes_binds_init(p);
             oxu_nes_binds_set(p, 1, 4, 44);  // player 2 a -> Space
             oxu_nes_zapper_set(p, 0, 1);
         }},
        {"genesis", "settings.ini",
         "[video]\nscale = 2\n\n[input.p1]\n  key.Up = 1\n; mine\nkey.Down=5\n\n\n[audio]\nrate = 1\n",
         "genesis_settings.ini",
         [](const char *p) {
             oxu_genesis_binds_init(p);
             oxu_genesis_binds_set_pad(p, 0, 4, kGenPadAxis, 2, -1);
             oxu_genesis_binds_set_key(p, 1, 7, 40);  // player 2's section is appended
         }},
        {"gb", "runtime_prefs.ini", "volume = 3\n  keyboard.a.0 = key:29\r\n# keep me\nkeyboard.select.0=none\n",
         "gb_runtime_prefs.ini",
         [](const char *p) {
             oxu_gb_binds_init(p);
             oxu_gb_binds_set(p, 5, 0);  // b unbound
         }},
        {"generic", "keybinds.ini", nullptr, "generic_keybinds.ini",
         [](const char *p) {
             tovrelui_keybinds_init(p);
             tovrelui_keybinds_set_button(2, 6, 44);    // player 2 start -> Space
             tovrelui_keybinds_set_button(7, 14, 225);  // any other number is player 1
             tovrelui_keybinds_save();
         }},
    };
    for (const Case &c : cases) {
        const std::string path = file(c.file);
        std::filesystem::remove(path);
        if (c.fixture) write_text(path, c.fixture);
        c.session(path.c_str());
        const std::string made = read_text(path);
        EXPECT_EQ(made, golden(c.golden, made)) << c.store;
    }
}

TEST_F(ConsoleStoresTest, N64ReadingRules) {
    struct Case {
        const char *what, *text;
        int device, input, slot, kind, value;
    } cases[] = {
        {"spaces around '=' are not trimmed", "kb.A.0 = key:27\n", 0, 0, 0, kN64Key, 27},
        {"a line that sets key 5", "kb.A.0=key:5\n", 0, 0, 0, kN64Key, 5},
        {"slot 1 before slot 0 does not count", "pad.Z.1=axis+:5\npad.Z.0=axis+:4\n", 1, 2, 1, kN64None, -1},
        {"slot 1 after slot 0 counts", "pad.Z.0=axis+:4\npad.Z.1=button:3\n", 1, 2, 1, kN64Button, 3},
        {"none", "kb.START.0=none\n", 0, 3, 0, kN64None, -1},
        {"input names are case-sensitive", "kb.a.0=key:5\n", 0, 0, 0, kN64Key, 27},
        {"slot 2 is ignored", "kb.A.2=key:5\n", 0, 0, 0, kN64Key, 27},
        {"an unknown kind word", "kb.A.0=keys:5\n", 0, 0, 0, kN64Key, 27},
        {"a field without a number", "kb.A.0=key:\n", 0, 0, 0, kN64Key, 27},
        {"joystick axis", "pad.L.0=joyaxis-:3\r\n", 1, 8, 0, kN64JoyAxisNeg, 3},
        {"comment", "#kb.A.0=key:5\n", 0, 0, 0, kN64Key, 27},
        {"out of range getter", "", 2, 0, 0, kN64None, -1},
    };
    for (const Case &c : cases) {
        write_text(file("input.cfg"), c.text);
        oxu_n64_binds_init(file("input.cfg").c_str());
        int kind = 99, value = 99;
        oxu_n64_binds_get(file("input.cfg").c_str(), c.device, c.input, c.slot, &kind, &value);
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
    // Unbinding writes no line, so the reload brings back the default.
    oxu_n64_binds_set(file("input.cfg").c_str(), 0, 0, 0, kN64None, 0);
    oxu_n64_binds_init(file("input.cfg").c_str());
    int kind = 0, value = 0;
    oxu_n64_binds_get(file("input.cfg").c_str(), 0, 0, 0, &kind, &value);
    EXPECT_EQ(kind, kN64Key);
    EXPECT_EQ(value, 27);
}

TEST(N64LabelTest, LabelsByKind) {
    struct Case {
        int kind, value;
        const char *want;
    } cases[] = {
        {kN64Key, 27, "X"},
        {kN64Key, 300, "Key 300"},
        {kN64Button, 9, "LB"},
        {kN64Button, 15, "Button"},
        {kN64AxisPos, 1, "L-Stick Down"},
        {kN64AxisNeg, 3, "R-Stick Up"},
        {kN64AxisNeg, 6, "Axis-"},
        {kN64JoyBtn, 4, "Btn 4"},
        {kN64JoyAxisPos, 2, "Axis 2+"},
        {kN64None, 0, "\u2014"},
        {9, 1, "\u2014"},
    };
    char out[32];
    for (const Case &c : cases) {
        oxu_n64_binds_label(c.kind, c.value, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.kind << "/" << c.value;
    }
    oxu_n64_binds_label(kN64Key, 27, out, 0);  // nothing for size 0
    oxu_n64_binds_label(kN64Key, 27, nullptr, 8);
}

TEST_F(ConsoleStoresTest, NesReadingRules) {
    struct Case {
        const char *what, *text;
        int player, button, want;
    } cases[] = {
        {"Player1 is not a player section", "[Player1]\na = Q\n", 0, 4, 29},
        {"the key A counts as a", "[player1]\nA = Q\n", 0, 4, 20},
        {"SDL's name Left Shift", "[player2]\nb = Left Shift\n", 1, 5, 225},
        {"the alias LSHIFT", "[player2]\nb = LSHIFT\n", 1, 5, 225},
        {"None unbinds", "[player1]\nstart = None\n", 0, 6, 0},
        {"lines outside the sections", "a = Q\n[other]\na = Q\n", 0, 4, 29},
    };
    for (const Case &c : cases) {
        write_text(file("keybinds.ini"), c.text);
        oxu_nes_binds_init(file("keybinds.ini").c_str());
        EXPECT_EQ(oxu_nes_binds_get(file("keybinds.ini").c_str(), c.player, c.button), c.want) << c.what;
    }
    // A file without [camera] gains the 12 camera keys on its first load, and the zapper flags read back.
    write_text(file("keybinds.ini"), "[zapper]\nmouse = NO\ncrosshair = Yes\n");
    oxu_nes_binds_init(file("keybinds.ini").c_str());
    const std::string text = read_text(file("keybinds.ini"));
    EXPECT_NE(text.find("[camera]\nlook_up = Keypad 8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos) << text;
    int mouse = -1, crosshair = -1;
    oxu_nes_zapper_get(file("keybinds.ini").c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 0);
    EXPECT_EQ(crosshair, 1);
    // A mouse code cannot be named in the file: it reads back unbound.
    oxu_nes_camera_bind_set(file("keybinds.ini").c_str(), 3, 513);
    oxu_nes_binds_init(file("keybinds.ini").c_str());
    EXPECT_EQ(oxu_nes_camera_bind_get(file("keybinds.ini").c_str(), 3), 0);
    EXPECT_EQ(oxu_nes_camera_bind_get(file("keybinds.ini").c_str(), 12), 0);
}

TEST_F(ConsoleStoresTest, GenesisPadValues) {
    struct Case {
        const char *value;
        int kind, index, direction;
    } cases[] = {
        {"axis:2:-", kGenPadAxis, 2, -1}, {"axis:2", kGenPadAxis, 2, 1},     {"axis:3:+", kGenPadAxis, 3, 1},
        {"none", kGenPadNone, 0, 0},      {"button:7", kGenPadButton, 7, 0}, {"trigger:1", kGenPadNone, 0, 0},
    };
    for (const Case &c : cases) {
        write_text(file("settings.ini"), std::string("[input.p2]\npad.A = ") + c.value + "\nkey.A=oops\n");
        oxu_genesis_binds_init(file("settings.ini").c_str());
        int kind = -1, index = -1, direction = -9;
        EXPECT_EQ(oxu_genesis_binds_get_pad(file("settings.ini").c_str(), 1, 4, &kind, &index, &direction),
                  c.direction);
        EXPECT_EQ(kind, c.kind) << c.value;
        EXPECT_EQ(index, c.index) << c.value;
        EXPECT_EQ(oxu_genesis_binds_get_key(file("settings.ini").c_str(), 1, 4), 0) << "text that is not a number";
        EXPECT_EQ(oxu_genesis_binds_get_key(file("settings.ini").c_str(), 0, 4), 29) << "player 1 keeps its default";
    }
    // A set for player 2 on a file that already ends with an empty line adds no second one.
    write_text(file("settings.ini"), "[input.p1]\nkey.A = 4\n\n");
    oxu_genesis_binds_init(file("settings.ini").c_str());
    oxu_genesis_binds_set_key(file("settings.ini").c_str(), 1, 0, 12);
    EXPECT_EQ(read_text(file("settings.ini")).find("[input.p1]\nkey.A = 4\n\n[input.p2]\nkey.Up = 12\n"), 0u);
}

TEST_F(ConsoleStoresTest, GenericStoreRules) {
    // Only player 2's start in the file: player 1 keeps the defaults.
    write_text(file("keybinds.ini"), "[player2]\nSTART = Space\n[Player1]\na = Q\n");
    tovrelui_keybinds_reset_player(1);
    tovrelui_keybinds_reset_player(2);
    tovrelui_keybinds_init(file("keybinds.ini").c_str());
    EXPECT_EQ(tovrelui_keybinds_get_button(2, 6), 44u);
    EXPECT_EQ(tovrelui_keybinds_get_button(1, 0), 27u) << "the section Player1 is not player 1's";
    EXPECT_EQ(tovrelui_keybinds_get_button(1, 16), 0u);
    EXPECT_STREQ(tovrelui_keybinds_button_name(15), "r3");
    EXPECT_STREQ(tovrelui_keybinds_button_name(16), "?");
    uint8_t keys[512] = {};
    keys[27] = keys[40] = keys[82] = 1;  // a, start, up
    EXPECT_EQ(tovrelui_keybinds_read_player(keys, 1), (1u << 3) | (1u << 8) | (1u << 7));
    EXPECT_EQ(tovrelui_keybinds_read_player(keys, 2), 0u);
    EXPECT_EQ(tovrelui_keybinds_read_player(nullptr, 1), 0u);
    tovrelui_keybinds_reset_player(2);
}

// The bindings front with a model of each other profile.
class ConsoleFrontTest : public TempDirTest {
protected:
    void open(const SystemProfile &p) {
        m = std::make_unique<LauncherModel>();
        m->profile = &p;
        launcher_binds_load(m.get(), (dir() / "config.ini").c_str(), keybinds.empty() ? "" : keybinds.c_str());
    }
    std::unique_ptr<LauncherModel> m;
    std::string keybinds;
};

TEST_F(ConsoleFrontTest, SnesPadOrderInConfigIni) {
    write_text(dir() / "config.ini", "[gamepadmap]\ncontrols = A, , B,Y ,X, DpadUp # five\n");
    tovrelui_keybinds_reset_player(1);
    open(kSystemProfileSnes);
    // Five names replace the first five positions; the rest keep the defaults.
    EXPECT_STREQ(m->pad_labels[0][0], "A");          // up: position 0
    EXPECT_STREQ(m->pad_labels[0][3], "X");          // right: position 3
    EXPECT_STREQ(m->pad_labels[0][11], "D-Pad Up");  // select: position 4
    EXPECT_STREQ(m->pad_labels[0][10], "Start");     // start: position 5
    EXPECT_STREQ(m->pad_labels[1][8], "L1");         // player 2's l: "Lb"
    EXPECT_STREQ(m->key_labels[0][4], "X");          // a: store button 0
    // Capturing SDL button 9 for the view's l stores "Lb" at position 10 and shows "L1".
    launcher_binds_set_pad_button(m.get(), 1, 8, 1, 9, 0);
    EXPECT_STREQ(m->pad_labels[0][8], "L1");
    EXPECT_NE(read_text(dir() / "config.ini").find("Controls = A, B, Y, X, DpadUp, Start, B, A, Y, X, Lb, Rb\n"),
              std::string::npos)
        << read_text(dir() / "config.ini");
    launcher_binds_set_pad_button(m.get(), 1, 8, 2, 0, 1);  // the left stick names nothing
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_NE(read_text(dir() / "config.ini").find("Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start"),
              std::string::npos);
    EXPECT_STREQ(m->pad_labels[0][0], "D-Pad Up");
}

TEST_F(ConsoleFrontTest, BranchesPerProfile) {
    keybinds = (dir() / "binds" / "keys.ini").string();
    std::filesystem::create_directories(dir() / "binds");
    // Game Boy: player 1 only, into the kept path.
    open(kSystemProfileGbc);
    EXPECT_STREQ(m->key_labels[0][7], "Backspace");
    EXPECT_STREQ(m->key_labels[1][0], "");
    launcher_binds_set_button(m.get(), 2, 0, 20);
    launcher_binds_set_button(m.get(), 1, 4, 20);
    EXPECT_STREQ(m->key_labels[0][4], "Q");
    EXPECT_EQ(read_text(keybinds).find("keyboard.up.0=key:82\n"), 0u);
    std::filesystem::remove(keybinds);

    // Genesis: key and pad labels, player 2 editable, player 3 not.
    open(kSystemProfileGenesis);
    EXPECT_STREQ(m->key_labels[1][7], "Right Shift");
    EXPECT_STREQ(m->pad_labels[0][7], "start");
    launcher_binds_set_pad_button(m.get(), 2, 4, kGenPadAxis, 1, -1);
    EXPECT_STREQ(m->pad_labels[1][4], "lefty-");
    launcher_binds_set_button(m.get(), 3, 4, 20);
    EXPECT_STREQ(m->key_labels[2][4], "(unbound)");
    std::filesystem::remove(keybinds);

    // N64: a gamepad row edits the pad device; resetting rebuilds every row.
    m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfileN64;
    m->settings.source[1] = 2;
    launcher_binds_load(m.get(), "", keybinds.c_str());
    EXPECT_STREQ(m->key_labels[0][2], "Left Shift");
    EXPECT_STREQ(m->alt_key_labels[0][2], "Space");
    EXPECT_STREQ(m->key_labels[1][2], "LT");
    EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 2), 1);
    EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 1), 0);
    launcher_binds_set_field(m.get(), 2, 0, 0, kN64Button, 3);
    EXPECT_STREQ(m->key_labels[1][0], "Y");
    launcher_binds_set_button(m.get(), 1, 0, 4);
    EXPECT_STREQ(m->key_labels[0][0], "A");
    launcher_binds_reset_player(m.get(), 2);
    EXPECT_STREQ(m->key_labels[1][0], "A");  // pad defaults
    EXPECT_STREQ(m->key_labels[0][0], "A");  // the keyboard kept its change
    std::filesystem::remove(keybinds);

    // NES: Zapper flags and camera labels into the model; the toggles store both flags.
    open(kSystemProfileNes);
    EXPECT_TRUE(m->zapper_mouse);
    EXPECT_STREQ(m->camera_labels[0], "Keypad 8");
    launcher_model_toggle_zapper_mouse(m.get());  // not offered: nothing
    EXPECT_TRUE(m->zapper_mouse);
    m->zapper_offered = true;
    launcher_model_toggle_zapper_crosshair(m.get());
    EXPECT_FALSE(m->zapper_crosshair);
    EXPECT_NE(read_text(keybinds).find("[zapper]"), std::string::npos);
    EXPECT_NE(read_text(keybinds).find("crosshair = false\n"), std::string::npos);
    launcher_binds_set_camera(m.get(), 11, 44);
    EXPECT_STREQ(m->camera_labels[11], "Space");
    launcher_binds_reset_camera(m.get());
    EXPECT_STREQ(m->camera_labels[11], "Keypad 0");
    launcher_binds_set_button(m.get(), 2, 7, 20);
    EXPECT_STREQ(m->key_labels[1][7], "Q");

    // GBA: players 1 and 2 through the GBA index table (l is store button 4).
    open(kSystemProfileGba);
    EXPECT_STREQ(m->key_labels[0][6], "C");
    EXPECT_STREQ(m->key_labels[2][0], "");
}

}  // namespace
}  // namespace psx_test
