// The overlay cache key must match the outside compile step byte for byte.
// Each golden value below was computed by an independent FNV-1a over the byte
// stream that the matching `expected_stream` spells out.
#include <gtest/gtest.h>

#include "config/game/overlay_config_hash.h"
#include "tests/config/game_toml_fixture.h"

using PSXTovrelV4::GameConfig;
using PSXTovrelV4::overlay_codegen_config_hash;

namespace psx_test {
namespace {

class Stream {
public:
    Stream &name(const std::string &s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
        return *this;
    }
    Stream &u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Stream &list(const std::string &label, std::initializer_list<uint32_t> values) {
        name(label).u32(static_cast<uint32_t>(values.size()));
        for (uint32_t v : values) u32(v);
        return *this;
    }
    uint32_t fnv1a() const {
        uint32_t h = 0x811C9DC5u;
        for (uint8_t b : bytes_) h = (h ^ b) * 0x01000193u;
        return h;
    }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// Word lists 3..17 and 20..21 are empty in both golden records.
void empty_cull_lists(Stream &s) {
    for (const char *n : {"cull_bias", "cull_range", "cull_a1", "cull_screen_x", "cull_slti", "cull_slti_lower",
                          "cull_bltz", "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx", "cull_xclip_load",
                          "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep"})
        s.list(n, {});
}

constexpr uint32_t kDefaultGolden = 0xff847752;  // 627 bytes

TEST(OverlayConfigHashTest, DefaultRecordGolden) {
    Stream s;
    s.name("psxtovrel-overlay-config-v1").list("sprite_tag_funcs", {}).list("mod_function_entry_funcs", {});
    empty_cull_lists(s);
    s.list("cull_w_imms", {320, 321})
        .list("cull_h_imms", {224, 241})
        .list("backdrop_x", {})
        .list("backdrop_unsquash", {});
    s.name("flags").u32(0).u32(0).u32(0).u32(0).u32(0);
    s.name("signed_x_bounds").u32(0).name("cull_keep").u32(0).name("cull_angle").u32(0);
    s.name("aspect_cone").u32(0);
    for (int i = 0; i < 17; ++i) s.u32(0);
    s.name("instruction_patches").u32(0).name("load_charge_batch").u32(0).u32(0);
    EXPECT_EQ(s.size(), 627u);
    EXPECT_EQ(s.fnv1a(), kDefaultGolden);
    EXPECT_EQ(overlay_codegen_config_hash(GameConfig{}), kDefaultGolden);
}

constexpr uint32_t kPopulatedGolden = 0x5f23f533;

const char *kPopulated = R"(
mod_function_entry_funcs = ["80030000"]
load_charge_batch = true
load_charge_batch_funcs = ["80060000", "80060000"]
[[recompiler.patch]]
id = "p"
address = "80012340"
expected = "24020001"
replacement = "24020002"

[widescreen]
sprite_tag_funcs = ["80020000", "80010000", "80020000"]
sprite_anchor_addr = "80070000"
[[widescreen.signed_x_bound]]
address = "80040000"
expected = "3C010140"
[widescreen.bg2d]
init_func = "80050000"
[widescreen.cull]
guard_pixels = 16
activation_guard_pixels = 8
screen_w_imms = ["140"]
auto_screen_x = true
[[widescreen.cull.keep]]
address = "80041000"
expected = "28410140"
result = 1
[[widescreen.cull.angle]]
address = "80042004"
expected = "24020200"
[[widescreen.cull.angle]]
address = "80042000"
expected = "24020100"
[widescreen.cull.aspect_cone]
forward_addr = "800F0000"
object_type_offset = 12
object_reg = 4
x_reg = 5
z_reg = 6
y_reg = 7
hysteresis_pixels = 2
queue_reserve = 3
queue_count_addrs = ["800F1000", "800F1002", "800F1004"]
queue_capacities = [8, 9, 10]
queue_type_masks = ["1", "2", "4"]
[[widescreen.cull.aspect_cone.sites]]
address = "80043000"
expected = "28410258"
)";

class OverlayConfigHashFileTest : public GameTomlTest {
protected:
    uint32_t hash_of(const std::string &tables) { return overlay_codegen_config_hash(load(tables)); }
    // kPopulated with one text replaced.
    static std::string populated_with(const std::string &from, const std::string &to) {
        std::string text = kPopulated;
        text.replace(text.find(from), from.size(), to);
        return text;
    }
};

TEST_F(OverlayConfigHashFileTest, PopulatedRecordGolden) {
    Stream s;
    s.name("psxtovrel-overlay-config-v1")
        .list("sprite_tag_funcs", {0x80010000, 0x80020000})  // sorted, the repeat written once
        .list("mod_function_entry_funcs", {0x80030000});
    empty_cull_lists(s);
    s.list("cull_w_imms", {320}).list("cull_h_imms", {224, 241}).list("backdrop_x", {}).list("backdrop_unsquash", {});
    s.name("flags").u32(1).u32(0).u32(0x80050000).u32(16).u32(8);
    s.name("signed_x_bounds").u32(1).u32(0x80040000).u32(0x3C010140);
    s.name("cull_keep").u32(1).u32(0x80041000).u32(0x28410140).u32(1);
    s.name("cull_angle").u32(2).u32(0x80042000).u32(0x24020100).u32(0x80042004).u32(0x24020200);
    // One site: address, word, threshold from the SLTI immediate, the block's registers, queue guard.
    s.name("aspect_cone").u32(1).u32(0x80043000).u32(0x28410258).u32(600).u32(4).u32(5).u32(6).u32(7).u32(1);
    for (uint32_t v :
         {0x800F0000u, 12u, 4u, 5u, 6u, 7u, 2u, 3u, 0x800F1000u, 0x800F1002u, 0x800F1004u, 8u, 9u, 10u, 1u, 2u, 4u})
        s.u32(v);
    s.name("instruction_patches").u32(1).u32(0x00012340).u32(0x24020001).u32(0x24020002);
    s.name("load_charge_batch").u32(1).u32(2).u32(0x80060000).u32(0x80060000);  // repeats kept
    EXPECT_EQ(s.fnv1a(), kPopulatedGolden);
    EXPECT_EQ(hash_of(kPopulated), kPopulatedGolden);
}

TEST_F(OverlayConfigHashFileTest, OnlyCodeRelevantChangesMoveTheHash) {
    struct Case {
        const char *what;
        std::string from, to;
        bool changes;
    } cases[] = {
        {"word list reordered", "[\"80020000\", \"80010000\", \"80020000\"]", "[\"80010000\", \"80020000\"]", false},
        {"word list value repeated", "[\"80030000\"]", "[\"80030000\", \"0x80030000\"]", false},
        {"load-charge function repeated", "[\"80060000\", \"80060000\"]", "[\"80060000\"]", true},
        {"patch id and note", "id = \"p\"", "id = \"other\"\nnote = \"n\"", false},
        {"patch in another segment", "address = \"80012340\"", "address = \"A0012340\"", false},
        {"angle site in another segment", "address = \"80042004\"", "address = \"00042004\"", true},
        {"explicit default threshold", "expected = \"28410258\"", "expected = \"28410258\"\ncosine_threshold = 600",
         false},
        {"other threshold", "expected = \"28410258\"", "expected = \"28410258\"\ncosine_threshold = 601", true},
        {"bg2d site (not code)", "init_func = \"80050000\"", "init_func = \"80050000\"\ncount_site = \"1\"", false},
        {"bg2d init function", "init_func = \"80050000\"", "init_func = \"80050004\"", true},
        {"angle entries reordered",
         "address = \"80042004\"\nexpected = \"24020200\"\n[[widescreen.cull.angle]]\naddress = \"80042000\"\nexpected "
         "= "
         "\"24020100\"",
         "address = \"80042000\"\nexpected = \"24020100\"\n[[widescreen.cull.angle]]\naddress = \"80042004\"\nexpected "
         "= "
         "\"24020200\"",
         false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hash_of(populated_with(c.from, c.to)) != kPopulatedGolden, c.changes) << c.what;

    // Moving a table to the end of the file, or swapping keys inside one, changes nothing.
    const std::string bg2d = "[widescreen.bg2d]\ninit_func = \"80050000\"\n";
    EXPECT_EQ(hash_of(populated_with(bg2d, "") + bg2d), kPopulatedGolden);
    EXPECT_EQ(hash_of(populated_with("guard_pixels = 16\nactivation_guard_pixels = 8\n",
                                     "activation_guard_pixels = 8\nguard_pixels = 16\n")),
              kPopulatedGolden);
}

}  // namespace
}  // namespace psx_test
