// game.toml [widescreen.cull]: the instruction sites where the game culls at
// the edges of its 4:3 view, with the words expected there.
#include <set>

#include "config/game/game_tables.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

// Reads the sites and limits of the widescreen culling patches into GameConfig. Most of the care
// goes into the expected words: keep, angle and cone entries are decoded as MIPS instructions and
// refused unless they have the form that the entry kind calls for. Within a kind, addresses are
// compared in physical form, so aliases of one site count as duplicates. The aspect cone has the
// strictest order, since its block values are read and checked before its queues and sites, which
// build on them. Errors go to config_fail, which does not return.
uint32_t opcode(uint32_t word) { return word >> 26; }
// This field selects the operation only when the opcode is 0, so callers test the opcode first.
uint32_t funct(uint32_t word) { return word & 0x3F; }
uint32_t rs(uint32_t word) { return (word >> 21) & 0x1F; }
uint32_t imm16(uint32_t word) { return word & 0xFFFF; }

// Reads `address` and `expected` of one site entry.
void read_site_words(const toml::value &entry, const std::string &field_prefix, uint32_t &address, uint32_t &expected) {
    address = parse_hex(toml::find<std::string>(entry, "address"), field_prefix + ".address");
    expected = parse_hex(toml::find<std::string>(entry, "expected"), field_prefix + ".expected");
}

// For keys without a default: toml::find throws if the key is absent or is not an integer.
int32_t required_i32(const toml::value &t, const char *key) {
    return static_cast<int32_t>(toml::find<int64_t>(t, key));
}

void read_keep_sites(const toml::value &cull, const GameTomlContext &ctx, GameConfig &cfg) {
    if (!cull.contains("keep")) return;
    // The set is local to this kind of entry, so the same address may appear both as a keep site
    // and as an angle site.
    std::set<uint32_t> sites;
    for (const toml::value &entry : toml::find(cull, "keep").as_array()) {
        WidescreenCullKeepSite site;
        read_site_words(entry, "widescreen.cull.keep", site.address, site.expected);
        site.result = required_i32(entry, "result");
        const uint32_t op = opcode(site.expected);
        // Opcodes 10 and 11 are SLTI and SLTIU; under opcode 0, functions 42 and 43 are SLT and
        // SLTU. These instructions write 0 or 1, which is why the result below is held to those
        // two values.
        const bool is_compare =
            op == 10 || op == 11 || (op == 0 && (funct(site.expected) == 42 || funct(site.expected) == 43));
        if (!is_compare)
            config_fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", ctx.path_text);
        // The unsigned cast covers both ends in one test: -1 turns into 4294967295 and fails like
        // 2 does.
        if (static_cast<uint32_t>(site.result) > 1)
            config_fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", ctx.path_text);
        if (!sites.insert(site.address & kPhysicalAddressMask).second)
            config_fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", ctx.path_text, site.address);
        cfg.widescreen_cull_keep.push_back(site);
    }
}

void read_angle_sites(const toml::value &cull, const GameTomlContext &ctx, GameConfig &cfg) {
    if (!cull.contains("angle")) return;
    std::set<uint32_t> sites;
    for (const toml::value &entry : toml::find(cull, "angle").as_array()) {
        WidescreenAngleSite site;
        read_site_words(entry, "widescreen.cull.angle", site.address, site.expected);
        const uint32_t op = opcode(site.expected), angle = imm16(site.expected);
        // With $zero as the source, the instruction simply loads its immediate. The word
        // 0x24020200 has opcode 9, source 0 and immediate 512, so it passes.
        if ((op != 8 && op != 9) || rs(site.expected) != 0 || angle < 1 || angle > 1023)
            config_fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                        ctx.path_text);
        if (site.address % 4 != 0)
            config_fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", ctx.path_text, site.address);
        if (!sites.insert(site.address & kPhysicalAddressMask).second)
            config_fail("{}: duplicate cull-angle address 0x{:08X}", ctx.path_text, site.address);
        cfg.widescreen_cull_angle.push_back(site);
    }
}

