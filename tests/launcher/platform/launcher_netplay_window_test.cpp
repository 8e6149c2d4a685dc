// The launcher's modals and the lobby room in the real window: the BIOS
// prompt's "Use OpenBIOS" then PLAY starts the game on the built-in BIOS,
// Restore Defaults brings back the host's defaults, and the host's Play in
// the room leaves the launcher with the session's launch record.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "launcher/model/launcher_netplay_actions.h"
#include "launcher/model/launcher_settings_ops.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/launcher/launcher_window_fixture.h"

namespace psx_test {
namespace {

// Where the last row of a modal's buttons is: a window's rectangle and the
// style, read after a frame.
struct ModalRect {
    static inline std::string name;
    static inline ImVec2 pos, size, pad, spacing;
    static inline float frame_h = 0;
    static void find(LauncherModel *, int) {
        for (ImGuiWindow *w : GImGui->Windows)
            if (w->Active && name == w->Name) {
                pos = w->Pos, size = w->Size;
                pad = GImGui->Style.WindowPadding, spacing = GImGui->Style.ItemSpacing;
                frame_h = ImGui::GetFrameHeight();
            }
    }
    // A click on the button that starts `left` px into the last row, `width` wide and `height` high.
    static std::string click(float left, float width, float height) {
        char text[64];
        std::snprintf(text, sizeof text, "click:%d,%d", int(pos.x + pad.x + left + width * 0.5f),
                      int(pos.y + size.y - pad.y - height * 0.5f));
        return text;
    }
};

class ModalWindowTest : public LauncherWindowTest {
protected:
    void SetUp() override {
        LauncherWindowTest::SetUp();
        game.media_noun = "Disc";
        game.disc_verify_cb = verified_disc;
        disc = (dir() / "game.cue").string();
        write_text(disc, "FILE \"game.bin\" BINARY\n");
    }
    // Runs `script` once to find the modal `name`; false when no window opens.
    bool locate(const char *name, const std::string &script) {
        ModalRect::name = name;
        ModalRect::size = ImVec2(0, 0);
        launcher_debug_set_frame_hook(ModalRect::find);
        envs.set("LNG_SCRIPT", script.c_str());
        int result = -1;
        const bool opened = run(result, disc.c_str());
        launcher_debug_set_frame_hook(nullptr);
        launcher_debug_rewind();
        return opened;
    }
    std::string disc;
};

TEST_F(ModalWindowTest, UseOpenBiosFromTheBiosPromptThenPlay) {
    game.bios_selectable = 1;
    std::snprintf(block.bios_path, sizeof block.bios_path, "%s", (dir() / "missing.bin").c_str());
    const std::string open_prompt = "wait:3;click:970,818;wait:4";
    if (!locate("BIOS not ready to Play", open_prompt)) GTEST_SKIP() << "no launcher window on this machine";
    ASSERT_GT(ModalRect::size.x, 0) << "the prompt opened";
    // "Generate & rebuild…" (200 wide), then "Use OpenBIOS" (130 wide), 32 high.
    const float use_openbios_left = 200 + ModalRect::spacing.x;
    envs.set(
        "LNG_SCRIPT",
        (open_prompt + ";" + ModalRect::click(use_openbios_left, 130, 32) + ";wait:3;click:970,818;wait:3").c_str());
    int result = -1;
    ASSERT_TRUE(run(result, disc.c_str()));
    EXPECT_EQ(result, 0) << "played";
    EXPECT_STREQ(block.bios_path, "") << "the built-in BIOS";
    EXPECT_EQ(out_path, disc);
}

TEST_F(ModalWindowTest, RestoreDefaultsBringsBackTheHostsDefaults) {
    TovrelLauncherCSettings defaults{};
    defaults.volume = 55;
    game.defaults = &defaults;
    block.volume = 90;
    const std::string open = "view:settings;wait:3;click:99,818;wait:4";
    if (!locate("Restore default settings?", open)) GTEST_SKIP() << "no launcher window on this machine";
    ASSERT_GT(ModalRect::size.x, 0) << "the confirmation opened";
    // "Cancel" (120 wide), then "Restore Defaults" (150 wide), one frame high.
    envs.set("LNG_SCRIPT", (open + ";" + ModalRect::click(120 + ModalRect::spacing.x, 150, ModalRect::frame_h) +
                            ";wait:3;view:dashboard;wait:2;click:970,818;wait:3")
                               .c_str());
    int result = -1;
    ASSERT_TRUE(run(result, disc.c_str()));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(block.volume, 55);
}

// The host in a room of two presses Play: the session's launch is ready at
// once, and the launcher leaves with its record.
FakeNp g_room;
TovrelLauncherCNetplayCallbacks g_room_table;
void room_setup(LauncherModel *m, int frame) {
    if (frame == 0) {
        g_room_table = make_table(g_room);
        m->netplay = &g_room_table;
        m->netplay_available = true;
        m->lobby_rollback = true;
        launcher_copy_text(m->settings.player_name, "Ann");
    }
    ModalRect::find(m, frame);
}

TEST_F(ModalWindowTest, HostPlaysFromTheRoom) {
    g_room = FakeNp{};
    g_room.in_lobby = 1;
    g_room.members = {member(0, "Ann", -1, 1), member(1, "Bob", 100)};
    g_room.members[0].is_host = 1;
    g_room.launch.requested = 1;
    g_room.launch.session_id = 77;
    g_room.launch_pending = 0;
    ModalRect::name = "LOBBY";
    ModalRect::size = ImVec2(0, 0);
    launcher_debug_set_frame_hook(room_setup);
    envs.set("LNG_SCRIPT", "wait:4");
    int result = -1;
    if (!run(result, disc.c_str())) GTEST_SKIP() << "no launcher window on this machine";
    ASSERT_GT(ModalRect::size.x, 0) << "the room opened";
    EXPECT_EQ(result, 1) << "nothing started yet";
    // "▶ Play", 150 wide, at the right of the last row; the session then has the launch ready.
    g_room.calls.clear();
    g_room.launch_pending = 0;
    launcher_debug_rewind();
    const float play_left = ModalRect::size.x - 2 * ModalRect::pad.x - 150;
    envs.set("LNG_SCRIPT", ("wait:4;" + ModalRect::click(play_left, 150, 36) + ";wait:4").c_str());
    g_room.start_result = 0;
    struct Ready {
        static int start(void *u, const TovrelLauncherCSettings *) {
            FakeNp::of(u).launch_pending = 1;
            return 0;
        }
    };
    g_room_table.request_start = Ready::start;
    launcher_debug_set_frame_hook([](LauncherModel *m, int frame) {
        room_setup(m, frame);
        if (frame == 0) g_room_table.request_start = Ready::start;
    });
    ASSERT_TRUE(run(result, disc.c_str()));
    EXPECT_EQ(result, 0) << "left the launcher to play";
    EXPECT_EQ(block.netplay_launch.session_id, 77u);
    EXPECT_EQ(g_room.delay_set, 6) << "100 ms with rollback";
    EXPECT_EQ(g_room.prediction_set, 10);
    EXPECT_EQ(g_room.ready, 1);
}

// A modal open while the window is resized is centred again on the new size.
struct Centring {
    static inline std::vector<std::pair<ImVec2, ImVec2>> seen;  // the modal's centre and the viewport's, per frame
    static void hook(LauncherModel *m, int frame) {
        if (frame == 0) m->restore_confirm_open = true;
        for (ImGuiWindow *w : GImGui->Windows)
            if (w->Active && std::strcmp(w->Name, "Restore default settings?") == 0) {
                const ImGuiViewport *vp = ImGui::GetMainViewport();
                seen.push_back({ImVec2(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y * 0.5f),
                                ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f)});
            }
    }
};

TEST_F(ModalWindowTest, AModalIsCentredAgainWhenTheWindowIsResized) {
    Centring::seen.clear();
    launcher_debug_set_frame_hook(Centring::hook);
    envs.set("LNG_SCRIPT", "wait:4;size:900x700;wait:4;size:1300x900;wait:4");
    int result = -1;
    if (!run(result, disc.c_str())) GTEST_SKIP() << "no launcher window on this machine";
    ASSERT_GE(Centring::seen.size(), 10u);
    std::vector<float> centres;
    for (const auto &[modal, viewport] : Centring::seen)
        if (centres.empty() || centres.back() != viewport.x) centres.push_back(viewport.x);
    EXPECT_GE(centres.size(), 2u) << "the window took a new size";
    const auto &[modal, viewport] = Centring::seen.back();
    EXPECT_NEAR(modal.x, viewport.x, 2.0f);
    EXPECT_NEAR(modal.y, viewport.y, 2.0f);
}

// --- Screenshots of the Netplay view, the room, the host form and every modal ---

FakeNp g_netplay_shot_np;
TovrelLauncherCNetplayCallbacks g_netplay_shot_table;
void shot_netplay(LauncherModel *m, bool lobbies, bool room) {
    g_netplay_shot_np = FakeNp{};
    if (lobbies) {
        g_netplay_shot_np.lobbies = {lobby("a1", "Ann's Lobby", 2), lobby("lan:192.168.1.20:7777", "LAN - Den", 4),
                                     lobby("b2", "Locked room", 2, 1)};
        g_netplay_shot_np.lobbies[0].player_count = 1;
        g_netplay_shot_np.lobbies[0].latency_ms = 38;
        g_netplay_shot_np.lobbies[1].latency_ms = -1;
        std::snprintf(g_netplay_shot_np.lobbies[0].game_name, sizeof g_netplay_shot_np.lobbies[0].game_name,
                      "Test Game");
    }
    if (room) {
        g_netplay_shot_np.in_lobby = 1;
        g_netplay_shot_np.members = {member(0, "Ann", -1, 1), member(1, "Bob", 42)};
        g_netplay_shot_np.members[0].is_host = 1;
        m->in_lan_room = true;
        launcher_copy_text(m->room_endpoint, "192.168.1.5:7777");
        m->room_seats = 4;
    }
    g_netplay_shot_table = make_table(g_netplay_shot_np);
    m->netplay = &g_netplay_shot_table;
    m->netplay_available = true;
    launcher_copy_text(m->settings.player_name, "Ann");
    launcher_model_set_view(m, 3);
}
template <bool Lobbies, bool Room>
void shot_view(LauncherModel *m, int frame) {
    if (frame == 0) shot_netplay(m, Lobbies, Room);
}
void shot_host(LauncherModel *m, int frame) {
    if (frame != 0) return;
    shot_netplay(m, false, false);
    g_netplay_shot_np.addresses = {{"192.168.1.5", "eth0"}, {"10.0.0.2", "wlan0"}};
    np_refresh_host_ip(m);
    launcher_copy_text(m->host_port, "7777");
    launcher_copy_text(m->host_lobby_name, "Ann's Lobby");
    m->host_modal_open = true;
}
// Opens one modal by its flag (over the Netplay view for the netplay forms).
template <bool LauncherModel::*Flag, bool Netplay>
void shot_modal(LauncherModel *m, int frame) {
    if (frame != 0) return;
    if (Netplay) shot_netplay(m, false, false);
    m->*Flag = true;
}

const HookShot kNetplayShots[] = {
    {"netplay_empty", shot_view<false, false>},
    {"netplay_listed", shot_view<true, false>},
    {"netplay_room", shot_view<false, true>},
    {"netplay_host", shot_host},
    {"modal_player_name", shot_modal<&LauncherModel::name_prompt_open, true>},
    {"modal_network_settings", shot_modal<&LauncherModel::network_settings_open, true>},
    {"modal_join_direct", shot_modal<&LauncherModel::join_direct_open, true>},
    {"modal_join_lobby", shot_modal<&LauncherModel::join_password_open, true>},
    {"modal_skip", shot_modal<&LauncherModel::skip_confirm_open, false>},
    {"modal_restore", shot_modal<&LauncherModel::restore_confirm_open, false>},
    {"modal_bios_switch", shot_modal<&LauncherModel::bios_confirm_open, false>},
    {"modal_bios_play", shot_modal<&LauncherModel::bios_play_prompt_open, false>},
};

TEST(NetplayScreenshotTest, EveryNetplayViewAndModalMatchesItsReference) {
    check_hook_shots("NetplayScreenshotTest.*", kNetplayShots);
}

}  // namespace
}  // namespace psx_test
