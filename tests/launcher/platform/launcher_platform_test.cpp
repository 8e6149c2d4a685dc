// The launcher's host layer: the window fit, a real window on SDL's
// offscreen driver, pictures and their colour key, polled virtual gamepads,
// the file dialogs through a stand-in zenity, and the PlayStation rows'
// gamepads following the connected pads.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_pad_binds_store.h"
#include "launcher/model/launcher_gamepads.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_pad_sources.h"
#include "launcher/platform/launcher_dialogs.h"
#include "launcher/platform/launcher_platform.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// The expected sizes all fit one rule: take 64 off each usable side, scale the requested 1100x880
// down into what is left, then raise the width to 820 and the height to 600 where there is room.
// For 1280x720, 720 - 64 = 656 and 656 * 1100 / 880 = 820. For 1000x700 the scaled width of 795 is
// raised to 820, since 936 is available. For 800x600 only 736x536 is left, so neither minimum
// applies and the result is 670x536. A side with nothing left after the margin, such as 0 or 60,
// gives the requested size back.
TEST(LauncherWindowFitTest, TheFitTable) {
    struct Case {
        int uw, uh, w, h;
    } cases[] = {{1920, 1040, 1100, 880}, {1280, 720, 820, 656}, {1000, 700, 820, 636}, {900, 640, 820, 576},
                 {700, 1000, 636, 600},   {800, 600, 670, 536},  {0, 0, 1100, 880},     {60, 900, 1100, 880}};
    for (const Case &c : cases) {
        int w = 0, h = 0;
        launcher_fit_window_size(1100, 880, c.uw, c.uh, &w, &h);
        EXPECT_EQ(w, c.w) << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.h) << c.uw << "x" << c.uh;
    }
}

TEST(LauncherWindowFitTest, AnOffscreenWindowWithItsContext) {
    // Must be set before the first open, because SDL reads the driver name when its video
    // subsystem starts.
    ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    struct Bounds {
        const char *forced;
        int w, h;
    } bounds[] = {{"1280x720", 820, 656}, {"1920x1040", 1100, 880}};
    for (const Bounds &b : bounds) {
        // Two rows of the fit table again, this time through a real open, which shows that the
        // window takes the fitted size and not the requested one. The override lives for one pass
        // of the loop, so each window sees its own bounds.
        ScopedEnv forced("LNG_FORCE_USABLE_BOUNDS", b.forced);
        LauncherPlatform p;
        launcher_platform_set_quit_sdl(1);
        if (!launcher_platform_open(&p, "Launcher test", 1100, 880))
            GTEST_SKIP() << "no OpenGL 3.3 context on the offscreen driver: " << SDL_GetError();
        EXPECT_EQ(p.width, b.w) << b.forced;
        EXPECT_EQ(p.height, b.h) << b.forced;
        EXPECT_GT(p.pixel_width, 0);
        EXPECT_FLOAT_EQ(p.display_scale, 1.0f);
        launcher_platform_present(&p);
        launcher_platform_close(&p);
        EXPECT_EQ(p.window, nullptr);
    }
}

class LauncherImageTest : public TempDirTest {};

