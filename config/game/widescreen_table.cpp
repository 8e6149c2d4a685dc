// game.toml [widescreen]: the top-level keys, [[widescreen.signed_x_bound]]
// and the bg2d, backdrop and dome sub-tables. [widescreen.cull] has its own file.
#include <set>

#include "config/game/game_tables.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

// LUI's primary opcode on MIPS, kept in the top six bits of an instruction word: 0x3C020140 >> 26
// is 15.
constexpr uint32_t OPCODE_LUI = 15;

// Each pair ties a TOML key to the field it fills, so a new switch needs just one more pair in a
// caller's list. The fields are passed by address and must outlive the call.
void read_flags(const toml::value &ws, std::initializer_list<std::pair<const char *, bool *>> flags) {
    for (const auto &[key, field] : flags) read_opt(ws, key, *field);
}

// The address and its values form one setting split over two keys. With neither key the config is
// left untouched; with one alone the load fails.
void read_gameplay_gate(const toml::value &ws, const GameTomlContext &ctx, GameConfig &cfg) {
    const bool has_addr = ws.contains("gameplay_state_addr");
    // The two presence flags differ only when exactly one key was written, so both and neither
    // pass.
    if (has_addr != ws.contains("gameplay_state_values"))
        config_fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together",
                    ctx.path_text);
    if (!has_addr) return;
    read_opt_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr", cfg.widescreen_gameplay_state_addr);
    append_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values",
                    cfg.widescreen_gameplay_state_values);
    // An empty array satisfies the presence test above, so the list has to be checked again once
    // it has been read.
    if (cfg.widescreen_gameplay_state_values.empty())
        config_fail("{}: [widescreen] gameplay_state_values must not be empty", ctx.path_text);
}

// Both ends are needed, as in the gameplay gate: a lone end would be paired with whatever default
// the other field holds.
void read_left_hud_range(const toml::value &ws, const GameTomlContext &ctx, GameConfig &cfg) {
    const bool has_lo = ws.contains("nw_left_hud_packet_lo");
    if (has_lo != ws.contains("nw_left_hud_packet_hi"))
        config_fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
                    ctx.path_text);
    if (!has_lo) return;
    read_opt_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo", cfg.widescreen_nw_left_hud_packet_lo);
    read_opt_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi", cfg.widescreen_nw_left_hud_packet_hi);
    // Equal ends are refused as well as reversed ones, so a range that gets through has lo < hi.
    if (cfg.widescreen_nw_left_hud_packet_lo >= cfg.widescreen_nw_left_hud_packet_hi)
        config_fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", ctx.path_text);
}

// Each entry must have both keys, since toml::find throws on a missing one. Entries are added in
// file order, each after its own checks.
void read_signed_x_bounds(const toml::value &ws, const GameTomlContext &ctx, GameConfig &cfg) {
    if (!ws.contains("signed_x_bound")) return;
    std::set<uint32_t> sites;
    for (const toml::value &entry : toml::find(ws, "signed_x_bound").as_array()) {
        WidescreenSignedBoundSite site;
        site.address = parse_hex(toml::find<std::string>(entry, "address"), "widescreen.signed_x_bound.address");
        site.expected = parse_hex(toml::find<std::string>(entry, "expected"), "widescreen.signed_x_bound.expected");
        // Shifting by 26 leaves the six opcode bits: 0x3C020140 gives 15 and passes, 0x24020140
        // gives 9 and fails.
        if (site.expected >> 26 != OPCODE_LUI)
            config_fail("{}: [[widescreen.signed_x_bound]] expected must be LUI", ctx.path_text);
        // Addresses are compared under the physical mask, so two spellings that differ only in
        // masked-off bits count as one site. The entry itself keeps the address as written, which
        // is also what the message prints.
        if (!sites.insert(site.address & kPhysicalAddressMask).second)
            config_fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", ctx.path_text, site.address);
        cfg.widescreen_signed_x_bounds.push_back(site);
    }
}

void read_top_level(const toml::value &ws, const GameTomlContext &ctx, GameConfig &cfg) {
    append_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.widescreen_sprite_tag_funcs);
    read_opt_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", cfg.widescreen_sprite_anchor_addr);
    // Zero counts as no anchor, so writing 0 is refused just like leaving the key out. An anchor
    // without any tag functions is accepted.
    if (!cfg.widescreen_sprite_tag_funcs.empty() && cfg.widescreen_sprite_anchor_addr == 0)
        config_fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", ctx.path_text);
    read_flags(ws, {{"hud_sprt_squash", &cfg.widescreen_hud_sprt_squash},
                    {"auto_ui_squash", &cfg.widescreen_auto_ui_squash},
                    {"full_2d", &cfg.widescreen_full_2d},
                    {"gte_game_mode", &cfg.widescreen_gte_game_mode},
                    {"precise_nclip", &cfg.widescreen_precise_nclip}});
    read_gameplay_gate(ws, ctx, cfg);
    read_flags(ws, {{"native_wide", &cfg.widescreen_native_wide}, {"nw_hud_corners", &cfg.widescreen_nw_hud_corners}});
    read_left_hud_range(ws, ctx, cfg);
    read_flags(ws, {{"nw_backdrop", &cfg.widescreen_nw_backdrop},
                    {"clear_reveal", &cfg.widescreen_clear_reveal},
                    {"nw_flat_backdrop", &cfg.widescreen_nw_flat_backdrop},
                    {"nw_phase_backdrop", &cfg.widescreen_nw_phase_backdrop},
                    {"nw_textured_edges", &cfg.widescreen_nw_textured_edges}});
    // The scale is read as 64 bits and narrowed only after the range test; 4294967396 would
    // otherwise wrap to 100 and look valid.
    int64_t scale = 0;
    if (read_opt(ws, "nw_textured_edge_scale", scale)) {
        // 0 is allowed apart from the range: 0, 100 and 400 pass, while 50 and 401 fail.
        if (scale != 0 && (scale < 100 || scale > 400))
            config_fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", ctx.path_text);
        cfg.widescreen_nw_textured_edge_scale = static_cast<int32_t>(scale);
    }
    read_opt(ws, "nw_full_mirror", cfg.widescreen_nw_full_mirror);
    read_signed_x_bounds(ws, ctx, cfg);
    read_flags(ws, {{"offer", &cfg.widescreen_offer},
                    {"offer_ultrawide", &cfg.widescreen_offer_ultrawide},
                    {"adaptive_view", &cfg.widescreen_adaptive_view}});
}

