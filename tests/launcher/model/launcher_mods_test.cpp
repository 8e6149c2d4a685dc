// The Mods view's rules as tables (search, author links, feature order,
// integer snapping, the bulk switch and its undo, pattern lists), the URL
// scheme rule with a recording opener, and the lobby's side windows drawn
// headless over recording fakes: the settings clamps, the dormant seat-swap
// and mod-plan branches.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_mods.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_lobby_mods.h"
#include "launcher/views/launcher_netplay_room.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "tests/launcher/fake_mods.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/launcher/headless_ui.h"

namespace psx_test {
namespace {

TovrelLauncherCModPackage package(const char *name, const char *id, const char *author = "",
                                  const char *description = "") {
    TovrelLauncherCModPackage p{};
    launcher_copy_text(p.name, name);
    launcher_copy_text(p.id, id);
    launcher_copy_text(p.author, author);
    launcher_copy_text(p.description, description);
    return p;
}

// A search and whether it finds the record.
struct SearchCase {
    const char *query;
    bool match;
};

TEST(ModSearchTest, ContiguousFoldedSubstringAcrossTheJoinedFields) {
    const TovrelLauncherCModPackage p = package("Widescreen Hack", "ws-hack", "Ann Lee", "Wider field of view");
    const SearchCase kCases[] = {
        {"", true},
        {"widescreen", true},
        {"WIDESCREEN HACK", true},   // case folded both ways
        {"screen hack", true},       // two words standing together
        {"widescreen view", false},  // two words that occur only apart
        {"hack ws-", true},          // the end of the name and the start of the id
        {"lee wider", true},         // author into description
        {"hackws", false},           // the blank between fields is literal
        {"ann  lee", false},
    };
    for (const auto &c : kCases) EXPECT_EQ(mod_text_matches(c.query, p), c.match) << c.query;

    TovrelLauncherCModFeature f = fake_feature("pkg", "fx", "Bloom", "Video");
    launcher_copy_text(f.package_name, "Shiny Pack");
    launcher_copy_text(f.diagnostic, "needs the texture pack");
    EXPECT_TRUE(mod_feature_matches("shiny pack", f)) << "by package name";
    EXPECT_TRUE(mod_feature_matches("TEXTURE PACK", f)) << "by diagnostic";
    EXPECT_TRUE(mod_feature_matches("video", f)) << "by group";
    EXPECT_FALSE(mod_feature_matches("experimental", f));
    f.channel = 1;
    EXPECT_TRUE(mod_feature_matches("experimental", f)) << "channel 1";
    f.channel = 2;
    EXPECT_TRUE(mod_feature_matches("developer", f));
}

// An option is found by its label, description and group and by its
// package's id and author, whatever their lengths: a description that fills
// its array still leaves the group to be found.
TEST(ModSearchTest, AnOptionMatchesByItsOwnFieldsAndItsPackagesIdAndAuthor) {
    const TovrelLauncherCModPackage p = package("Widescreen Hack", "ws-hack", "Ann Lee", "Wider field of view");
    TovrelLauncherCModOption o{};
    launcher_copy_text(o.label, "HUD margin");
    std::memset(o.description, 'x', sizeof o.description - 1);
    launcher_copy_text(o.group, "Layout");
    const SearchCase kCases[] = {
        {"", true},
        {"hud margin", true},
        {"margin ws-hack", true},  // label into the package's id
        {"ann lee", true},
        {"xxx layout", true},      // the end of the long description and the group
        {"widescreen", false},     // the package's name is not the option's
        {"field of view", false},  // nor its description
    };
    for (const auto &c : kCases) EXPECT_EQ(mod_option_matches(c.query, p, o), c.match) << c.query;
}

TovrelLauncherCModAuthorLink link(const char *name, const char *url) {
    TovrelLauncherCModAuthorLink l{};
    launcher_copy_text(l.name, name);
    launcher_copy_text(l.url, url);
    return l;
}

std::string pieces_text(const char *author, const std::vector<TovrelLauncherCModAuthorLink> &links) {
    std::string out;
    for (const ModAuthorPiece &p : mod_author_pieces(author, links.data(), int(links.size())))
        out += (p.link < 0 ? "[" : "<") + std::string(author + p.begin, p.length) + (p.link < 0 ? "]" : ">");
    return out;
}

TEST(ModAuthorTest, TheTextSplitAroundTheLinkedPeopleInTextOrder) {
    const struct {
        const char *author;
        std::vector<TovrelLauncherCModAuthorLink> links;
        const char *pieces;
    } kCases[] = {
        // Links listed in reverse: still in text order, the joining word plain.
        {"Ann and Bob", {link("Bob", "https://b"), link("Ann", "https://a")}, "<Ann>[ and ]<Bob>"},
        // A link with an empty URL is plain text.
        {"Ann and Bob", {link("Ann", ""), link("Bob", "https://b")}, "[Ann and ]<Bob>"},
        {"Ann and Bob", {}, "[Ann and Bob]"},
        // A name not in the text is not shown; the text's rest stays plain.
        {"Ann, with help", {link("Zed", "https://z"), link("Ann", "https://a")}, "<Ann>[, with help]"},
        // At the same position the earlier link wins.
        {"Annabel", {link("Ann", "https://a"), link("Annabel", "https://ab")}, "<Ann>[abel]"},
        {"", {link("Ann", "https://a")}, ""},
    };
    for (const auto &c : kCases) EXPECT_EQ(pieces_text(c.author, c.links), c.pieces) << c.author;
}

TEST(ModFeatureOrderTest, ByteOrderStableHiddenOnlyWhileEnabled) {
    FakeMods fake;
    fake.features = {fake_feature("p", "b", "beta", "a-group"),  fake_feature("p", "z", "Zed", "a-group"),
                     fake_feature("p", "n", "Zed", "a-group"),   fake_feature("q", "g", "general"),
                     fake_feature("p", "h", "hidden"),           fake_feature("p", "on", "hidden on", "", 1),
                     fake_feature("p", "Z", "Upper", "Z-group"), fake_feature("p", "x", "Zed", "a-group")};
    fake.features[4].hidden = 1;
    fake.features[5].hidden = 1;
    fake.features[2].id[0] = 'z';  // rows 1 and 2 now equal in all four keys: provider order kept
    const TovrelLauncherCModProvider p = make_provider(fake);
    std::vector<int> order;
    for (const ModFeatureListItem &r : mod_feature_rows(&p, "")) order.push_back(r.index);
    // Empty group first, upper-case "Z-group" before lower-case "a-group",
    // then by name (upper case first), then package id and id.
    EXPECT_EQ(order, (std::vector<int>{3, 5, 6, 7, 1, 2, 0}));

    order.clear();
    for (const ModFeatureListItem &r : mod_feature_rows(&p, "HIDDEN")) order.push_back(r.index);
    EXPECT_EQ(order, std::vector<int>{5}) << "the hidden disabled one stays out of a search too";
}

TEST(ModIntegerTest, ParseClampAndSnapOntoTheGrid) {
    TovrelLauncherCModOption o{};
    o.min = 10, o.max = 100, o.step = 25;
    const struct { int64_t typed, stored; } kCommits[] = {{64, 60}, {500, 85}, {-3, 10}, {10, 10}, {85, 85}, {99, 85}};
    for (const auto &c : kCommits) EXPECT_EQ(mod_integer_commit(c.typed, o), c.stored) << c.typed;
    o.step = 0;  // acts as 1
    EXPECT_EQ(mod_integer_commit(64, o), 64);
    o.min = INT64_MIN, o.max = INT64_MAX, o.step = 3;  // the remainder on unsigned numbers
    EXPECT_EQ(mod_integer_commit(INT64_MIN + 4, o), INT64_MIN + 3);

    EXPECT_EQ(mod_integer_parse("42", 10), 42);
    EXPECT_EQ(mod_integer_parse("-7", 10), -7);
    EXPECT_EQ(mod_integer_parse("", 10), 0) << "empty reads as 0";
    EXPECT_EQ(mod_integer_parse("fast", 10), 10) << "not a number starts at min";
    EXPECT_EQ(mod_integer_parse("12x", 10), 10) << "trailing characters";
    EXPECT_EQ(mod_integer_parse("99999999999999999999", -5), -5) << "out of range";

    EXPECT_EQ(mod_pattern_pieces("*.bin,,*.img, *.iso,"), (std::vector<std::string>{"*.bin", "*.img", " *.iso"}));
    EXPECT_TRUE(mod_pattern_pieces("").empty());
}

class ModModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        m = std::make_unique<LauncherModel>();
        provider = make_provider(fake);
        m->mods = &provider;
    }
    FakeMods fake;
    TovrelLauncherCModProvider provider{};
    std::unique_ptr<LauncherModel> m;
};

