// The [widescreen] table and its cull sub-tables.
#include <gtest/gtest.h>

#include "tests/config/game_toml_fixture.h"

using PSXTovrelV4::GameConfig;
using u32s = std::vector<uint32_t>;

namespace psx_test {
namespace {

// load is given only the tables under test, while the callers of load_error and write_game put
// head() in front themselves. A new case must follow the helper it uses.
class WidescreenTableTest : public GameTomlTest {};

// These values apply when the game file says nothing about widescreen, so changing one alters each
// game that leaves its key out.
TEST_F(WidescreenTableTest, DefaultsWithoutTheTable) {
    const GameConfig c = load("");
    EXPECT_TRUE(c.widescreen_native_wide);
    EXPECT_TRUE(c.widescreen_offer);
    EXPECT_FALSE(c.widescreen_full_2d);
    EXPECT_FALSE(c.widescreen_auto_screen_x);
    EXPECT_EQ(c.widescreen_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.widescreen_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(c.widescreen_bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(c.widescreen_bg2d_layer_stride_addr, 0x8008EC10u);
    // The default of 64 meets the rule the loader applies to a value from the file: ring_cols must
    // be a power of two.
    EXPECT_EQ(c.widescreen_bg2d_ring_cols, 64u);
    EXPECT_EQ(c.widescreen_bg2d_layer_count, 3u);
    EXPECT_EQ(c.widescreen_bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(c.widescreen_bg2d_packet_cap, 1000u);
    // Both immediate lists start filled. A file that wants none has to give an empty array, as
    // kFull does with screen_w_imms; leaving the key out keeps 320 and 321.
    EXPECT_EQ(c.widescreen_cull_w_imms, (u32s{320, 321}));
    EXPECT_EQ(c.widescreen_cull_h_imms, (u32s{224, 241}));
    EXPECT_TRUE(c.widescreen_cull_keep.empty());
    EXPECT_TRUE(c.widescreen_aspect_cone.sites.empty());
    EXPECT_EQ(c.widescreen_cull_guard_pixels, 0);
    // A [widescreen] table without cull keeps the same defaults.
    EXPECT_EQ(load("[widescreen]\nfull_2d = true\n").widescreen_cull_h_imms, (u32s{224, 241}));
}

// Sets the [widescreen] keys away from their defaults or at the edge of their range. The addresses
// are hex strings without a prefix, and those in bg2d and cull count upwards so that two swapped
// keys are noticed. The final aspect-cone site repeats the first one's address on purpose, so the
// text loads only after the test has changed that address.
const char *kFull = R"(
[widescreen]
sprite_tag_funcs = ["80010000"]
sprite_anchor_addr = "800A0000"
hud_sprt_squash = true
auto_ui_squash = true
full_2d = true
gte_game_mode = true
precise_nclip = true
gameplay_state_addr = "800B0000"
gameplay_state_values = ["1", "3"]
native_wide = false
nw_hud_corners = true
nw_left_hud_packet_lo = "100"
nw_left_hud_packet_hi = "104"
nw_backdrop = true
clear_reveal = true
nw_flat_backdrop = true
nw_phase_backdrop = true
nw_textured_edges = true
nw_textured_edge_scale = 400
nw_full_mirror = true
offer = false
offer_ultrawide = true
adaptive_view = true
[[widescreen.signed_x_bound]]
address = "80020000"
expected = "3C01FFFF"
[[widescreen.signed_x_bound]]
address = "80020004"
expected = "3C000000"
[widescreen.bg2d]
count_site = "1"
startcol_site = "2"
startx_site = "3"
stream_left_site = "4"
stream_right_site = "5"
bufbase_site = "6"
cap_site = "7"
layer_base = "8"
ring_base = "9"
map_size_addr = "A"
layer_stride_addr = "B"
ring_cols = 1
layer_count = 4294967295
layer_struct_stride = 96
init_func = "C"
packet_cap = 2000
[widescreen.backdrop]
x_sites = []
unsquash_funcs = ["D", "D"]
[widescreen.dome]
call_sites = ["E"]
[widescreen.cull]
bias_sites = ["10"]
range_sites = ["11"]
a1_sites = ["12"]
screen_x_sites = ["13"]
slti_sites = ["14"]
slti_lower_sites = ["15"]
bltz_sites = ["16"]
negsub_sites = ["17"]
vxrange_sites = ["18"]
depth_sites = ["19"]
plane_nx_sites = ["1A"]
xclip_load_sites = ["1B"]
nclip_keep_sites = ["1C"]
nclip_exact_sites = ["1D"]
branch_keep_sites = ["1E", "1E"]
guard_pixels = 256
activation_guard_pixels = 0
screen_w_imms = []
auto_screen_x = true
auto_backdrop = true
[[widescreen.cull.keep]]
address = "80030000"
expected = "0043082A"
result = 0
[[widescreen.cull.keep]]
address = "80030004"
expected = "2C410001"
result = 1
[[widescreen.cull.angle]]
address = "80031000"
expected = "241F03FF"
[widescreen.cull.aspect_cone]
forward_addr = "800F0002"
object_type_offset = 65535
object_reg = 4
x_reg = 5
z_reg = 6
y_reg = 7
queue_count_addrs = ["2", "4", "6"]
queue_capacities = [1, 1, 32767]
queue_type_masks = ["1", "2", "4"]
[[widescreen.cull.aspect_cone.sites]]
address = "80032000"
expected = "0043082A"
cosine_threshold = 1023
x_reg = 31
queue_guard = false
[[widescreen.cull.aspect_cone.sites]]
address = "00032000"
expected = "284107D0"
cosine_threshold = 1
)";

// Loading kFull unchanged must fail on its last site alone, which shows that the tables before it
// pass their checks. The same text with one address altered must then load completely.
TEST_F(WidescreenTableTest, EveryKeyLoads) {
    // The second aspect-cone site is a KUSEG alias of the first: a duplicate.
    EXPECT_EQ(load_error(head() + kFull), path_text() + ": duplicate aspect-cone address 0x00032000");
    std::string text = head() + kFull;
    // The 10 characters are the eight digits and the two quotes. Searching with the opening quote
    // skips "80032000", and the new address is one instruction further on, so it is aligned and no
    // longer a duplicate.
    text.replace(text.find("\"00032000\""), 10, "\"00032004\"");
    // With the run-time tables too: every table of the file loads.
    text += "[video]\noffer_vulkan = true\nrenderer = \"software\"\n[controller]\ndefault_mode = \"digital\"\n";
    // text already begins with head(), so it is written and loaded directly instead of going
    // through load.
    const GameConfig c = PSXTovrelV4::load_game_config(write_game(text));
    EXPECT_EQ(c.widescreen_sprite_tag_funcs, (u32s{0x80010000}));
    EXPECT_EQ(c.widescreen_sprite_anchor_addr, 0x800A0000u);
    EXPECT_TRUE(c.widescreen_hud_sprt_squash && c.widescreen_auto_ui_squash && c.widescreen_full_2d &&
                c.widescreen_gte_game_mode && c.widescreen_precise_nclip);
    EXPECT_EQ(c.widescreen_gameplay_state_addr, 0x800B0000u);
    EXPECT_EQ(c.widescreen_gameplay_state_values, (u32s{1, 3}));
    EXPECT_FALSE(c.widescreen_native_wide);
    EXPECT_TRUE(c.widescreen_nw_hud_corners);
    EXPECT_EQ(c.widescreen_nw_left_hud_packet_lo, 0x100u);
    EXPECT_EQ(c.widescreen_nw_left_hud_packet_hi, 0x104u);
    EXPECT_TRUE(c.widescreen_nw_backdrop && c.widescreen_clear_reveal && c.widescreen_nw_flat_backdrop &&
                c.widescreen_nw_phase_backdrop && c.widescreen_nw_textured_edges && c.widescreen_nw_full_mirror);
    EXPECT_EQ(c.widescreen_nw_textured_edge_scale, 400);
    EXPECT_FALSE(c.widescreen_offer);
    EXPECT_TRUE(c.widescreen_offer_ultrawide && c.widescreen_adaptive_view);
    ASSERT_EQ(c.widescreen_signed_x_bounds.size(), 2u);
    // 0x3C in the top byte is the LUI opcode. The zero register and zero immediate in the rest of
    // the word do not matter to the check.
    EXPECT_EQ(c.widescreen_signed_x_bounds[1].expected, 0x3C000000u);
    // The order follows the values in kFull, 1 to C, and not the order of the keys: init_func
    // stands last because it holds C, after numeric keys that are tested separately below.
    const uint32_t bg2d[] = {
        c.widescreen_bg2d_count_site,       c.widescreen_bg2d_startcol_site,     c.widescreen_bg2d_startx_site,
        c.widescreen_bg2d_stream_left_site, c.widescreen_bg2d_stream_right_site, c.widescreen_bg2d_bufbase_site,
        c.widescreen_bg2d_cap_site,         c.widescreen_bg2d_layer_base,        c.widescreen_bg2d_ring_base,
        c.widescreen_bg2d_map_size_addr,    c.widescreen_bg2d_layer_stride_addr, c.widescreen_bg2d_init_func};
    // Entry i must hold i + 1, so the first is 1 and the last is 0xC. A key read into the wrong
    // field breaks the sequence at that index.
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(bg2d[i], i + 1);
    EXPECT_EQ(c.widescreen_bg2d_ring_cols, 1u);
    // This is the largest value a 32-bit field holds; one more is refused, as the packet_cap case
    // in the next test shows.
    EXPECT_EQ(c.widescreen_bg2d_layer_count, 4294967295u);
    EXPECT_EQ(c.widescreen_bg2d_layer_struct_stride, 96u);
    EXPECT_EQ(c.widescreen_bg2d_packet_cap, 2000u);
    EXPECT_TRUE(c.widescreen_backdrop_x_sites.empty());
    // Plain address lists keep repeated entries in file order. Only the tables that pair an
    // address with an expected word refuse duplicates.
    EXPECT_EQ(c.widescreen_backdrop_unsquash_funcs, (u32s{0xD, 0xD}));
    EXPECT_EQ(c.widescreen_dome_call_sites, (u32s{0xE}));
    // Listed in the order of their values in kFull, 0x10 to 0x1D, so that the loop can work out
    // the expected entry from the index. A list added in the middle shifts those after it.
    const u32s *lists[] = {
        &c.widescreen_cull_bias_sites,       &c.widescreen_cull_range_sites,      &c.widescreen_cull_a1_sites,
        &c.widescreen_cull_screen_x_sites,   &c.widescreen_cull_slti_sites,       &c.widescreen_cull_slti_lower_sites,
        &c.widescreen_cull_bltz_sites,       &c.widescreen_cull_negsub_sites,     &c.widescreen_cull_vxrange_sites,
        &c.widescreen_cull_depth_sites,      &c.widescreen_cull_plane_nx_sites,   &c.widescreen_cull_xclip_load_sites,
        &c.widescreen_cull_nclip_keep_sites, &c.widescreen_cull_nclip_exact_sites};
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(*lists[i], (u32s{0x10 + i}));
    EXPECT_EQ(c.widescreen_cull_branch_keep_sites, (u32s{0x1E, 0x1E}));
    EXPECT_EQ(c.widescreen_cull_guard_pixels, 256);
    EXPECT_TRUE(c.widescreen_cull_w_imms.empty());  // an empty array replaces the defaults
    EXPECT_EQ(c.widescreen_cull_h_imms, (u32s{224, 241}));
    // Both keys stand under [widescreen.cull] in the file, although the field names do not mention
    // cull.
    EXPECT_TRUE(c.widescreen_auto_screen_x && c.widescreen_auto_backdrop);
    ASSERT_EQ(c.widescreen_cull_keep.size(), 2u);
    EXPECT_EQ(c.widescreen_cull_keep[1].result, 1);
    ASSERT_EQ(c.widescreen_cull_angle.size(), 1u);
    const auto &ac = c.widescreen_aspect_cone;
    // The address ends in 2, so it is aligned to a halfword but not to a word, and that is enough
    // for this key.
    EXPECT_EQ(ac.forward_addr, 0x800F0002u);
    EXPECT_EQ(ac.object_type_offset, 65535);
    // 32767 is the top of the allowed range for a capacity. The other two queues use 1, the
    // bottom, which works because no queue_reserve is given.
    EXPECT_EQ(ac.queue_capacities[2], 32767);
    ASSERT_EQ(ac.sites.size(), 2u);
    // The expected word is an SLT, which compares two registers and has no immediate, so the
    // threshold can come only from the key. 1023 is its upper limit.
    EXPECT_EQ(ac.sites[0].cosine_threshold, 1023);
    // The site's own x_reg replaces the block's 5.
    EXPECT_EQ(ac.sites[0].x_reg, 31);
    EXPECT_EQ(ac.sites[0].object_reg, 4);  // the block's index
    EXPECT_FALSE(ac.sites[0].queue_guard);
    // The immediate is 0x07D0, or 2000, above the limit of 1023. Without the key the site would be
    // refused, as the next test shows with the same word.
    EXPECT_EQ(ac.sites[1].cosine_threshold, 1);  // SLTI 2000 needs the key
    // The second site leaves the key out, so the guard is on unless a site turns it off.
    EXPECT_TRUE(ac.sites[1].queue_guard);
    EXPECT_TRUE(c.offer_vulkan);
    // The loader turns names into numbers: "software" becomes 0 here, and the controller's
    // default_mode "digital" becomes 2 for player 2.
    EXPECT_EQ(c.runtime.renderer, 0);
    EXPECT_EQ(c.runtime.p2_mode, 2);
}

TEST_F(WidescreenTableTest, BrokenTablesGiveTheirMessages) {
    // Most messages start with the file's path. Those for bg2d counts and for bad hex strings do
    // not, so their cases leave this out; the comparison is exact.
    const std::string p = path_text() + ": ";
    // A block that passes its own checks but has no queues or sites. It ends inside the
    // aspect_cone table, so keys appended to it belong to that table.
    const std::string cone =
        "[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 0\n"
        "object_reg = 1\nx_reg = 2\nz_reg = 3\ny_reg = 4\n";
    // Three matching lists with masks that share no bits. The count addresses are all 0, which is
    // allowed: they are checked for alignment, not for being different.
    const std::string queues =
        "queue_count_addrs = [\"0\", \"0\", \"0\"]\nqueue_capacities = [4, 4, 4]\n"
        "queue_type_masks = [\"1\", \"2\", \"4\"]\n";
    // Opens a site without its expected word. Whatever a case appends belongs to the site, so
    // x_reg = 32 after it tests the site's register and not the block's.
    const std::string site = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80001000\"\n";
    // A text may break several rules, and the message then fixes which is checked first. The block
    // with object_type_offset 65536 has no queues either, but the offset is reported; overlapping
    // masks are reported before the missing sites. Reordering the loader's checks can therefore
    // fail these cases even though each rule still holds.
    struct Case {
        // The instruction words sit just outside what is accepted. For cull.angle, 24020000 has
        // immediate 0, 24020400 has 1024, and 24220001 reads register 1 instead of zero. For
        // cull.keep, 0000002C has function code 0x2C, one past SLTU's 0x2B. For a cone site,
        // 2C410100 is the unsigned SLTIU, while 28410100 is SLTI with immediate 256, which serves
        // as the threshold, so that case goes on to the register check.
        std::string tables;
        // Duplicate messages show the second address as the file wrote it, although the comparison
        // ignores the segment: 80000010 and A0000010 both mean physical address 0x10. Capacities
        // have two messages, one for a negative entry and another for 0, which is non-negative but
        // outside [1, 32767]. A reserve of 4 fails against capacities of 4 because it must be
        // strictly smaller. Masks 3 and 2 share bit 1, and 1 and 3 share bit 0, so the first and
        // last queue are compared as well.
        std::string message;
    } cases[] = {
        {"[widescreen]\nsprite_tag_funcs = [\"1\"]\n", p + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"[widescreen]\nsprite_tag_funcs = [\"1\"]\nsprite_anchor_addr = \"0\"\n",
         p + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"[widescreen]\ngameplay_state_addr = \"1\"\n",
         p + "[widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"[widescreen]\ngameplay_state_addr = \"1\"\ngameplay_state_values = []\n",
         p + "[widescreen] gameplay_state_values must not be empty"},
        {"[widescreen]\nnw_left_hud_packet_hi = \"1\"\n",
         p + "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"[widescreen]\nnw_left_hud_packet_lo = \"8\"\nnw_left_hud_packet_hi = \"8\"\n",
         p + "[widescreen] nw_left_hud_packet range is empty or reversed"},
        {"[widescreen]\nnw_textured_edge_scale = 99\n",
         p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[widescreen]\nnw_textured_edge_scale = -100\n",
         p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[[widescreen.signed_x_bound]]\naddress = \"0\"\nexpected = \"24010001\"\n",
         p + "[[widescreen.signed_x_bound]] expected must be LUI"},
        {"[[widescreen.signed_x_bound]]\naddress = \"80001000\"\nexpected = \"3C010001\"\n"
         "[[widescreen.signed_x_bound]]\naddress = \"00001000\"\nexpected = \"3C010001\"\n",
         p + "duplicate [[widescreen.signed_x_bound]] address 0x00001000"},
        {"[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\npacket_cap = 4294967296\n",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"[widescreen.bg2d]\ncap_site = \"?\"\n",
         "config field 'widescreen.bg2d.cap_site': expected hex string, got '?' (stoul)"},
        {"[widescreen.backdrop]\nx_sites = [\"q\"]\n",
         "config field 'widescreen.backdrop.x_sites': expected hex string, got 'q' (stoul)"},
        {"[widescreen.cull]\ndepth_sites = [\"q\"]\n",
         "config field 'widescreen.cull.depth_sites': expected hex string, got 'q' (stoul)"},
        {"[[widescreen.cull.keep]]\naddress = \"0\"\nexpected = \"0000002C\"\nresult = 0\n",
         p + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"[[widescreen.cull.keep]]\naddress = \"0\"\nexpected = \"0000002B\"\nresult = -1\n",
         p + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {"[[widescreen.cull.keep]]\naddress = \"80000010\"\nexpected = \"28000000\"\nresult = 0\n"
         "[[widescreen.cull.keep]]\naddress = \"A0000010\"\nexpected = \"2C000000\"\nresult = 1\n",
         p + "duplicate [[widescreen.cull.keep]] address 0xA0000010"},
        {"[[widescreen.cull.angle]]\naddress = \"0\"\nexpected = \"24020000\"\n",
         p + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"[[widescreen.cull.angle]]\naddress = \"0\"\nexpected = \"24020400\"\n",
         p + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"[[widescreen.cull.angle]]\naddress = \"0\"\nexpected = \"24220001\"\n",
         p + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"[[widescreen.cull.angle]]\naddress = \"2\"\nexpected = \"20020001\"\n",
         p + "cull-angle address 0x00000002 is not instruction-aligned"},
        {"[[widescreen.cull.angle]]\naddress = \"4\"\nexpected = \"20020001\"\n[[widescreen.cull.angle]]\naddress = "
         "\"80000004\"\nexpected = \"20020002\"\n",
         p + "duplicate cull-angle address 0x80000004"},
        {"[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 65536\nobject_reg = 1\nx_reg = 2\n"
         "z_reg = 3\ny_reg = 4\n",
         p + "[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
        {"[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 0\nobject_reg = 1\nx_reg = 32\n"
         "z_reg = 3\ny_reg = 4\n",
         p + "[widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
        {cone + "queue_reserve = 257\n",
         p + "[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"[widescreen.cull.aspect_cone]\nforward_addr = \"1\"\nobject_type_offset = 0\nobject_reg = 1\nx_reg = 2\n"
         "z_reg = 3\ny_reg = 4\n",
         p + "[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
        {cone + "queue_count_addrs = [\"0\", \"0\"]\n",
         p + "[widescreen.cull.aspect_cone] queue_count_addrs must contain exactly three values"},
        {cone + "queue_count_addrs = [\"0\", \"0\", \"0\"]\nqueue_capacities = [1, -1, 1]\n",
         p + "[widescreen.cull.aspect_cone] queue_capacities values must be non-negative"},
        {cone + "queue_count_addrs = [\"0\", \"0\", \"0\"]\nqueue_capacities = [1, 1, 1, 1]\n",
         p + "[widescreen.cull.aspect_cone] queue_capacities must contain exactly three values"},
        {cone + "queue_count_addrs = [\"0\", \"0\", \"0\"]\nqueue_capacities = [1, 1, 1]\nqueue_type_masks = [\"1\"]\n",
         p + "[widescreen.cull.aspect_cone] queue_type_masks must contain exactly three values"},
        {cone + "queue_count_addrs = [\"0\", \"3\", \"0\"]\nqueue_capacities = [4, 4, 4]\nqueue_type_masks = [\"1\", "
                "\"2\", \"4\"]\n",
         p + "[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
        {cone + "queue_count_addrs = [\"0\", \"0\", \"0\"]\nqueue_capacities = [4, 0, 4]\nqueue_type_masks = [\"1\", "
                "\"2\", \"4\"]\n",
         p + "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {cone + "queue_reserve = 4\n" + queues,
         p + "[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {cone + "queue_count_addrs = [\"0\", \"0\", \"0\"]\nqueue_capacities = [4, 4, 4]\nqueue_type_masks = [\"3\", "
                "\"2\", \"4\"]\n",
         p + "[widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {cone + "queue_count_addrs = [\"0\", \"0\", \"0\"]\nqueue_capacities = [4, 4, 4]\nqueue_type_masks = [\"1\", "
                "\"2\", \"3\"]\n",
         p + "[widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {cone + queues, p + "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone + queues + "sites = []\n", p + "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone + queues + site + "expected = \"2C410100\"\n",
         p + "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone + queues + site + "expected = \"0043082A\"\n",
         p + "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone + queues + site + "expected = \"284107D0\"\n",
         p + "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone + queues + site + "expected = \"28410100\"\nx_reg = 32\n",
         p + "[[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
        {cone + queues + "[[widescreen.cull.aspect_cone.sites]]\naddress = \"2\"\nexpected = \"28410100\"\n",
         p + "aspect-cone address 0x00000002 is not instruction-aligned"},
        {"[widescreen.cull]\nguard_pixels = 257\n", p + "[widescreen.cull] guard_pixels must be in [0, 256]"},
        {"[widescreen.cull]\nactivation_guard_pixels = -1\n",
         p + "[widescreen.cull] activation_guard_pixels must be in [0, 256]"},
    };
    // The tables are streamed on failure because several cases expect the same message and could
    // not be told apart by it.
    for (const Case &c : cases) EXPECT_EQ(load_error(head() + c.tables), c.message) << c.tables;
    // The address and the SLTI word are valid, so the missing result key is the only fault. It
    // surfaces as std::out_of_range and not as a message with the file's path.
    EXPECT_THROW(load("[[widescreen.cull.keep]]\naddress = \"0\"\nexpected = \"28000000\"\n"), std::out_of_range);
    // A number is not taken as a boolean: 1 raises the TOML library's type error instead of being
    // read as true.
    EXPECT_THROW(load("[widescreen]\noffer = 1\n"), toml::type_error);
}

// Addresses must be unique within one array of tables only, so one instruction may appear in both
// cull.keep and cull.angle.
TEST_F(WidescreenTableTest, SitesOfDifferentArraysMayShareAnAddress) {
    const GameConfig c = load(
        "[[widescreen.cull.keep]]\naddress = \"80001000\"\nexpected = \"28000000\"\nresult = 0\n"
        "[[widescreen.cull.angle]]\naddress = \"80001000\"\nexpected = \"20020001\"\n");
    EXPECT_EQ(c.widescreen_cull_keep.size() + c.widescreen_cull_angle.size(), 2u);
    // Lists longer than the engine keeps load whole.
    std::string many = "[widescreen]\n";
    // The decimal text of 4 * i with a 0 added is read as hex: i = 3 gives "120", or 0x120.
    // Different numbers give different strings, so no address repeats, and the final 0 keeps each
    // one instruction-aligned.
    for (int i = 0; i < 70; ++i)
        many +=
            "[[widescreen.signed_x_bound]]\naddress = \"" + std::to_string(4 * i) + "0\"\nexpected = \"3C000000\"\n";
    EXPECT_EQ(load(many).widescreen_signed_x_bounds.size(), 70u);
}

}  // namespace
}  // namespace psx_test
