// The launcher window itself (SDL's offscreen driver, or an Xvfb of the
// test's own): the smoke count, the automation script and its captures, the
// keyboard and gamepad reaching the Settings button, and a screenshot of
// every view built so far against the reference pictures.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings/user_settings.h"
#include "devices/pads/host_keymap.h"
#include "devices/pads/pad_capture.h"
#include "devices/pads/pad_devices.h"
#include "devices/pads/pad_input_map.h"
#include "devices/pads/psx_keybinds.h"
#include "devices/sio/memcard.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/settings_table.h"
#include "frontend/startup/startup_state.h"
#include "launcher/model/launcher_model.h"
#include "launcher/platform/launcher_capture.h"
#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/tovrel_launcher_window.h"
#include "launcher/views/launcher_panels.h"
#include "launcher/views/launcher_save_panel.h"
#include "launcher/views/launcher_theme.h"
#include "tests/launcher/launcher_window_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_pad.h"

namespace psx_test {
namespace {

TEST_F(LauncherWindowTest, SmokeFramesCloseTheWindowWithoutCommitting) {
    envs.set("LNG_SMOKE_FRAMES", "3");
    launcher_debug_set_frame_hook(record_view);
    TovrelLauncherCSettings before;
    std::memcpy(&before, &block, sizeof block);
    int result = -1;
    if (!run(result)) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_views.size(), 3u) << "three frames drawn";
    EXPECT_EQ(std::memcmp(&before, &block, sizeof block), 0) << "closing commits nothing";
    EXPECT_EQ(out_path, "unchanged");
    char relaunch[64];
    EXPECT_EQ(tovrel_launcher_relaunch_exe(relaunch, sizeof relaunch), 0);
}

TEST_F(LauncherWindowTest, ScriptCaptureOfTheWindow) {
    const std::string shot = (dir() / "a.png").string();
    envs.set("LNG_SCRIPT", ("wait:2;shot:" + shot + ";shot:" + (dir() / "nope" / "b.png").string() + ";quit").c_str());
    testing::internal::CaptureStderr();
    int result = -1;
    const bool opened = run(result);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!opened) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_EQ(result, 1);
    const Picture p = load_png(shot);
    ASSERT_EQ(p.w, 1100) << err;
    ASSERT_EQ(p.h, 880);
    EXPECT_NE(err.find("[dbg] script: 4 commands\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] shot -> " + shot + " (1100x880)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] shot FAILED -> " + (dir() / "nope" / "b.png").string() + "\n"), std::string::npos);
    // The bottom rows are the backdrop's background colour (10, 12, 20).
    for (int x = 0; x < p.w; x += 50) {
        const unsigned char *c = p.at(x, p.h - 1);
        EXPECT_NEAR(c[0], 10, 1) << x;
        EXPECT_NEAR(c[1], 12, 1) << x;
        EXPECT_NEAR(c[2], 20, 1) << x;
    }
}

// The focus starts on PLAY at the bottom: Up takes it to the game panel's
// Browse button, Up again to the header's Settings button, and Space presses it.
TEST_F(LauncherWindowTest, KeyboardReachesSettings) {
    envs.set("LNG_SCRIPT", "wait:2;key:Up;wait:2;key:Up;wait:2;key:Space;wait:2;quit");
    launcher_debug_set_frame_hook(record_view);
    int result = -1;
    if (!run(result)) GTEST_SKIP() << "no launcher window on this machine";
    ASSERT_FALSE(g_views.empty());
    EXPECT_EQ(g_views.front(), 0);
    EXPECT_EQ(g_views.back(), 1) << "the Settings view is open";
}

// A virtual pad: its first button arms pad navigation, D-pad up (twice)
// moves the focus onto the Settings button and A presses it.
struct PadScript {
    static inline SDL_Joystick *joy = nullptr;
    static void step(LauncherModel *m, int frame) {
        g_views.push_back(m->view);
        if (frame == 1 && !joy) joy = attach_virtual_pad("Nav Pad");
        struct Press {
            int frame, button, down;
        };
        static const Press kPresses[] = {
            {4, SDL_CONTROLLER_BUTTON_B, 1},        {6, SDL_CONTROLLER_BUTTON_B, 0},
            {8, SDL_CONTROLLER_BUTTON_DPAD_UP, 1},  {10, SDL_CONTROLLER_BUTTON_DPAD_UP, 0},
            {12, SDL_CONTROLLER_BUTTON_DPAD_UP, 1}, {14, SDL_CONTROLLER_BUTTON_DPAD_UP, 0},
            {16, SDL_CONTROLLER_BUTTON_A, 1},       {18, SDL_CONTROLLER_BUTTON_A, 0},
        };
        for (const Press &p : kPresses)
            if (joy && p.frame == frame) SDL_JoystickSetVirtualButton(joy, p.button, Uint8(p.down));
        if (frame == 22) m->exit_code = 2;
    }
};

