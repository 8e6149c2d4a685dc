/*
 * Reduces a chosen part of GameConfig to one 32-bit FNV-1a value, so that two configurations can
 * be compared by number. overlay_codegen_config_hash feeds a single ConfigHash with labels, counts
 * and values in a fixed sequence. Lists are sorted on copies first, so reordering distinct
 * addresses in the TOML file does not alter the result. The labels, their order and the width of
 * each value all shape the number, so changing one of them changes the hash of an unchanged
 * configuration.
 */
#include "config/game/overlay_config_hash.h"

#include "config/game/game_tables.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

namespace PSXTovrelV4 {
namespace {

// Running 32-bit FNV-1a state with the stream's byte rules.
class ConfigHash {
public:
    // FNV-1a order: XOR first, then multiply. The unsigned product wraps modulo 2^32, as the
    // algorithm requires.
    void byte(uint8_t b) { state_ = (state_ ^ b) * 0x01000193u; }
    // u32: 4 bytes, little-endian.
    void u32(uint32_t v) {
        // Shifting makes the byte order independent of the host: 0x80010000 is fed as 00, 00, 01,
        // 80.
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    // name: the label's characters and a 0 byte.
    void name(std::string_view label) {
        for (char c : label) byte(static_cast<uint8_t>(c));
        // The terminator marks where a label ends, so "ab" followed by "c" differs from "a"
        // followed by "bc".
        byte(0);
    }
    // A word list: its name, then its distinct values in ascending order.
    void words(std::string_view label, std::vector<uint32_t> values) {
        // Sorting must come first, since std::unique drops only neighbouring repeats. For {5, 3,
        // 5} the stream gets the count 2, then 3 and 5.
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        name(label);
        u32(static_cast<uint32_t>(values.size()));
        for (uint32_t v : values) u32(v);
    }
    uint32_t value() const { return state_; }

private:
    uint32_t state_ = 0x811C9DC5u;
};

// A record list sorted by `key` (every entry kept) and written field by field.
template <typename T, typename Key, typename Write>
void records(ConfigHash &h, std::string_view label, std::vector<T> list, Key key, Write write) {
    // The stable sort leaves entries with equal keys in file order. That matters where the key
    // omits fields: two aspect-cone sites with the same address and expected word but different
    // thresholds hash differently when swapped.
    std::stable_sort(list.begin(), list.end(), [&](const T &a, const T &b) { return key(a) < key(b); });
    h.name(label);
    h.u32(static_cast<uint32_t>(list.size()));
    for (const T &item : list) write(item);
}

// Each list has its own label, so moving an address from cull_bias to cull_range changes the hash
// even though the set of addresses stays the same.
void hash_word_lists(ConfigHash &h, const GameConfig &c) {
    h.words("sprite_tag_funcs", c.widescreen_sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    h.words("cull_bias", c.widescreen_cull_bias_sites);
    h.words("cull_range", c.widescreen_cull_range_sites);
    h.words("cull_a1", c.widescreen_cull_a1_sites);
    h.words("cull_screen_x", c.widescreen_cull_screen_x_sites);
    h.words("cull_slti", c.widescreen_cull_slti_sites);
    h.words("cull_slti_lower", c.widescreen_cull_slti_lower_sites);
    h.words("cull_bltz", c.widescreen_cull_bltz_sites);
    h.words("cull_negsub", c.widescreen_cull_negsub_sites);
    h.words("cull_vxrange", c.widescreen_cull_vxrange_sites);
    h.words("cull_depth", c.widescreen_cull_depth_sites);
    h.words("cull_plane_nx", c.widescreen_cull_plane_nx_sites);
    h.words("cull_xclip_load", c.widescreen_cull_xclip_load_sites);
    h.words("cull_nclip_keep", c.widescreen_cull_nclip_keep_sites);
    h.words("cull_nclip_exact", c.widescreen_cull_nclip_exact_sites);
    h.words("cull_branch_keep", c.widescreen_cull_branch_keep_sites);
    h.words("cull_w_imms", c.widescreen_cull_w_imms);
    h.words("cull_h_imms", c.widescreen_cull_h_imms);
    h.words("backdrop_x", c.widescreen_backdrop_x_sites);
    h.words("backdrop_unsquash", c.widescreen_backdrop_unsquash_funcs);
}

void hash_aspect_cone(ConfigHash &h, const WidescreenAspectCone &ac) {
    records(
        h, "aspect_cone", ac.sites, [](const auto &s) { return std::tuple(s.address, s.expected); },
        [&](const WidescreenAspectConeSite &s) {
            h.u32(s.address);
            h.u32(s.expected);
            // The cast keeps the bit pattern of negative values, so -1 is written as 0xFFFFFFFF.
            for (int32_t v : {s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg})
                h.u32(static_cast<uint32_t>(v));
            h.u32(s.queue_guard ? 1 : 0);
        });
    // These shared settings are written even when there are no sites.
    h.u32(ac.forward_addr);
    for (int32_t v :
         {ac.object_type_offset, ac.object_reg, ac.x_reg, ac.z_reg, ac.y_reg, ac.hysteresis_pixels, ac.queue_reserve})
        h.u32(static_cast<uint32_t>(v));
    // The three arrays have a fixed length, so no count is needed before them.
    for (uint32_t v : ac.queue_count_addrs) h.u32(v);
    for (int32_t v : ac.queue_capacities) h.u32(static_cast<uint32_t>(v));
    for (uint32_t v : ac.queue_type_masks) h.u32(v);
}

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig &c) {
    ConfigHash h;
    // The leading tag sets the starting state, so editing it gives every configuration a new
    // starting point.
    h.name("psxtovrel-overlay-config-v1");
    hash_word_lists(h, c);
    h.name("flags");
    h.u32(c.widescreen_auto_screen_x ? 1 : 0);
    h.u32(c.widescreen_auto_backdrop ? 1 : 0);
    h.u32(c.widescreen_bg2d_init_func);
    h.u32(static_cast<uint32_t>(c.widescreen_cull_guard_pixels));
    h.u32(static_cast<uint32_t>(c.widescreen_activation_guard_pixels));
    records(
        h, "signed_x_bounds", c.widescreen_signed_x_bounds,
        [](const auto &s) { return std::tuple(s.address, s.expected); },
        [&](const WidescreenSignedBoundSite &s) {
            h.u32(s.address);
            h.u32(s.expected);
        });
    records(
        h, "cull_keep", c.widescreen_cull_keep,
        [](const auto &s) { return std::tuple(s.address, s.expected, static_cast<uint32_t>(s.result)); },
        [&](const WidescreenCullKeepSite &s) {
            h.u32(s.address);
            h.u32(s.expected);
            h.u32(static_cast<uint32_t>(s.result));
        });
    records(
        h, "cull_angle", c.widescreen_cull_angle, [](const auto &s) { return std::tuple(s.address, s.expected); },
        [&](const WidescreenAngleSite &s) {
            h.u32(s.address);
            h.u32(s.expected);
        });
    hash_aspect_cone(h, c.widescreen_aspect_cone);
    // Masking in both the key and the output makes 0x80010000 and 0xA0010000 the same patch
    // address. The id and note are left out, so rewording them keeps the hash.
    records(
        h, "instruction_patches", c.patches,
        [](const auto &p) { return std::tuple(p.address & kPhysicalAddressMask, p.expected, p.replacement); },
        [&](const RecompilerPatch &p) {
            h.u32(p.address & kPhysicalAddressMask);
            h.u32(p.expected);
            h.u32(p.replacement);
        });
    h.name("load_charge_batch");
    h.u32(c.load_charge_batch ? 1 : 0);
    // A copy is sorted because the configuration is const. Unlike words(), {5, 3, 5} gives the
    // count 3, then 3, 5 and 5, so using that helper here would change the hash of lists with
    // repeats.
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());  // repeated values are kept here
    h.u32(static_cast<uint32_t>(batch.size()));
    for (uint32_t v : batch) h.u32(v);
    return h.value();
}

}  // namespace PSXTovrelV4