TEST_F(LauncherImageTest, ColourKeyAndRowOrder) {
    // A 3x2 TGA (uncompressed, top-left origin): a dark first pixel.
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 32, 0x28};
    const uint8_t bgra[6][4] = {{10, 10, 10, 255}, {12, 10, 10, 255}, {40, 10, 10, 255},
                                {10, 10, 10, 255}, {200, 0, 0, 255},  {0, 200, 0, 255}};
    // The file stores blue first, so the pixels are appended as they stand and the loader has to
    // swap red and blue.
    for (const auto &px : bgra) tga.insert(tga.end(), px, px + 4);
    write_file(dir() / "k.tga", tga);
    int w = 0, h = 0;
    unsigned char *rgba = launcher_image_load_rgba((dir() / "k.tga").c_str(), &w, &h);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // Byte 18 is channel 2 of pixel 4, the middle of the second row. With the rows upside down it
    // would read 12, the blue of pixel 1.
    EXPECT_EQ(rgba[4 * 4 + 2], 200);  // row 2's blue pixel: B G R order became R G B
    // The key is the first pixel's colour, (10, 10, 10). Pixel 1 differs from it by 2 and pixel 2
    // by 30, in blue alone, so tolerances 2 and 30 show that the limit itself still counts as a
    // match. A negative tolerance acts as 0, which still clears the exact match at pixel 3.
    struct Case {
        int tolerance;
        std::vector<int> alpha;
    } cases[] = {{0, {0, 255, 255, 0, 255, 255}},
                 {-5, {0, 255, 255, 0, 255, 255}},
                 {2, {0, 0, 255, 0, 255, 255}},
                 {30, {0, 0, 0, 0, 255, 255}}};
    for (const Case &c : cases) {
        // The key is applied in place, so each case needs a fresh copy; otherwise pixels cleared
        // by one tolerance would stay cleared for the next. 24 bytes are 6 pixels of 4.
        std::vector<unsigned char> copy(rgba, rgba + 24);
        launcher_image_colorkey(copy.data(), 3, 2, c.tolerance);
        std::vector<int> alpha;
        for (int i = 0; i < 6; i++) alpha.push_back(copy[i * 4 + 3]);
        EXPECT_EQ(alpha, c.alpha) << c.tolerance;
    }
    launcher_image_free(rgba);
    EXPECT_EQ(launcher_image_load_rgba((dir() / "missing.tga").c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(launcher_texture_load("").id, 0u);
}

class LauncherPadsTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    // The order matters: the launcher's input layer shuts down while the joysticks still exist,
    // the gyroscope calls are reset so that the recording ones don't reach another test, and
    // detaching needs the SDL subsystem, which therefore stops after it.
    void TearDown() override {
        launcher_input_shutdown();
        launcher_input_set_gyro_ops(nullptr);
        for (int i = int(joys.size()) - 1; i >= 0; i--) detach(i);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        TempDirTest::TearDown();
    }
    // Returns the pad's slot in joys, not SDL's device index, which can change when another pad
    // goes away. The product number tells the pads apart: 1 and 2 are expected to get different
    // GUIDs, and attaching 1 again is expected to bring the same GUID back.
    int attach(uint16_t product) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = 0x1234;
        desc.product_id = product;
        desc.name = product == 1 ? "Pad One" : nullptr;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        joys.push_back(SDL_JoystickOpen(index));
        SDL_GameControllerUpdate();
        return int(joys.size()) - 1;
    }
    // Finds the device by its instance id, since the device index from attach may have shifted.
    // The id has to be read before the joystick is closed. A slot that is already empty is left
    // alone, so TearDown can go over pads a test has detached itself.
    void detach(int n) {
        if (!joys[n]) return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(joys[n]);
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickClose(joys[n]);
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        // The slot is emptied, not erased, so that the numbers handed out by attach stay valid.
        joys[n] = nullptr;
        SDL_GameControllerUpdate();
    }
    // SDL counts instance ids from 0, while a row's pad_instance of 0 means no pad, so ids are
    // compared in the launcher's form. The joystick must still be open here.
    int32_t instance(int n) { return launcher_input_id_from_sdl(SDL_JoystickInstanceID(joys[n])); }
    std::vector<SDL_Joystick *> joys;
    LauncherGamepadState pads[20];
};