// A required array of exactly three values.
const toml::array &triple(const toml::value &cone, const char *key, const GameTomlContext &ctx) {
    // toml::find throws when the key is absent, and as_array when the value is not an array, so
    // only the length is left to test. The fixed length lets callers index 0 to 2 freely.
    const toml::array &values = toml::find(cone, key).as_array();
    if (values.size() != 3)
        config_fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", ctx.path_text, key);
    return values;
}

void read_hex_triple(const toml::value &cone, const char *key, const GameTomlContext &ctx,
                     std::array<uint32_t, 3> &out) {
    const toml::array &values = triple(cone, key, ctx);
    for (size_t i = 0; i < 3; ++i)
        out[i] = parse_hex(toml::get<std::string>(values[i]), fmt::format("widescreen.cull.aspect_cone.{}", key));
}

void read_cone_queues(const toml::value &cone, const GameTomlContext &ctx, WidescreenAspectCone &ac) {
    // The counts, capacities and masks are parallel arrays: index q means the same queue in all
    // three.
    read_hex_triple(cone, "queue_count_addrs", ctx, ac.queue_count_addrs);
    const toml::array &caps = triple(cone, "queue_capacities", ctx);
    for (size_t i = 0; i < 3; ++i) ac.queue_capacities[i] = static_cast<int32_t>(toml::get<int64_t>(caps[i]));
    // Runs before the masks are read, so a negative capacity gets this message; zero is caught by
    // the range test in the loop below.
    for (int32_t cap : ac.queue_capacities)
        if (cap < 0)
            config_fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", ctx.path_text,
                        "queue_capacities");
    read_hex_triple(cone, "queue_type_masks", ctx, ac.queue_type_masks);
    const auto &masks = ac.queue_type_masks;
    for (int q = 0; q < 3; ++q) {
        if (ac.queue_count_addrs[q] % 2 != 0)
            config_fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned",
                        ctx.path_text);
        if (ac.queue_capacities[q] < 1 || ac.queue_capacities[q] > 32767)
            config_fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]",
                        ctx.path_text);
        // Needs queue_reserve to be loaded already, which read_aspect_cone does before calling. A
        // reserve of 16 with a capacity of 16 fails, as the reserve must leave room for at least
        // one entry.
        if (ac.queue_reserve >= ac.queue_capacities[q])
            config_fail("{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity",
                        ctx.path_text);
        // Each mask is compared with those before it, so every pair is covered once. Masks 0x1,
        // 0x2 and 0x3 pass at q = 1 but fail at q = 2, because 0x3 shares bits with 0x1 | 0x2.
        const bool overlap =
            (q == 1 && (masks[0] & masks[1]) != 0) || (q == 2 && (masks[2] & (masks[0] | masks[1])) != 0);
        if (overlap) config_fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", ctx.path_text);
    }
}

// A site's register index, defaulting to the block's.
int32_t site_register(const toml::value &site, const char *key, int32_t fallback, const GameTomlContext &ctx) {
    int32_t reg = fallback;
    // Only a register given by the site is tested here; the fallback was already checked by
    // read_aspect_cone.
    if (read_opt_i32(site, key, reg) && static_cast<uint32_t>(reg) > 31)
        config_fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", ctx.path_text, key);
    return reg;
}

