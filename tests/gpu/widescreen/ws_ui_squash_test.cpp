// UI squash in X-scale mode: sprite tags, the HUD-sprite thirds, the UI
// prepass over a display list in guest RAM, and the census dump.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/gpu_ws_linked_list.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_ui_prepass.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

class WsUiSquash : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        gp1(0x08000001);
        saved_frame_ = s_frame_count;
        s_frame_count = 100;
        ws_engage(1);
        gpu_ws_set_auto_ui_squash(1);
    }
    void TearDown() override {
        s_frame_count = saved_frame_;
        g_gpu.gp0_cmd_source_addr = -1;
        gpu_ws_engine_reset();
        GpuTest::TearDown();
    }
    static void put(uint32_t address, uint32_t v) { std::memcpy(&ram[address & 0x1FFFFC], &v, 4); }
    // A display list from `head`: nodes of {address, payload}; the last ends the list.
    static void list(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> &nodes) {
        for (size_t i = 0; i < nodes.size(); i++) {
            const uint32_t next = i + 1 < nodes.size() ? nodes[i + 1].first & 0xFFFFFF : 0xFFFFFF;
            put(nodes[i].first, uint32_t(nodes[i].second.size()) << 24 | next);
            for (size_t k = 0; k < nodes[i].second.size(); k++)
                put(nodes[i].first + 4 + 4 * uint32_t(k), nodes[i].second[k]);
        }
    }
    static uint32_t xy(int x, int y) { return (uint32_t(x) & 0xFFFF) | uint32_t(y) << 16; }
    // A 16 x 16 textured sprite at (x, y) with CLUT `clut`.
    static std::vector<uint32_t> sprite(int x, int y, uint32_t clut = 0x1234) {
        return {0x7C808080, xy(x, y), clut << 16};
    }
    // Executes the sprite found at `address` as GP0 would (source address set).
    static void execute(uint32_t address, const std::vector<uint32_t> &words) {
        g_gpu.gp0_cmd_source_addr = int32_t(address);
        g_gpu.gp0_words_needed = int32_t(words.size());
        for (size_t k = 0; k < words.size(); k++) g_gpu.gp0_cmd_buf[k] = words[k];
    }
    uint64_t saved_frame_ = 0;
};

TEST_F(WsUiSquash, PayloadHashHasItsOwnBasis) {
    EXPECT_EQ(ws_ui_payload_hash(nullptr, 0), WS_UI_EMPTY_HASH);
    const uint32_t w[2] = {1, 2}, v[2] = {2, 1};
    EXPECT_NE(ws_ui_payload_hash(w, 2), ws_ui_payload_hash(v, 2));
}

TEST_F(WsUiSquash, SquashAboutAnchorsAndThirds) {
    int x = 300;
    // A tag anchored at 320 on the packet at 0x80010010.
    CPUState ctx{};
    ctx.read_word = [](uint32_t) -> uint32_t { return 320; };
    ctx.r[4] = 0x80010010;
    gpu_ws_configure(16, 9, 0x80000100, 0, 1);
    psx_ws_sprite_tag(&ctx);
    execute(0x80010014, {0x7C808080, xy(300, 10), 0});
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 10, 16), 12);
    EXPECT_EQ(x, 305) << "320 + (-60 - 2) / 4";
    s_frame_count += 2;
    EXPECT_EQ(ws_tagged_anchor(nullptr), 1) << "two frames old";
    s_frame_count += 1;
    EXPECT_EQ(ws_tagged_anchor(nullptr), 0) << "three frames old";

    EXPECT_EQ(ws_hud_pivot(92, 16), 0);
    EXPECT_EQ(ws_hud_pivot(152, 16), 160);
    EXPECT_EQ(ws_hud_pivot(242, 16), 320);

    const int square_x[4] = {10, 20, 0, 10}, square_y[4] = {0, 10, 10, 20};
    EXPECT_EQ(ws_axis_aligned_quad(square_x, square_y), 0) << "a rotated square";
    int full_x = 0, full_w = 320;
    execute(0x80020000, {0x60000000, xy(0, 0), xy(320, 240)});
    EXPECT_EQ(ws_auto_ui_transform_rect(&full_x, &full_w, 0, 240, nullptr), 0) << "fills the display";
}