TEST_F(LauncherWindowTest, GamepadReachesSettings) {
    // The offscreen window never has the input focus, without which SDL drops pad presses.
    envs.set("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    launcher_debug_set_frame_hook(PadScript::step);
    int result = -1;
    const bool opened = run(result);
    if (PadScript::joy) {
        SDL_JoystickClose(PadScript::joy);
        PadScript::joy = nullptr;
    }
    if (!opened) GTEST_SKIP() << "no launcher window on this machine";
    ASSERT_GE(g_views.size(), 22u);
    EXPECT_EQ(g_views[16], 0) << "nothing happens before A";
    EXPECT_EQ(g_views.back(), 1) << "the Settings view is open";
}

// PLAY with a mod provider whose commit fails: the launcher stays open, the
// provider's error is in the model's mod status, and the Mods view shows it.
struct FailingMods {
    static inline int commits = 0;
    static inline std::string status;
    static int commit(void *, const char *) {
        commits++;
        return 0;
    }
    static const char *error(void *) { return "cannot commit: test"; }
    static inline int view = -1;
    static void watch(LauncherModel *m, int frame) {
        status = m->mod_status;
        view = m->view;
        if (frame == 12) m->exit_code = 2;
    }
};

TEST_F(LauncherWindowTest, AFailingModCommitKeepsTheLauncherOpen) {
    TovrelLauncherCModProvider mods{};
    mods.commit = FailingMods::commit;
    mods.error = FailingMods::error;
    game.mods = &mods;
    game.disc_verify_cb = verified_disc;
    const std::string disc = (dir() / "game.cue").string();
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    envs.set("LNG_SCRIPT", "wait:3;click:970,818;wait:20");
    launcher_debug_set_frame_hook(FailingMods::watch);
    char out[64] = "";
    const int result =
        tovrel_launcher_run_window("Launcher test", &block, &game, nullptr, disc.c_str(), out, sizeof out);
    if (result == 2 && !gl_required()) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_EQ(result, 1) << "closed by the test, not played";
    EXPECT_EQ(FailingMods::commits, 1);
    EXPECT_EQ(FailingMods::status, "cannot commit: test");
    EXPECT_EQ(FailingMods::view, 4) << "the Mods view, where the error shows, is open";
}

// --- Screenshots of every view built so far ---

// A click on the Fullscreen hotkey's button, then Ctrl+Shift+F5: config.ini
// gets the line, and the runtime's own hotkey loader reads it back.
TEST_F(LauncherWindowTest, HotkeyCaptureReachesTheRuntimesKeymap) {
    // The button's centre on this descriptor's page (Display short, Audio, Hotkeys under it).
    envs.set("LNG_SCRIPT", "view:settings;wait:3;click:778,431;wait:2;key:ctrl+shift+f5;wait:2;quit");
    int result = -1;
    if (!run(result)) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_NE(read_text(config).find("Ctrl+Shift+F5"), std::string::npos) << read_text(config);
    host_keymap_load(config.c_str());
    EXPECT_TRUE(host_keymap_match(kHostKeyFullscreen, SDLK_F5, KMOD_LCTRL | KMOD_LSHIFT));
    EXPECT_FALSE(host_keymap_match(kHostKeyFullscreen, SDLK_F5, KMOD_LCTRL));
    EXPECT_FALSE(host_keymap_match(kHostKeyFullscreen, SDLK_RETURN, KMOD_LALT)) << "the old binding is replaced";
    host_keymap_load(nullptr);
}

// The second card's tile as the last frame showed it.
struct CardSeen {
    std::string label;
    uint32_t mask = 0;
} g_cards;
void record_cards(LauncherModel *m, int) {
    const int slot = m->settings.card_path[1][0] && std::strstr(m->settings.card_path[1], "used") ? 1 : 0;
    char label[64];
    memcard_label(m, slot, label, sizeof label);
    const uint32_t mask = memcard_shown_mask(m, slot);
    g_cards = {std::string(label) + " " + std::to_string(__builtin_popcount(mask)) + " / 15", mask};
}

// A click on player 1's Cross button in the Controller view, then K:
// keybinds.ini binds K to Cross, and the runtime's own reader of the file
// turns a held K into the Cross bit of player 1's pad word.
TEST_F(LauncherWindowTest, KeyCaptureReachesTheRuntimesKeybinds) {
    game.block_binds_offered = 1;
    envs.set("LNG_SCRIPT", "view:controller;wait:4;click:503,357;wait:2;key:k;wait:2;quit");
    int result = -1;
    if (!run(result)) GTEST_SKIP() << "no launcher window on this machine";
    psx_keybinds_init(keybinds.c_str());
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    const int idle = psx_keybinds_pad_word(keys, 1);
    keys[SDL_SCANCODE_K] = 1;
    EXPECT_EQ(idle ^ psx_keybinds_pad_word(keys, 1), 0x4000) << "Cross alone\n" << read_text(keybinds);
}

// One control of the virtual pad: a button, or an axis pushed to `value`.
struct PadControl {
    int axis;  // -1: a button
    int index, value;
};
constexpr int kTriggerRest = -32768;  // a full-range trigger axis at rest

// What Map All asks for, step by step (the order of kPsxGamepadBindOrder),
// by the input's name in input.ini, and the control the test answers with:
// every input but the D-pad's takes another control than its default.
struct MapAllAnswer {
    const char *input;
    PadControl control;
};
constexpr MapAllAnswer kMapAllAnswers[24] = {
    {"up", {-1, SDL_CONTROLLER_BUTTON_DPAD_UP, 0}},       {"down", {-1, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0}},
    {"left", {-1, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0}},   {"right", {-1, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0}},
    {"ls_up", {1, SDL_CONTROLLER_AXIS_RIGHTY, -32768}},   {"ls_down", {1, SDL_CONTROLLER_AXIS_RIGHTY, 32767}},
    {"ls_left", {1, SDL_CONTROLLER_AXIS_RIGHTX, -32768}}, {"ls_right", {1, SDL_CONTROLLER_AXIS_RIGHTX, 32767}},
    {"cross", {-1, SDL_CONTROLLER_BUTTON_Y, 0}},          {"circle", {-1, SDL_CONTROLLER_BUTTON_X, 0}},
    {"square", {-1, SDL_CONTROLLER_BUTTON_B, 0}},         {"triangle", {-1, SDL_CONTROLLER_BUTTON_A, 0}},
    {"rs_up", {1, SDL_CONTROLLER_AXIS_LEFTY, -32768}},    {"rs_down", {1, SDL_CONTROLLER_AXIS_LEFTY, 32767}},
    {"rs_left", {1, SDL_CONTROLLER_AXIS_LEFTX, -32768}},  {"rs_right", {1, SDL_CONTROLLER_AXIS_LEFTX, 32767}},
    {"l1", {1, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767}},  {"l2", {-1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0}},
    {"r1", {1, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767}}, {"r2", {-1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0}},
    {"start", {-1, SDL_CONTROLLER_BUTTON_BACK, 0}},       {"select", {-1, SDL_CONTROLLER_BUTTON_START, 0}},
    {"l3", {-1, SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0}},    {"r3", {-1, SDL_CONTROLLER_BUTTON_LEFTSTICK, 0}},
};

// Drives a virtual pad through Map All on player 1's gamepad row, frame by
// frame: each step's control is pressed once the capture waits no more for
// the pad to rest, and let go when the step has moved on. Up is first
// offered Cross, which it must refuse. Then a host shortcut's capture takes
// Select held with Cross as a chord.
struct MapAllScript {
    static inline SDL_Joystick *joy = nullptr;
    static inline std::string guid;
    static inline int phase = 0;  // 0: waiting for the pad, 1: Map All, 2: the chord, 3: done
    static inline int held = -1;  // the step whose control is down
    static inline int frames_held = 0;
    static inline bool refused = false;  // Up kept its capture after Cross
    static inline bool refusal_tried = false;
    static inline int steps_seen = 0;
    static inline int chord = 0;
    static void set(const PadControl &c, bool down) {
        if (c.axis < 0)
            SDL_JoystickSetVirtualButton(joy, c.index, Uint8(down));
        else
            SDL_JoystickSetVirtualAxis(joy, c.index, Sint16(down ? c.value : c.index >= 4 ? kTriggerRest : 0));
    }
    static void reset() {
        joy = nullptr;
        guid.clear();
        held = -1;
        phase = frames_held = steps_seen = chord = 0;
        refused = refusal_tried = false;
    }
    static void step(LauncherModel *m, int frame) {
        if (frame == 1 && !joy) {
            joy = attach_virtual_pad("Map Pad");
            if (joy)
                for (int t : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT})
                    SDL_JoystickSetVirtualAxis(joy, t, kTriggerRest);
        }
        if ((frame > 1 && !joy) || frame > 900 || (phase == 3 && ++frames_held > 30)) {
            m->exit_code = 2;  // PLAY was not taken
            return;
        }
        if (phase == 0 && m->pad_instance[0] && m->settings.pad_guid[0][0]) {
            guid = m->settings.pad_guid[0];
            launcher_model_begin_map_all(m);
            phase = 1;
        } else if (phase == 1) {
            map_all(m);
        } else if (phase == 2) {
            shortcut_chord(m);
        } else if (phase == 3 && frames_held == 1) {
            click_play();
        }
    }
    // A click on PLAY through SDL's queue, as the script's click sends it.
    static void click_play() {
        SDL_Window *window = SDL_GL_GetCurrentWindow();
        SDL_Event e{};
        e.motion.type = SDL_MOUSEMOTION;
        e.motion.windowID = window ? SDL_GetWindowID(window) : 0;
        e.motion.x = 970, e.motion.y = 818;
        SDL_PushEvent(&e);
        SDL_Event b{};
        b.button.type = SDL_MOUSEBUTTONDOWN;
        b.button.windowID = e.motion.windowID;
        b.button.button = SDL_BUTTON_LEFT;
        b.button.state = SDL_PRESSED;
        b.button.clicks = 1;
        b.button.x = 970, b.button.y = 818;
        SDL_PushEvent(&b);
        b.button.type = SDL_MOUSEBUTTONUP;
        b.button.state = SDL_RELEASED;
        SDL_PushEvent(&b);
    }
    static void map_all(LauncherModel *m) {
        const PadControl cross{-1, SDL_CONTROLLER_BUTTON_A, 0};
        if (held >= 0) {
            if (++frames_held < 2) return;
            const bool moved_on = !m->map_all_active || m->map_all_step != held;
            if (held == 0 && !refusal_tried) {
                set(cross, false);
                refusal_tried = true;
                refused = !moved_on && m->capture_active;
            } else if (moved_on) {
                set(kMapAllAnswers[held].control, false);
                steps_seen++;
            } else {
                return;  // not taken yet
            }
            held = -1;
            return;
        }
        if (!m->map_all_active) {
            launcher_model_begin_assist_capture(m, 0, 1);
            chord = m->capture_active ? 0 : -3;
            frames_held = 0;
            phase = 2;
            return;
        }
        if (m->capture_wait_rest) return;
        held = m->map_all_step;
        frames_held = 0;
        set(held == 0 && !refusal_tried ? cross : kMapAllAnswers[held].control, true);
    }
    static void shortcut_chord(LauncherModel *m) {
        // The Cross press that ends the capture must not reach the focused
        // PLAY button as well (the pad navigation is on again after it).
        if (m->exit_code != 0 && chord == 0) chord = -4;
        // Select alone starts a chord; Cross with it ends the capture.
        if (frames_held == 0) SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_BACK, 1);
        if (frames_held == 3) SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
        if (frames_held == 2 && !m->capture_active) chord = -1;  // Select alone ended it
        if (++frames_held >= 8) {
            SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 0);
            SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_BACK, 0);
            if (chord == 0) chord = m->capture_active ? -2 : m->settings.assist_pads[0];
            phase = 3;
            frames_held = 0;
        }
    }
};