TEST_F(ModModelTest, BulkEnableUndoesTheChangesBeforeAFailure) {
    fake.features = {fake_feature("p", "a", "A"), fake_feature("p", "b", "B", "", 1), fake_feature("p", "c", "C"),
                     fake_feature("p", "d", "D"), fake_feature("p", "e", "E")};
    fake.features[3].hidden = 1;  // hidden ones are switched too
    fake.fail_enable_at = 2;      // the third change fails
    set_all_mod_features(m.get(), true);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable p/a 1", "enable p/c 1", "enable p/d 1", "enable p/c 0",
                                                    "enable p/a 0"}));
    EXPECT_STREQ(m->mod_status, "refused by the resolver");
    for (const TovrelLauncherCModFeature &f : fake.features)
        EXPECT_EQ(f.enabled, std::string(f.id) == "b") << f.id << " back as it was";

    fake.calls.clear();
    fake.fail_enable_at = -1;
    set_all_mod_features(m.get(), false);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"enable p/b 0"});
    EXPECT_STREQ(m->mod_status, "All mod features disabled. Changes apply on PLAY.");

    // A feature that cannot be read: nothing is switched.
    fake.calls.clear();
    fake.fail_get_at = 1;
    fake.error.clear();
    set_all_mod_features(m.get(), true);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_STREQ(m->mod_status, "The mod operation failed.");
}

