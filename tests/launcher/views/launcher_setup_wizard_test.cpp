// The setup wizard's rules: the console kind from the subtitle, "Find other
// discs" over the located discs, the progress modal's colour and fraction;
// its links open web addresses only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_model.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_setup_wizard.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// The console's name may stand anywhere in the subtitle and in either letter case, as in "for
// ps1". "PS" alone is too short to count, and a null subtitle is treated like one that names no
// known console.
TEST(LauncherSetupWizardTest, ConsoleKindFromTheSubtitle) {
    struct Case {
        const char *subtitle;
        SetupConsoleKind kind;
    } cases[] = {
        {"Sony PlayStation", kSetupConsolePsx},
        {"for ps1", kSetupConsolePsx},
        {"PSX", kSetupConsolePsx},
        {"Game Boy Advance", kSetupConsoleGba},
        {"gba port", kSetupConsoleGba},
        {"Super Nintendo", kSetupConsoleSnes},
        {"snes", kSetupConsoleSnes},
        {"Genesis", kSetupConsoleNone},
        {"", kSetupConsoleNone},
        {nullptr, kSetupConsoleNone},
        {"GBA and PS1", kSetupConsolePsx},  // PlayStation is looked for first
        {"PS", kSetupConsoleNone},
    };
    for (const Case &c : cases) EXPECT_EQ(setup_console_kind(c.subtitle), c.kind) << (c.subtitle ? c.subtitle : "null");
}

// A text link hands its address to the opener only when it is a web
// address: a click on any other goes nowhere.
std::vector<std::string> g_wizard_opened;
// Takes the opener's place and notes the address, so the click below starts no browser. The
// address must not be null, since it becomes a std::string.
void record_open(const char *url) { g_wizard_opened.push_back(url); }

TEST(LauncherSetupWizardTest, LinksOpenWebAddressesOnly) {
    struct Case {
        const char *url;
        bool web;
    } cases[] = {
        {"https://github.com/superg/redumper", true},
        {"http://example.org/", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"/home/player/discs", false},
        {"javascript:alert(1)", false},
        {"httpx://host", false},
        {" https://host", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case &c : cases) EXPECT_EQ(lg_is_web_url(c.url), c.web) << (c.url ? c.url : "null");
    // The opener is global and outlives this test, which is why the last line sets it back to
    // null.
    lg_set_url_opener(record_open);
    HeadlessUi ui;
    for (const char *url : {"file:///etc/passwd", "https://github.com/sembrix/sembrix-toolchains/releases"}) {
        ui.frame([&] { lg_text_link("Open", url); });  // where the link lies
        // Emptied after the placing frame, so what it holds afterwards comes from this one click.
        g_wizard_opened.clear();
        ui.click([&] { lg_text_link("Open", url); }, ImVec2(ui.start().x + 4, ui.start().y + 4));
        // Compares the whole list: the file address must leave it empty, and the web address must
        // be in it exactly once, so opening twice for one click fails as well.
        EXPECT_EQ(g_wizard_opened, lg_is_web_url(url) ? std::vector<std::string>{url} : std::vector<std::string>{})
            << url;
    }
    lg_set_url_opener(nullptr);
}

// The warning words are matched with their letter case: "WARNING", "DO NOT" and "Do not" count,
// "warning" does not. A null status is no warning.
TEST(LauncherSetupWizardTest, ProgressColourAndFraction) {
    struct Status {
        const char *text;
        bool warning;
    } statuses[] = {{"WARNING: low disk", true},
                    {"Copying. DO NOT unplug", true},
                    {"Do not close the window", true},
                    {"Building sources", false},
                    {"warning: lower case", false},
                    {"", false},
                    {nullptr, false}};
    for (const Status &s : statuses)
        EXPECT_EQ(setup_status_is_warning(s.text), s.warning) << (s.text ? s.text : "null");
    LauncherModel m{};
    // A negative fraction means unknown. The current job's value is used when known, then the
    // overall one, and 0 when both are unknown.
    m.job_progress = -1;
    m.job_progress_total = 0.4f;
    EXPECT_FLOAT_EQ(setup_progress_fraction(&m), 0.4f) << "an unknown current fraction shows the overall one";
    m.job_progress = 0.25f;
    EXPECT_FLOAT_EQ(setup_progress_fraction(&m), 0.25f);
    m.job_progress = 0;
    EXPECT_FLOAT_EQ(setup_progress_fraction(&m), 0.0f) << "0 is a known fraction";
    m.job_progress = -1;
    m.job_progress_total = -1;
    EXPECT_FLOAT_EQ(setup_progress_fraction(&m), 0.0f);
}

class LauncherSetupDiscsTest : public TempDirTest {};

// The search is offered when at least one disc is located and at least one is still to find: with
// three discs, at 1 and 2 but not at 0 or 3.
TEST_F(LauncherSetupDiscsTest, FindOtherDiscsWhileSomeAreLocated) {
    static const TovrelLauncherCDisc kDiscs[3] = {};
    auto m = std::make_unique<LauncherModel>();
    m->discs = kDiscs;
    m->disc_count = 3;
    // Real files stand behind the paths, so the located discs point at something that exists.
    for (int i = 0; i < 3; i++) write_text(dir() / ("Game (Disc " + std::to_string(i + 1) + ").cue"), "x");
    struct Case {
        int located;
        bool enabled;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const Case &c : cases) {
        // The model is shared by the cases, so all three paths are written again; the ones past
        // the count are emptied.
        for (int i = 0; i < 3; i++)
            launcher_copy_text(
                m->disc_paths[i],
                i < c.located ? (dir() / ("Game (Disc " + std::to_string(i + 1) + ").cue")).c_str() : "");
        // Makes sure the model counts the discs as the case means it to before the button's rule
        // is judged.
        ASSERT_EQ(launcher_model_discs_ready_count(m.get()), c.located);
        EXPECT_EQ(setup_find_discs_enabled(m.get()), c.enabled) << c.located;
    }
}

}  // namespace
}  // namespace psx_test