// The runtime's side of a chord saved at PLAY: the front end's commit of the
// block writes settings.toml, the runtime's settings loader reads the rewind
// shortcut back, and its pad-binding check fires on a pad holding exactly
// the chord's buttons.
void expect_runtime_reads_chord(const TovrelLauncherCSettings &block, const std::filesystem::path &folder, int chord) {
    PSXTovrelV4::UserSettings committed;
    settings_table_read_block(block, committed);
    const std::filesystem::path toml = folder / "settings.toml";
    ASSERT_TRUE(PSXTovrelV4::save_user_settings(toml, committed));
    EXPECT_NE(read_text(toml).find("rewind_pad = " + std::to_string(chord)), std::string::npos) << read_text(toml);
    settings_table_reset_globals();
    StartupState st;
    settings_table_apply_file(PSXTovrelV4::load_user_settings(toml), st);
    EXPECT_EQ(g_hotkey_pad_rewind, chord);

    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Chord Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_GameController *pad = index >= 0 ? SDL_GameControllerOpen(index) : nullptr;
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    SDL_Joystick *joy = SDL_GameControllerGetJoystick(pad);
    g_player_devices[0].gamepad = pad;
    const struct {
        bool back, a, b;
        int down;
    } holds[] = {{false, false, false, 0},
                 {true, false, false, 0},
                 {false, true, false, 0},
                 {true, true, false, 1},
                 {true, true, true, 1}};
    for (const auto &h : holds) {
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_BACK, h.back);
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, h.a);
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_B, h.b);
        SDL_GameControllerUpdate();
        EXPECT_EQ(hotkey_pad_binding_down(g_hotkey_pad_rewind), h.down) << h.back << h.a << h.b;
    }
    g_player_devices[0].gamepad = nullptr;
    SDL_GameControllerClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    settings_table_reset_globals();
}