// --- Headless drawing ---

std::vector<std::string> g_opened;
void record_url(const char *url) { g_opened.push_back(url); }

TEST(ModLinkTest, OnlyHttpAndHttpsOpenAndTheUrlShowsBeforeTheClick) {
    for (const char *url : {"http://example.net/a", "HTTPS://example.net/b"}) EXPECT_TRUE(mod_url_openable(url)) << url;
    for (const char *url : {"file:///etc/passwd", "steam://run/1", "javascript:alert(1)", "", "httpx://a"})
        EXPECT_FALSE(mod_url_openable(url)) << url;

    HeadlessUi ui;
    const LauncherTheme th = launcher_theme_for("psx");
    lg_set_url_opener(record_url);
    g_opened.clear();
    for (const char *url : {"https://example.net/ann", "file:///home/ann", "custom:ann"}) {
        const auto body = [&] { draw_mod_link("Ann", url, th); };
        ui.frame(body);
        const ImVec2 at(ui.start().x + 5, ui.start().y + 5);
        ui.click(body, at);
        if (mod_url_openable(url)) {
            ImGuiWindow *tip = ImGui::FindWindowByName("##Tooltip_00");
            EXPECT_TRUE(tip && tip->WasActive) << "the URL's tooltip";
        }
    }
    lg_set_url_opener(nullptr);
    EXPECT_EQ(g_opened, std::vector<std::string>{"https://example.net/ann"}) << "one argument, http(s) only";
}

// The room's side windows over a fake session, the model as the room leaves it.
class LobbyWindowsTest : public ModModelTest {
protected:
    void SetUp() override {
        ModModelTest::SetUp();
        table = make_table(np);
        m->netplay = &table;
        m->netplay_available = true;
    }
    void frame(bool host) {
        ui.frame([&] { draw_lobby_side_windows(m.get(), th, &table, host); });
    }
    // Where the mouse hovers item `id` of window `window` (the window scanned in 4 px steps).
    ImVec2 find_item(const char *window, const char *id, bool host) {
        ImGuiWindow *w = ImGui::FindWindowByName(window);
        if (!w) return ImVec2(-1, -1);
        const ImGuiID want = w->GetID(id);
        for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 4)
            for (float x = w->Pos.x; x < w->Pos.x + w->Size.x; x += 4) {
                ui.frame([&] { draw_lobby_side_windows(m.get(), th, &table, host); }, ImVec2(x, y));
                if (GImGui->HoveredId == want) return ImVec2(x, y);
            }
        return ImVec2(-1, -1);
    }
    // Clicks into the field `id` of window `window`, types `text` and leaves the field.
    void type_into(const char *window, const char *id, const char *text, bool host = true) {
        const ImVec2 at = find_item(window, id, host);
        ASSERT_GE(at.x, 0) << id << " is not in " << window;
        ui.click([&] { draw_lobby_side_windows(m.get(), th, &table, host); }, at);
        // The field selects its text as it activates: the typed text replaces it.
        for (const char *c = text; *c; c++) {
            ImGui::GetIO().AddInputCharacter(unsigned(*c));
            frame(host);
        }
        ui.frame([&] { draw_lobby_side_windows(m.get(), th, &table, host); }, ImVec2(1, 1), true);
        frame(host);
    }
    // Presses the button `id` of window `window`.
    void press(const char *window, const char *id, bool host) {
        ImGuiWindow *w = ImGui::FindWindowByName(window);
        ASSERT_NE(w, nullptr) << window;
        ImGui::ActivateItem(w->GetID(id));
        frame(host);
        frame(host);
    }
    HeadlessUi ui;
    LauncherTheme th = launcher_theme_for("psx");
    FakeNp np;
    TovrelLauncherCNetplayCallbacks table{};
};

