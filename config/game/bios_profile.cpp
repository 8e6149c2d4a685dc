/*
 * Turns a BIOS profile TOML file into one BiosProfile record. load_bios_config parses the file,
 * finds the project root, then passes the image table and the [recompiler] table to the readers
 * above it, which all fill the same record. The image table comes first because it supplies
 * defaults, such as the output stem, that [recompiler] keys may replace. The first missing or
 * malformed required key throws, so a caller gets either a complete record or none.
 */
#include "config/game/bios_profile.h"

#include "config/game/bios_rom.h"
#include "config/game/game_config.h"
#include "config/text/config_helpers.h"
#include "config/text/config_text.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

namespace fs = std::filesystem;

uint32_t hex_key(const toml::value &t, const char *key, const char *field) {
    return parse_hex(toml::find<std::string>(t, key), field);
}

// An absent key gives 0, so callers cannot tell it from a key written as zero.
uint32_t opt_hex_key(const toml::value &t, const char *key, const char *field) {
    uint32_t v = 0;
    read_opt_hex(t, key, field, v);
    return v;
}

// The pointer refers into `t`, so it is valid only while the parsed document lives. The value's
// type is not checked here; as_array() in the callers throws when it is not an array.
const toml::value *opt_array(const toml::value &t, const char *key) {
    return t.contains(key) ? &toml::find(t, key) : nullptr;
}

void read_image(const toml::value &program, const std::string &path_text, const fs::path &root, BiosProfile &p) {
    p.name = toml::find<std::string>(program, "name");
    read_opt(program, "id", p.id);
    std::string rom;
    // 'rom' wins: 'exe' is looked up only when 'rom' is absent.
    if (!read_opt(program, "rom", rom) && !read_opt(program, "exe", rom))
        config_fail("{}: [program] missing 'rom' or 'exe' field", path_text);
    // The resolved path may name a different file with the same model token, while the stem below
    // comes from the text as written. Output names therefore do not depend on which image was
    // found.
    p.rom_path = resolve_bios_rom(path_under_root(root, rom));
    p.out_stem = derive_out_stem(rom);  // replaced by [recompiler] out_stem when given
    p.load_address = hex_key(program, "load_address", "program.load_address");
    // This must come before the optional read, which leaves the field alone when the key is
    // absent. With load_address "BFC00000" and no entry_pc, the entry is 0xBFC00000.
    p.entry_pc = p.load_address;
    read_opt_hex(program, "entry_pc", "program.entry_pc", p.entry_pc);
    p.text_size = hex_key(program, "text_size", "program.text_size");
    if (program.contains("image")) {
        const toml::value &image = toml::find(program, "image");
        read_opt(image, "sha256", p.image_sha256);
        read_opt(image, "redistributable", p.redistributable);
    }
}

void read_address_model(const toml::value &rec, const std::string &path_text, BiosProfile &p) {
    if (!rec.contains("address_model")) return;
    const toml::value &model = toml::find(rec, "address_model");
    // The mask is only checked, not stored: leaving it out is accepted, and so is the one
    // permitted value. That value drops the segment bits, so 0x80010000 and 0xA0010000 both become
    // 0x00010000.
    uint32_t mask = 0;
    if (read_opt_hex(model, "normalize_mask", "address_model.normalize_mask", mask) && mask != 0x1FFFFFFF)
        config_fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", path_text);
    const toml::value *copies = opt_array(model, "copy");
    if (!copies) return;
    for (const toml::value &e : copies->as_array()) {
        // A fresh record per entry makes an omitted kernel_bless fall back to false instead of
        // keeping the previous entry's value.
        BiosCopyRegion c;
        c.name = toml::find<std::string>(e, "name");
        c.rom_lo = hex_key(e, "rom_lo", "address_model.copy.rom_lo");
        c.rom_hi = hex_key(e, "rom_hi", "address_model.copy.rom_hi");
        c.ram_lo = hex_key(e, "ram_lo", "address_model.copy.ram_lo");
        c.runtime_base = hex_key(e, "runtime_base", "address_model.copy.runtime_base");
        const std::string key = toml::find<std::string>(e, "dispatch_key");
        // The comparison is exact, so "RAM" in capitals is rejected. The key is also required,
        // because neither choice is assumed.
        if (key != "ram" && key != "rom")
            config_fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", path_text,
                        c.name, key);
        c.dispatch_ram = key == "ram";
        read_opt(e, "kernel_bless", c.kernel_bless);
        p.copies.push_back(std::move(c));
    }
}