void read_cone_sites(const toml::value &cone, const GameTomlContext &ctx, WidescreenAspectCone &ac) {
    if (!cone.contains("sites") || toml::find(cone, "sites").as_array().empty())
        config_fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", ctx.path_text);
    std::set<uint32_t> addresses;
    for (const toml::value &entry : toml::find(cone, "sites").as_array()) {
        WidescreenAspectConeSite site;
        read_site_words(entry, "widescreen.cull.aspect_cone.sites", site.address, site.expected);
        // SLTI carries its threshold in the word itself: 0x28420200 has opcode 10 and immediate
        // 512, so 512 becomes the default.
        if (opcode(site.expected) == 10)
            site.cosine_threshold = static_cast<int32_t>(imm16(site.expected));  // SLTI: its immediate
        else if (opcode(site.expected) == 0 && (site.expected & 0x7FF) == 42)
            site.cosine_threshold = -1;  // SLT: the key is required
        else
            config_fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", ctx.path_text);
        // An explicit key overrides the value taken from the instruction, so it must be read after
        // the decoding and before the range test.
        read_opt_i32(entry, "cosine_threshold", site.cosine_threshold);
        // For SLT the placeholder -1 falls outside the range, so leaving out the key fails here
        // without a separate test. An SLTI with a negative immediate such as 0xFFFF gives 65535
        // and fails too, unless the key supplies a threshold.
        if (site.cosine_threshold < 1 || site.cosine_threshold > 1023)
            config_fail(
                "{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                "required for SLT)",
                ctx.path_text);
        // Registers that a site leaves out come from the block, so the block's four indices have
        // to be set before the sites are read.
        site.object_reg = site_register(entry, "object_reg", ac.object_reg, ctx);
        site.x_reg = site_register(entry, "x_reg", ac.x_reg, ctx);
        site.z_reg = site_register(entry, "z_reg", ac.z_reg, ctx);
        site.y_reg = site_register(entry, "y_reg", ac.y_reg, ctx);
        read_opt(entry, "queue_guard", site.queue_guard);
        if (site.address % 4 != 0)
            config_fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", ctx.path_text, site.address);
        if (!addresses.insert(site.address & kPhysicalAddressMask).second)
            config_fail("{}: duplicate aspect-cone address 0x{:08X}", ctx.path_text, site.address);
        ac.sites.push_back(site);
    }
}

void read_aspect_cone(const toml::value &cull, const GameTomlContext &ctx, GameConfig &cfg) {
    if (!cull.contains("aspect_cone")) return;
    const toml::value &cone = toml::find(cull, "aspect_cone");
    // A reference into cfg, so values are stored as they are read and there is no copy back at the
    // end.
    WidescreenAspectCone &ac = cfg.widescreen_aspect_cone;
    ac.forward_addr =
        parse_hex(toml::find<std::string>(cone, "forward_addr"), "widescreen.cull.aspect_cone.forward_addr");
    // These five keys have no default; once the aspect_cone table is present, they must all be
    // given.
    ac.object_type_offset = required_i32(cone, "object_type_offset");
    ac.object_reg = required_i32(cone, "object_reg");
    ac.x_reg = required_i32(cone, "x_reg");
    ac.z_reg = required_i32(cone, "z_reg");
    ac.y_reg = required_i32(cone, "y_reg");
    read_opt_i32(cone, "hysteresis_pixels", ac.hysteresis_pixels);
    read_opt_i32(cone, "queue_reserve", ac.queue_reserve);
    if (static_cast<uint32_t>(ac.object_type_offset) > 65535)
        config_fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", ctx.path_text);
    for (int32_t reg : {ac.object_reg, ac.x_reg, ac.z_reg, ac.y_reg})
        if (static_cast<uint32_t>(reg) > 31)
            config_fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", ctx.path_text);
    // Checked even if the keys were absent, so the struct's own defaults have to lie within 0 to
    // 256 as well.
    if (static_cast<uint32_t>(ac.hysteresis_pixels) > 256 || static_cast<uint32_t>(ac.queue_reserve) > 256)
        config_fail("{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]",
                    ctx.path_text);
    // A halfword load on MIPS needs an even address; 0x80010002 is accepted here although it would
    // not do for an instruction site.
    if (ac.forward_addr % 2 != 0)
        config_fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", ctx.path_text);
    // Both calls use fields set above: the queues compare against queue_reserve, and the sites
    // inherit the register indices.
    read_cone_queues(cone, ctx, ac);
    read_cone_sites(cone, ctx, ac);
}