// Map All on a virtual pad through all 24 inputs (Up refusing Cross first),
// then a host shortcut's chord, then PLAY. input.ini gets the profile under
// the pad's GUID, and the runtime's own reader of the file builds the same
// map; the chord saved at PLAY is read back by the runtime's settings loader.
TEST_F(LauncherWindowTest, MapAllOnAVirtualPadReachesTheRuntimesInputMap) {
    envs.set("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    envs.set("LNG_SCRIPT", "view:controller;wait:900");
    game.block_binds_offered = 1;
    game.pad_modes_offered = 1;
    static const char *const kShortcuts[] = {"Rewind"};
    game.assist_labels = kShortcuts;
    game.assist_count = 1;
    block.source[0] = 2;
    game.media_noun = "Disc";
    game.disc_verify_cb = verified_disc;
    const std::string disc = (dir() / "game.cue").string();
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    MapAllScript::reset();
    launcher_debug_set_frame_hook(MapAllScript::step);
    int result = -1;
    const bool opened = run(result, disc.c_str());
    if (MapAllScript::joy) {
        SDL_JoystickClose(MapAllScript::joy);
        MapAllScript::joy = nullptr;
    }
    if (!opened) GTEST_SKIP() << "no launcher window on this machine";
    ASSERT_FALSE(MapAllScript::guid.empty()) << "the pad never became player 1's";
    EXPECT_TRUE(MapAllScript::refused) << "Up took Cross";
    EXPECT_EQ(MapAllScript::steps_seen, 24);
    EXPECT_EQ(MapAllScript::chord, 1000 + ((1 << SDL_CONTROLLER_BUTTON_BACK) | (1 << SDL_CONTROLLER_BUTTON_A)));

    const std::string ini = (dir() / "input.ini").string();
    const std::string text = read_text(ini);
    EXPECT_NE(text.find(MapAllScript::guid), std::string::npos) << text;
    load_input_config_file(ini);
    const PsxControllerMap *map = controller_maps_by_guid.find(MapAllScript::guid);
    ASSERT_NE(map, nullptr) << text;
    for (const MapAllAnswer &a : kMapAllAnswers) {
        const PadControl &c = a.control;
        const PadSource want = c.axis < 0    ? PadSource{kPadSourceButton, c.index}
                               : c.value > 0 ? PadSource{kPadSourceAxisPos, c.index}
                                             : PadSource{kPadSourceAxisNeg, c.index};
        const PsxButtonMap *row = nullptr;
        for (const PsxButtonMap &r : *map) row = std::strcmp(r.name, a.input) == 0 ? &r : row;
        ASSERT_NE(row, nullptr) << a.input;
        ASSERT_EQ(row->sources.size(), 1u) << a.input << "\n" << text;
        EXPECT_EQ(row->sources[0], want) << a.input << "\n" << text;
    }
    ASSERT_EQ(result, 0) << "PLAY was not taken";
    EXPECT_EQ(block.assist_pads[0], MapAllScript::chord);
    expect_runtime_reads_chord(block, dir(), MapAllScript::chord);
}

// A descriptor that enables setup opens the wizard at start while the game is
// not ready (no disc); one without it never does.
bool g_setup_seen = false;
void record_setup(LauncherModel *m, int) { g_setup_seen = g_setup_seen || m->setup_open; }

TEST_F(LauncherWindowTest, TheSetupWizardOpensAtStartWhenEnabled) {
    envs.set("LNG_SCRIPT", "wait:3;quit");
    launcher_debug_set_frame_hook(record_setup);
    for (int enabled : {0, 1}) {
        g_setup_seen = false;
        game.setup_enabled = enabled;
        launcher_debug_rewind();
        int result = -1;
        if (!run(result)) GTEST_SKIP() << "no launcher window on this machine";
        EXPECT_EQ(g_setup_seen, enabled == 1);
    }
}

// The card reader the front end gives the launcher: the runtime's own summary.
int inspect_card_with_runtime(const char *path, TovrelLauncherCMemcard *out) {
    MemcardSummary s{};
    if (memcard_summary_path(path, &s) != 0 || !s.readable) return 0;
    out->formatted = s.formatted;
    out->used_blocks = s.used;
    std::memcpy(out->block_used, s.used_flags, sizeof out->block_used);
    return 1;
}

// The save panel's New and Browse answered by a stand-in zenity (these
// buttons have no built-in browser): New makes a blank card shown "0 / 15",
// Browse takes an existing card and shows its used blocks.
TEST_F(LauncherWindowTest, CardNewAndBrowseThroughTheDesktopDialogs) {
    const std::string bin = (dir() / "bin").string();
    std::filesystem::create_directories(bin);
    write_text(bin + "/zenity", "#!/bin/sh\nprintf '%s\\n' \"$ZENITY_ANSWER\"\n");
    chmod((bin + "/zenity").c_str(), 0755);
    envs.set("PATH", (bin + ":" + std::getenv("PATH")).c_str());
    envs.set("DISPLAY", ":99");
    game.card_inspect_cb = inspect_card_with_runtime;
    const std::string fresh = (dir() / "fresh.mcd").string();
    envs.set("ZENITY_ANSWER", fresh.c_str());
    envs.set("LNG_SCRIPT", "wait:6;click:654,616;wait:3;quit");
    launcher_debug_set_frame_hook(record_cards);
    int result = -1;
    if (!run(result)) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_EQ(std::filesystem::file_size(fresh), 131072u);
    EXPECT_EQ(g_cards.label, "fresh.mcd 0 / 15");
    // Browse of card 2 takes a card with blocks 1, 2 and 5 in use.
    const std::string used = (dir() / "used.mcd").string();
    ASSERT_EQ(memcard_format_file(used.c_str()), 0);
    std::vector<uint8_t> image = read_file(used);
    for (int frame : {1, 2, 5}) {
        uint8_t *f = &image[size_t(frame) * 128];
        f[0] = 0x51;
        f[127] = 0;
        for (int i = 0; i < 127; i++) f[127] ^= f[i];
    }
    write_file(used, image);
    envs.set("ZENITY_ANSWER", used.c_str());
    envs.set("LNG_SCRIPT", "wait:6;click:833,616;wait:3;quit");
    launcher_debug_rewind();
    ASSERT_TRUE(run(result));
    EXPECT_EQ(g_cards.label, "used.mcd 3 / 15");
    EXPECT_EQ(g_cards.mask, 0x13u);
}

// Stand-in job callbacks of the host for the setup wizard: each reports its
// progress, then holds until the test lets it go, so frames can show the
// progress modal while it runs.
struct SetupJobs {
    static inline std::atomic<bool> release{false}, returned{false};
    static inline std::atomic<bool> reported{false};  // the running job has given its progress
    static inline std::atomic<int> ensure_mode{0};
    static inline std::mutex lock;
    static inline std::string prepared;  // the disc the prepare job was given
    static void hold() {
        for (int i = 0; i < 1000 && !release; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    static int ensure(int mode, const char *, char *, size_t, TovrelLauncherCProgressFn progress, void *context) {
        ensure_mode = mode;
        progress(context, 0.4f, "Downloading portable cmake/clang (40%)");
        reported = true;
        hold();
        returned = true;
        return 1;
    }
    static int prepare(const char *in, char *out, size_t out_size, char *, size_t, TovrelLauncherCProgressFn progress,
                       void *context) {
        {
            std::lock_guard<std::mutex> g(lock);
            prepared = in;
        }
        progress(context, 0.5f, "WARNING: do not unplug the drive");
        reported = true;
        hold();
        std::snprintf(out, out_size, "%s", in);
        returned = true;
        return 1;
    }
    static void reset() {
        release = returned = reported = false;
        ensure_mode = 0;
        prepared.clear();
    }
};

// What the walk saw: the pages and the running jobs, frame by frame. A
// running job's frames wait until its thread has given its progress (it may
// start late on a loaded machine); six frames on it is let go, and the frame
// waits for it to return so the next one collects it.
struct WizardWalk {
    static inline std::string trail;  // one letter per change: T toolchain page, M media page, J job, C closed
    static inline std::vector<std::string> statuses;  // the progress modal's status while a job runs
    static inline int running = 0;
    static void step(LauncherModel *m, int) {
        const char now = m->job_running                                    ? 'J'
                         : !m->setup_open                                  ? 'C'
                         : m->toolchain_offered && !m->toolchain_step_done ? 'T'
                                                                           : 'M';
        if (trail.empty() || trail.back() != now) trail += now;
        if (!m->job_running) {
            running = 0;
            SetupJobs::release = SetupJobs::returned = SetupJobs::reported = false;
            return;
        }
        if (statuses.empty() || statuses.back() != m->job_status) statuses.push_back(m->job_status);
        // The frames wait for the job's thread to report (the script's waits count frames).
        for (int i = 0; i < 2000 && !SetupJobs::reported; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (++running == 6) {
            SetupJobs::release = true;
            for (int i = 0; i < 1000 && !SetupJobs::returned; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

// The wizard walked to its end with the host's jobs stood in for: the build
// tools page's Next runs the toolchain job (automatic download), the media
// page's Prepare disc runs the prepare job on the chosen disc (a host giving
// only the prepare callback with progress gets the generate step too), and
// Continue to launcher, enabled once the disc is prepared, closes the wizard
// with the launcher still open.
TEST_F(LauncherWindowTest, TheSetupWizardWalksToItsEnd) {
    const std::string disc = (dir() / "game.cue").string();
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    game.disc_verify_cb = verified_disc;
    game.media_noun = "Disc";
    game.setup_enabled = 1;
    game.force_setup = 1;
    game.setup_needs_rebuild = 1;
    game.toolchain_offered = 1;
    game.toolchain_ensure_cb = SetupJobs::ensure;
    game.prepare_disc_progress_cb = SetupJobs::prepare;
    SetupJobs::reset();
    WizardWalk::trail.clear();
    WizardWalk::statuses.clear();
    // The wizard opens on the media page (the build tools are not marked
    // needed until Back): Back, Next, Prepare disc..., Continue to launcher.
    envs.set("LNG_SCRIPT",
             "wait:4;click:304,734;wait:3;click:323,583;wait:20;click:374,667;wait:20;click:480,747;wait:4;quit");
    launcher_debug_set_frame_hook(WizardWalk::step);
    char out[64] = "";
    const int result =
        tovrel_launcher_run_window("Launcher test", &block, &game, nullptr, disc.c_str(), out, sizeof out);
    if (result == 2 && !gl_required()) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_EQ(result, 1) << "closed by the test, not played";
    EXPECT_EQ(WizardWalk::trail, "MTJMJMC");
    EXPECT_EQ(SetupJobs::ensure_mode, 1) << "a first install";
    EXPECT_EQ(SetupJobs::prepared, disc);
    const std::vector<std::string> want = {"Downloading portable cmake/clang\u2026",
                                           "Downloading portable cmake/clang (40%)", "Preparing disc image\u2026",
                                           "WARNING: do not unplug the drive"};
    EXPECT_EQ(WizardWalk::statuses, want);
}

// One session per shot: a script, and the disc the Dashboard shows (none, or
// one the stand-in disc check calls verified or failed).
struct ViewShot {
    const char *name, *script;
    int disc_status;  // -1: no disc
    // 1: the demo's display and audio capabilities; 2: also a BIOS choice,
    // languages and audio devices (the demo offers none of these).
    int offers = 0;
    int players = 0;       // the descriptor's player count (0: two); four turn the multitap on
    bool gamepad = false;  // player 1 on a (remembered, unplugged) gamepad
    // 1: the descriptor enables the setup wizard; 2: with its toolchain step; 3: also
    // the stand-in toolchain job, held running while the shot is taken
    int setup = 0;
    bool netplay = false;  // a netplay table: the NETPLAY button and the Netplay view
};
const ViewShot kViewShots[] = {
    {"dashboard", "wait:6", -1},
    {"dashboard_narrow", "size:819x880;wait:6", 1},
    {"dashboard_verified", "wait:6", 1},
    // The mouse on the disabled PLAY shows why it is disabled.
    {"dashboard_failed", "wait:5;click:970,818;wait:3", 3},
    // Browse without a desktop file dialog opens the built-in browser in the disc's folder.
    {"picker", "wait:3;click:224,619;wait:3", 1},
    {"settings", "view:settings;wait:3", -1, 1},
    {"settings_narrow", "size:819x880;view:settings;wait:4", -1, 1},
    {"settings_offers", "view:settings;wait:3", -1, 2},
    {"settings_four_players", "view:settings;wait:3", -1, 1, 4},
    {"dashboard_one_player", "wait:6", 1, 1, 1},
    {"dashboard_two_players", "wait:6", 1, 1, 2},
    {"dashboard_four_players", "wait:6", 1, 1, 4},
    {"controller", "view:controller;wait:2", -1},
    {"setup_media", "wait:4", -1, 1, 0, false, 1},
    {"setup_toolchain", "wait:4", -1, 1, 0, false, 2},
    {"controller_keyboard", "view:controller;wait:4", -1, 1},
    {"controller_capture", "view:controller;wait:2;capbtn:6;wait:3", -1, 1},
    {"controller_gamepad", "view:controller;wait:4", -1, 1, 0, true},
    {"assist_tools", "view:assist_tools;wait:2", -1},
    {"credits", "view:credits;wait:2", -1},
    // NETPLAY opens the Netplay view; its footer at 707 and 708 px.
    {"netplay_footer_707", "wait:3;click:770,818;wait:2;size:755x880;wait:3", 1, 0, 0, false, 0, true},
    {"netplay_footer_708", "wait:3;click:770,818;wait:2;size:756x880;wait:3", 1, 0, 0, false, 0, true},
    // At the size the fit rule gives a 1280 x 800 screen, and at the smallest
    // it gives, at the top and scrolled with the mouse wheel.
    {"dashboard_fitted", "size:920x736;wait:6", 1, 1},
    {"dashboard_fitted_scrolled", "size:920x736;wait:4;wheel:700,400,4;wait:6", 1, 1},
    {"settings_fitted_scrolled", "size:920x736;view:settings;wait:4;wheel:460,400,4;wait:6", -1, 1},
    {"dashboard_smallest_scrolled", "size:820x600;wait:4;wheel:600,300,20;wait:6", 1, 1},
    {"controller_smallest_scrolled", "size:820x600;view:controller;wait:4;wheel:410,300,20;wait:6", -1, 1},
    // Kept last: its job is let go only after the session, so no later session starts one.
    {"setup_progress", "wait:4;click:304,733;wait:3;click:323,583;wait:8", -1, 1, 0, false, 3},
};

int g_disc_status = 1;
int fake_disc_check(const char *, TovrelLauncherCDiscVerify *out) {
    std::snprintf(out->serial, sizeof out->serial, "SLUS-00001");
    std::snprintf(out->region, sizeof out->region, "NTSC-U");
    out->header_readable = g_disc_status != 3;
    out->status = g_disc_status;
    return 1;
}

// What each picture shows of the settings, checked beside it: the view, and
// whether PLAY is enabled; every shot starts from the front end's defaults,
// which kDefaultValues spells out.
struct ShotValues {
    const char *name, *values;
};
const ShotValues kShotValues[] = {
    {"dashboard", "view 0, PLAY off"},
    {"dashboard_narrow", "view 0, PLAY on"},
    {"dashboard_verified", "view 0, PLAY on"},
    {"dashboard_failed", "view 0, PLAY off"},
    {"picker", "view 0, PLAY on"},
    {"settings", "view 1, PLAY off"},
    {"settings_narrow", "view 1, PLAY off"},
    {"settings_offers", "view 1, PLAY off"},
    {"settings_four_players", "view 1, PLAY off"},
    {"dashboard_one_player", "view 0, PLAY on"},
    {"dashboard_two_players", "view 0, PLAY on"},
    {"dashboard_four_players", "view 0, PLAY on"},
    {"controller", "view 2, PLAY off"},
    {"setup_media", "view 0, PLAY off"},
    {"setup_toolchain", "view 0, PLAY off"},
    {"controller_keyboard", "view 2, PLAY off"},
    {"controller_capture", "view 2, PLAY off"},
    {"controller_gamepad", "view 2, PLAY off"},
    {"assist_tools", "view 5, PLAY off"},
    {"credits", "view 6, PLAY off"},
    {"netplay_footer_707", "view 3, PLAY on"},
    {"netplay_footer_708", "view 3, PLAY on"},
    {"dashboard_fitted", "view 0, PLAY on"},
    {"dashboard_fitted_scrolled", "view 0, PLAY on"},
    {"settings_fitted_scrolled", "view 1, PLAY off"},
    {"dashboard_smallest_scrolled", "view 0, PLAY on"},
    {"controller_smallest_scrolled", "view 2, PLAY off"},
    {"setup_progress", "view 0, PLAY off"},
};
const char *const kDefaultValues =
    "sample rate 44100 Hz, volume 100%, fullscreen 0, window scale 4, renderer 1, cards on on, skip launcher 0";

std::string g_seen_values, g_seen_defaults;
void record_shot_values(LauncherModel *m, int) {
    const TovrelLauncherCSettings &s = m->settings;
    char text[256];
    std::snprintf(text, sizeof text, "view %d, PLAY %s", m->view,
                  launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m) ? "on" : "off");
    g_seen_values = text;
    std::snprintf(text, sizeof text,
                  "sample rate %d Hz, volume %d%%, fullscreen %d, window scale %d, renderer %d, cards %s %s, skip "
                  "launcher %d",
                  s.sample_rate, s.volume, s.fullscreen, s.window_scale, s.renderer, s.card_enabled[0] ? "on" : "off",
                  s.card_enabled[1] ? "on" : "off", s.skip_launcher);
    g_seen_defaults = text;
}

TEST(LauncherScreenshotTest, EveryViewMatchesItsReference) {
    check_session_shots("LauncherScreenshotTest.*", kViewShots, [](const ViewShot &v, const std::string &disc) {
        const ShotValues *want = nullptr;
        for (const ShotValues &w : kShotValues)
            if (std::strcmp(w.name, v.name) == 0) want = &w;
        ASSERT_NE(want, nullptr) << v.name << " has no values to check";
        launcher_debug_set_frame_hook(record_shot_values);
        g_disc_status = v.disc_status;
        TovrelLauncherCGameInfo game = shot_game(fake_disc_check);
        static const char *const kLanguages[] = {"English", "Deutsch"};
        static const char *const kDevices[] = {"Speakers", "Headphones"};
        if (v.offers >= 1) {
            offer_demo_capabilities(game);
            static const char *const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
            game.assist_labels = kShortcuts;
            game.assist_count = 4;
        }
        if (v.offers >= 2) {
            game.bios_selectable = 1;
            game.languages = kLanguages;
            game.language_count = 2;
            game.audio_devices = kDevices;
            game.audio_device_count = 2;
        }
        game.player_count = v.players;
        game.setup_enabled = v.setup > 0;
        game.toolchain_offered = v.setup > 1;
        game.toolchain_ensure_cb = v.setup > 2 ? SetupJobs::ensure : nullptr;
        SetupJobs::reset();
        game.bios_selectable = game.bios_selectable || v.setup > 0;
        TovrelLauncherCNetplayCallbacks table{};
        game.netplay_enabled = v.netplay;
        game.netplay = v.netplay ? &table : nullptr;
        TovrelLauncherCSettings block = front_end_defaults();
        block.multitap = v.players > 2;
        block.source[0] = v.gamepad ? 2 : 1;
        launcher_copy_text(block.pad_guid[0], v.gamepad ? "03000000de280000ff11000001000000" : "");
        block.pad_mode[0] = block.pad_mode[1] = 1;
        EXPECT_EQ(tovrel_launcher_run_window("Launcher", &block, &game, nullptr,
                                             v.disc_status >= 0 ? disc.c_str() : nullptr, nullptr, 0),
                  1)
            << v.name;
        launcher_debug_set_frame_hook(nullptr);
        EXPECT_EQ(g_seen_values, want->values) << v.name;
        EXPECT_EQ(g_seen_defaults, kDefaultValues) << v.name;
        SetupJobs::release = true;
    });
}

// --- The pieces that need no window ---

TEST(LauncherScriptTest, Parsing) {
    struct Case {
        const char *what, *script;
        std::vector<std::string> commands;
    } cases[] = {
        {"empty pieces and leading blanks",
         "view:settings;;  wait:2;capbtn:3",
         {"view:settings", "wait:2", "capbtn:3"}},
        {"trailing blanks are kept", "quit ;shot:a b.png ", {"quit ", "shot:a b.png "}},
        {"only separators", ";;  ;", {}},
    };
    for (const Case &c : cases) {
        ScopedEnv env("LNG_SCRIPT", c.script);
        launcher_debug_rewind();
        testing::internal::CaptureStderr();
        launcher_debug_init();
        testing::internal::GetCapturedStderr();
        std::vector<std::string> got;
        for (int i = 0; i < launcher_debug_command_count(); i++) got.push_back(launcher_debug_command(i));
        EXPECT_EQ(got, c.commands) << c.what;
        EXPECT_EQ(launcher_debug_active(), !c.commands.empty()) << c.what;
    }
    // 70 commands: the first 64 are kept, and the count is said.
    std::string seventy;
    for (int i = 0; i < 70; i++) seventy += "wait:" + std::to_string(i) + ";";
    ScopedEnv env("LNG_SCRIPT", seventy.c_str());
    launcher_debug_rewind();
    testing::internal::CaptureStderr();
    launcher_debug_init();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 64 commands\n");
    EXPECT_STREQ(launcher_debug_command(63), "wait:63");
    // A script longer than 2,047 characters is cut there.
    ScopedEnv long_env("LNG_SCRIPT", (std::string(3000, ' ') + "quit").c_str());
    launcher_debug_rewind();
    launcher_debug_init();
    EXPECT_EQ(launcher_debug_command_count(), 0);
    launcher_debug_rewind();
}

// Commands run one per frame with a model and no window.
TEST(LauncherScriptTest, StepsOnAModel) {
    ScopedEnv env("LNG_SCRIPT", "view:settings;;  wait:2;view:netplay;view:mods;player:12;quit ;capbtn:3");
    launcher_debug_rewind();
    testing::internal::CaptureStderr();
    launcher_debug_init();
    LauncherModel m{};
    m.profile = &kSystemProfilePsx;
    std::vector<int> views;
    for (int frame = 0; frame < 12 && m.exit_code == 0; frame++) {
        launcher_debug_step(nullptr, &m);
        views.push_back(m.view);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(views, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));  // netplay and mods do nothing
    EXPECT_EQ(m.player, 7);
    EXPECT_NE(err.find("[dbg] unknown command: quit \n"), std::string::npos) << err;
    EXPECT_TRUE(m.capture_active);
    EXPECT_EQ(m.capture_index, 3);
    EXPECT_EQ(m.exit_code, 2) << "the frame after the last command quits";
    // The index carries on into a later session: a finished script quits at once.
    launcher_debug_init();
    LauncherModel again{};
    launcher_debug_step(nullptr, &again);
    EXPECT_EQ(again.exit_code, 2);
    launcher_debug_rewind();
}

TEST(LauncherThemeTest, ChosenByConsoleId) {
    struct Case {
        const char *id;
        float accent_r;
        int scanlines;
    } cases[] = {
        {"psx", 0.18f, 0}, {"PSone", 0.18f, 0}, {"pS", 0.18f, 0},  {"s", 0.56f, 1},      {nullptr, 0.56f, 1},
        {"gba", 0.49f, 0}, {"GBC", 0.95f, 0},   {"gbz", 0.55f, 0}, {"genesis", 0.1f, 1}, {"N64", 0.12f, 0},
        {"nds", 0.7f, 0},  {"nes", 0.86f, 1},   {"n6", 0.56f, 1},
    };
    for (const Case &c : cases) {
        const LauncherTheme t = launcher_theme_for(c.id);
        EXPECT_FLOAT_EQ(t.accent.r, c.accent_r) << (c.id ? c.id : "(null)");
        EXPECT_EQ(t.scanlines, c.scanlines) << (c.id ? c.id : "(null)");
        EXPECT_FLOAT_EQ(t.ok.g, 0.89f);
        EXPECT_FLOAT_EQ(t.font_px, 18);
    }
    const LauncherTheme ps = launcher_theme_for("psx");
    EXPECT_FLOAT_EQ(ps.bg.r, 0.039f);
    EXPECT_FLOAT_EQ(ps.text_muted.b, 0.639f);
    EXPECT_FLOAT_EQ(ps.focus_width, 2.5f);
}

TEST(LauncherPanelTest, RegistryAndComposition) {
    LauncherModel m{};
    m.profile = &kSystemProfilePsx;
    const char *const list[] = {"game", "save", "tpak", "nonexistent", nullptr};
    EXPECT_NE(find_composed(list, "game", &m), nullptr);
    EXPECT_NE(find_composed(list, "save", &m), nullptr) << "memory cards on the PlayStation";
    EXPECT_EQ(find_composed(list, "tpak", &m), nullptr) << "no Transfer Pak: as if not listed";
    EXPECT_EQ(find_composed(list, "nonexistent", &m), nullptr);
    EXPECT_EQ(find_composed(list, "controller", &m), nullptr) << "not in the list";
    EXPECT_EQ(find_composed(nullptr, "game", &m), nullptr);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_available(nullptr, &m), 0);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("hotkeys"), &m), 1);
    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
    int rows = 0;
    for (const LauncherPanel *p = launcher_panels_all(); p->id; p++) rows++;
    EXPECT_EQ(rows, 12);
    m.profile = nullptr;
    EXPECT_EQ(avail_save(&m), 0);
}

}  // namespace
}  // namespace psx_test
