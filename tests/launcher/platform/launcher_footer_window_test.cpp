// The Dashboard's footer and layout in the real window: the Netplay view's
// actions at 707 and 708 px of footer, PLAY with a BIOS that blocks it, and
// the three-or-more-player layout.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/model/launcher_settings_ops.h"
#include "tests/launcher/launcher_window_fixture.h"

namespace psx_test {
namespace {

class FooterWindowTest : public LauncherWindowTest {
protected:
    void SetUp() override {
        LauncherWindowTest::SetUp();
        game.media_noun = "Disc";
        disc = (dir() / "game.cue").string();
        write_text(disc, "FILE \"game.bin\" BINARY\n");
    }
    std::string disc;
};

// The footer is the window's width less 24 px on each side. Refresh sits
// 380 px from its left: at 708 px a click there refreshes (the lobby
// selection becomes none), at 707 px only the Actions menu is there.
struct NetplayFooter {
    static inline std::vector<int> lobby;
    static void step(LauncherModel *m, int frame) {
        if (frame == 1) launcher_model_set_view(m, 3);
        // After the view's own reconnect on entry (which clears the selection).
        if (frame == 2 || frame == 12) m->selected_lobby = 5;
        lobby.push_back(m->selected_lobby);
    }
};

// The mean brightness of a rectangle of a capture.
double brightness(const Picture &p, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) sum += p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2];
    return sum / double((x1 - x0) * (y1 - y0) * 3);
}

TEST_F(FooterWindowTest, NetplayActionsAt707And708) {
    TovrelLauncherCNetplayCallbacks table{};
    game.netplay_enabled = 1;
    game.netplay = &table;
    std::snprintf(block.player_name, sizeof block.player_name, "Ann");  // no name prompt over the footer
    NetplayFooter::lobby.clear();
    launcher_debug_set_frame_hook(NetplayFooter::step);
    const std::string narrow = (dir() / "707.png").string(), wide = (dir() / "708.png").string();
    // Frames: size at 0, click at 3 (707 px); size at 12, click at 15 (708 px).
    envs.set("LNG_SCRIPT", ("size:755x880;wait:1;click:464,818;wait:6;shot:" + narrow +
                            ";size:756x880;wait:1;click:464,818;wait:6;shot:" + wide)
                               .c_str());
    int result = -1;
    if (!run(result, disc.c_str())) GTEST_SKIP() << "no launcher window on this machine";
    ASSERT_GE(NetplayFooter::lobby.size(), 22u);
    EXPECT_EQ(NetplayFooter::lobby[11], 5) << "707 px: no Refresh button under the mouse";
    EXPECT_EQ(NetplayFooter::lobby.back(), -1) << "708 px: Refresh pressed";
    const Picture a = load_png(narrow), b = load_png(wide);
    ASSERT_EQ(a.w, 755);
    ASSERT_EQ(b.w, 756);
    // "Join Direct" at the right edge only at 708 px; "Actions" at the left at 707.
    EXPECT_GT(brightness(b, 560, 800, 700, 836), brightness(a, 560, 800, 700, 836) + 5);
    EXPECT_GT(brightness(a, 30, 800, 60, 836), brightness(a, 560, 800, 700, 836) + 5);
}

// A BIOS choice with an unusable BIOS and a verified disc: PLAY looks enabled,
// and a click opens the BIOS prompt instead of starting.
struct BiosPlay {
    static inline bool prompt = false;
    static void step(LauncherModel *m, int) { prompt = prompt || m->bios_play_prompt_open; }
};

int verified(const char *, TovrelLauncherCDiscVerify *out) {
    out->status = 1;
    out->header_readable = 1;
    return 1;
}

TEST_F(FooterWindowTest, PlayWithABlockingBiosOpensThePrompt) {
    game.bios_selectable = 1;
    game.disc_verify_cb = verified;
    std::snprintf(block.bios_path, sizeof block.bios_path, "%s", (dir() / "missing.bin").c_str());
    BiosPlay::prompt = false;
    launcher_debug_set_frame_hook(BiosPlay::step);
    envs.set("LNG_SCRIPT", "wait:3;click:970,818;wait:4");
    int result = -1;
    if (!run(result, disc.c_str())) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_EQ(result, 1) << "closed by the script: nothing started";
    EXPECT_EQ(out_path, "unchanged");
    EXPECT_TRUE(BiosPlay::prompt);
}

// Four player rows: "dash_r" takes the body's whole height and the
// controller list ("dash_ctrl") all of it but 300 px and a gap, so the save
// panel stays at the bottom; with two rows there is no list of its own.
struct PlayerColumns {
    static inline float body_bottom = 0, right_top = 0, right_bottom = 0, ctrl_h = -1;
    static void step(LauncherModel *, int) {
        ctrl_h = -1;
        for (ImGuiWindow *w : GImGui->Windows) {
            if (!w->Active) continue;
            const std::string name = w->Name;
            const auto leaf = [&](const char *id) {
                return name.find(std::string("/") + id + "_") != std::string::npos &&
                       name.rfind('/') == name.find(std::string("/") + id + "_");
            };
            if (leaf("body")) body_bottom = w->Pos.y + w->Size.y;
            if (leaf("dash_r")) right_top = w->Pos.y, right_bottom = w->Pos.y + w->Size.y;
            if (leaf("dash_ctrl")) ctrl_h = w->Size.y;
        }
    }
};

TEST_F(FooterWindowTest, ThreeOrMorePlayersKeepTheSavePanelAtTheBottom) {
    for (const int multitap : {1, 0}) {
        SCOPED_TRACE(multitap);
        launcher_debug_rewind();
        game.player_count = 4;
        block.multitap = multitap;
        launcher_debug_set_frame_hook(PlayerColumns::step);
        envs.set("LNG_SCRIPT", "wait:4");
        int result = -1;
        if (!run(result, disc.c_str())) GTEST_SKIP() << "no launcher window on this machine";
        if (multitap) {
            EXPECT_NEAR(PlayerColumns::right_bottom, PlayerColumns::body_bottom, 1.0f);
            EXPECT_NEAR(PlayerColumns::ctrl_h, PlayerColumns::right_bottom - PlayerColumns::right_top - 316, 1.0f);
        } else {
            EXPECT_EQ(PlayerColumns::ctrl_h, -1) << "two visible rows: no controller list of its own";
        }
    }
}

}  // namespace
}  // namespace psx_test
