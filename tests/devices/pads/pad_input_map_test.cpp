// input.ini: the default file, source lists, per-GUID maps and broken lines.
#include <gtest/gtest.h>

#include "devices/pads/pad_input_map.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::read_text;
using psx_test::write_text;
using Sources = std::vector<PadSource>;

// Short forms for the expected lists below: a button number, or an axis number with the direction
// that counts.
constexpr PadSource btn(int i) { return {kPadSourceButton, i}; }
constexpr PadSource pos(int i) { return {kPadSourceAxisPos, i}; }
constexpr PadSource neg(int i) { return {kPadSourceAxisNeg, i}; }

class PadInputMapTest : public psx_test::TempDirTest {
protected:
    // Each call rewrites input.ini and loads it afresh, so a test can check what one load leaves
    // to the next.
    void load(const std::string &text) {
        write_text(dir() / "input.ini", text);
        load_input_config(dir());
    }
};

TEST(PadSources, ItemTable) {
    struct Case {
        const char *list;
        Sources want;
    };
    // Lists keep their order and their repeats: "view,select" gives button 4 twice. A trigger
    // without a sign counts as positive, so "lt" is pos(4), while a stick axis without one is
    // dropped, as "rightx" is.
    const Case cases[] = {
        {"a, B ,x,y", {btn(0), btn(1), btn(2), btn(3)}},
        {"view,select,guide,menu", {btn(4), btn(4), btn(5), btn(6)}},
        {"lb,r1,dpadup,dpright", {btn(9), btn(10), btn(11), btn(14)}},
        {"lt,rt-,l2+", {pos(4), neg(5), pos(4)}},
        {"leftx-,lefty+,rightx,righty-", {neg(0), pos(1), neg(3)}},  // no direction: skipped
        {"lsup,lsright,rsleft,rsdown", {neg(1), pos(0), neg(2), pos(3)}},
        {"none,,disabled, bogus ,+", {}},
        {"misc1,paddle2", {btn(15), btn(17)}},  // SDL's own button names
        {"touchpad", {btn(20)}},
    };
    for (const Case &c : cases) {
        // A fresh vector for each row, so no sources carry over from the last one.
        Sources got;
        parse_pad_sources(c.list, got);
        EXPECT_EQ(got, c.want) << c.list;
    }
}

TEST_F(PadInputMapTest, MissingFileIsCreatedWithTheDefaults) {
    load_input_config(dir());
    const std::string text = read_text(dir() / "input.ini");
    // The new file must be the default text to the last character; the two searches below pin
    // parts of that text itself.
    EXPECT_EQ(text, input_config_default_text());
    EXPECT_NE(text.find("\n\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n"
                        "up = dpup\n"),
              std::string::npos);
    EXPECT_NE(text.find("rs_right = rightx+\n"), std::string::npos);
    EXPECT_EQ(controller_map[kMapLsUp].sources, Sources{neg(1)});
    // 0x0010 is the d-pad up bit, which the stick stands in for when the pad is in digital mode.
    EXPECT_EQ(controller_map[kMapLsUp].secondary, 0x0010);
    EXPECT_EQ(controller_map[4].primary, 0x4000);
    EXPECT_TRUE(std::filesystem::exists(dir() / "keybinds.ini"));
}

TEST_F(PadInputMapTest, ReadsMappingsUnknownKeysAndBrokenLines) {
    // The setting is a global that another test may have changed, so it is given a known value
    // first.
    controller_deadzone = 3277;
    load(
        "# header\n"
        "[Controller]\n"
        "Deadzone = 99999 ; clamped\n"
        "device = 3\n"
        "[mapping.ABCDEF]\n"
        "cross = b\n"
        "[Mapping]\n"
        "CROSS = a, rt   # comment\n"
        "circle\n"
        "=\n"
        "[broken\n"
        "triangle = x\n"
        "[gamepads]\n"
        "square = y\n"
        "[mapping]\n"
        "unknown = a\n"
        "l1 = nothing-known\n"
        "[mapping.abcdef]\n"
        "circle = y\n");
    // 99999 is held to the largest value an SDL axis can reach, and the comment after the
    // semicolon is not part of the number.
    EXPECT_EQ(controller_deadzone, 32767);
    EXPECT_EQ(controller_map[4].sources, (Sources{btn(0), pos(5)}));
    // The line "circle" has no equals sign and is skipped, so button 1 stays.
    EXPECT_EQ(controller_map[5].sources, Sources{btn(1)});
    EXPECT_EQ(controller_map[6].sources, Sources{btn(2)});
    EXPECT_EQ(controller_map[7].sources, Sources{btn(3)});
    // A known key whose list names no known source ends up empty; it does not fall back to its
    // default.
    EXPECT_TRUE(controller_map[8].sources.empty());
    // The GUID is stored in lower case, so both headers in the file lead to this one entry.
    ASSERT_EQ(controller_maps_by_guid.count("abcdef"), 1u);
    const PsxControllerMap &g = *controller_maps_by_guid.find("abcdef");
    EXPECT_EQ(g[4].sources, Sources{btn(1)});  // copied before [mapping] changed cross
    EXPECT_EQ(g[5].sources, Sources{btn(3)});  // a later header of the same GUID reuses it

    load("[controller]\ndeadzone = soft\n");
    // Text that is not a number reads as 0, and the 32767 from the load before is not kept.
    EXPECT_EQ(controller_deadzone, 0);
    // A new load starts over: the GUID maps are gone and cross is back to a alone.
    EXPECT_TRUE(controller_maps_by_guid.empty());
    EXPECT_EQ(controller_map[4].sources, Sources{btn(0)});
}

TEST_F(PadInputMapTest, DisabledInputEmptiesEveryMap) {
    // "maybe" is neither yes nor no, so the "off" before it stands.
    load("[controller]\nenabled = off\nenabled = maybe\n[mapping.x]\ncross = b\n");
    // The rows themselves remain, with their names; only the source lists are emptied, and this
    // reaches the GUID maps as well.
    for (const PsxButtonMap &row : controller_map) EXPECT_TRUE(row.sources.empty()) << row.name;
    for (const PsxButtonMap &row : *controller_maps_by_guid.find("x")) EXPECT_TRUE(row.sources.empty());
    // The last value understood wins, in any case, and the defaults are back: row 0 is d-pad up,
    // button 11.
    load("[controller]\nenabled = off\nenabled = YES\n");
    EXPECT_EQ(controller_map[0].sources, Sources{btn(11)});
}

}  // namespace