TEST_F(LobbyWindowsTest, SettingsClampTheTypedFramesAndRollbackGatesPrediction) {
    m->lobby_settings_open = true;
    m->manual_input_delay = m->manual_input_prediction = true;
    m->lobby_rollback = true;
    m->lobby_input_delay = 5;
    m->lobby_input_prediction = 9;
    frame(true);
    const struct {
        const char *field, *typed;
        int stored;
    } kTyped[] = {{"##lobby_input_delay", "25", 20},
                  {"##lobby_input_delay", "0", 2},
                  {"##lobby_input_prediction", "1", 2},
                  {"##lobby_input_prediction", "12", 12}};
    for (const auto &c : kTyped) {
        type_into("Lobby Settings", c.field, c.typed);
        const bool delay = std::strcmp(c.field, "##lobby_input_delay") == 0;
        EXPECT_EQ(delay ? m->lobby_input_delay : m->lobby_input_prediction, c.stored) << c.field << " " << c.typed;
        EXPECT_EQ(delay ? np.delay_set : np.prediction_set, c.stored) << "sent to the session";
    }
    // Disable Rollback: the prediction controls take no input, though manual prediction was on.
    m->lobby_rollback = false;
    np.prediction_set = -1;
    type_into("Lobby Settings", "##lobby_input_prediction", "7");
    EXPECT_EQ(m->lobby_input_prediction, 12);
    EXPECT_EQ(np.prediction_set, -1);
    type_into("Lobby Settings", "##lobby_input_delay", "9");
    EXPECT_EQ(m->lobby_input_delay, 9) << "the delay still applies";
    // Close clears the flag.
    press("Lobby Settings", "Close", true);
    EXPECT_FALSE(m->lobby_settings_open);
}

TEST_F(LobbyWindowsTest, HostPicksModsAndHiddenEnabledFeaturesAreListed) {
    fake.features = {fake_feature("p", "hidden-on", "Hidden on", "", 1), fake_feature("p", "hidden-off", "Hidden off"),
                     fake_feature("p", "fx", "Bloom")};
    fake.features[0].hidden = fake.features[1].hidden = 1;
    static int changed = 0;
    changed = 0;
    table.lobby_mods_changed = [](void *) { changed++; };
    m->lobby_mods_open = true;
    frame(true);
    ImGuiWindow *list = nullptr;
    for (ImGuiWindow *w : GImGui->Windows)
        if (std::strstr(w->Name, "##lobby_mod_list")) list = w;
    ASSERT_NE(list, nullptr);
    // The listed rows' checkboxes: the hidden enabled one and Bloom, not the hidden disabled one.
    const auto box = [&](const char *id) {
        ImGuiID seed = list->GetID("p");
        return ImHashStr("##en", 0, ImHashStr(id, 0, seed));
    };
    ImGui::ActivateItem(box("hidden-on"));
    frame(true);
    frame(true);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"enable p/hidden-on 0"}) << "the host can turn it off";
    EXPECT_EQ(changed, 1);
    ImGui::ActivateItem(box("hidden-off"));
    frame(true);
    frame(true);
    EXPECT_EQ(fake.calls.size(), 1u) << "a hidden disabled feature is not listed";
    fake.fail_enable_at = fake.enables;
    ImGui::ActivateItem(box("fx"));
    frame(true);
    frame(true);
    EXPECT_STREQ(m->mod_status, "refused by the resolver");
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(fake.features[2].enabled, 0);
}

// The slots this front end leaves unset, filled by a fake session.
struct DormantSession {
    int pending = 0, status = 0, cleared = 0, answer = -1, started = 0, progress = 100, start_result = 0;
    std::vector<TovrelLauncherCModPlanEntry> plan;
    int missing = 0;
};
DormantSession g_dormant;

