// The launcher's PlayStation binding stores: keybinds.ini and input.ini as
// written and read, and the runtime's readers (devices/) taking the
// launcher's files the same way, and the launcher taking the runtime's.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "devices/pads/pad_input_map.h"
#include "devices/pads/psx_keybinds.h"
#include "launcher/binds/psx_keybinds_store.h"
#include "launcher/binds/psx_pad_binds_store.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// Checks the launcher's keyboard and pad binding stores by writing small files into a temporary
// directory, loading them, changing bindings and comparing the file text or the values read back.
// Two fixtures fix the file path and wrap the lookups, and the tests build on them. An init call
// reads the file again, so a test that edits the file by other means calls it before asking for
// bindings. Later tests hand the same file to the runtime's readers and back, which makes names,
// numbering and defaults on both sides part of what is checked.
class KeybindsStoreTest : public TempDirTest {
protected:
    std::string path() const { return (dir() / "keybinds.ini").string(); }
    // Replaces the whole file before the reload, so one test can run many texts in turn without
    // lines left from the one before.
    void load(const std::string &text) {
        write_text(path(), text);
        oxu_psx_binds_init(path().c_str());
    }
    // Players count from 0 here while the file's headers count from 1: player 4 is [player5]. Slot
    // 0 is the main binding and slot 1 the alternate after the comma.
    uint32_t get(int player, int input, int slot = 0) {
        return oxu_psx_binds_get_slot(path().c_str(), player, input, slot);
    }
};

