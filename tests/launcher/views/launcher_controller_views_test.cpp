// The controller views' rules over model states: the card grid, the source
// combo's entries (a pad held by another visible player listed disabled,
// remembered profiles of unplugged pads listed "(disconnected)"), the
// analog button of a keyboard player, the pad picture and the netplay seat.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/model/launcher_gamepads.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_pad_sources.h"
#include "launcher/platform/launcher_capture.h"
#include "launcher/platform/launcher_event_route.h"
#include "launcher/views/launcher_controller_views.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_input_rows.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_pad.h"

namespace psx_test {
namespace {

TEST(LauncherControllerGridTest, ColumnsAndCardWidth) {
    struct Case {
        float width;
        int players, columns;
        float card;
    } cases[] = {
        {620, 2, 2, 302}, {615, 2, 1, 615}, {2000, 2, 2, 992}, {2000, 4, 4, 488},
        {950, 4, 3, 306}, {100, 4, 1, 100}, {0, 1, 1, 0},
    };
    for (const Case &c : cases) {
        const int columns = controller_grid_columns(c.width, 16, c.players);
        EXPECT_EQ(columns, c.columns) << c.width << " " << c.players;
        EXPECT_FLOAT_EQ(controller_card_width(c.width, 16, columns), c.card) << c.width << " " << c.players;
    }
}

LauncherGamepadState pad(int id, const char *guid, const char *name) {
    LauncherGamepadState s{};
    s.instance_id = id;
    launcher_copy_text(s.guid, guid);
    launcher_copy_text(s.name, name);
    return s;
}

std::string listed(const LauncherModel *m, int player, const LauncherGamepadState *pads, int count) {
    PadSourceEntry e[kPadSourceEntries];
    const int n = controller_source_entries(m, player, pads, count, e);
    std::string out;
    for (int i = 0; i < n; i++)
        out += std::string(i ? ", " : "") + e[i].name + (e[i].connected ? "" : " (disconnected)") +
               (e[i].taken ? " [taken]" : "");
    return out;
}

class LauncherSourceComboTest : public TempDirTest {};

TEST_F(LauncherSourceComboTest, EntriesOverModelStates) {
    const char *a = "03000000aaaa0000aaaa000000000000", *b = "03000000bbbb0000bbbb000000000000";
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->players = 2;
    launcher_binds_load(m.get(), (dir() / "config.ini").c_str(), (dir() / "keybinds.ini").c_str());
    const LauncherGamepadState both[] = {pad(1, a, "Pad A"), pad(2, b, "Gamepad")};

    EXPECT_EQ(listed(m.get(), 1, both, 2), "Pad A, Controller") << "connected pads; a generic name reads Controller";
    // Player 1 takes pad A: player 2 lists it disabled; None for player 1 frees it.
    launcher_model_set_source(m.get(), 0, 2, 1, "Pad A", a);
    EXPECT_EQ(listed(m.get(), 1, both, 2), "Pad A [taken], Controller");
    EXPECT_EQ(listed(m.get(), 0, both, 2), "Pad A, Controller") << "its own pad is not taken";
    launcher_model_set_source(m.get(), 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(listed(m.get(), 1, both, 2), "Pad A, Controller");
    // A hidden player (beyond the visible two) takes nothing.
    launcher_model_set_source(m.get(), 5, 2, 1, "Pad A", a);
    EXPECT_EQ(listed(m.get(), 1, both, 2), "Pad A, Controller");

    // A profile remembered in input.ini, its pad unplugged: listed first, disconnected, still there to choose.
    launcher_model_set_source(m.get(), 0, 2, 1, "Pad A", a);
    launcher_binds_save_psx_gamepad(m.get(), 1);
    ASSERT_GE(launcher_binds_psx_known_count(), 1);
    launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
    const LauncherGamepadState only_b[] = {pad(2, b, "Pad B")};
    EXPECT_EQ(listed(m.get(), 1, only_b, 1), "Pad A (disconnected), Pad B");
    // The player's own pad, unplugged and not remembered, keeps its remembered id.
    m->settings.source[1] = 2;
    launcher_copy_text(m->settings.pad_guid[1], "03000000cccc0000cccc000000000000");
    launcher_copy_text(m->pad_name[1], "Pad C");
    m->pad_instance[1] = 9;
    PadSourceEntry e[kPadSourceEntries];
    const int n = controller_source_entries(m.get(), 1, only_b, 1, e);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(e[1].name, "Pad C");
    EXPECT_EQ(e[1].instance, 9);
    EXPECT_FALSE(e[1].connected);
    EXPECT_EQ(controller_source_entries(m.get(), 8, only_b, 1, e), 0) << "no such player";
}

TEST(LauncherPlayerCardTest, AnalogButtonAndPicture) {
    struct Case {
        int source, mode;
        bool analog_disabled;
        int picture;  // 1 digital, 2 analog
    } cases[] = {
        {1, 1, true, 1},   // keyboard: digital picture, Analog disabled
        {2, 1, false, 2},  // gamepad in analog mode
        {2, 2, false, 1},  // gamepad in digital mode
        {0, 1, false, 2},  // none
    };
    for (const Case &c : cases) {
        LauncherModel m{};
        m.profile = &kSystemProfilePsx;
        m.settings.source[0] = c.source;
        m.settings.pad_mode[0] = c.mode;
        EXPECT_EQ(controller_analog_disabled(&m, 0), c.analog_disabled) << c.source << " " << c.mode;
        EXPECT_EQ(controller_pad_picture(&m, 0), c.picture) << c.source << " " << c.mode;
    }
    // A profile with its own pad-mode list never locks Analog.
    LauncherModel g{};
    g.profile = &kSystemProfileGenesis;
    g.settings.source[0] = 1;
    EXPECT_FALSE(controller_analog_disabled(&g, 0));
}

// Two SDL virtual pads with distinct GUIDs, the second with its D-pad on a
// hat (as many pads have it, through a mapping): the launcher polls both;
// player 2's combo lists player 1's pad taken; a D-pad capture for player 2
// takes the hat's left by polling.
TEST_F(LauncherSourceComboTest, TwoVirtualPadsOneWithAHat) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_Joystick *one = attach_virtual_pad("Pad One", 0x0001);
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_UP;  // no D-pad buttons
    desc.nhats = 1;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x0002;
    desc.name = "Hat Pad";
    const int hat_index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(hat_index, 0) << SDL_GetError();
    char guid[40];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(hat_index), guid, sizeof guid);
    const std::string mapping = std::string(guid) +
                                ",Hat Pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
                                "leftshoulder:b9,rightshoulder:b10,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,"
                                "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5";
    ASSERT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
    SDL_Joystick *hat = SDL_JoystickOpen(hat_index);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(hat, nullptr);

