// The runtime settings overlay's model over fake host callbacks: opening and
// closing, navigation, the value changes and their confirmations, text
// editing, and the standard item set.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "launcher/runtime_ui/tovrel_runtime_ui.h"

namespace psx_test {
namespace {

// The host's settings by item key, and what it was told.
struct UiHost {
    std::map<std::string, int> values;
    std::map<std::string, std::string> texts;
    // What the callbacks saw, in call order: "set key=value", "run key", "changed", "open" and
    // "close". Tests compare it as a whole or check whether it is empty.
    std::vector<std::string> log;
    std::string disabled;
    // Makes ui_set_value refuse the write after logging it.
    bool fail_set = false;
};

// Reads through operator[], so a key not set yet is created with the value 0 and the read
// succeeds.
int ui_get_value(void *u, const TovrelRuntimeUiItem *it, int *out) {
    auto &h = *static_cast<UiHost *>(u);
    *out = h.values[it->key];
    return 1;
}
// Logs the attempt before the refusal check, so an entry here means that the overlay asked, not
// that the value changed.
int ui_set_value(void *u, const TovrelRuntimeUiItem *it, int v) {
    auto &h = *static_cast<UiHost *>(u);
    h.log.push_back(std::string("set ") + it->key + "=" + std::to_string(v));
    if (h.fail_set) return 0;
    h.values[it->key] = v;
    return 1;
}
int activate(void *u, const TovrelRuntimeUiItem *it) {
    static_cast<UiHost *>(u)->log.push_back(std::string("run ") + it->key);
    return 1;
}
// Compares the key's text, since one side is a std::string.
int is_enabled(void *u, const TovrelRuntimeUiItem *it) { return static_cast<UiHost *>(u)->disabled != it->key; }
void on_changed(void *u) { static_cast<UiHost *>(u)->log.push_back("changed"); }
void on_open(void *u, int open) { static_cast<UiHost *>(u)->log.push_back(open ? "open" : "close"); }
// snprintf cuts the text to `size` and ends it with a zero.
int get_text(void *u, const TovrelRuntimeUiItem *it, char *buf, size_t size) {
    snprintf(buf, size, "%s", static_cast<UiHost *>(u)->texts[it->key].c_str());
    return 1;
}
int set_text(void *u, const TovrelRuntimeUiItem *it, const char *text) {
    static_cast<UiHost *>(u)->texts[it->key] = text;
    return 1;
}

const char *const kAbc[] = {"A", "B", "C"};
// The values differ from the label indexes on purpose: a test can tell whether the overlay stores
// 20 or the index 1.
const int32_t kAbcValues[] = {10, 20, 30};

// The sections are interleaved, so an item's place in its section differs from its place here.
// Tests address items as (section, item): flag (0, 0), pick (0, 1), plain (0, 2), volume (1, 0),
// run (2, 0), name (2, 1) and other (2, 2).
const TovrelRuntimeUiItem kUiItems[] = {
    {"video.flag", "Video", "Flag", nullptr, TOVREL_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"audio.volume", "Audio", "Volume", nullptr, TOVREL_RUNTIME_UI_RANGE, 0, 100, 5, nullptr, 0, nullptr},
    {"video.pick", "Video", "Pick", nullptr, TOVREL_RUNTIME_UI_CHOICE, 0, 2, 1, kAbc, 3, kAbcValues},
    {"video.plain", "Video", "Plain", nullptr, TOVREL_RUNTIME_UI_CHOICE, 5, 8, 1, nullptr, 0, nullptr},
    {"misc.run", "", "Run", nullptr, TOVREL_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"misc.name", nullptr, "Name", nullptr, TOVREL_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"misc.other", "Settings", "Other", nullptr, TOVREL_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
};

// Gives each test a fresh overlay over its own UiHost. The overlay holds a pointer to `host` and
// may call back while it is destroyed, so TearDown destroys it while the host member is still
// alive.
class RuntimeUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        TovrelRuntimeUiConfig c{};
        c.items = kUiItems;
        c.item_count = sizeof kUiItems / sizeof kUiItems[0];
        c.user_data = &host;
        c.get_value = ui_get_value;
        c.set_value = ui_set_value;
        c.activate = activate;
        c.is_enabled = is_enabled;
        c.on_changed = on_changed;
        c.on_open_changed = on_open;
        c.get_text = get_text;
        c.set_text = set_text;
        ui = tovrel_runtime_ui_create(&c);
        ASSERT_NE(ui, nullptr);
    }
    void TearDown() override { tovrel_runtime_ui_destroy(ui); }
    // Sends a key press, not a release. The result is 1 when the overlay consumed the key and 0
    // when it is left to the game.
    int key(int k, int repeat = 0) { return tovrel_runtime_ui_handle_input(ui, k, 1, repeat); }
    // Opens the overlay inside section `s` on its item `n`.
    void at(size_t s, size_t n) {
        // The order matters: opening sets the item back to 0, so the item is chosen last, and the
        // log is cleared after that to drop the "open" entry. On an overlay that is already open
        // the first call does nothing.
        tovrel_runtime_ui_open(ui);
        tovrel_runtime_ui_enter_section(ui, s);
        ui->item = n;
        host.log.clear();
    }
    UiHost host;
    TovrelRuntimeUi *ui = nullptr;
};

TEST_F(RuntimeUiTest, SectionsInTheOrderOfTheirFirstItem) {
    ASSERT_EQ(ui->section_count, 3u);
    EXPECT_STREQ(ui->sections[0], "Video");
    EXPECT_STREQ(ui->sections[1], "Audio");
    EXPECT_STREQ(ui->sections[2], "Settings");
    // Flag, Pick and Plain, although Volume stands between them in the array.
    EXPECT_EQ(tovrel_runtime_ui_section_item_count(ui, 0), 3u);
    EXPECT_EQ(tovrel_runtime_ui_section_item_count(ui, 2), 3u) << "empty, null and named \"Settings\"";
    EXPECT_STREQ(tovrel_runtime_ui_section_item(ui, 2, 2)->key, "misc.other");
    EXPECT_EQ(tovrel_runtime_ui_section_item(ui, 2, 3), nullptr);
    EXPECT_EQ(tovrel_runtime_ui_section_item_count(ui, 3), 0u);
    // A zeroed config has no items, and an overlay without items is refused.
    TovrelRuntimeUiConfig none{};
    EXPECT_EQ(tovrel_runtime_ui_create(&none), nullptr);
    EXPECT_EQ(tovrel_runtime_ui_create(nullptr), nullptr);
}

TEST_F(RuntimeUiTest, OpeningClosingAndNavigation) {
    // A held menu key must not open the overlay; the fresh press further down does.
    EXPECT_EQ(key(TOVREL_RUNTIME_UI_KEY_MENU, 1), 0) << "a repeat does not open";
    EXPECT_EQ(key(TOVREL_RUNTIME_UI_KEY_DOWN), 0) << "closed: other keys go to the game";
    EXPECT_EQ(tovrel_runtime_ui_handle_input(ui, TOVREL_RUNTIME_UI_KEY_MENU, 0, 0), 0) << "a release";
    EXPECT_EQ(key(TOVREL_RUNTIME_UI_KEY_MENU), 1);
    EXPECT_EQ(host.log, std::vector<std::string>{"open"});
    EXPECT_EQ(key(9), 1) << "unknown keys are swallowed while open";
    // The section list wraps.
    EXPECT_EQ(key(TOVREL_RUNTIME_UI_KEY_UP), 1);
    // There are three sections, so up from 0 wraps to 2.
    EXPECT_EQ(ui->section, 2u);
    key(TOVREL_RUNTIME_UI_KEY_DOWN, 1);
    EXPECT_EQ(ui->section, 0u) << "repeats move too";
    key(TOVREL_RUNTIME_UI_KEY_ACCEPT, 1);
    EXPECT_EQ(ui->in_section, 0) << "a repeat does not enter";
    key(TOVREL_RUNTIME_UI_KEY_ACCEPT);
    EXPECT_EQ(ui->in_section, 1);
    // Up from the first item selects the last; down from the last the first.
    key(TOVREL_RUNTIME_UI_KEY_UP);
    // Video has three items, so up from item 0 selects item 2.
    EXPECT_EQ(ui->item, 2u);
    key(TOVREL_RUNTIME_UI_KEY_DOWN);
    EXPECT_EQ(ui->item, 0u);
    key(TOVREL_RUNTIME_UI_KEY_BACK, 1);
    EXPECT_EQ(ui->in_section, 1) << "back ignores repeats";
    // Back works one level at a time: the first press returns to the section list, and the second,
    // further down, closes the overlay.
    key(TOVREL_RUNTIME_UI_KEY_BACK);
    EXPECT_EQ(ui->in_section, 0);
    EXPECT_TRUE(tovrel_runtime_ui_is_open(ui));
    key(TOVREL_RUNTIME_UI_KEY_BACK);
    EXPECT_FALSE(tovrel_runtime_ui_is_open(ui));
    EXPECT_EQ(host.log, (std::vector<std::string>{"open", "close"}));
    // The section survives reopening; the item does not.
    ui->section = 1;
    key(TOVREL_RUNTIME_UI_KEY_MENU);
    EXPECT_EQ(ui->section, 1u);
    EXPECT_EQ(ui->item, 0u);
    tovrel_runtime_ui_open(ui);
    // Open, close and open again make three entries; the extra call adds no fourth.
    EXPECT_EQ(host.log.size(), 3u) << "opening an open overlay tells nobody";
}

TEST_F(RuntimeUiTest, ValueChanges) {
    struct Case {
        const char *what;
        size_t section, item;
        int start, key, repeat;
        // Ranges are clamped: 3 - 5 becomes 0, and 100 + 5 stays at 100. Choices wrap: right from
        // the last value 30 gives 10. A toggle treats any nonzero value as on, so 7 turns into 0.
        int want;
        // A step that ends on the old value, as at 100 and right, must not reach the host: no
        // write, no "changed" and no toast.
        bool set;  // ui_set_value called
    } cases[] = {
        {"toggle right", 0, 0, 0, TOVREL_RUNTIME_UI_KEY_RIGHT, 0, 1, true},
        {"toggle left", 0, 0, 1, TOVREL_RUNTIME_UI_KEY_LEFT, 0, 0, true},
        {"toggle accept", 0, 0, 7, TOVREL_RUNTIME_UI_KEY_ACCEPT, 0, 0, true},
        {"toggle ignores repeats", 0, 0, 0, TOVREL_RUNTIME_UI_KEY_RIGHT, 1, 0, false},
        {"range steps on repeats", 1, 0, 50, TOVREL_RUNTIME_UI_KEY_RIGHT, 1, 55, true},
        {"volume at 100 and right", 1, 0, 100, TOVREL_RUNTIME_UI_KEY_RIGHT, 0, 100, false},
        {"volume at 3 and left", 1, 0, 3, TOVREL_RUNTIME_UI_KEY_LEFT, 0, 0, true},
        {"accept steps a range up", 1, 0, 10, TOVREL_RUNTIME_UI_KEY_ACCEPT, 0, 15, true},
        {"listed choice right", 0, 1, 20, TOVREL_RUNTIME_UI_KEY_RIGHT, 0, 30, true},
        {"listed choice wraps", 0, 1, 30, TOVREL_RUNTIME_UI_KEY_RIGHT, 0, 10, true},
        {"listed choice left wraps", 0, 1, 10, TOVREL_RUNTIME_UI_KEY_LEFT, 0, 30, true},
        {"unlisted value: the entry after the first", 0, 1, 99, TOVREL_RUNTIME_UI_KEY_RIGHT, 0, 20, true},
        {"plain choice", 0, 2, 8, TOVREL_RUNTIME_UI_KEY_RIGHT, 0, 5, true},
        {"plain choice left", 0, 2, 5, TOVREL_RUNTIME_UI_KEY_LEFT, 0, 8, true},
        // min 5, c 4, v = -19: C's remainder gives 5 + (-19 % 4) = 2 and 5 + (-21 % 4) = 4, both outside 5..8.
        {"host value far below min stays in range", 0, 2, -19, TOVREL_RUNTIME_UI_KEY_RIGHT, 0, 6, true},
        {"host value far below min, left", 0, 2, -19, TOVREL_RUNTIME_UI_KEY_LEFT, 0, 8, true},
    };
    // The unlisted 99 counts as the first entry, so right picks the second, 20. For -19 in 5..8
    // the offset -24 wraps to 0 modulo 4, so the value acts as 5: right gives 6 and left wraps to
    // 8.
    for (const Case &c : cases) {
        const TovrelRuntimeUiItem *it = tovrel_runtime_ui_section_item(ui, c.section, c.item);
        host.values[it->key] = c.start;
        at(c.section, c.item);
        // The overlay is shared by the cases and at() leaves the toast alone, so a toast from the
        // previous case would otherwise be counted for this one.
        ui->toast_frames = 0;
        key(c.key, c.repeat);
        EXPECT_EQ(host.values[it->key], c.want) << c.what;
        EXPECT_EQ(!host.log.empty(), c.set) << c.what;
        EXPECT_EQ(ui->toast_frames, c.set ? TOVREL_RUNTIME_UI_TOAST_FRAMES : 0) << c.what;
        if (c.set) {
            EXPECT_STREQ(ui->toast, "Saved") << c.what;
            // "changed" follows the "set" entry: the host is told after the new value has been
            // stored.
            EXPECT_EQ(host.log.back(), "changed") << c.what;
        }
    }
    // A failed write shows nothing; a disabled item ignores every key.
    host.values["audio.volume"] = 50;
    at(1, 0);
    // The attempt to write 55 is refused, so the value stays 50 and no "Saved" may appear.
    host.fail_set = true;
    ui->toast_frames = 0;
    key(TOVREL_RUNTIME_UI_KEY_RIGHT);
    EXPECT_EQ(host.values["audio.volume"], 50);
    EXPECT_EQ(ui->toast_frames, 0);
    host.fail_set = false;
    host.disabled = "audio.volume";
    // Drops the refused write from the log, so that it must stay empty for the disabled item.
    host.log.clear();
    for (int k : {TOVREL_RUNTIME_UI_KEY_LEFT, TOVREL_RUNTIME_UI_KEY_RIGHT, TOVREL_RUNTIME_UI_KEY_ACCEPT}) key(k);
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(tovrel_runtime_ui_item_enabled(ui, tovrel_runtime_ui_section_item(ui, 1, 0)), 0);
}

TEST_F(RuntimeUiTest, ActionsAndTextEditing) {
    at(2, 0);
    // Right has nothing to step on an action, and a held accept must not run it again and again.
    key(TOVREL_RUNTIME_UI_KEY_RIGHT);
    key(TOVREL_RUNTIME_UI_KEY_ACCEPT, 1);
    EXPECT_TRUE(host.log.empty()) << "an action needs accept without repeat";
    key(TOVREL_RUNTIME_UI_KEY_ACCEPT);
    EXPECT_EQ(host.log, std::vector<std::string>{"run misc.run"});
    EXPECT_STREQ(ui->toast, "Done");

    // Set before accept is pressed, because starting the edit copies the host's text into
    // `edit_text`.
    host.texts["misc.name"] = "Ann";
    key(TOVREL_RUNTIME_UI_KEY_DOWN);
    // Selecting a text item is not enough to ask for text input; accept starts the edit.
    EXPECT_EQ(tovrel_runtime_ui_wants_text_input(ui), 0);
    key(TOVREL_RUNTIME_UI_KEY_ACCEPT);
    EXPECT_EQ(tovrel_runtime_ui_wants_text_input(ui), 1);
    EXPECT_STREQ(ui->edit_text, "Ann");
    const TovrelRuntimeUiItem *name = tovrel_runtime_ui_section_item(ui, 2, 1);
    // The commit passes the text to set_text and shows the same toast as a value change. It leaves
    // the edit running, so ending it is a separate step.
    EXPECT_EQ(tovrel_runtime_ui_commit_text(ui, name, "Bob"), 1);
    EXPECT_EQ(host.texts["misc.name"], "Bob");
    EXPECT_STREQ(ui->toast, "Saved");
    EXPECT_EQ(tovrel_runtime_ui_wants_text_input(ui), 1) << "a commit does not end the edit";
    EXPECT_EQ(tovrel_runtime_ui_commit_text(ui, nullptr, "x"), 0);
    // Back leaves the section and keeps the edit; closing ends it.
    key(TOVREL_RUNTIME_UI_KEY_BACK);
    EXPECT_EQ(ui->in_section, 0);
    EXPECT_EQ(tovrel_runtime_ui_wants_text_input(ui), 1);
    tovrel_runtime_ui_close(ui);
    EXPECT_EQ(tovrel_runtime_ui_wants_text_input(ui), 0);
    EXPECT_EQ(ui->text_active, 0);

    // Holds three characters and the ending zero. It starts out filled, so a call that wrote
    // nothing would be noticed.
    char buf[4] = "xyz";
    tovrel_runtime_ui_current_text(ui, name, buf, sizeof buf);
    EXPECT_STREQ(buf, "Bob");
    host.texts["misc.name"] = "Longer";
    tovrel_runtime_ui_current_text(ui, name, buf, sizeof buf);
    EXPECT_STREQ(buf, "Lon") << "cut to the buffer";
    // Even without an overlay the buffer is written: it becomes empty instead of keeping "Lon".
    tovrel_runtime_ui_current_text(nullptr, name, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

// The calls without a return value pass by not crashing; the others must return 0 or null.
TEST(RuntimeUiNullTest, ANullObjectDoesNothing) {
    EXPECT_EQ(tovrel_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
    EXPECT_EQ(tovrel_runtime_ui_is_open(nullptr), 0);
    EXPECT_EQ(tovrel_runtime_ui_wants_text_input(nullptr), 0);
    EXPECT_EQ(tovrel_runtime_ui_section_item(nullptr, 0, 0), nullptr);
    tovrel_runtime_ui_open(nullptr);
    tovrel_runtime_ui_close(nullptr);
    tovrel_runtime_ui_enter_section(nullptr, 0);
    tovrel_runtime_ui_leave_section(nullptr);
    tovrel_runtime_ui_destroy(nullptr);
    EXPECT_EQ(tovrel_runtime_ui_create_standard(nullptr), nullptr);
}

TEST(RuntimeUiStandardTest, TheStandardItems) {
    UiHost host;
    TovrelRuntimeUiStandardConfig c{};
    c.base.user_data = &host;
    c.base.get_value = ui_get_value;
    c.base.set_value = ui_set_value;
    c.base.on_open_changed = on_open;
    EXPECT_EQ(tovrel_runtime_ui_create_standard(&c), nullptr) << "no features, no extras";
    // The 17 lowest bits, one for each standard item. With the extra item that makes 18.
    c.features = 0x1FFFF;
    // Only bit 2 is set, which offers the mode with value 2. Value 0 is in the list as well, and
    // value 1 is left out.
    c.view_modes = 0x4;
    const TovrelRuntimeUiItem extra = {"x.extra", "Extra", "Extra", nullptr, TOVREL_RUNTIME_UI_TOGGLE, 0, 1,
                                       1,         nullptr, 0,       nullptr};
    c.extra_items = &extra;
    c.extra_item_count = 1;
    // A maximum of 0 selects the default, checked below as 8; the resolution scale passes its own
    // limit of 4.
    c.window_scale_max = 0;
    c.resolution_scale_max = 4;
    TovrelRuntimeUi *ui = tovrel_runtime_ui_create_standard(&c);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->config.item_count, 18u) << "17 feature bits and the extra item";
    std::string keys;
    // Joins the keys into one string, so a single comparison covers both the set of items and
    // their order. The indexes 1, 2, 8 and 12 used below depend on that order.
    for (size_t i = 0; i < ui->config.item_count; i++) keys += std::string(i ? " " : "") + ui->config.items[i].key;
    EXPECT_EQ(keys,
              "display.fullscreen display.window_scale display.view_mode display.widescreen_hud "
              "graphics.integer_scale graphics.linear_filter graphics.texture_filter graphics.fmv_filter "
              "graphics.resolution_scale graphics.color_correction graphics.lcd_ghosting audio.enabled audio.volume "
              "system.resume system.save_state system.load_state system.reset x.extra");
    // Display, Graphics, Audio and System come from the standard items; the extra item adds its
    // own section at the end.
    ASSERT_EQ(ui->section_count, 5u);
    EXPECT_STREQ(ui->sections[4], "Extra");
    // References into the overlay's own config, good until it is destroyed.
    const TovrelRuntimeUiItem &scale = ui->config.items[1], &view = ui->config.items[2], &vol = ui->config.items[12];
    EXPECT_EQ(scale.max, 8) << "0 means 8";
    EXPECT_EQ(ui->config.items[8].max, 4);
    EXPECT_EQ(vol.step, 5);
    EXPECT_EQ(vol.max, 100);
    // Only "Adaptive" offered: the view mode has the values 0 and 2 and cycles between them.
    ASSERT_EQ(view.choice_count, 2u);
    EXPECT_EQ(view.choice_values[0], 0);
    EXPECT_EQ(view.choice_values[1], 2);
    EXPECT_STREQ(view.choice_labels[1], "Adaptive");
    tovrel_runtime_ui_open(ui);
    tovrel_runtime_ui_enter_section(ui, 0);
    // The third item of the Display section is the view mode. The host has no value for it yet, so
    // it reads as 0.
    ui->item = 2;
    tovrel_runtime_ui_handle_input(ui, TOVREL_RUNTIME_UI_KEY_RIGHT, 1, 0);
    EXPECT_EQ(host.values["display.view_mode"], 2);
    // Two entries wrap after the second: 0, 2, then 0 again, with 1 skipped.
    tovrel_runtime_ui_handle_input(ui, TOVREL_RUNTIME_UI_KEY_RIGHT, 1, 0);
    EXPECT_EQ(host.values["display.view_mode"], 0);
    // Removes the "open" and "set" entries, so that what is left comes from the destroy call
    // alone. That call still reaches the host, which must outlive the overlay.
    host.log.clear();
    tovrel_runtime_ui_destroy(ui);
    EXPECT_EQ(host.log, std::vector<std::string>{"close"}) << "destroying an open overlay says it closed";
}

}  // namespace
}  // namespace psx_test