TovrelLauncherCModPlanEntry plan_entry(const char *name, int installed, const char *note) {
    TovrelLauncherCModPlanEntry e{};
    launcher_copy_text(e.name, name);
    launcher_copy_text(e.note, note);
    e.installed = installed;
    return e;
}

TEST_F(LobbyWindowsTest, DormantSeatSwapAndPlanBranches) {
    g_dormant = DormantSession{};
    table.swap_request_pending = [](void *, char *name, size_t size, int *seat) {
        std::snprintf(name, size, "Bob");
        *seat = 2;
        return g_dormant.pending;
    };
    table.swap_request_answer = [](void *, int accept) {
        g_dormant.answer = accept;
        g_dormant.pending = 0;
    };
    table.swap_request_status = [](void *) { return g_dormant.status; };
    table.swap_request_clear = [](void *) { g_dormant.cleared++; };
    frame(false);
    EXPECT_EQ(ImGui::FindWindowByName("Swap seats?"), nullptr) << "no request, no modal";
    g_dormant.pending = 1;
    frame(false);
    press("Swap seats?", "Keep my seat", false);
    EXPECT_EQ(g_dormant.answer, 0);
    frame(false);
    ImGuiWindow *swap = ImGui::FindWindowByName("Swap seats?");
    EXPECT_FALSE(swap && swap->Active) << "closed once the session stops asking";
    // The outgoing request: "finished" is cleared at once; "declined" waits for OK.
    g_dormant.status = 2;
    frame(false);
    EXPECT_EQ(g_dormant.cleared, 1);
    g_dormant.status = -1;
    frame(false);
    frame(false);
    EXPECT_EQ(g_dormant.cleared, 1);

    // The guest's plan: a missing mod and its download button.
    table.mod_plan_count = [](void *) { return int(g_dormant.plan.size()); };
    table.mod_plan_get = [](void *, int i, TovrelLauncherCModPlanEntry *out) {
        *out = g_dormant.plan[size_t(i)];
        return 1;
    };
    table.mods_missing = [](void *) { return g_dormant.missing; };
    table.mod_download_progress = [](void *) { return g_dormant.progress; };
    table.mod_download_start = [](void *) {
        g_dormant.started++;
        return g_dormant.start_result;
    };
    g_dormant.status = 0;
    g_dormant.plan = {plan_entry("HD pack", 1, "image"), plan_entry("Bloom", 0, "")};
    g_dormant.missing = 1;
    m->lobby_mods_open = true;
    frame(false);
    press("Lobby Mods", "Download from host", false);
    EXPECT_EQ(g_dormant.started, 1);
    EXPECT_STREQ(m->mod_status, "");
    g_dormant.start_result = 1;
    press("Lobby Mods", "Download from host", false);
    EXPECT_STREQ(m->mod_status,
                 "Could not start the download \u2014 ask the host to re-open the lobby, or install "
                 "the mods manually.");
    // Ready: the host's Play readies only when nothing is missing.
    g_dormant.missing = 1;
    np.members = {member(0, "Ann", -1, 1), member(1, "Bob", 20)};
    np_start_match(m.get(), &table);
    EXPECT_EQ(np.ready, 0);
    g_dormant.missing = 0;
    np_start_match(m.get(), &table);
    EXPECT_EQ(np.ready, 1);
}

TEST_F(LobbyWindowsTest, GuestSeatRequests) {
    static std::vector<std::string> asked;
    asked.clear();
    NpSeats seats{};
    seats.count = 4;
    seats.occupied[1] = true;
    launcher_copy_text(seats.member[1].name, "Bob");
    np_request_own_seat(m.get(), &table, seats, 2);
    EXPECT_STREQ(m->netplay_status, "Could not move to P3 (seat refused by the host).") << "unset: refused";
    table.seat_move_request = [](void *, int seat) {
        asked.push_back("move " + std::to_string(seat));
        return 0;
    };
    table.seat_swap_request = [](void *, int seat) {
        asked.push_back("swap " + std::to_string(seat));
        return 1;
    };
    m->netplay_status[0] = '\0';
    np_request_own_seat(m.get(), &table, seats, 2);
    EXPECT_STREQ(m->netplay_status, "");
    np_request_own_seat(m.get(), &table, seats, 1);
    EXPECT_STREQ(m->netplay_status, "Could not ask Bob to swap seats.");
    EXPECT_EQ(asked, (std::vector<std::string>{"move 2", "swap 1"}));
}

}  // namespace
}  // namespace psx_test