TEST_F(WsUiSquash, PrepassGroupsARowOfSpritesAndChecksTheRealWalk) {
    // An empty node first: packets are parsed only after it. Twenty sprites in
    // one band, 20 pixels apart, form one group around the row's centre.
    std::vector<uint32_t> row;
    for (int i = 0; i < 20; i++) {
        const std::vector<uint32_t> s = sprite(60 + 10 * i, 8);
        row.insert(row.end(), s.begin(), s.end());
    }
    list({{0x80030000, {}}, {0x80030100, row}});
    gpu_ws_prepass_linked_list(0x80030000);
    ASSERT_EQ(gpu_ws_ui_prepass_records(), 20);
    int32_t anchor = 0, root = -1, first_root = -1;
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(ws_ui_prepass_record(i, &anchor, &root, nullptr), 1);
        EXPECT_EQ(anchor, 160) << "60..266: the row's centre lies in the middle third";
        if (i == 0) first_root = root;
        EXPECT_EQ(root, first_root);
    }
    EXPECT_EQ(gpu_ws_ui_prepass_dense(), 0);

    // GP0 executes the first sprite unchanged: its anchor.
    // GP0 executes the first sprite unchanged: alone it would pivot on the
    // left edge, in its row it is squashed toward the centre.
    execute(0x80030104, sprite(60, 8));
    int a = 0;
    ASSERT_EQ(ws_auto_ui_anchor(&a), 1);
    EXPECT_EQ(a, 160);
    int x = 60, w = 16;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &w, 8, 16, nullptr), 1);
    EXPECT_EQ(x, 85) << "160 + (-300 - 2) / 4";
    EXPECT_EQ(w, 12);

    // The game rewrites a queued word: the walk's node check drops the prepass.
    gpu_ws_validate_linked_list_header(0x80030000, 0x00000000u | (0x80030100 & 0xFFFFFF));
    EXPECT_EQ(gpu_ws_ui_prepass_records(), 20);
    put(0x80030104 + 4, xy(61, 8));
    gpu_ws_validate_linked_list_node(0x80030100, 60);
    EXPECT_EQ(gpu_ws_ui_prepass_records(), 0);
    EXPECT_EQ(ws_ui_reject_count(WS_UI_STALE), 1u);
}

TEST_F(WsUiSquash, GlyphsOfOneLineJoinAcrossYBands) {
    // Pairs of consecutive items of different keys (their Y bands differ),
    // 5 pixels apart in Y or more: glyphs of one texture page and CLUT join
    // when equal in width, within 24 pixels beside each other and at most one
    // glyph height apart in Y.
    struct Case {
        const char *what;
        WsUiItem a, b;
        bool joined;
    };
    const Case cases[] = {
        {"a waving line crossing a band edge", {10, 100, 16, 14, 16, 0, 0, 7}, {11, 118, 16, 35, 16, 0, 0, 7}, true},
        {"one glyph height apart", {10, 100, 16, 0, 16, 0, 0, 7}, {11, 124, 16, 32, 16, 0, 0, 7}, true},
        {"more than a glyph height apart", {10, 100, 16, 0, 16, 0, 0, 7}, {11, 124, 16, 33, 16, 0, 0, 7}, false},
        {"a gap of 25", {10, 100, 16, 14, 16, 0, 0, 7}, {11, 141, 16, 35, 16, 0, 0, 7}, false},
        {"another CLUT", {10, 100, 16, 14, 16, 0, 0, 7}, {11, 118, 16, 35, 16, 0, 0, 8}, false},
        {"another width", {10, 100, 16, 14, 16, 0, 0, 7}, {11, 118, 8, 35, 16, 0, 0, 7}, false},
        {"untextured", {10, 100, 16, 14, 16, 0, 0, 0}, {11, 118, 16, 35, 16, 0, 0, 0}, false},
        {"leaning quads of one top edge", {10, 100, 20, 14, 16, 0, 0, 7, 16}, {11, 118, 18, 35, 16, 0, 0, 7, 16}, true},
    };
    for (const Case &c : cases) {
        WsUiItem items[2] = {c.a, c.b};
        ws_ui_group_assign(items, 2, 320, 0);
        EXPECT_EQ(items[0].root == items[1].root, c.joined) << c.what;
    }
    // Only consecutive packets: an unrelated packet between them keeps them apart.
    WsUiItem apart[3] = {{10, 100, 16, 14, 16, 0, 0, 7}, {12, 280, 8, 200, 8, 0, 0, 9}, {11, 118, 16, 26, 16, 0, 0, 7}};
    ws_ui_group_assign(apart, 3, 320, 0);
    EXPECT_NE(apart[0].root, apart[2].root);

    // A leaning glyph (top edge shifted 3 right of the bottom one) is text
    // the squash may take; a rotated square or a trapezoid is not.
    const int lean_x[4] = {13, 31, 7, 25}, lean_y[4] = {0, 0, 24, 24};
    const int square_x[4] = {10, 20, 0, 10}, square_y[4] = {0, 10, 10, 20};
    const int trapezoid_x[4] = {13, 31, 7, 37};
    EXPECT_EQ(ws_ui_quad_shape(lean_x, lean_y), 1);
    EXPECT_EQ(ws_ui_quad_shape(square_x, square_y), 0);
    EXPECT_EQ(ws_ui_quad_shape(trapezoid_x, lean_y), 0);

    // Through the prepass: a line of ten glyphs waving over the band edge at
    // Y 24 (5 pixels apart in Y) is one element, anchored by the whole line.
    std::vector<uint32_t> line;
    for (int i = 0; i < 10; i++) {
        const std::vector<uint32_t> s = sprite(10 + 18 * i, i % 2 ? 27 : 6);
        line.insert(line.end(), s.begin(), s.end());
    }
    list({{0x80070000, {}}, {0x80070100, line}});
    gpu_ws_prepass_linked_list(0x80070000);
    ASSERT_EQ(gpu_ws_ui_prepass_records(), 10);
    int32_t anchor = -1, root = -1, first_root = -1;
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(ws_ui_prepass_record(i, &anchor, &root, nullptr), 1);
        if (i == 0) first_root = root;
        EXPECT_EQ(root, first_root) << "glyph " << i;
        EXPECT_EQ(anchor, 0) << "10..188 lies in the left two thirds: the left edge";
    }
}