TEST_F(KeybindsStoreTest, AMissingFileIsWrittenWithTheDefaults) {
    oxu_psx_binds_init(path().c_str());
    const std::string text = read_text(path());
    // A search backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test.
    EXPECT_EQ(text.rfind("# PSXTovrel Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    EXPECT_NE(text.find("# Use SDL key names, or \"None\" to leave an input unbound.\n\n[player1]\nup        = Up\n"),
              std::string::npos);
    EXPECT_NE(text.find("[player5]\n"), std::string::npos);
    EXPECT_NE(text.find("cross     = X\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n\n[player2]"), std::string::npos);
    // The last player gets the same cross key as the first: 27 is SDL's scancode for X.
    EXPECT_EQ(get(4, 6), 27u);
}

TEST_F(KeybindsStoreTest, ReadingRules) {
    // Rows that want 0 also bind l1 where cross gets no usable key. That leaves the file with a
    // PlayStation binding, as one without any is replaced by the defaults and cross would then
    // read 27. They also show that an input left out of a section that is present stays unbound,
    // while a player with no section at all gets the defaults.
    struct Case {
        const char *what;
        std::string text;
        int player, input, slot;
        // An SDL scancode, 0 for unbound, or 512 plus the button number for a mouse button: Mouse1
        // is 513.
        uint32_t want;
    } cases[] = {
        {"alternate Mouse1", "[player2]\ncross = X, Mouse1\n", 1, 6, 1, 513},
        {"key in upper case", "[player1]\nCross = Q\n", 0, 6, 0, 20},
        {"lmb", "[player1]\ncross = lmb\n", 0, 6, 0, 513},
        {"LSHIFT", "[player1]\ncross = LSHIFT\n", 0, 6, 0, 225},
        {"Mouse6 is unbound", "[player1]\ncross = Mouse6\nl1 = Q\n", 0, 6, 0, 0},
        {"Mouse12 is unbound", "[player1]\ncross = Mouse12\nl1 = Q\n", 0, 6, 0, 0},
        {"unknown name", "[player1]\ncross = Nonsense Key\nl1 = Q\n", 0, 6, 0, 0},
        {"None then Q", "[player1]\ncross = None, Q\n", 0, 6, 1, 20},
        {"a leading zero", "[player02]\ncross = Q\n", 1, 6, 0, 20},
        {"player 0 ignored", "[player0]\ncross = Q\n[player1]\nl1 = E\n", 0, 6, 0, 0},
        {"player 6 ignored", "[player6]\ncross = Q\n[player1]\nl1 = E\n", 0, 6, 0, 0},
        {"lines before a header", "cross = Q\n[player1]\nl1 = E\n", 0, 6, 0, 0},
        {"a player without a section gets the defaults", "[player1]\ncross = Q\n", 2, 6, 0, 27},
        {"comments, CRLF and blanks", "# c\r\n; d\r\n[player1]\r\n  cross =  Q  \r\n", 0, 6, 0, 20},
    };
    for (const Case &c : cases) {
        load(c.text);
        EXPECT_EQ(get(c.player, c.input, c.slot), c.want) << c.what;
    }
    // A player-3 default is not written: a good file is not rewritten.
    load("[player1]\ncross = Q\n");
    EXPECT_EQ(read_text(path()), "[player1]\ncross = Q\n");
}

TEST_F(KeybindsStoreTest, AFileWithoutPlayStationKeysIsRewrittenWithDefaults) {
    load("[player1]\nup = W\nstart = Q\n");
    // The file's own values are dropped, not merged: up is the default Up arrow (82) rather than
    // W, and start is Return (40) rather than Q (20).
    EXPECT_EQ(get(0, 0), 82u);
    EXPECT_EQ(get(0, 14), 40u);
    EXPECT_NE(read_text(path()).find("[player5]"), std::string::npos);
}

TEST_F(KeybindsStoreTest, WritesAndTheirLimits) {
    load("[player2]\ncross = X, Mouse1\nl1 = None, Q\ncircle = Nonsense\n");
    // Saving writes what the store understood, not the text it read. An empty first slot is
    // spelled None so that Q stays the alternate, and the unknown name for circle is lost to None.
    oxu_psx_binds_save(path().c_str());
    const std::string text = read_text(path());
    EXPECT_NE(text.find("cross     = X, Mouse1\n"), std::string::npos);
    EXPECT_NE(text.find("l1        = None, Q\n"), std::string::npos);
    EXPECT_NE(text.find("circle    = None\n"), std::string::npos);
    oxu_psx_binds_set_slot(path().c_str(), 5, 0, 0, 20);  // a sixth player: nothing, no write
    EXPECT_EQ(read_text(path()), text);
    // Each set goes to the file at once, so the text can be checked without a save. Player 4 and
    // input 23 are the last valid pair: rs_right of [player5].
    oxu_psx_binds_set(path().c_str(), 4, 23, 44);
    EXPECT_NE(read_text(path()).find("rs_right  = Space\n"), std::string::npos);
    // A reset covers both slots: player 2's alternate Mouse1 is gone, and l1 moves from the
    // alternate back to the main slot as Q (20).
    oxu_psx_binds_reset(path().c_str(), 1);
    EXPECT_EQ(get(1, 6, 1), 0u);
    EXPECT_EQ(get(1, 8), 20u);
    // A player out of range reads as unbound.
    EXPECT_EQ(oxu_psx_binds_get(path().c_str(), 7, 0), 0u);
}

TEST_F(KeybindsStoreTest, TheRuntimeAndTheLauncherReadEachOthersFiles) {
    oxu_psx_binds_init(path().c_str());
    oxu_psx_binds_set_slot(path().c_str(), 1, 6, 0, 54);   // player 2 cross: Comma
    oxu_psx_binds_set_slot(path().c_str(), 1, 6, 1, 515);  // and Mouse3
    oxu_psx_binds_set_slot(path().c_str(), 4, 20, 0, 44);  // player 5 rs_up: Space
    psx_keybinds_init(path().c_str());
    // The two sides may order their inputs differently, so rows are matched by the name used in
    // the file. The result is -1 when the runtime has no such name.
    auto runtime_row = [](const char *name) {
        for (int i = 0; i < psx_keybinds_button_count(); i++)
            if (std::string(psx_keybinds_button_name(i)) == name) return i;
        return -1;
    };
    for (int p = 0; p < 5; p++) {
        for (int i = 0; i < 24; i++) {
            const int row = runtime_row(kPsxKbKeyName[i]);
            ASSERT_GE(row, 0) << kPsxKbKeyName[i];
            // The runtime counts players from 1 and the launcher from 0, hence p + 1 on one side.
            EXPECT_EQ(uint32_t(psx_keybinds_get_button(p + 1, row)), get(p, i)) << p << " " << kPsxKbKeyName[i];
            EXPECT_EQ(uint32_t(psx_keybinds_get_button_alt(p + 1, row)), get(p, i, 1)) << p << " " << kPsxKbKeyName[i];
        }
    }
    // The runtime's own file, read by the launcher.
    psx_keybinds_set_button(3, runtime_row("square"), 4);
    // The runtime's change must be saved before the launcher reloads. Player 2's Comma and Mouse3
    // are checked afterwards because the runtime's save must also carry over bindings it did not
    // change.
    psx_keybinds_save();
    oxu_psx_binds_init(path().c_str());
    EXPECT_EQ(get(2, 7), 4u);
    EXPECT_EQ(get(1, 6), 54u);
    EXPECT_EQ(get(1, 6, 1), 515u);
}

class PadStoreTest : public TempDirTest {
protected:
    std::string path() const { return (dir() / "input.ini").string(); }
    // An empty GUID asks for the default mapping, and a GUID without a profile falls back to it.
    std::string label(const char *guid, int input) {
        char buf[32];
        oxu_psx_pad_binds_label(path().c_str(), guid, input, buf, sizeof buf);
        return buf;
    }
};

const char *const kTemplateText =
    "; PSXTovrel input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n";

TEST_F(PadStoreTest, AMissingFileIsTheTemplateAndTheDefaultMapping) {
    oxu_psx_pad_binds_init(path().c_str());
    // Pins the length that the offset 254 below relies on: the mapping must start right after the
    // template.
    EXPECT_EQ(std::string(kTemplateText).size(), 254u);
    const std::string text = read_text(path());
    EXPECT_EQ(text.rfind(kTemplateText, 0), 0u);
    EXPECT_EQ(text.substr(254, 31), "[mapping]\nup        = dpup\ndown");
    EXPECT_EQ(text.substr(text.size() - 21), "rs_right  = rightx+\n\n");
    // The leading line break matters. The template's comments mention both section names, but
    // never at the start of a line, so these searches find real headers alone.
    EXPECT_EQ(text.find("\n[mapping."), std::string::npos);
    EXPECT_EQ(text.find("\n[gamepads]"), std::string::npos);
}

TEST_F(PadStoreTest, TheRuntimesLinesSurviveEveryWrite) {
    const std::string runtime =
        "# my comment\r\n\n[controller]\nenabled = true\n  ; indented note\n\n"
        "[mapping]\nup = dpup\nls_up = lefty-\ncross = a, b\n[Mapping.ABCDEF0123]\ncross = x\n\n[other]\nk = v\n";
    write_text(path(), runtime);
    oxu_psx_pad_binds_init(path().c_str());
    EXPECT_EQ(read_text(path()), runtime);   // a good file is not rewritten
    EXPECT_EQ(label("abcdef0123", 6), "x");  // the GUID in any case
    oxu_psx_pad_binds_remember(path().c_str(), "abcdef0123", "Pad One", -1);
    // Kind 2 is an axis, followed by its index and direction: axis 1 with -1 is lefty-. Kind 1 is
    // a button, whose direction is passed as 0.
    oxu_psx_pad_binds_set(path().c_str(), "abcdef0123", 0, 2, 1, -1);
    // Writing several times shows that the kept lines settle: no blank line or section is added by
    // a further write. CRLF becomes LF, and the mapping sections move behind the foreign ones.
    for (int i = 0; i < 3; i++) oxu_psx_pad_binds_remember(path().c_str(), "abcdef0123", "Pad One", 20);
    const std::string text = read_text(path());
    EXPECT_EQ(text.rfind("# my comment\n\n[controller]\nenabled = true\n  ; indented note\n\n[other]\nk = v\n"
                         "[gamepads]\nabcdef0123 = Pad One\n\n[mapping]\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("cross     = a\n"), std::string::npos);  // the first source only
    EXPECT_NE(text.find("[mapping.abcdef0123]\ndeadzone  = 20\nname_custom = 0\nup        = lefty-\n"),
              std::string::npos)
        << text;
}

TEST_F(PadStoreTest, LoadRepairsAndProfiles) {
    // No stick lines: rewritten, the sticks take their defaults.
    write_text(path(), "[mapping]\nup = dpdown\ndown = dpdown\n[gamepads]\n00ff = Arcade\n");
    oxu_psx_pad_binds_init(path().c_str());
    const std::string text = read_text(path());
    EXPECT_NE(text.find("ls_up     = lefty-\n"), std::string::npos);
    EXPECT_NE(text.find("up        = dpup\n"), std::string::npos);  // the d-pad repair
    EXPECT_EQ(oxu_psx_pad_binds_known_count(path().c_str()), 1);
    // A pad listed without a deadzone of its own gets 10.
    EXPECT_EQ(oxu_psx_pad_binds_deadzone(path().c_str(), "00ff"), 10);
    EXPECT_EQ(label("00ff", 6), "a");
    // Inputs run from 0 to 23, so 24 is the first one out of range.
    EXPECT_EQ(label("00ff", 24), "(unbound)");

    // Sixteen profiles; the seventeenth pad gets none and writes nothing.
    for (int i = 0; i < 15; i++)
        oxu_psx_pad_binds_remember(path().c_str(), ("guid" + std::to_string(i)).c_str(), "Gamepad", 5);
    EXPECT_EQ(oxu_psx_pad_binds_known_count(path().c_str()), 16);
    const std::string full = read_text(path());
    oxu_psx_pad_binds_remember(path().c_str(), "guid-seventeen", "Late", 5);
    EXPECT_EQ(read_text(path()), full);
    EXPECT_EQ(label("guid-seventeen", 6), "a");

    // "Gamepad" is no name: known_at names it after the GUID's last eight characters.
    char guid[40], name[64];
    // Index 0 is 00ff from the file, so guid0 is at 1. Its GUID is too short for the
    // eight-character ending and the name stays plain.
    ASSERT_EQ(oxu_psx_pad_binds_known_at(path().c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, "guid0");
    EXPECT_STREQ(name, "Controller");
    // Frees one of the sixteen places. The next new pad takes that same place, which is why index
    // 1 is asked for again.
    oxu_psx_pad_binds_delete(path().c_str(), "guid0");
    oxu_psx_pad_binds_remember(path().c_str(), "0123456789abcdef", "Gamepad", -1);
    ASSERT_EQ(oxu_psx_pad_binds_known_at(path().c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
    // The escape takes exactly four hex digits, so this is an ellipsis followed by 89abcdef.
    EXPECT_STREQ(name, "Controller \u202689abcdef");
    EXPECT_EQ(oxu_psx_pad_binds_known_at(path().c_str(), 16, guid, sizeof guid, name, sizeof name), 0);

    // Custom names stay; the axis names SDL gives.
    oxu_psx_pad_binds_rename(path().c_str(), "00ff", "Mine");
    // The rename marked the name as custom, so the name the pad reports later does not replace it.
    oxu_psx_pad_binds_remember(path().c_str(), "00ff", "Other", -1);
    char n[64];
    oxu_psx_pad_binds_name(path().c_str(), "00ff", n, sizeof n);
    EXPECT_STREQ(n, "Mine");
    EXPECT_EQ(oxu_psx_pad_binds_name_is_custom(path().c_str(), "00ff"), 1);
    oxu_psx_pad_binds_set(path().c_str(), "00ff", 0, 2, SDL_CONTROLLER_AXIS_LEFTY, -1);
    EXPECT_EQ(label("00ff", 0), "lefty-");
    oxu_psx_pad_binds_set(path().c_str(), "00ff", 1, 1, SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_EQ(label("00ff", 1), "a");
    oxu_psx_pad_binds_reset(path().c_str(), "00ff");
    EXPECT_EQ(label("00ff", 0), "dpup");
}

TEST_F(PadStoreTest, TheRuntimeReadsTheLaunchersMapping) {
    oxu_psx_pad_binds_init(path().c_str());
    oxu_psx_pad_binds_set(path().c_str(), "0300aa", 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    oxu_psx_pad_binds_set(path().c_str(), "0300aa", 16, 2, SDL_CONTROLLER_AXIS_RIGHTY, -1);
    load_input_config_file(path());
    const PsxControllerMap *map = controller_maps_by_guid.find("0300aa");
    ASSERT_NE(map, nullptr);
    // An unknown name yields the first row, so a misspelt one shows up as a wrong source rather
    // than a crash.
    auto row = [&](const char *name) -> const PsxButtonMap & {
        for (const PsxButtonMap &b : *map)
            if (std::string(b.name) == name) return b;
        return (*map)[0];
    };
    EXPECT_EQ(row("cross").sources, (std::vector<PadSource>{{kPadSourceButton, SDL_CONTROLLER_BUTTON_Y}}));
    EXPECT_EQ(row("ls_up").sources, (std::vector<PadSource>{{kPadSourceAxisNeg, SDL_CONTROLLER_AXIS_RIGHTY}}));
    // An input that was not set still has its default, so a pad's section must carry the full
    // mapping and not just the changes.
    EXPECT_EQ(row("circle").sources, (std::vector<PadSource>{{kPadSourceButton, SDL_CONTROLLER_BUTTON_B}}));
    // And the launcher reads the runtime's default file.
    write_text(path(), input_config_default_text());
    oxu_psx_pad_binds_init(path().c_str());
    EXPECT_EQ(label("", 6), "a");
    EXPECT_EQ(label("", 16), "lefty-");
}

// Every pad the store takes from a file, and every source, reads back the
// same after the store writes the file: a GUID that would come back as
// another pad is not taken, a source cut to its 47 characters loses the
// blank it would end in.
TEST_F(PadStoreTest, WhatItWritesReadsBackTheSame) {
    const auto sources = [&](const char *guid) {
        std::string all;
        // Room for a full source of 47 characters and its end, which the fixture's 32-byte label
        // buffer would cut.
        char source[64];
        for (int i = 0; i < 24; i++) {
            oxu_psx_pad_binds_label(path().c_str(), guid, i, source, sizeof source);
            all += std::string(source) + ",";
        }
        return all;
    };
    const auto profiles = [&] {
        std::string all = "default:" + sources("");
        char guid[40], name[64];
        for (int k = 0; oxu_psx_pad_binds_known_at(path().c_str(), k, guid, sizeof guid, name, sizeof name); k++)
            all += std::string("\n") + guid + "=" + name + ":" + sources(guid);
        return all;
    };
    // One stick line is enough to keep the load from rewriting the file for missing sticks, so
    // each row tests its own rule.
    const std::string sticks = "[mapping]\nls_up = lefty-\n";
    const struct Case {
        const char *what;
        // A std::string, as some rows contain a NUL that would end a plain C string. In the cut
        // source, 46 letters and the blank make up the 47 characters, so the cut falls right after
        // the blank.
        std::string text;
        // Pads known straight after the load, before 00ff is remembered below.
        int pads;
    } cases[] = {
        {"a bracket in a listed GUID", sticks + "[gamepads]\nab]cd = Odd\n00ff = Arcade\n", 1},
        {"an equals sign in a header's GUID", sticks + "[mapping.a=b]\nname = Named\n", 0},
        {"blanks around a header's GUID", sticks + "[mapping. ab ]\nname = Named\n[mapping.a b]\nname = Two\n", 1},
        {"a header's GUID that would be a comment", sticks + "[mapping.#x]\nname = Hidden\n[mapping.;y]\n", 0},
        {"a GUID that ends in a tab or CR before a NUL",
         sticks + "[mapping.ab\t" + std::string(1, '\0') + "cd]\nname = One\n[gamepads]\nef\r" + std::string(1, '\0') +
             "gh = Two\n",
         0},
        {"a source cut before a blank", sticks + "cross = " + std::string(46, 'q') + " tail\n", 0},
        {"a name cut at a NUL after a blank", sticks + "[gamepads]\n00aa = Pad " + std::string(1, '\0') + "x\n", 1},
        {"an arrow repair that makes another collide", sticks + "up = dpdown\ndown = dpleft\nleft = dpleft\n", 0},
        {"a new pad's arrows from a default mapping that collides", sticks + "down = dpleft\nleft = none\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text(path(), c.text);
        oxu_psx_pad_binds_init(path().c_str());
        EXPECT_EQ(oxu_psx_pad_binds_known_count(path().c_str()), c.pads);
        // Makes the store write the file. The last row also gets its new pad from this call, with
        // arrows taken from the default mapping.
        oxu_psx_pad_binds_remember(path().c_str(), "00ff", nullptr, -1);  // a write that changes nothing
        // Taken from the store before the reload, so the comparison sets what it held in memory
        // against what its own file gives back.
        const std::string written = profiles();
        oxu_psx_pad_binds_init(path().c_str());
        EXPECT_EQ(profiles(), written) << read_text(path());
    }
}

}  // namespace
}  // namespace psx_test