void read_bg2d(const toml::value &ws, GameConfig &cfg) {
    if (!ws.contains("bg2d")) return;
    const toml::value &bg = toml::find(ws, "bg2d");
    // Addresses keep their default when absent (0 for the sites).
    const std::pair<const char *, uint32_t *> addresses[] = {
        {"count_site", &cfg.widescreen_bg2d_count_site},
        {"startcol_site", &cfg.widescreen_bg2d_startcol_site},
        {"startx_site", &cfg.widescreen_bg2d_startx_site},
        {"stream_left_site", &cfg.widescreen_bg2d_stream_left_site},
        {"stream_right_site", &cfg.widescreen_bg2d_stream_right_site},
        {"bufbase_site", &cfg.widescreen_bg2d_bufbase_site},
        {"cap_site", &cfg.widescreen_bg2d_cap_site},
        {"layer_base", &cfg.widescreen_bg2d_layer_base},
        {"ring_base", &cfg.widescreen_bg2d_ring_base},
        {"map_size_addr", &cfg.widescreen_bg2d_map_size_addr},
        {"layer_stride_addr", &cfg.widescreen_bg2d_layer_stride_addr},
    };
    // The label is built from the key, so an error names the exact entry without a second list of
    // names to keep in step.
    for (const auto &[key, field] : addresses) read_opt_hex(bg, key, fmt::format("widescreen.bg2d.{}", key), *field);
    const std::pair<const char *, uint32_t *> counts[] = {
        {"ring_cols", &cfg.widescreen_bg2d_ring_cols},
        {"layer_count", &cfg.widescreen_bg2d_layer_count},
        {"layer_struct_stride", &cfg.widescreen_bg2d_layer_struct_stride},
        {"packet_cap", &cfg.widescreen_bg2d_packet_cap},
    };
    // An absent key keeps the field's default. A written 0 is refused, and the range test comes
    // before the cast so that nothing is cut off.
    for (const auto &[key, field] : counts) {
        int64_t n = 0;
        if (!read_opt(bg, key, n)) continue;
        if (!in_unsigned_range(n, 1, 0xFFFFFFFFull))
            config_fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
        *field = static_cast<uint32_t>(n);
    }
    // A power of two has a single bit set, so clearing its lowest bit leaves nothing: 32 & 31 is
    // 0, but 48 & 47 is 32 and fails. The test runs on the final value, whether it was written or
    // is the default.
    const uint32_t cols = cfg.widescreen_bg2d_ring_cols;
    if ((cols & (cols - 1)) != 0) config_fail("widescreen.bg2d.ring_cols must be a power of two");
    read_opt_hex(bg, "init_func", "widescreen.bg2d.init_func", cfg.widescreen_bg2d_init_func);
}

}  // namespace

// The steps run in a fixed order: top-level keys, cull, then the sub-tables. A file with several
// faults is therefore reported by the first one in that order.
void read_widescreen_tables(const toml::value &root, const GameTomlContext &ctx, GameConfig &cfg) {
    const bool present = root.contains("widescreen");
    if (present) read_top_level(toml::find(root, "widescreen"), ctx, cfg);
    // This call takes the root and runs even without a [widescreen] table, which is why the early
    // return comes after it and not before.
    read_widescreen_cull(root, ctx, cfg);
    if (!present) return;
    const toml::value &ws = toml::find(root, "widescreen");
    read_bg2d(ws, cfg);
    if (ws.contains("backdrop")) {
        const toml::value &bd = toml::find(ws, "backdrop");
        append_hex_list(bd, "x_sites", "widescreen.backdrop.x_sites", cfg.widescreen_backdrop_x_sites);
        append_hex_list(bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs",
                        cfg.widescreen_backdrop_unsquash_funcs);
    }
    if (ws.contains("dome"))
        append_hex_list(toml::find(ws, "dome"), "call_sites", "widescreen.dome.call_sites",
                        cfg.widescreen_dome_call_sites);
}

}  // namespace PSXTovrelV4
