// The launcher's event routing, fed with synthetic SDL events (no window):
// which events reach Dear ImGui, and what each capture stores.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/pads/host_keymap.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_keybinds_store.h"
#include "launcher/binds/psx_pad_binds_store.h"
#include "launcher/model/launcher_gamepads.h"
#include "launcher/model/launcher_model.h"
#include "launcher/platform/launcher_capture.h"
#include "launcher/platform/launcher_event_route.h"
#include "launcher/platform/launcher_platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_pad.h"

namespace psx_test {
namespace {

// Every member of the SDL_Event union starts with the type, so setting it through `key` also sets
// the `e.type` that the router reads. The zeroed event leaves all other fields at 0.
SDL_Event key_down(SDL_Scancode sc, SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0) {
    SDL_Event e{};
    e.key.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}
SDL_Event esc() { return key_down(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE); }
// `which` is the joystick instance id that SDL puts in events, not a device index.
SDL_Event pad_button(SDL_JoystickID which, int button) {
    SDL_Event e{};
    e.cbutton.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = which;
    e.cbutton.button = Uint8(button);
    return e;
}
// The value is narrowed to 16 bits, so it must stay within -32768 to 32767.
SDL_Event pad_axis(SDL_JoystickID which, int axis, int value) {
    SDL_Event e{};
    e.caxis.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = Uint8(axis);
    e.caxis.value = Sint16(value);
    return e;
}
SDL_Event mouse_down(int button) {
    SDL_Event e{};
    e.button.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = Uint8(button);
    return e;
}

// Routes one event at a time into a model whose binding files live in the temporary folder. A test
// starts a capture on the model, calls route(), and checks the returned flag, the model's capture
// state and what was stored. True means that the event goes on to Dear ImGui, false that it was
// swallowed.
class RouteTest : public TempDirTest {
protected:
    // The base class must run first because dir() is used here, and the profile must be set before
    // the bindings are loaded for it.
    void SetUp() override {
        TempDirTest::SetUp();
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        launcher_binds_load(m.get(), (dir() / "config.ini").c_str(), (dir() / "keybinds.ini").c_str());
    }
    bool route(const SDL_Event &e) { return launcher_route_event(m.get(), &platform, &state, e); }
    // Reads the binding back from keybinds.ini rather than from the model, so a test sees what was
    // really saved. Players count from 0 here, while launcher_binds_reset_player takes 1 for the
    // same player.
    uint32_t key(int player, int input, int slot = 0) {
        return oxu_psx_binds_get_slot((dir() / "keybinds.ini").c_str(), player, input, slot);
    }
    std::unique_ptr<LauncherModel> m;
    // Starts zeroed, so a quit_requested of 1 can only come from a routed event.
    LauncherPlatform platform{};
    LauncherRouteState state{};
};

TEST_F(RouteTest, WithoutACaptureEverythingGoesToDearImGui) {
    EXPECT_TRUE(route(key_down(SDL_SCANCODE_Q, SDLK_q)));
    // A key must not switch pad navigation on. Only the pad button below does.
    EXPECT_FALSE(state.pad_nav_armed);
    EXPECT_TRUE(route(pad_button(7, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_TRUE(state.pad_nav_armed) << "a pad button arms pad navigation";
    SDL_Event close{};
    // A window's close event asks for the same quit as SDL_QUIT, and it is still passed on to Dear
    // ImGui.
    close.window.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    EXPECT_TRUE(route(close));
    EXPECT_EQ(platform.quit_requested, 1);
}

TEST_F(RouteTest, AQuitDuringACaptureSetsTheQuitFlagFirst) {
    launcher_model_begin_capture(m.get(), 6);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // The event is kept from Dear ImGui because a capture is open, yet the quit is recorded and
    // the capture is not cancelled by it.
    EXPECT_FALSE(route(quit));
    EXPECT_EQ(platform.quit_requested, 1);
    EXPECT_TRUE(m->capture_active);
}

TEST_F(RouteTest, KeyboardCaptures) {
    // The expected numbers are SDL scancodes: 20 is Q, 8 is E, 27 is X and 82 is the Up arrow.
    // Mouse button 2 is stored as 512 + 2 = 514, outside the scancode range. The last two cases
    // bind nothing, so they expect the default key to remain.
    struct Case {
        const char *what;
        int input, slot;
        bool map_all;
        SDL_Event event;
        uint32_t want;  // what keybinds.ini holds for player 1 afterwards
        bool still_capturing;
    } cases[] = {
        {"a key binds by scancode", 6, 0, false, key_down(SDL_SCANCODE_Q, SDLK_q), 20, false},
        {"the alternate slot", 6, 1, false, key_down(SDL_SCANCODE_E, SDLK_e), 8, false},
        {"a mouse button is 512 + n", 6, 1, false, mouse_down(2), 514, false},
        {"a pad event is dropped", 6, 0, false, pad_button(1, SDL_CONTROLLER_BUTTON_A), 27, true},
        {"a repeat is ignored in Map All", 0, 0, true, key_down(SDL_SCANCODE_W, SDLK_w, 0, 1), 82, true},
    };
    for (const Case &c : cases) {
        // Every case starts from the defaults. Without this the dropped pad event would find the Q
        // stored by the first case instead of the default 27.
        launcher_binds_reset_player(m.get(), 1);
        if (c.map_all)
            launcher_model_begin_map_all(m.get());
        else
            launcher_model_begin_capture_slot(m.get(), c.input, c.slot);
        EXPECT_FALSE(route(c.event)) << c.what;
        EXPECT_EQ(key(0, c.input, c.slot), c.want) << c.what;
        EXPECT_EQ(m->capture_active, c.still_capturing) << c.what;
        // Two of the cases leave their capture open, and it must not carry over into the next one.
        launcher_model_cancel_capture(m.get());
    }
    // Map All moves on to its next input after a key.
    launcher_model_begin_map_all(m.get());
    route(key_down(SDL_SCANCODE_W, SDLK_w));
    // 26 is the scancode of W. The input index then moves from 0 to 1 while Map All stays active.
    EXPECT_EQ(key(0, 0), 26u);
    EXPECT_TRUE(m->map_all_active);
    EXPECT_EQ(m->capture_index, 1);
    // Esc ends every capture, whatever the source.
    EXPECT_FALSE(route(esc()));
    EXPECT_FALSE(m->capture_active);
    EXPECT_FALSE(m->map_all_active);
}

TEST_F(RouteTest, HotkeyCapture) {
    launcher_model_begin_hk_capture(m.get(), 1);
    // A modifier alone (Shift too) keeps the capture; so does its release and any other event.
    const struct {
        SDL_Scancode scancode;
        SDL_Keycode key;
        Uint16 mod;
    } kModifiers[] = {{SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL},
                      {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT},
                      {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_RSHIFT},
                      {SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT}};
    for (const auto &k : kModifiers) {
        EXPECT_FALSE(route(key_down(k.scancode, k.key, k.mod)));
        // The release is the same event with its type changed and no modifier bits left.
        SDL_Event up = key_down(k.scancode, k.key);
        up.type = SDL_KEYUP;
        EXPECT_FALSE(route(up));
        EXPECT_TRUE(m->hotkey_capture_active) << SDL_GetKeyName(k.key) << " alone";
    }
    // A hotkey capture takes only keys, so the pad button is swallowed without binding or ending
    // anything.
    EXPECT_FALSE(route(pad_button(1, 0)));
    EXPECT_TRUE(m->hotkey_capture_active);
    EXPECT_FALSE(route(key_down(SDL_SCANCODE_K, SDLK_k, KMOD_LCTRL)));
    EXPECT_FALSE(m->hotkey_capture_active);
    // The modifier comes from the event's mod field, and the left Ctrl key is labelled just
    // "Ctrl".
    EXPECT_STREQ(m->hotkey_labels[1], "Ctrl+K");
    launcher_model_begin_hk_capture(m.get(), 2);
    EXPECT_FALSE(route(esc()));
    EXPECT_FALSE(m->hotkey_capture_active);
    EXPECT_STREQ(m->hotkey_labels[2], "Shift+P") << "Esc binds nothing";
}

TEST_F(RouteTest, CameraCaptureOfAnotherConsole) {
    // SetUp loaded the bindings for the PlayStation profile, so they are loaded again after the
    // change, from a file of their own.
    m->profile = &kSystemProfileNes;
    launcher_binds_load(m.get(), (dir() / "config.ini").c_str(), (dir() / "nes.ini").c_str());
    launcher_model_begin_camera_capture(m.get(), 0);
    // A camera capture also waits for a key: the pad button is swallowed and the capture stays
    // open.
    EXPECT_FALSE(route(pad_button(1, 0)));
    EXPECT_TRUE(m->camera_capture_active);
    EXPECT_FALSE(route(key_down(SDL_SCANCODE_I, SDLK_i)));
    EXPECT_FALSE(m->camera_capture_active);
    EXPECT_STREQ(m->camera_labels[0], "I");
    launcher_model_begin_camera_capture(m.get(), 1);
    EXPECT_FALSE(route(esc()));
    // Esc closes the capture and leaves the label this entry had before it.
    EXPECT_STREQ(m->camera_labels[1], "Keypad 2");
}

TEST_F(RouteTest, N64FieldCaptureNeedsAnAxisStrictlyBeyondTheThreshold) {
    m->profile = &kSystemProfileN64;
    // Source 2 puts player 1 on a gamepad. With the keyboard as source a pad event would be
    // dropped, as in the keyboard captures above.
    m->settings.source[0] = 2;
    launcher_binds_load(m.get(), (dir() / "config.ini").c_str(), (dir() / "input.cfg").c_str());
    launcher_model_begin_capture(m.get(), 0);
    // Exactly 20000 is refused and 20001 in either direction is enough. Axis 2 is the right
    // stick's horizontal axis, so a negative value is labelled Left. The assist and PlayStation
    // pad captures below already accept 20000 itself.
    EXPECT_FALSE(route(pad_axis(1, 2, 20000)));
    EXPECT_TRUE(m->capture_active);
    EXPECT_FALSE(route(pad_axis(1, 2, -20001)));
    EXPECT_FALSE(m->capture_active);
    EXPECT_STREQ(m->key_labels[0][0], "R-Stick Left");
    launcher_model_begin_capture(m.get(), 1);
    // No pad with instance id 1 is attached in this test, so this capture does not depend on which
    // pad sent the event.
    route(pad_button(1, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_STREQ(m->key_labels[0][1], "Y");
}

// Gamepad captures need a pad the launcher polls: an SDL virtual pad.
class PadRouteTest : public RouteTest {
protected:
    // The controller subsystem must be running before the virtual pad can be attached, and the
    // launcher must poll before the pad's GUID is known. The test then makes this pad player 1's
    // device, by GUID and by instance.
    void SetUp() override {
        RouteTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        joy = attach_virtual_pad("Route Pad");
        ASSERT_NE(joy, nullptr) << SDL_GetError();
        id = SDL_JoystickInstanceID(joy);
        LauncherGamepadState pads[8];
        // Exactly one pad is expected, which is what makes pads[0] the virtual one. A second pad
        // attached to the machine would fail the setup here.
        ASSERT_EQ(launcher_input_poll(pads, 8, 0), 1);
        launcher_copy_text(m->settings.pad_guid[0], pads[0].guid);
        m->settings.source[0] = 2;
        // The model keeps the launcher's own form of the id, so the SDL instance id is converted
        // first.
        m->pad_instance[0] = launcher_input_id_from_sdl(id);
    }
    // Undoes SetUp in reverse: the launcher lets go of its pads first, then the joystick is closed
    // and the virtual device detached, and only then does the subsystem stop.
    void TearDown() override {
        launcher_input_shutdown();
        SDL_JoystickClose(joy);
        for (int i = 0; i < SDL_NumJoysticks(); i++)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        RouteTest::TearDown();
    }
    // Sets a button on the virtual device. The update is needed for the change to show in the
    // controller state that the launcher reads. The tests still pass their events to route() by
    // hand.
    void hold(int button, bool down) {
        SDL_JoystickSetVirtualButton(joy, button, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    SDL_Joystick *joy = nullptr;
    SDL_JoystickID id = 0;
};

TEST_F(PadRouteTest, AssistShortcutCodes) {
    m->block_binds_offered = true;
    // Two rows are enough for the captures below, which all use row 1.
    m->assist_count = 2;
    // A single button is stored as 1 + button, so X (2) gives 3. A chord is 1000 plus a mask of
    // its buttons: Select is bit 4 and A is bit 0, so 1000 + 17 = 1017. An axis is 100 + 2 * axis,
    // plus 1 when positive: the right stick's vertical axis (3) pushed down gives 107. The
    // threshold of 20000 counts as reached.
    struct Case {
        const char *what;
        int held;  // -1: none
        SDL_Event event;
        int want;  // -1: the capture stays open
    } cases[] = {
        {"one button is 1 + button", -1, pad_button(0, SDL_CONTROLLER_BUTTON_X), 1 + SDL_CONTROLLER_BUTTON_X},
        {"Select alone is ignored", -1, pad_button(0, SDL_CONTROLLER_BUTTON_BACK), -1},
        {"Select held and A: a chord", SDL_CONTROLLER_BUTTON_BACK, pad_button(0, SDL_CONTROLLER_BUTTON_A),
         1000 + ((1 << SDL_CONTROLLER_BUTTON_BACK) | (1 << SDL_CONTROLLER_BUTTON_A))},
        {"an axis at the threshold", -1, pad_axis(0, SDL_CONTROLLER_AXIS_RIGHTY, 20000), 100 + 2 * 3 + 1},
        {"a negative axis", -1, pad_axis(0, SDL_CONTROLLER_AXIS_LEFTX, -20000), 100},
        {"an axis short of it", -1, pad_axis(0, SDL_CONTROLLER_AXIS_LEFTX, -19999), -1},
    };
    // Each case is copied so that the real instance id can replace the placeholder 0 in its event.
    for (Case c : cases) {
        // Button and axis events are different members of the union, so the id goes into the
        // member that matches the type.
        if (c.event.type == SDL_CONTROLLERBUTTONDOWN)
            c.event.cbutton.which = id;
        else
            c.event.caxis.which = id;
        // No code is negative, so a -7 that is still there afterwards shows that nothing was
        // stored.
        m->settings.assist_pads[1] = -7;
        launcher_model_begin_assist_capture(m.get(), 1, 1);
        // The event names only the button just pressed. The other half of the chord has to come
        // from the pad's held state.
        if (c.held >= 0) hold(c.held, true);
        EXPECT_FALSE(route(c.event)) << c.what;
        EXPECT_EQ(m->settings.assist_pads[1], c.want < 0 ? -7 : c.want) << c.what;
        EXPECT_EQ(m->capture_active, c.want < 0) << c.what;
        // Select must be up again, or the next case would be read as a chord too.
        if (c.held >= 0) hold(c.held, false);
        launcher_model_cancel_capture(m.get());
    }
}

TEST_F(PadRouteTest, PlayStationPadBindingRules) {
    const std::string ini = (dir() / "input.ini").string();
    // Directions and buttons accept different controls. Input 0 (Up) takes the D-pad, input 6
    // (Cross) takes face buttons and triggers but no D-pad or stick, and input 16 takes a stick. A
    // refused event is still swallowed, and the capture stays open.
    struct Case {
        const char *what;
        int input;
        SDL_Event event;
        bool binds;
    } cases[] = {
        {"Up refuses Cross", 0, pad_button(0, SDL_CONTROLLER_BUTTON_A), false},
        {"Up takes D-pad up", 0, pad_button(0, SDL_CONTROLLER_BUTTON_DPAD_UP), true},
        {"Cross refuses a D-pad button", 6, pad_button(0, SDL_CONTROLLER_BUTTON_DPAD_DOWN), false},
        {"Cross takes Y", 6, pad_button(0, SDL_CONTROLLER_BUTTON_Y), true},
        {"a stick direction takes a stick at 20,000", 16, pad_axis(0, SDL_CONTROLLER_AXIS_LEFTY, 20000), true},
        {"Cross refuses a stick", 6, pad_axis(0, SDL_CONTROLLER_AXIS_LEFTX, 30000), false},
        {"Cross takes a trigger", 6, pad_axis(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000), true},
        {"another pad's events do not count", 6, pad_button(999, SDL_CONTROLLER_BUTTON_Y), false},
    };
    for (Case c : cases) {
        // The event from pad 999 must keep its foreign id, because that id is what the case tests.
        // All others get the virtual pad's id.
        const bool foreign = c.event.type == SDL_CONTROLLERBUTTONDOWN && c.event.cbutton.which == 999;
        if (!foreign) {
            if (c.event.type == SDL_CONTROLLERBUTTONDOWN)
                c.event.cbutton.which = id;
            else
                c.event.caxis.which = id;
        }
        launcher_model_begin_pad_capture(m.get(), c.input);
        // Starting a pad capture makes it wait until the pad is at rest. Clearing the flag lets
        // the single event of each case count at once.
        m->capture_wait_rest = false;
        EXPECT_FALSE(route(c.event)) << c.what;
        EXPECT_EQ(m->capture_active, !c.binds) << c.what;
        launcher_model_cancel_capture(m.get());
    }
    EXPECT_STREQ(m->pad_labels[0][0], "dpup");
    // Cross took Y first and the trigger later, so the trigger is what remains. The refused events
    // in between and after have not changed it.
    EXPECT_STREQ(m->pad_labels[0][6], "lefttrigger+");

    // A capture waits for the pad's release first: the press that started it binds nothing.
    launcher_model_begin_pad_capture(m.get(), 5);
    // The button is down in the pad's state when its press event arrives, as it would be if that
    // press had opened the capture.
    hold(SDL_CONTROLLER_BUTTON_B, true);
    route(pad_button(id, SDL_CONTROLLER_BUTTON_B));
    EXPECT_TRUE(m->capture_wait_rest);
    hold(SDL_CONTROLLER_BUTTON_B, false);
    // Despite its name this is a button-down event. It is routed once the wait is over and stands
    // for the next press, the one that binds.
    SDL_Event up = pad_button(id, SDL_CONTROLLER_BUTTON_B);
    // A centred axis binds nothing itself, but any event from the pad gives the router the chance
    // to see that all is released and to end the wait.
    route(pad_axis(id, SDL_CONTROLLER_AXIS_LEFTX, 0));
    EXPECT_FALSE(m->capture_wait_rest);
    EXPECT_TRUE(m->capture_active);
    route(up);
    EXPECT_FALSE(m->capture_active);
    EXPECT_STREQ(m->pad_labels[0][5], "b");
}

TEST_F(PadRouteTest, DpadByPolling) {
    // A D-pad that sends no events: held in the pad's state, bound by the poll.
    launcher_model_begin_pad_capture(m.get(), 2);
    // The wait flag is not cleared by hand in this test, so this first poll, with the pad at rest,
    // comes before any button is held.
    launcher_poll_dpad_capture(m.get());
    EXPECT_TRUE(m->capture_active) << "nothing held yet";
    hold(SDL_CONTROLLER_BUTTON_A, true);
    // A button held in the pad's state is not enough. It must be the D-pad direction that belongs
    // to the captured input.
    launcher_poll_dpad_capture(m.get());
    EXPECT_TRUE(m->capture_active) << "Left expects D-pad left only";
    hold(SDL_CONTROLLER_BUTTON_A, false);
    hold(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    // No event was routed in this test: the poll alone finds the held direction, stores it and
    // closes the capture.
    launcher_poll_dpad_capture(m.get());
    EXPECT_FALSE(m->capture_active);
    EXPECT_STREQ(m->pad_labels[0][2], "dpleft");
    hold(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
}

}  // namespace
}  // namespace psx_test

namespace psx_test {
namespace {

// The Keyboard column of the host shortcuts is config.ini [KeyMap], where
// the game runtime reads Rewind, SaveStateMenu, Turbo and TurboToggle: the
// labels start from the file (the runtime's defaults where it has none), a
// captured key with its modifiers is written there and shown by the hotkey of
// the same entry too, and the runtime's own reader takes it. The block's
// assist keys are left alone; the gamepad column stays in the block.
TEST_F(RouteTest, HostShortcutKeysAreTheKeyMapEntries) {
    const std::string config = (dir() / "config.ini").string();
    // Only two of the four entries are in the file, so the labels show both a value read from it
    // and a default.
    write_text(config, "[KeyMap]\nRewind = F3\nTurboToggle = Ctrl+T\n");
    m->block_binds_offered = true;
    m->assist_count = 4;
    // SetUp already loaded the bindings before this file was written, so they have to be loaded
    // again.
    launcher_binds_load(m.get(), config.c_str(), (dir() / "keybinds.ini").c_str());
    // These are pointers to the labels, not copies, so they are compared here before any capture
    // changes the text.
    const char *const seen[4] = {m->shortcut_key_labels[0], m->shortcut_key_labels[1], m->shortcut_key_labels[2],
                                 m->shortcut_key_labels[3]};
    EXPECT_STREQ(seen[0], "F3") << "from the file";
    EXPECT_STREQ(seen[1], "F7") << "SaveStateMenu's default";
    EXPECT_STREQ(seen[2], "Tab") << "Turbo's default";
    EXPECT_STREQ(seen[3], "Ctrl+T");
    EXPECT_STREQ(m->hotkey_labels[14], "F3") << "Settings > Hotkeys shows the same Rewind";

    // A case with a null label expects the capture to stay open, and the loop skips its remaining
    // fields. For the others, the label, the line in the file and the runtime's own match must all
    // agree.
    struct Case {
        const char *what;
        int row;
        SDL_Event event;
        const char *label;  // null: the capture stays open
        const char *line;   // what config.ini holds then
        int action;         // the runtime's action, and the key it must match
        SDL_Keycode sym;
        Uint16 mod;
    } cases[] = {
        {"a modifier alone waits", 2, key_down(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT), nullptr, nullptr, 0, 0,
         0},
        {"Turbo takes Shift+Q", 2, key_down(SDL_SCANCODE_Q, SDLK_q, KMOD_LSHIFT), "Shift+Q", "Turbo = Shift+Q",
         kHostKeyTurbo, SDLK_q, KMOD_LSHIFT},
        {"TurboToggle takes F10", 3, key_down(SDL_SCANCODE_F10, SDLK_F10), "F10", "TurboToggle = F10",
         kHostKeyTurboToggle, SDLK_F10, 0},
        {"Rewind takes Ctrl+F2", 0, key_down(SDL_SCANCODE_F2, SDLK_F2, KMOD_LCTRL), "Ctrl+F2", "Rewind = Ctrl+F2",
         kHostKeyRewind, SDLK_F2, KMOD_LCTRL},
    };
    for (const Case &c : cases) {
        const int32_t keys_before = m->settings.assist_keys[c.row];
        launcher_model_begin_assist_capture(m.get(), c.row, 0);
        EXPECT_FALSE(route(c.event)) << c.what;
        EXPECT_EQ(m->capture_active, c.label == nullptr) << c.what;
        // The key goes to config.ini alone. The number kept in the settings for this row must be
        // the same before and after.
        EXPECT_EQ(m->settings.assist_keys[c.row], keys_before) << c.what << ": no field of the block";
        // Closes the capture that the lone modifier leaves open. The next case starts a new one on
        // the same row.
        launcher_model_cancel_capture(m.get());
        if (!c.label) continue;
        EXPECT_STREQ(m->shortcut_key_labels[c.row], c.label) << c.what;
        EXPECT_NE(read_text(config).find(c.line), std::string::npos) << c.what << "\n" << read_text(config);
        // The runtime's reader loads the file again after each capture, so the match depends on
        // what was written and not on the launcher's model.
        host_keymap_load(config.c_str());
        EXPECT_TRUE(host_keymap_match(c.action, c.sym, c.mod)) << c.what;
    }
    host_keymap_load(nullptr);
    EXPECT_STREQ(m->hotkey_labels[4], "Shift+Q") << "the Turbo hotkey shows the shortcut's key";
    // A hotkey set in Settings shows in the shortcut row of the same entry.
    launcher_binds_set_hotkey(m.get(), 15, SDLK_F11, 0);
    // Hotkey 15 and shortcut row 1 are the same SaveStateMenu entry, so the label moves from F7 to
    // F11 without a capture.
    EXPECT_STREQ(m->shortcut_key_labels[1], "F11");
    // Reset Host Shortcuts writes the runtime's defaults back.
    launcher_model_reset_assist_bindings(m.get());
    // Each entry is back at its default in the file, including SaveStateMenu, which was changed
    // through the hotkey and not through a shortcut capture.
    for (const char *line : {"Rewind = F8", "SaveStateMenu = F7", "Turbo = Tab", "TurboToggle = F9"})
        EXPECT_NE(read_text(config).find(line), std::string::npos) << line << "\n" << read_text(config);
    // The label follows the file at once: the F10 captured above is replaced by F9.
    EXPECT_STREQ(m->shortcut_key_labels[3], "F9");
    // Another profile keeps its shortcut keys in the block.
    LauncherModel other{};
    other.profile = nullptr;
    // Row 0 lies within the count, so the null result comes from the profile and not from a row
    // out of range.
    other.assist_count = 4;
    EXPECT_EQ(launcher_binds_shortcut_key(&other, 0), nullptr);
}

}  // namespace
}  // namespace psx_test