TEST_F(LauncherPadsTest, PollMaskAndRest) {
    const int a = attach(1);
    const int b = attach(2);
    // A capacity of 0 is valid and reports no pads, even with two attached.
    EXPECT_EQ(launcher_input_poll(pads, 0, 0), 0);
    EXPECT_EQ(launcher_input_poll(pads, 20, 0), 2);
    EXPECT_EQ(pads[0].instance_id, instance(a));
    EXPECT_STREQ(pads[0].name, "Pad One");
    EXPECT_EQ(std::strlen(pads[0].guid), 32u);
    EXPECT_STRNE(pads[0].guid, pads[1].guid);

    SDL_JoystickSetVirtualButton(joys[b], SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(joys[b], SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    // A virtual button or axis takes effect only at the next update, so each change is followed by
    // one before it is read.
    SDL_GameControllerUpdate();
    // The bit number is SDL's button number: A is 0 and D-pad up is 11.
    EXPECT_EQ(launcher_input_gamepad_button_mask(instance(b)), (1u << 0) | (1u << 11));
    EXPECT_EQ(launcher_input_gamepad_at_rest(instance(b)), 0);
    SDL_JoystickSetVirtualButton(joys[b], SDL_CONTROLLER_BUTTON_A, 0);
    SDL_JoystickSetVirtualButton(joys[b], SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
    // The buttons are up again, so the stick alone decides: 7999 either way still counts as rest,
    // 8000 does not.
    for (auto [v, rest] : {std::pair{7999, 1}, {-7999, 1}, {8000, 0}, {-8000, 0}}) {
        SDL_JoystickSetVirtualAxis(joys[b], SDL_CONTROLLER_AXIS_LEFTX, Sint16(v));
        SDL_GameControllerUpdate();
        EXPECT_EQ(launcher_input_gamepad_at_rest(instance(b)), rest) << v;
    }
    // Unplugged between polls: closed by the next one.
    const int32_t gone = instance(a);
    detach(a);
    EXPECT_EQ(launcher_input_poll(pads, 8, 0), 1);
    // An id whose pad is gone is not an error: it reads as no buttons held and at rest.
    EXPECT_EQ(launcher_input_gamepad_button_mask(gone), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(gone), 1);
}

// A recording gyroscope: SDL2's virtual pads have no sensors, so the test
// stands in for the sensor calls the poll makes.
struct FakeGyro {
    // The state is static because the calls below are plain function pointers and cannot capture
    // anything. It outlives a test, so whoever changes it has to put it back.
    static inline bool present = true;
    static inline bool enable_fails = false;
    static inline float sample[3] = {};
    static inline std::vector<std::string> calls;
    static constexpr LauncherGyroOps ops = {
        [](void *) { return present ? 1 : 0; },
        [](void *, int on) {
            // Logged before the result is chosen, so a failed switch-on still appears as "on".
            // Switching off never fails.
            calls.push_back(on ? "on" : "off");
            return on && enable_fails ? -1 : 0;
        },
        [](void *, float out[3]) {
            calls.push_back("read");
            std::copy(sample, sample + 3, out);
            return 0;
        },
    };
};

TEST_F(LauncherPadsTest, GyroscopeSource) {
    attach(1);
    // SDL's own calls: a virtual pad has no gyroscope, so no sample.
    ASSERT_EQ(launcher_input_poll(pads, 8, 1), 1);
    EXPECT_EQ(pads[0].gyro_valid, 0);
    EXPECT_EQ(pads[0].gyro, 0.0f);

    launcher_input_set_gyro_ops(&FakeGyro::ops);
    FakeGyro::calls.clear();
    // Three different values, so the 0.75 expected below shows that the poll reports the third
    // component.
    FakeGyro::sample[0] = 1.5f, FakeGyro::sample[1] = -2.0f, FakeGyro::sample[2] = 0.75f;
    // The steps build on each other, because the input layer remembers between polls whether the
    // gyroscope is on. They can't be reordered or run singly: "read" alone in the second step
    // depends on the "on" of the first.
    struct Step {
        const char *what;
        int gyro;
        bool present, enable_fails;
        int valid;
        float value;
        std::vector<std::string> calls;
    } steps[] = {
        {"switched on once, then read", 1, true, false, 1, 0.75f, {"on", "read"}},
        {"already on: read only", 1, true, false, 1, 0.75f, {"read"}},
        {"motion off: switched off", 0, true, false, 0, 0.0f, {"off"}},
        {"stays off", 0, true, false, 0, 0.0f, {}},
        {"a failed switch-on reads nothing", 1, true, true, 0, 0.0f, {"on"}},
        {"and is tried again", 1, true, false, 1, 0.75f, {"on", "read"}},
    };
    for (const Step &s : steps) {
        FakeGyro::calls.clear();
        FakeGyro::present = s.present;
        FakeGyro::enable_fails = s.enable_fails;
        ASSERT_EQ(launcher_input_poll(pads, 8, s.gyro), 1) << s.what;
        EXPECT_EQ(pads[0].gyro_valid, s.valid) << s.what;
        EXPECT_EQ(pads[0].gyro, s.value) << s.what;
        EXPECT_EQ(FakeGyro::calls, s.calls) << s.what;
    }
    // A pad without a gyroscope is never switched on; a vanished pad's gyroscope is switched off.
    FakeGyro::calls.clear();
    // The last step left the gyroscope on, so the poll that notices the missing pad must still
    // send one "off", although it returns no pads.
    detach(0);
    EXPECT_EQ(launcher_input_poll(pads, 8, 1), 0);
    EXPECT_EQ(FakeGyro::calls, std::vector<std::string>{"off"});
    attach(2);
    // Cleared before the first poll that sees the new pad, so that no switch-on can slip in
    // earlier.
    FakeGyro::present = false;
    FakeGyro::calls.clear();
    ASSERT_EQ(launcher_input_poll(pads, 8, 1), 1);
    EXPECT_EQ(pads[0].gyro_valid, 0);
    EXPECT_TRUE(FakeGyro::calls.empty());
    FakeGyro::present = true;
}

TEST_F(LauncherPadsTest, RowsFollowTheConnectedPads) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->players = 8;
    m->settings.multitap = 1;
    launcher_binds_load(m.get(), (dir() / "config.ini").c_str(), (dir() / "keybinds.ini").c_str());
    // Source 2 is a gamepad row and 1 the keyboard. Set after the load, so that nothing read there
    // replaces it.
    m->settings.source[0] = m->settings.source[1] = 2;
    const int a = attach(1);
    attach(2);
    int n = launcher_input_poll(pads, 8, 0);
    launcher_binds_sync_psx_pad_sources(m.get(), pads, n);
    EXPECT_STREQ(m->settings.pad_guid[0], pads[0].guid);
    EXPECT_STREQ(m->settings.pad_guid[1], pads[1].guid);
    EXPECT_EQ(m->pad_instance[0], instance(a));
    // Copied, because the next poll overwrites pads.
    const std::string first_guid = pads[0].guid;

    // Unplugged: the row keeps its GUID with instance 0; replugged: the id comes back.
    detach(a);
    // The second pad is now the only one and moves to pads[0], yet row 0 must not take it over:
    // rows are matched by GUID, not by position in the list.
    n = launcher_input_poll(pads, 8, 0);
    launcher_binds_sync_psx_pad_sources(m.get(), pads, n);
    EXPECT_EQ(m->settings.pad_guid[0], first_guid);
    EXPECT_EQ(m->pad_instance[0], 0);
    // The same product gives the same GUID but a new instance id, so the row has to be found by
    // the GUID and given the new id.
    const int again = attach(1);
    n = launcher_input_poll(pads, 8, 0);
    launcher_binds_sync_psx_pad_sources(m.get(), pads, n);
    EXPECT_EQ(m->pad_instance[0], instance(again));

    // A hidden gamepad row without a pad gets one at PLAY, and a profile.
    m->settings.multitap = 0;
    // Row 5 is the sixth player, out of sight with the multitap off.
    m->settings.source[5] = 2;
    launcher_binds_prepare_psx_launch(m.get(), pads, n);
    EXPECT_NE(m->settings.pad_guid[5][0], '\0');
    // Still two profiles, one for each pad: filling row 5 adds no third.
    EXPECT_EQ(launcher_binds_psx_known_count(), 2);
    EXPECT_NE(read_text(dir() / "input.ini").find("[mapping." + first_guid + "]"), std::string::npos);

    // Deleting the pad switches every row that used it to the keyboard.
    launcher_copy_text(m->settings.pad_guid[2], m->settings.pad_guid[1]);
    m->settings.source[2] = 2;
    // Kept before the delete, which may change the row's own copy.
    const std::string shared = m->settings.pad_guid[1];
    launcher_binds_delete_psx_gamepad(m.get(), 2);
    EXPECT_EQ(m->settings.source[1], 1);
    EXPECT_EQ(m->settings.source[2], 1);
    EXPECT_EQ(read_text(dir() / "input.ini").find("[mapping." + shared + "]"), std::string::npos);
}

class LauncherDialogTest : public TempDirTest {};

// Patterns ignore case and must match the whole ending, so "a.cue.bak" and "x.bin2" fail. "*.*"
// also accepts a name without a dot, and no patterns at all accept everything.
TEST_F(LauncherDialogTest, PatternsAndTheStandInZenity) {
    const char *cue[] = {"*.cue", "*.bin"};
    const char *any[] = {"*.*"};
    const char *star[] = {"*"};
    struct Case {
        const char *file;
        const char *const *patterns;
        int count;
        bool ok;
    } cases[] = {
        {"/d/disc.CUE", cue, 2, true}, {"/d/a.Bin", cue, 2, true},     {"/d/a.cue.bak", cue, 2, false},
        {"/d/cue", cue, 2, false},     {"/d/disc", any, 1, true},      {"/d/disc", star, 1, true},
        {"/d/x.bin2", cue, 2, false},  {"C:\\g\\a.cue", cue, 2, true}, {"/d/a.iso", nullptr, 0, true},
    };
    for (const Case &c : cases) EXPECT_EQ(launcher_file_matches_patterns(c.file, c.patterns, c.count), c.ok) << c.file;

    // Without a display or zenity the pick cannot work.
    char out[256];
    {
        // A null value removes the variable. The pick then returns -1, for no usable dialog, as
        // distinct from 0, for no file taken.
        ScopedEnv display("DISPLAY", nullptr);
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        EXPECT_EQ(launcher_try_pick_file("t", cue, 2, "Discs", out, sizeof out), -1);
    }
    // A stand-in zenity that records its arguments, one per line.
    const std::string bin = (dir() / "bin").string();
    std::filesystem::create_directories(bin);
    write_text(bin + "/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                                    (dir() / "args").string() + "\"; done\nprintf '%s\\n' \"$ZENITY_ANSWER\"\n");
    chmod((bin + "/zenity").c_str(), 0755);
    ScopedEnv path("PATH", bin.c_str());
    ScopedEnv display("DISPLAY", ":99");
    {
        ScopedEnv answer("ZENITY_ANSWER", "/games/Disc One.CUE");
        // The quotes and the command substitution in the title must reach zenity as one unchanged
        // argument, which the recorded arguments show below. The answer has a space and an
        // upper-case ending and is still accepted.
        ASSERT_EQ(launcher_try_pick_file("Pick \"it\" $(touch x) now", cue, 2, "Discs", out, sizeof out), 1);
        EXPECT_STREQ(out, "/games/Disc One.CUE");
    }
    const std::string args = read_text(dir() / "args");
    EXPECT_NE(args.find("--title\nPick \"it\" $(touch x) now\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--file-filter=Discs | *.cue *.bin\n"), std::string::npos) << args;
    EXPECT_FALSE(std::filesystem::exists(dir() / "x"));
    {
        ScopedEnv answer("ZENITY_ANSWER", "/games/readme.txt");
        // The buffer still holds the disc path from the pick above, so the empty string checked
        // next shows that a refused answer clears it.
        EXPECT_EQ(launcher_try_pick_file("t", cue, 2, "Discs", out, sizeof out), 0);  // refused
        EXPECT_STREQ(out, "");
    }
    {
        ScopedEnv answer("ZENITY_ANSWER", "/games");
        // A folder has no patterns to pass, and a null title is accepted.
        EXPECT_EQ(launcher_pick_folder(nullptr, out, sizeof out), 1);
        EXPECT_STREQ(out, "/games");
    }
}

}  // namespace
}  // namespace psx_test
