// game.toml [recompiler]: settings of the offline translator and the
// instruction patches.
#include <set>

#include "config/game/game_tables.h"
#include "config/text/config_text.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

// Fills the [recompiler] part of GameConfig in two passes. The first demands the block and its
// seeds path, resolves paths against the project root, settles the output names and collects the
// instruction patches. The second appends the lists of function addresses and relies on the first
// having proved that the block exists. Each patch passes id, alignment and address checks before
// it reaches cfg.patches, and a failed check goes to config_fail, which does not return.
RecompilerPatch read_patch(const toml::value &entry) {
    RecompilerPatch patch;
    patch.id = toml::find<std::string>(entry, "id");
    // All three texts are fetched before one is parsed, so a missing key is reported ahead of a
    // malformed number.
    const std::string address = toml::find<std::string>(entry, "address");
    const std::string expected = toml::find<std::string>(entry, "expected");
    const std::string replacement = toml::find<std::string>(entry, "replacement");
    read_opt(entry, "note", patch.note);
    patch.address = parse_hex(address, "recompiler.patch.address");
    patch.expected = parse_hex(expected, "recompiler.patch.expected");
    patch.replacement = parse_hex(replacement, "recompiler.patch.replacement");
    return patch;
}

void read_patches(const toml::value &rec, const GameTomlContext &ctx, GameConfig &cfg) {
    if (!rec.contains("patch")) return;
    std::set<std::string> ids;
    std::set<uint32_t> sites;
    for (const toml::value &entry : toml::find(rec, "patch").as_array()) {
        RecompilerPatch patch = read_patch(entry);
        if (patch.id.empty()) config_fail("recompiler.patch.id must not be empty");
        // MIPS instructions are four bytes wide, so 0x80010002, with remainder 2, cannot be a
        // patch site.
        if (patch.address % 4 != 0)
            config_fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", ctx.path_text,
                        patch.id, patch.address);
        if (!ids.insert(patch.id).second)
            config_fail("{}: duplicate [[recompiler.patch]] id '{}'", ctx.path_text, patch.id);
        // The mask serves the comparison only: 0x80010000 and 0xA0010000 meet as one site, while
        // the patch keeps its address as written.
        const uint32_t physical = patch.address & kPhysicalAddressMask;
        if (!sites.insert(physical).second)
            config_fail(
                "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                ctx.path_text, physical);
        cfg.patches.push_back(std::move(patch));
    }
}

}  // namespace

void read_recompiler_first_pass(const toml::value &root, const GameTomlContext &ctx, GameConfig &cfg) {
    if (!root.contains("recompiler")) config_fail("{}: missing [recompiler] block", ctx.path_text);
    const toml::value &rec = toml::find(root, "recompiler");
    if (!rec.contains("seeds")) config_fail("{}: [recompiler] missing 'seeds' field", ctx.path_text);
    cfg.seeds = path_under_root(ctx.project_root, toml::find<std::string>(rec, "seeds"));
    std::string text;
    if (read_opt(rec, "bios_thunks", text)) cfg.bios_thunks = path_under_root(ctx.project_root, text);
    if (read_opt(rec, "bios_config", text)) cfg.bios_config = path_under_root(ctx.project_root, text);
    // read_opt leaves its target alone when the key is absent, so this default survives and is
    // resolved like a given path.
    std::string out_dir = "generated";
    read_opt(rec, "out_dir", out_dir);
    cfg.out_dir = path_under_root(ctx.project_root, out_dir);
    read_opt(rec, "strict", cfg.strict);
    read_opt(rec, "discovery", cfg.discovery);
    // Tested whether or not the key was given, so the default in GameConfig must be one of the two
    // words too.
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        config_fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", ctx.path_text);
    if (!read_opt(rec, "out_stem", cfg.out_stem)) cfg.out_stem = derive_out_stem(ctx.exe_text);
    read_patches(rec, ctx, cfg);
}

void read_recompiler_second_pass(const toml::value &root, GameConfig &cfg) {
    const toml::value &rec = toml::find(root, "recompiler");
    append_hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs",
                    cfg.mod_function_entry_funcs);
    append_hex_list(rec, "hot_funcs", "recompiler.hot_funcs", cfg.hot_funcs);
    read_opt(rec, "load_charge_batch", cfg.load_charge_batch);
    append_hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", cfg.load_charge_batch_funcs);
    // Must follow the hot_funcs read: with batching on and no functions listed, the hot list is
    // copied. With batching off the list stays as read.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

}  // namespace PSXTovrelV4
