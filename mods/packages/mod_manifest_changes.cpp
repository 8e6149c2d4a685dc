// The manifest reader, second half: [[patch]], [[overlay]], [[plugin]] and
// [[derived_disc]] with the condition keys they share.
#include <map>
#include <utility>

#include "disc/cdrom/cd_sector.h"
#include "mods/packages/mod_files.h"
#include "mods/packages/mod_limits.h"
#include "mods/packages/mod_manifest_internal.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_value_rules.h"

namespace PSXTovrelV4::manifest {

namespace {

// Turns the [[patch]], [[overlay]], [[plugin]] and [[derived_disc]] tables into package records,
// entered through read_changes, which fixes the order of the tables. Each record reader checks its
// entry against the features, options, targets and format version already stored in the package,
// so those must be read first. The first broken rule throws through fail, so a later check may
// rely on the earlier ones, and a record is appended once its reader has returned. Signed offsets
// are tested for negative values before they are cast to unsigned for range arithmetic. Overlay
// readers also share the payload cache in Reading.
template <typename T>
bool named_value(const std::string &text, std::initializer_list<std::pair<const char *, T>> names, T &out) {
    for (const auto &[name, value] : names) {
        if (text == name) {
            out = value;
            return true;
        }
    }
    return false;
}

// Leaves `out` untouched when the name is unknown, so callers must test the result before they use
// the encoding. The match is exact and case-sensitive: "U8" is refused.
bool encoding_named(const std::string &text, ModValueEncoding &out) {
    using E = ModValueEncoding;
    return named_value<E>(
        text, {{"u8", E::u8}, {"u16le", E::u16le}, {"u32le", E::u32le}, {"mips_lui_ori_u32", E::mips_lui_ori_u32}},
        out);
}

bool op_named(const std::string &text, ModIntegerPredicateOp &out) {
    using O = ModIntegerPredicateOp;
    return named_value<O>(
        text, {{"eq", O::eq}, {"ne", O::ne}, {"lt", O::lt}, {"le", O::le}, {"gt", O::gt}, {"ge", O::ge}}, out);
}

// Assembles a little-endian word: bytes 01 02 03 04 give 0x04030201. The cast on the last byte
// keeps its shift unsigned; as a plain int, a byte of 0x80 or more would be shifted into the sign
// bit. The caller must ensure that four bytes exist from `at`.
uint32_t word_at(const ModBytes &bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The size test must stay first, since word_at does no bounds check and && skips it when fewer
// than eight bytes remain. In a guard of 8 bytes, `at` 0 is tested, while `at` 4 needs 12 bytes
// and gives false.
bool linked_pair_at(const ModBytes &bytes, uint64_t at) {
    return at + 8 <= bytes.size() && mips_lui_ori_linked(word_at(bytes, at), word_at(bytes, at + 4));
}

// A table-valued key, type-checked by the library.
const toml::value &table_key(const toml::value &entry, const std::string &key) {
    // The reference points into the parsed document, so it stays usable only as long as the root
    // value lives. A missing key throws here already.
    const toml::value &v = toml::find(entry, key);
    if (!v.is_table()) (void)toml::find<toml::table>(entry, key);  // throws the library's type error
    return v;
}

// Called before the keys are read, because lenient reads would hide a misspelling: without it,
// `adend = 4` would be ignored and the addend would silently stay 0.
void reject_unknown_keys(const toml::value &table, std::initializer_list<const char *> allowed,
                         const std::string &message) {
    const std::string key = unknown_key(table, allowed);
    if (!key.empty()) fail(message + key);
}

// Combines when_option/when_value and the when table into one checked map.
ModStringMap read_conditions(const toml::value &entry, const ModPackage &p, const std::string &feature,
                             const std::string &name) {
    // The short form goes in first and the table is merged over it. With when_option "a",
    // when_value "1" and a table of a = "1" and b = "2", the result is two conditions; with a =
    // "2" in the table the entry is refused, since no selection could meet both.
    ModStringMap conditions;
    const std::string option = optional<std::string>(entry, "when_option", "");
    const std::string value = optional<std::string>(entry, "when_value", "");
    // One key without the other is refused. Two absent keys and two empty strings look the same
    // here, and both mean that the short form is not used.
    if (option.empty() != value.empty()) fail(name + " condition requires both when_option and when_value");
    if (!option.empty()) conditions[option] = value;
    if (entry.contains("when")) {
        for (const auto &[id, required_value] : toml::find<std::map<std::string, std::string>>(entry, "when")) {
            const auto [it, inserted] = conditions.emplace(id, required_value);
            if (!inserted && it->second != required_value) fail(name + " has conflicting conditions for " + id);
        }
    }
    // Checked after the merge, so conditions from either form get the same test. Options are
    // looked up within the entry's own feature, so a condition cannot name an option of another
    // feature.
    for (const auto &[id, required_value] : conditions) {
        const ModOption *o = find_option(p, feature, id);
        if (!o) fail(name + " references unknown option");
        if (!valid_option_value(*o, required_value)) fail(name + " condition has invalid option value");
    }
    return conditions;
}

// Copies one condition into the single option/value pair that the record holds beside its full
// map. It is the first in the map's iteration order, which need not be the one written as
// when_option. Without conditions both strings stay as they were. Code that must honour every
// condition has to use the map.
void first_condition(const ModStringMap &conditions, std::string &option, std::string &value) {
    if (conditions.empty()) return;
    option = conditions.begin()->first;
    value = conditions.begin()->second;
}

// "disc" is accepted as another spelling of disc_raw and yields the same target. Overlays have
// their own, narrower choice in read_overlay and do not accept it.
ModPatchTarget patch_target(const std::string &text) {
    if (text == "main_exe") return ModPatchTarget::main_exe;
    if (text == "disc_raw" || text == "disc") return ModPatchTarget::disc_raw;
    if (text == "disc_user") return ModPatchTarget::disc_user;
    fail("patch target must be main_exe, disc_raw, or disc_user");
}

// Fills the part of a patch whose replacement bytes come from an integer option. It relies on
// read_patch having set the feature, target, offset and expected bytes already: the option is
// looked up in that feature, and the value must lie inside the expected bytes.
void read_value_patch(const Reading &r, const toml::value &entry, ModPatch &patch) {
    const ModPackage &p = r.package;
    if (p.format_version < 2) fail("replace_from requires format_version 2");
    const toml::value &from = table_key(entry, "replace_from");
    reject_unknown_keys(from, {"option", "encoding", "offset", "addend", "omit_when_default"},
                        "replace_from has unknown field: ");
    patch.replace_from_option = required<std::string>(from, "option");
    const std::string encoding = required<std::string>(from, "encoding");
    patch.replace_from_offset = lenient<int64_t>(from, "offset", 0);
    if (patch.replace_from_offset < 0) fail("replace_from offset must not be negative");
    patch.replace_from_addend = lenient<int64_t>(from, "addend", 0);
    patch.omit_when_default = lenient<bool>(from, "omit_when_default", false);
    if (!encoding_named(encoding, patch.replace_from_encoding)) fail("replace_from encoding is unsupported");
    // The version gate has two steps: replace_from itself needs format 2, while the
    // instruction-pair encoding and omit_when_default need format 3. An omit_when_default of false
    // passes in format 2, because the value is tested and not the presence of the key.
    const bool lui_ori = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    if ((lui_ori || patch.omit_when_default) && p.format_version < 3)
        fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption *option = integer_option(p, patch.feature, patch.replace_from_option);
    if (!option) fail("replace_from must reference a same-feature integer option");
    const uint64_t offset = static_cast<uint64_t>(patch.replace_from_offset);
    // The offset is compared first so that the subtraction cannot wrap below zero. With 4 expected
    // bytes, a two-byte value at offset 2 just fits (2 > 2 is false), and at offset 3 it fails
    // because only 1 byte is left.
    if (offset > patch.expected.size() ||
        mod_encoding_size(patch.replace_from_encoding) > patch.expected.size() - offset)
        fail("replace_from value exceeds expected byte range");
    // Tests the option's whole range with the addend, not just its default, so that a value the
    // user picks later cannot turn out too large for the encoding.
    if (!option_range_fits_encoding(*option, patch.replace_from_encoding, patch.replace_from_addend))
        fail("replace_from option range/addend does not fit encoding");
    // Plain integer encodings are done here; what follows applies to the instruction pair alone.
    // In this form the pair must be the whole patch: two 4-byte instructions, word-aligned, with
    // the value at offset zero. A pair inside a longer guard has to be written as a sparse field.
    if (!lui_ori) return;
    if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || patch.offset % 4 != 0 ||
        offset != 0 || patch.replace_from_addend != 0)
        fail(
            "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
            "without an addend");
    if (!linked_pair_at(patch.expected, 0)) fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
}

using OwnedRanges = std::vector<std::pair<uint64_t, uint64_t>>;  // (start, length)

// Records a byte range of the guard as written by one field and refuses any range that leaves the
// guard or meets an earlier one. The start is tested first so that `guard - start` cannot wrap: in
// a guard of 8, start 6 with length 4 fails because only 2 bytes remain.
void claim(OwnedRanges &owned, uint64_t start, uint64_t length, size_t guard) {
    if (start > guard || length > guard - start) fail("sparse patch field exceeds expected guard");
    // Ranges are half-open, so neighbours may touch. After (0, 4), a claim of (4, 4) passes
    // because 4 < 4 is false, while (3, 2) fails because 3 < 4 and 0 < 5.
    for (const auto &[b, n] : owned)
        if (start < b + n && b < start + length) fail("sparse patch fields overlap");
    owned.emplace_back(start, length);
}

// Handles a sparse field whose bytes come from an integer option. The caller has already stored a
// non-negative field offset, which is relative to the start of the expected bytes and not to the
// disc or the executable. Ranges are claimed only after the encoding and the option have passed.
void read_dynamic_field(const Reading &r, const toml::value &f, const ModPatch &patch, ModPatchField &field,
                        OwnedRanges &owned) {
    field.option = required<std::string>(f, "option");
    const std::string encoding = required<std::string>(f, "encoding");
    if (!encoding_named(encoding, field.encoding)) fail("sparse dynamic field encoding is unsupported");
    field.addend = lenient<int64_t>(f, "addend", 0);
    const ModOption *option = integer_option(r.package, patch.feature, field.option);
    if (!option) fail("sparse dynamic field must reference a same-feature integer option");
    if (!option_range_fits_encoding(*option, field.encoding, field.addend))
        fail("sparse dynamic field option range/addend does not fit encoding");
    const uint64_t at = static_cast<uint64_t>(field.offset);
    if (field.encoding != ModValueEncoding::mips_lui_ori_u32) {
        claim(owned, at, mod_encoding_size(field.encoding), patch.expected.size());
        return;
    }
    // Alignment is tested on the sum of field and patch offset, since the instruction's address
    // counts: a patch at 0x80010002 with a field at 2 lies on a word boundary, though neither
    // number is a multiple of 4. linked_pair_at also establishes that all eight bytes are inside
    // the guard.
    if (patch.target != ModPatchTarget::main_exe || field.addend != 0 ||
        (at + static_cast<uint64_t>(patch.offset)) % 4 != 0 || !linked_pair_at(patch.expected, at))
        fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    // Only the low halves of the two little-endian instruction words are claimed, since the
    // immediates sit there. For a field at 8 these are bytes 8-9 and 12-13; bytes 10-11 and 14-15,
    // with opcode and registers, stay unclaimed.
    claim(owned, at, 2, patch.expected.size());      // LUI immediate
    claim(owned, at + 4, 2, patch.expected.size());  // ORI immediate
}

// Reads a patch that changes only parts of its expected bytes. Each field is either literal hex or
// an encoded option value, and all of them share one list of claimed ranges, so overlaps are found
// across both sorts. The result does not depend on which field is written last, because no byte
// has two owners.
void read_sparse_patch(const Reading &r, const toml::value &entry, ModPatch &patch) {
    if (r.package.format_version < 4) fail("sparse patch fields require format_version 4");
    const toml::array &list = toml::find<toml::array>(entry, "fields");
    if (list.empty()) fail("sparse patch fields must not be empty");
    OwnedRanges owned;
    for (const toml::value &f : list) {
        reject_unknown_keys(f, {"offset", "replace", "option", "encoding", "addend"},
                            "sparse patch field has unknown field: ");
        ModPatchField field;
        field.offset = lenient<int64_t>(f, "offset", 0);
        if (field.offset < 0) fail("sparse patch field offset must not be negative");
        const bool has_replace = f.contains("replace"), has_addend = f.contains("addend");
        // Either of the two keys marks the field as dynamic, so that a field with just one of them
        // gets a message about the missing partner instead of being taken for a literal.
        if (f.contains("option") || f.contains("encoding")) {
            if (has_replace) fail("sparse patch field requires exactly one of literal replace or option encoding");
            if (!f.contains("option") || !f.contains("encoding"))
                fail("sparse dynamic field requires option and encoding");
            read_dynamic_field(r, f, patch, field, owned);
        } else {
            // Reached without option and encoding. Equal flags mean that the field has neither
            // replace nor addend, or both; an addend alone is reported separately, as an
            // incomplete dynamic field.
            if (has_replace == has_addend)
                fail("sparse patch field requires exactly one of literal replace or option encoding");
            if (has_addend) fail("sparse dynamic field requires option and encoding");
            if (!parse_hex_bytes(required<std::string>(f, "replace"), field.replace) || field.replace.empty())
                fail("sparse patch literal field must be non-empty hex");
            claim(owned, static_cast<uint64_t>(field.offset), field.replace.size(), patch.expected.size());
        }
        patch.fields.push_back(std::move(field));
    }
}

// Called with a non-negative offset and non-empty expected bytes. It looks at the whole guard,
// even where a sparse patch changes only a few bytes of it.
void check_patch_range(const ModPatch &patch) {
    const uint64_t count = patch.expected.size();
    const uint64_t at = static_cast<uint64_t>(patch.offset);
    if (patch.target == ModPatchTarget::main_exe) {
        constexpr uint64_t space = 1ull << 32;
        // Written as a subtraction to avoid overflow. Four bytes at 0xFFFFFFFC end exactly at the
        // limit and pass; five bytes there fail.
        if (at >= space || count > space - at) fail("main_exe patch exceeds 32-bit guest address space");
        return;
    }
    // The sector size depends on how the offset counts: whole raw sectors, or user data only. With
    // 2048 user bytes to a sector, 8 bytes at offset 2040 end on the boundary and pass, while 9
    // bytes would reach into the next sector and fail.
    const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? kCdRawSectorBytes : kCdForm1UserBytes;
    if (at % sector + count > sector) fail("disc patch may not cross a sector boundary");
    if (at / sector > 0xFFFFFFFFull) fail("disc patch LBA exceeds runtime index range");
}

// Reads a comparison against an integer option of the patch's own feature. It stands beside the
// string conditions and does not enter their map. The flag is set last, once the option, operator
// and value have passed.
void read_when_integer(const Reading &r, const toml::value &entry, ModPatch &patch) {
    if (r.package.format_version < 4) fail("when_integer requires format_version 4");
    const toml::value &when = table_key(entry, "when_integer");
    reject_unknown_keys(when, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch.when_integer_option = required<std::string>(when, "option");
    const std::string op = required<std::string>(when, "op");
    if (!op_named(op, patch.when_integer_op)) fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_value = required<int64_t>(when, "value");
    const ModOption *option = integer_option(r.package, patch.feature, patch.when_integer_option);
    if (!option) fail("when_integer must reference a same-feature integer option");
    const int64_t v = patch.when_integer_value;
    if (v < option->min || v > option->max) fail("when_integer value is outside option bounds");
    const bool equality =
        patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne;
    // An ordering test needs only a value within the bounds, as it can divide the range at a
    // number that is not itself a choice. For eq and ne the value must also be one the option
    // accepts, or the comparison would have the same result for every selection.
    if (equality && !valid_option_value(*option, std::to_string(v)))
        fail("when_integer equality value is not selectable");
    patch.has_when_integer = true;
}

// Reads the common keys first, then one of three replacement forms, then range, order and
// conditions. The first step must stay first, since read_value_patch and read_sparse_patch check
// against the feature, target, offset and expected bytes set there. `index` is the entry's
// position in the manifest.
ModPatch read_patch(const Reading &r, const toml::value &entry, int64_t index) {
    ModPatch patch;
    patch.feature = entry_feature(r, entry);
    require_feature(r.package, patch.feature, "patch");
    patch.target = patch_target(required<std::string>(entry, "target"));
    if (patch.target == ModPatchTarget::main_exe) {
        patch.offset = required<int64_t>(entry, "address");
        if (patch.offset < 0) fail("patch address is negative");
    } else {
        patch.offset = required<int64_t>(entry, "offset");
        if (patch.offset < 0) fail("patch offset is negative");
    }
    if (!parse_hex_bytes(required<std::string>(entry, "expected"), patch.expected) || patch.expected.empty())
        fail("patch expected must be non-empty hex");
    // Each contains() counts as 0 or 1, so the sum is 0 when no form is given and 2 or 3 when
    // forms are mixed; both cases are refused.
    const int kinds = entry.contains("replace") + entry.contains("replace_from") + entry.contains("fields");
    if (kinds != 1) fail("patch requires exactly one of replace, replace_from, or fields");
    if (entry.contains("replace")) {
        // The equal-length test also rules out an empty replacement, because `expected` is known
        // to be non-empty by now.
        if (!parse_hex_bytes(required<std::string>(entry, "replace"), patch.replace) ||
            patch.replace.size() != patch.expected.size())
            fail("patch expected/replace must be equal-length non-empty hex");
    } else if (entry.contains("replace_from")) {
        read_value_patch(r, entry, patch);
    } else {
        read_sparse_patch(r, entry, patch);
    }
    check_patch_range(patch);
    // Without an integer `order`, the position in the manifest is used, so entries that give no
    // order of their own are numbered as they are written.
    patch.order = lenient<int64_t>(entry, "order", index);
    patch.conditions = read_conditions(entry, r.package, patch.feature, "patch");
    first_condition(patch.conditions, patch.when_option, patch.when_value);
    if (entry.contains("when_integer")) read_when_integer(r, entry, patch);
    return patch;
}

// Reads one overlay and ties it to a payload file in the package folder. It needs a mutable
// Reading because it adds to the payload cache. The feature key is required here without the
// legacy fallback, as read_changes has already refused overlays in a manifest without features.
ModOverlay read_overlay(Reading &r, const toml::value &entry, int64_t index) {
    const ModPackage &p = r.package;
    ModOverlay o;
    o.feature = required<std::string>(entry, "feature");
    require_feature(p, o.feature, "overlay");
    const std::string target = required<std::string>(entry, "target");
    if (target == "disc_raw")
        o.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user")
        o.target = ModPatchTarget::disc_user;
    else
        fail("overlay target must be disc_raw or disc_user");
    o.offset = required<int64_t>(entry, "offset");
    if (o.offset < 0) fail("overlay offset is negative");
    const std::string file = required<std::string>(entry, "file");
    // Both tests come before the file is opened: one judges the name as text, the other the path
    // on disk below the package folder.
    if (!safe_archive_name(file) || !reaches_without_links(p.directory, file)) fail("overlay file path is unsafe");
    o.path = p.directory / file;
    o.sha256 = required<std::string>(entry, "sha256");
    o.expected_sha256 = optional<std::string>(entry, "expected_sha256", "");
    if (!valid_sha256(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256(o.expected_sha256)))
        fail("overlay hashes must be lowercase SHA-256");
    // The cache keeps size and hash but not the bytes, so the payload buffer is released after
    // each new file. Entries that share a file still compare their own sha256 with the cached one,
    // so a wrong hash in a second entry is caught without reading the file again.
    auto known = r.payloads.find(o.path);
    if (known == r.payloads.end()) {
        ModBytes payload;
        std::string error;
        if (!read_file(o.path, payload, &error)) fail(error);
        known =
            r.payloads.emplace(o.path, std::make_pair(payload.size(), fingerprint_text(payload.data(), payload.size())))
                .first;
    }
    if (known->second.first == 0) fail("overlay payload is empty");
    if (known->second.second != o.sha256) fail("overlay payload checksum failed");
    o.size = known->second.first;
    // Makes sure that offset plus size can be computed in 64 bits by later code; it does not
    // compare the range with the size of a disc.
    if (o.size > UINT64_MAX - static_cast<uint64_t>(o.offset)) fail("overlay range overflows");
    o.order = lenient<int64_t>(entry, "order", index);
    o.conditions = read_conditions(entry, p, o.feature, "overlay");
    if (!entry.contains("when_feature")) return o;
    if (p.format_version < 4) fail("overlay when_feature requires format_version 4");
    const toml::value &when = table_key(entry, "when_feature");
    reject_unknown_keys(when, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
    o.when_feature_package = required<std::string>(when, "package");
    o.when_feature_id = required<std::string>(when, "feature");
    o.when_feature_enabled = required<bool>(when, "enabled");
    // The condition may name another package, which is not at hand while this manifest is read. So
    // only the form of both ids is checked, not whether such a package or feature exists.
    if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_id))
        fail("overlay when_feature references an invalid id");
    o.has_when_feature = true;
    return o;
}

// Stores the id of a plug-in with its order and conditions. Only the form of the id is checked
// here, and nothing is looked up or loaded. Repeated ids are not refused.
ModPlugin read_plugin(const Reading &r, const toml::value &entry, int64_t index) {
    ModPlugin plugin;
    plugin.feature = required<std::string>(entry, "feature");
    plugin.id = required<std::string>(entry, "id");
    require_feature(r.package, plugin.feature, "plugin");
    if (!valid_id(plugin.id)) fail("invalid plugin id");
    plugin.order = lenient<int64_t>(entry, "order", index);
    plugin.conditions = read_conditions(entry, r.package, plugin.feature, "plugin");
    return plugin;
}

// Describes a whole disc image made by applying a patch file. Conditions are looked up under the
// legacy feature, the only one present when read_changes lets this table through. Here the hashes
// are checked for form and the patch file for existence; its contents are not read.
ModDerivedDisc read_derived_disc(const Reading &r, const toml::value &entry) {
    ModDerivedDisc d;
    d.kind = lenient<std::string>(entry, "kind", "vcdiff");
    const std::string patch = required<std::string>(entry, "patch");
    d.patch_sha256 = required<std::string>(entry, "patch_sha256");
    d.output_size = required<int64_t>(entry, "output_size");
    d.output_sha256 = required<std::string>(entry, "output_sha256");
    if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
    if (!safe_archive_name(patch) || !reaches_without_links(r.package.directory, patch))
        fail("derived_disc patch path is unsafe");
    if (!valid_sha256(d.patch_sha256) || !valid_sha256(d.output_sha256))
        fail("derived_disc hashes must be lowercase SHA-256");
    if (d.output_size < 1) fail("derived_disc output_size must be positive");
    d.conditions = read_conditions(entry, r.package, MOD_LEGACY_FEATURE_ID, "derived_disc");
    first_condition(d.conditions, d.when_option, d.when_value);
    d.patch_path = r.package.directory / patch;
    std::error_code ec;
    // The error_code overload does not throw for a file system error; it returns false, so an
    // unreadable path is reported as a missing asset as well.
    if (!std::filesystem::is_regular_file(d.patch_path, ec)) fail("derived_disc patch asset is missing: " + patch);
    return d;
}

}  // namespace

void read_changes(Reading &r) {
    ModPackage &p = r.package;
    // The counts first: nothing of a package past its limits is read.
    if (const size_t n = entries(r.root, "patch").size(); n > MOD_MAX_PATCHES)
        fail(mod_count_limit_text(n, "patches", MOD_MAX_PATCHES));
    if (const size_t n = entries(r.root, "overlay").size(); n > MOD_MAX_OVERLAYS)
        fail(mod_count_limit_text(n, "overlays", MOD_MAX_OVERLAYS));
    int64_t index = 0;
    for (const toml::value &entry : entries(r.root, "patch")) p.patches.push_back(read_patch(r, entry, index++));

    if (r.root.contains("overlay") && !r.declares_features)
        fail("disc overlays require explicit [[feature]] ownership");
    index = 0;
    uint64_t payload = 0;
    for (const toml::value &entry : entries(r.root, "overlay")) {
        p.overlays.push_back(read_overlay(r, entry, index++));
        // The sum counts each overlay, even when several name the same file: two overlays of one
        // 600 MiB payload make 1200 MiB and exceed the limit of 1 GiB. Testing inside the loop
        // stops before the next payload is read.
        payload += p.overlays.back().size;
        if (payload > MOD_MAX_PAYLOAD_BYTES) fail(mod_payload_limit_text(payload, "package"));
    }
    // disc_sha256 is optional when targets are read, and a single overlay makes it mandatory for
    // all of them, since overlay offsets are meaningful only for one exact disc image.
    if (!p.overlays.empty()) {
        for (const ModTarget &t : p.targets)
            if (!valid_sha256(t.disc_sha256))
                fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }

    // Tests for the key itself rather than for entries, so even an empty plugin array needs
    // features and format 5. The overlay and derived_disc checks treat their keys the same way.
    if (r.root.contains("plugin")) {
        if (!r.declares_features) fail("plugins require explicit [[feature]] ownership");
        if (p.format_version < 5) fail("plugins require format_version 5");
    }
    index = 0;
    for (const toml::value &entry : entries(r.root, "plugin")) p.plugins.push_back(read_plugin(r, entry, index++));

    if (r.root.contains("derived_disc") && r.declares_features)
        fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value &entry : entries(r.root, "derived_disc"))
        p.derived_discs.push_back(read_derived_disc(r, entry));
}

}  // namespace PSXTovrelV4::manifest