    LauncherGamepadState pads[8];
    ASSERT_EQ(launcher_input_poll(pads, 8, 0), 2);
    EXPECT_STRNE(pads[0].guid, pads[1].guid);
    const int first = std::strcmp(pads[0].name, "Pad One") == 0 ? 0 : 1, second = 1 - first;
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->players = 2;
    launcher_binds_load(m.get(), (dir() / "config.ini").c_str(), (dir() / "keybinds.ini").c_str());
    launcher_model_set_source(m.get(), 0, 2, pads[first].instance_id, pads[first].name, pads[first].guid);
    launcher_model_set_source(m.get(), 1, 2, pads[second].instance_id, pads[second].name, pads[second].guid);
    EXPECT_EQ(listed(m.get(), 1, pads, 2), "Hat Pad, Pad One [taken]") << "its own pad first";

    m->player = 1;
    // Full-range triggers at rest (a centred one reads half pressed).
    for (int t : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT})
        SDL_JoystickSetVirtualAxis(hat, t, -32768);
    SDL_GameControllerUpdate();
    launcher_binds_set_pad_button(m.get(), 2, 2, 1, SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
    ASSERT_STREQ(m->pad_labels[1][2], "dpup");
    launcher_model_begin_pad_capture(m.get(), 2);  // Left
    launcher_poll_dpad_capture(m.get());
    EXPECT_FALSE(m->capture_wait_rest) << "the pad is at rest";
    EXPECT_TRUE(m->capture_active);
    SDL_JoystickSetVirtualHat(hat, 0, SDL_HAT_LEFT);
    SDL_GameControllerUpdate();
    launcher_poll_dpad_capture(m.get());
    EXPECT_FALSE(m->capture_active) << "the hat's left ends the capture";
    EXPECT_STREQ(m->pad_labels[1][2], "dpleft");
    SDL_JoystickSetVirtualHat(hat, 0, SDL_HAT_CENTERED);

    launcher_input_shutdown();
    SDL_JoystickClose(one);
    SDL_JoystickClose(hat);
    for (int i = SDL_NumJoysticks() - 1; i >= 0; i--)
        if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The seat over launch records and lobby members: a valid launch record
// decides; else the first member named as the player (the block's name, else
// the session's) gives its slot + 1, or its place + 1 without a slot.
const char *g_session_name = "";

TEST(LauncherPlayerCardTest, NetplaySeat) {
    LauncherModel none{};
    EXPECT_EQ(controller_netplay_seat(&none), 1) << "no netplay table";
    struct Case {
        const char *what;
        int launch_valid, launch_slot;
        const char *block_name, *session_name;
        std::vector<TovrelLauncherCNetplayMember> members;
        int seat;
    } cases[] = {
        {"nothing known", 0, 0, "", "", {}, 1},
        {"a valid launch record", 1, 2, "Ann", "", {member(0, "Ann", 5)}, 3},
        {"a launch record without a slot", 1, -1, "", "", {}, 1},
        {"a record not valid: the lobby decides", 0, 3, "Ann", "", {member(0, "Bob", 5), member(1, "Ann", 5)}, 2},
        {"the first of two members named alike", 0, 0, "Ann", "", {member(2, "Ann", 5), member(3, "Ann", 5)}, 3},
        {"a member without a seat: its place", 0, 0, "Ann", "", {member(0, "Bob", 5), member(-1, "Ann", 5)}, 2},
        {"the session's name when the block has none", 0, 0, "", "Cy", {member(0, "Bob", 5), member(4, "Cy", 5)}, 5},
        {"the block's name before the session's", 0, 0, "Bob", "Cy", {member(0, "Bob", 5), member(4, "Cy", 5)}, 1},
        {"no member of that name", 0, 0, "Dee", "", {member(1, "Bob", 5)}, 1},
        {"a name differing in case", 0, 0, "ann", "", {member(1, "Ann", 5)}, 1},
    };
    for (const Case &c : cases) {
        FakeNp np;
        np.launch.requested = c.launch_valid;
        np.launch.local_slot = c.launch_slot;
        np.members = c.members;
        g_session_name = c.session_name;
        TovrelLauncherCNetplayCallbacks table = make_table(np);
        table.player_name = [](void *) { return g_session_name; };
        LauncherModel m{};
        m.netplay = &table;
        std::snprintf(m.settings.player_name, sizeof m.settings.player_name, "%s", c.block_name);
        EXPECT_EQ(controller_netplay_seat(&m), c.seat) << c.what;
    }
    // A table without the launch reader and the member list.
    TovrelLauncherCNetplayCallbacks bare{};
    LauncherModel m{};
    m.netplay = &bare;
    std::snprintf(m.settings.player_name, sizeof m.settings.player_name, "Ann");
    EXPECT_EQ(controller_netplay_seat(&m), 1);
}

}  // namespace
}  // namespace psx_test

namespace psx_test {
namespace {

// Every capture prompt of the PlayStation binding tables fits its button
// with the frame padding on both sides (a cut "[ press a key... ]" reads as
// a broken button).
TEST(LauncherControllerGridTest, CapturePromptsFitTheirButtons) {
    HeadlessUi ui;
    ui.frame([] {
        const float padding = ImGui::GetStyle().FramePadding.x * 2;
        const float width = controller_bind_button_width();
        EXPECT_GE(width, 140.0f);
        for (const char *prompt :
             {"[ press a key... ]", "[ press an alt... ]", "[ release button... ]", "[ press a button... ]"})
            EXPECT_LE(ImGui::CalcTextSize(prompt).x + padding, width) << prompt;
        EXPECT_FLOAT_EQ(lg_button_width("Delete Gamepad##x", 1), ImGui::CalcTextSize("Delete Gamepad").x + padding)
            << "the id after ## takes no room";
    });
}

}  // namespace
}  // namespace psx_test