void read_tables(const toml::value &rec, BiosProfile &p) {
    if (const toml::value *vectors = opt_array(rec, "bios_vectors")) {
        for (const toml::value &e : vectors->as_array()) {
            BiosVectorTable v;
            v.ram_addr = hex_key(e, "ram_addr", "bios_vectors.ram_addr");
            // index_reg and table_count are TOML integers, unlike the addresses around them, which
            // are hexadecimal strings.
            v.index_reg = static_cast<uint32_t>(toml::find<int64_t>(e, "index_reg"));
            v.table_rom_addr = hex_key(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = static_cast<uint32_t>(toml::find<int64_t>(e, "table_count"));
            // Optional, unlike the other fields of the entry; 0 stands for a table without this
            // key.
            v.table_ram_addr = opt_hex_key(e, "table_ram_addr", "bios_vectors.table_ram_addr");
            p.vectors.push_back(v);
        }
    }
    if (const toml::value *aliases = opt_array(rec, "bios_aliases")) {
        for (const toml::value &e : aliases->as_array())
            p.aliases.push_back(
                {hex_key(e, "ram_addr", "bios_aliases.ram_addr"), hex_key(e, "target_key", "bios_aliases.target_key")});
    }
}

}  // namespace

BiosProfile load_bios_config(const std::filesystem::path &path) {
    BiosProfile p;
    p.profile_path = path;
    const toml::value root = parse_config_file(p.profile_path, "config file not found: ");
    const std::string path_text = p.profile_path.string();
    p.project_root = find_project_root(p.profile_path);
    // Tested before any table is read, so a misplaced [runtime] block is reported ahead of missing
    // fields.
    if (root.contains("runtime"))
        config_fail(
            "{}: a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. "
            "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
            "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
            "deliver_event_ret enables the kernel-call HLE tier.)",
            path_text);
    // [program] wins when both tables exist, the reverse of load_game_config, which prefers
    // [game]. Messages from read_image say "program" in either case.
    const char *image_table = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (!image_table) config_fail("{}: missing [program] (or [game]) block", path_text);
    read_image(toml::find(root, image_table), path_text, p.project_root, p);

    if (!root.contains("recompiler")) config_fail("{}: missing [recompiler] block", path_text);
    const toml::value &rec = toml::find(root, "recompiler");
    if (!rec.contains("seeds")) config_fail("{}: [recompiler] missing 'seeds' field", path_text);
    p.seeds = path_under_root(p.project_root, toml::find<std::string>(rec, "seeds"));
    // The default takes the same route as a given value, so it too is placed under the project
    // root.
    std::string out_dir = "generated";
    read_opt(rec, "out_dir", out_dir);
    p.out_dir = path_under_root(p.project_root, out_dir);
    read_opt(rec, "strict", p.strict);
    // Has to follow read_image, which has already set the stem derived from the ROM text; an
    // absent key keeps that one.
    read_opt(rec, "out_stem", p.out_stem);
    read_tables(rec, p);
    read_address_model(rec, path_text, p);
    if (const toml::value *slots = opt_array(rec, "install_slots"))
        for (const toml::value &e : slots->as_array())
            p.install_slots.push_back(hex_key(e, "ram_addr", "install_slots.ram_addr"));
    // The table and both of its keys are optional, and whatever is left out stays 0.
    if (rec.contains("runtime_exports")) {
        const toml::value &ex = toml::find(rec, "runtime_exports");
        p.shell_entry_phys = opt_hex_key(ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        p.deliver_event_ret = opt_hex_key(ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
    return p;
}

}  // namespace PSXTovrelV4