void read_guard(const toml::value &cull, const char *key, const GameTomlContext &ctx, int32_t &out) {
    // With the key absent the field keeps its current value and is not tested.
    if (read_opt_i32(cull, key, out) && static_cast<uint32_t>(out) > 256)
        config_fail("{}: [widescreen.cull] {} must be in [0, 256]", ctx.path_text, key);
}

}  // namespace

void read_widescreen_cull(const toml::value &root, const GameTomlContext &ctx, GameConfig &cfg) {
    // Set before the early return, so a game without a [widescreen.cull] table still gets these
    // immediates.
    cfg.widescreen_cull_w_imms = {320, 321};
    cfg.widescreen_cull_h_imms = {224, 241};
    if (!root.contains("widescreen") || !toml::find(root, "widescreen").contains("cull")) return;
    const toml::value &cull = toml::find(toml::find(root, "widescreen"), "cull");
    // Pairs each key with the list it fills, so a new plain address list needs one more row here
    // and a field in GameConfig. These lists get no alignment or duplicate test in this function.
    const std::pair<const char *, std::vector<uint32_t> *> lists[] = {
        {"bias_sites", &cfg.widescreen_cull_bias_sites},
        {"range_sites", &cfg.widescreen_cull_range_sites},
        {"a1_sites", &cfg.widescreen_cull_a1_sites},
        {"screen_x_sites", &cfg.widescreen_cull_screen_x_sites},
        {"slti_sites", &cfg.widescreen_cull_slti_sites},
        {"slti_lower_sites", &cfg.widescreen_cull_slti_lower_sites},
        {"bltz_sites", &cfg.widescreen_cull_bltz_sites},
        {"negsub_sites", &cfg.widescreen_cull_negsub_sites},
        {"vxrange_sites", &cfg.widescreen_cull_vxrange_sites},
        {"depth_sites", &cfg.widescreen_cull_depth_sites},
        {"plane_nx_sites", &cfg.widescreen_cull_plane_nx_sites},
        {"xclip_load_sites", &cfg.widescreen_cull_xclip_load_sites},
        {"nclip_keep_sites", &cfg.widescreen_cull_nclip_keep_sites},
        {"nclip_exact_sites", &cfg.widescreen_cull_nclip_exact_sites},
        {"branch_keep_sites", &cfg.widescreen_cull_branch_keep_sites},
    };
    for (const auto &[key, list] : lists) append_hex_list(cull, key, fmt::format("widescreen.cull.{}", key), *list);
    read_keep_sites(cull, ctx, cfg);
    read_angle_sites(cull, ctx, cfg);
    read_aspect_cone(cull, ctx, cfg);
    read_guard(cull, "guard_pixels", ctx, cfg.widescreen_cull_guard_pixels);
    read_guard(cull, "activation_guard_pixels", ctx, cfg.widescreen_activation_guard_pixels);
    const std::pair<const char *, std::vector<uint32_t> *> imms[] = {{"screen_w_imms", &cfg.widescreen_cull_w_imms},
                                                                     {"screen_h_imms", &cfg.widescreen_cull_h_imms}};
    for (const auto &[key, list] : imms) {
        // Without this test the clear below would wipe the defaults even for a key that is not in
        // the file.
        if (!cull.contains(key)) continue;
        list->clear();  // a given array replaces the defaults, an empty one too
        append_hex_list(cull, key, fmt::format("widescreen.cull.{}", key), *list);
    }
    // The two switches are independent of the site lists and keep their defaults when absent.
    read_opt(cull, "auto_screen_x", cfg.widescreen_auto_screen_x);
    read_opt(cull, "auto_backdrop", cfg.widescreen_auto_backdrop);
}

}  // namespace PSXTovrelV4
