// The Mods view in the real window: a package archive (made by Info-ZIP's
// zip) installed through "Install .vureri" and the desktop's file dialog (a
// stand-in zenity), its feature switched on, its integer option typed, and
// PLAY committing the selection into state.toml; and the screenshots of the
// Mods page and the lobby's two mod windows.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "launcher/model/launcher_settings_ops.h"
#include "mods/runtime/mod_runtime.h"
#include "tests/launcher/fake_mods.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/launcher/launcher_window_fixture.h"
#include "tests/mods/mod_test_packages.h"

namespace psx_test {
namespace {

// The active window whose name holds `part` (children are named after their parents).
ImGuiWindow *window_named(const char *part) {
    // Dear ImGui keeps windows in this list after they stop being drawn, so the Active test keeps
    // a stale one from matching. The first match wins. Null means the window is not on screen, and
    // the hook then skips that step.
    for (ImGuiWindow *w : GImGui->Windows)
        if (w->Active && std::strstr(w->Name, part)) return w;
    return nullptr;
}

// Rebuilds an item's ID from outside the frame code. ImGui hashes each label with the ID above it
// as the seed, so the feature switch is the window's ID hashed with "bright-pack", then "bright",
// then "##enabled". The path must follow the ID nesting the view uses; otherwise the result names
// no item.
ImGuiID id_path(ImGuiWindow *w, std::initializer_list<const char *> path) {
    ImGuiID id = w->ID;
    for (const char *p : path) id = ImHashStr(p, 0, id);
    return id;
}

// Queues SDL events as if the player had typed. They carry the ID of the window whose GL context
// is current, so call this while that context is current, as it is in the frame hook. SDL's text
// buffer is small and snprintf cuts longer text to fit.
void push_text_then_return(const char *text) {
    const Uint32 window = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
    SDL_Event t{};
    t.text.type = SDL_TEXTINPUT;
    t.text.windowID = window;
    std::snprintf(t.text.text, sizeof t.text.text, "%s", text);
    SDL_PushEvent(&t);
    // Return comes after the text, so it commits what was just typed. The key-up is queued as
    // well, so the key does not stay held in later frames.
    SDL_Event k{};
    k.key.type = SDL_KEYDOWN;
    k.key.windowID = window;
    k.key.state = SDL_PRESSED;
    k.key.keysym.sym = SDLK_RETURN;
    k.key.keysym.scancode = SDL_SCANCODE_RETURN;
    SDL_PushEvent(&k);
    k.key.type = SDL_KEYUP;
    k.key.state = SDL_RELEASED;
    SDL_PushEvent(&k);
}

// The player's steps, a few frames apart: install, switch the feature on, go
// into the integer field and type 64.
struct ModSteps {
    // Records each step only when its target was found, so the test's comparison shows where the
    // sequence stopped.
    static inline std::vector<std::string> done;
    // Zero means the detail window was not found at frame 16. ActiveId is also zero when nothing
    // is active, so the step at frame 19 tests this first; without that, 0 == 0 would count as a
    // focused field.
    static inline ImGuiID field = 0;
    // Each step needs the result of the one before it on screen: the view must be drawn before its
    // button can be activated, and the package installed before its feature is listed.
    // ActivateItem only queues a request that a later frame carries out, hence the gaps between
    // frame numbers.
    static void hook(LauncherModel *m, int frame) {
        if (frame == 0) launcher_model_set_view(m, 4);
        if (frame == 4) {
            if (ImGuiWindow *body = window_named("##launcher/body_")) {
                ImGui::ActivateItem(body->GetID("Install .vureri"));
                done.push_back("install");
            }
        }
        if (frame == 10) {
            if (ImGuiWindow *list = window_named("##mod_feature_list")) {
                ImGui::ActivateItem(id_path(list, {"bright-pack", "bright", "##enabled"}));
                done.push_back("enable");
            }
        }
        if (frame == 16) {
            if (ImGuiWindow *detail = window_named("##mod_feature_detail")) {
                // Into the field as the keyboard's Input key would go (the text ready to be replaced).
                field = id_path(detail, {"level", "##integer"});
                ImGui::ActivateItem(field);
                // Must follow ActivateItem, which resets these flags. PreferInput opens the widget
                // for typing instead of for nudging its value.
                GImGui->NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
            }
        }
        if (frame == 19 && field && GImGui->ActiveId == field) {
            push_text_then_return("64");
            done.push_back("type");
        }
    }
};

class ModsWindowTest : public LauncherWindowTest {
protected:
    void TearDown() override {
        mod_runtime_launcher_provider()->commit_netplay(nullptr, nullptr);
        LauncherWindowTest::TearDown();
    }
};

// The steps are split between two drivers: ModSteps::hook does the install, the switch and the
// typing by frame number, then LNG_SCRIPT clicks PLAY. The results are read back from the step
// list, the exit result and state.toml on disk.
TEST_F(ModsWindowTest, InstallAnArchiveEnableAFeatureTypeAnOptionAndPlay) {
    ASSERT_EQ(std::system("command -v zip >/dev/null 2>&1"), 0) << "Info-ZIP zip (scripts/install-deps.sh installs it)";
    namespace fs = std::filesystem;
    const fs::path root = dir() / "mods", src = dir() / "src";
    fs::create_directories(root);
    fs::create_directories(src);
    // The grid starts at min, not at zero: 10, 35, 60, 85. The typed 64 lies 54 above min, which
    // is 2.16 steps, so it snaps to 2 steps, or 60. The default is 10, so a stored 60 has to come
    // from the typing.
    write_text(src / "manifest.toml",
               mod_test::manifest_text("bright-pack", "1.0.0",
                                       mod_test::feature("bright") +
                                           "[[option]]\nfeature = \"bright\"\nid = \"level\"\nlabel = \"Level\"\n"
                                           "type = \"integer\"\nmin = 10\nmax = 100\nstep = 25\ndefault = 10\n"));
    const std::string archive = (dir() / "bright.vureri").string();
    // The cd puts manifest.toml at the top of the archive, with no folder in front of it. The
    // quotes let the paths hold spaces.
    ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q '" + archive + "' manifest.toml").c_str()), 0);
    std::string error;
    ASSERT_TRUE(PSXTovrelV4::mod_runtime_initialize(root, "quelt", 0x80010000, {}, error)) << error;
    const std::string disc = (dir() / "disc.bin").string();
    write_file(disc, std::vector<uint8_t>(2352, 1));

    const std::string bin = (dir() / "bin").string();
    fs::create_directories(bin);
    // Answers at once with the path in ZENITY_ANSWER on standard output, where the real zenity
    // prints the chosen file. It needs the execute bit set below to be found as a command.
    write_text(bin + "/zenity", "#!/bin/sh\nprintf '%s\\n' \"$ZENITY_ANSWER\"\n");
    chmod((bin + "/zenity").c_str(), 0755);
    envs.set("PATH", (bin + ":" + std::getenv("PATH")).c_str());
    // PickerWindowTest unsets DISPLAY to get the built-in browser; this test needs the desktop
    // dialog, so it sets one.
    envs.set("DISPLAY", ":99");
    envs.set("ZENITY_ANSWER", archive.c_str());
    game.mods = mod_runtime_launcher_provider();
    // These are statics and outlive a run, so a repeated test would otherwise start with the
    // earlier steps still listed.
    ModSteps::done.clear();
    ModSteps::field = 0;
    launcher_debug_set_frame_hook(ModSteps::hook);
    // The wait has to outlast the hook's last step at frame 19, or PLAY would be clicked before 64
    // is typed.
    envs.set("LNG_SCRIPT", "wait:30;click:970,818;wait:4");
    int result = -1;
    if (!run(result, disc.c_str())) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_EQ(ModSteps::done, (std::vector<std::string>{"install", "enable", "type"}));
    EXPECT_EQ(result, 0) << "PLAY committed the mods and started";
    const std::string state = read_text(root / "state.toml");
    EXPECT_NE(state.find("bright-pack"), std::string::npos) << state;
    EXPECT_NE(state.find("bright"), std::string::npos) << state;
    EXPECT_NE(state.find("level"), std::string::npos) << state;
    EXPECT_NE(state.find("60"), std::string::npos) << "64 snapped onto 10, 35, 60, 85:\n" << state;
}

// --- Screenshots ---

FakeMods g_shot_mods;
// The model keeps plain pointers to this provider and to the callback table below, so they are
// globals that outlive the hook call which fills them.
TovrelLauncherCModProvider g_shot_provider;
FakeNp g_shot_np;
TovrelLauncherCNetplayCallbacks g_shot_table;

void set_text(char *dst, size_t size, const char *text) { std::snprintf(dst, size, "%s", text); }
// The field must be a real array: sizeof on a pointer would give the pointer's size and cut the
// text short.
#define SET(field, text) set_text(field, sizeof field, text)

// Fills the same sample data for the Mods pages and the lobby shots. It starts from an empty
// FakeMods, so nothing carries over from the shot before.
void shot_mods(LauncherModel *m) {
    g_shot_mods = FakeMods{};
    TovrelLauncherCModPackage p{};
    SET(p.id, "widescreen-pack");
    SET(p.name, "Widescreen Pack");
    SET(p.version, "1.2.0");
    SET(p.author, "Ann Lee and Bob Roy");
    // The links are listed in the opposite order to the names in the author text, so pairing them
    // by position would give each author the wrong link.
    SET(p.author_links[0].name, "Bob Roy");
    SET(p.author_links[0].url, "https://example.net/bob");
    SET(p.author_links[1].name, "Ann Lee");
    SET(p.author_links[1].url, "https://example.net/ann");
    p.author_link_count = 2;
    SET(p.description, "A wider view of every scene, with the HUD kept in place.");
    SET(p.license, "MIT");
    SET(p.source_url, "https://example.net/widescreen");
    p.enabled = 1;
    p.removable = 1;
    TovrelLauncherCModPackage q{};
    SET(q.id, "faster-loads");
    SET(q.name, "Faster Loads");
    SET(q.version, "0.3.1");
    g_shot_mods.packages = {p, q};
    TovrelLauncherCModVersion v1{}, v2{};
    SET(v1.version, "1.2.0");
    v1.current = 1;
    SET(v2.version, "1.1.0");
    g_shot_mods.versions = {v1, v2};
    TovrelLauncherCModFeature ws = fake_feature("widescreen-pack", "ws", "Widescreen 16:9", "Video", 1);
    SET(ws.package_name, "Widescreen Pack");
    SET(ws.package_version, "1.2.0");
    SET(ws.author, "Ann Lee and Bob Roy");
    ws.author_links[0] = p.author_links[0];
    ws.author_links[1] = p.author_links[1];
    ws.author_link_count = 2;
    SET(ws.description, "Renders the 3D scenes at 16:9 and keeps the HUD at its place.");
    SET(ws.source_url, "https://example.net/widescreen");
    // Has to agree with the four entries put into g_shot_mods.options below.
    ws.option_count = 4;
    TovrelLauncherCModFeature bloom = fake_feature("widescreen-pack", "bloom", "Bloom", "Video");
    SET(bloom.package_name, "Widescreen Pack");
    bloom.channel = 1;
    bloom.has_diagnostic = 1;
    SET(bloom.diagnostic, "Needs Widescreen 16:9.");
    TovrelLauncherCModFeature fast = fake_feature("faster-loads", "fast", "Faster loads", "", 1);
    SET(fast.package_name, "Faster Loads");
    SET(fast.package_version, "0.3.1");
    TovrelLauncherCModFeature dbg = fake_feature("faster-loads", "trace", "Load trace", "Tools");
    dbg.channel = 2;
    g_shot_mods.features = {ws, bloom, fast, dbg};
    // The third argument differs for each of the four options: 1 here with a choice list, 2 with a
    // numeric range, 0 with a true or false value and 3 with plain text.
    TovrelLauncherCModOption aspect = fake_option("aspect", "Aspect", 1, "16:9", "Picture");
    aspect.choice_count = 2;
    TovrelLauncherCModOption zoom = fake_option("zoom", "Zoom", 2, "60", "Picture");
    zoom.min = 10, zoom.max = 100, zoom.step = 25;
    TovrelLauncherCModOption hud = fake_option("hud", "Stretch the HUD", 0, "false", "HUD");
    TovrelLauncherCModOption label = fake_option("label", "Caption", 3, "Wide", "HUD");
    label.disabled = 1;
    g_shot_mods.options = {aspect, zoom, hud, label};
    TovrelLauncherCModChoice c1{}, c2{};
    SET(c1.value, "16:9");
    SET(c1.label, "16:9 (wide)");
    SET(c2.value, "21:9");
    SET(c2.label, "21:9 (ultra-wide)");
    g_shot_mods.choices = {c1, c2};
    g_shot_provider = make_provider(g_shot_mods);
    m->mods = &g_shot_provider;
}

// Page is a template argument because the shot table holds plain hooks that receive only the model
// and the frame. 0 shows the features, 1 the packages and 2 the features with a search filled in.
template <int Page>
void shot_mods_page(LauncherModel *m, int frame) {
    // Set up once only; repeating it on later frames would undo whatever the launcher has done to
    // its state since.
    if (frame != 0) return;
    shot_mods(m);
    launcher_model_set_view(m, 4);
    m->mod_show_packages = Page == 1;
    if (Page == 2) launcher_copy_text(m->mod_search, "video");
}

template <bool Host, bool Settings>
void shot_lobby(LauncherModel *m, int frame) {
    if (frame != 0) return;
    shot_mods(m);
    g_shot_np = FakeNp{};
    g_shot_np.in_lobby = 1;
    g_shot_np.is_host = Host;
    g_shot_np.members = {member(0, "Ann", -1, Host), member(1, "Bob", 42, !Host)};
    // Ann hosts in both variants; Host changes which side of the room the launcher is on.
    g_shot_np.members[0].is_host = 1;
    g_shot_table = make_table(g_shot_np);
    // These overrides come after make_table, whose assignment replaces the whole table. The plan
    // has two entries, index 0 installed and index 1 not, which agrees with mods_missing returning
    // 1.
    if (!Host) {
        g_shot_table.mod_plan_count = [](void *) { return 2; };
        g_shot_table.mod_plan_get = [](void *, int i, TovrelLauncherCModPlanEntry *out) {
            SET(out->name, i == 0 ? "Widescreen 16:9" : "Bloom");
            out->installed = i == 0;
            SET(out->note, i == 0 ? "" : "for another disc image");
            return 1;
        };
        g_shot_table.mods_missing = [](void *) { return 1; };
    }
    m->netplay = &g_shot_table;
    m->netplay_available = true;
    m->in_lan_room = true;
    launcher_copy_text(m->room_endpoint, "192.168.1.5:7777");
    launcher_copy_text(m->settings.player_name, "Ann");
    m->lobby_rollback = true;
    m->lobby_input_delay = 4;
    m->lobby_input_prediction = 8;
    m->manual_input_delay = true;
    launcher_model_set_view(m, 3);
    (Settings ? m->lobby_settings_open : m->lobby_mods_open) = true;
}

const HookShot kModShots[] = {
    {"mods_features", shot_mods_page<0>},
    {"mods_packages", shot_mods_page<1>},
    {"mods_search", shot_mods_page<2>},
    {"lobby_mods_host", shot_lobby<true, false>},
    {"lobby_mods_guest", shot_lobby<false, false>},
    {"lobby_settings", shot_lobby<true, true>},
};

TEST(ModsScreenshotTest, EveryModsViewAndLobbyWindowMatchesItsReference) {
    check_hook_shots("ModsScreenshotTest.*", kModShots, &g_shot_provider);
}

}  // namespace
}  // namespace psx_test