TEST_F(WsUiSquash, PrepassFiltersAndLimits) {
    // A first node with a payload is not parsed.
    list({{0x80040000, sprite(10, 10)}, {0x80040100, {}}});
    gpu_ws_prepass_linked_list(0x80040000);
    EXPECT_EQ(gpu_ws_ui_prepass_records(), 0);
    EXPECT_EQ(gpu_ws_ui_prepass_nodes(), 2);

    // A full-screen textured quad is never UI.
    const std::vector<uint32_t> quad = {0x2C808080, xy(0, 0), 0, xy(320, 0), 0, xy(0, 240), 0, xy(320, 240), 0};
    list({{0x80040000, {}}, {0x80040100, quad}});
    gpu_ws_prepass_linked_list(0x80040000);
    EXPECT_EQ(gpu_ws_ui_prepass_records(), 0);
    EXPECT_EQ(ws_ui_reject_count(WS_UI_TOO_BIG), 1u);

    // A list that loops for ever stops at the walk budget with no prepass.
    put(0x80050000, 0x00050000);  // links to itself
    gpu_ws_prepass_linked_list(0x80050000);
    EXPECT_EQ(gpu_ws_ui_prepass_records(), 0);
    EXPECT_EQ(gpu_ws_ui_prepass_nodes(), 0);

    // 32 records are dense unless the GTE game mode is on: anchored at the centre.
    std::vector<uint32_t> many;
    for (int i = 0; i < 32; i++) {
        const std::vector<uint32_t> s = sprite(4 + 8 * (i % 4), 24 * (i / 4), 0x100 + uint32_t(i));
        many.insert(many.end(), s.begin(), s.end());
    }
    list({{0x80060000, {}}, {0x80060200, many}});
    gpu_ws_prepass_linked_list(0x80060000);
    ASSERT_EQ(gpu_ws_ui_prepass_records(), 32);
    EXPECT_EQ(gpu_ws_ui_prepass_dense(), 1);
    int32_t anchor = 0;
    ws_ui_prepass_record(0, &anchor, nullptr, nullptr);
    EXPECT_EQ(anchor, 160);
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_prepass_linked_list(0x80060000);
    EXPECT_EQ(gpu_ws_ui_prepass_dense(), 0);
    ws_ui_prepass_record(0, &anchor, nullptr, nullptr);
    EXPECT_EQ(anchor, 0) << "a left-edge group";
    // The debug server's view of the same records.
    std::vector<char> text(65536);
    ASSERT_GT(psx_ws_ui_groups_json(text.data(), text.size()), 0);
    const nlohmann::json j = nlohmann::json::parse("{" + std::string(text.data()) + "}", nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text.data();
    EXPECT_EQ(j["active"], 1);
    EXPECT_EQ(j["disp_x"], 0);
    EXPECT_EQ(j["disp_w"], 320);
    EXPECT_EQ(j["join_gap"], 24);
    EXPECT_EQ(j["rejected"]["too_big"], 0);
    EXPECT_EQ(j["rejected"].size(), 7u);
    EXPECT_EQ(j["n"], 32);
    ASSERT_EQ(j["items"].size(), 32u);
    const nlohmann::json &first = j["items"][0];
    EXPECT_EQ(first["i"], 0);
    EXPECT_EQ(first["op"], 0x7C);
    EXPECT_EQ(first["x"], 4);
    EXPECT_EQ(first["band"], 0);
    EXPECT_EQ(first["family"], 2);
    EXPECT_EQ(first["anchor"], 0);
    EXPECT_EQ(first["src"], 0x60204);
    EXPECT_TRUE(j["rank_dropped"].empty());
}

TEST_F(WsUiSquash, CensusDumpWithoutACensusWritesNothing) {
    char tmpl[] = "/tmp/ws_census_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl, old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    if (!gpu_ws_census_entry(0)) {
        EXPECT_EQ(gpu_ws_census_dump(0, 100, "census.txt"), 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "diagnostics"));
    }
    gp0({0x30000000, 0, 0, 0x10, 0, 0x100000});  // a shaded polygon: the census starts
    EXPECT_EQ(gpu_ws_census_dump(0, UINT32_MAX, "../escape.txt"), -1);
    EXPECT_GT(gpu_ws_census_dump(0, UINT32_MAX, "census.txt"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "diagnostics" / "census.txt"));
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

}  // namespace
