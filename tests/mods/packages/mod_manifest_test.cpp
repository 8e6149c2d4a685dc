// The manifest reader: one table of manifests with the error each must give
// (empty: accepted), then checks of what accepted manifests hold.
#include <gtest/gtest.h>

#include "mods/packages/mod_files.h"
#include "mods/packages/mod_limits.h"
#include "mods/packages/mod_package_manager.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;

namespace {

// Well formed as a SHA-256, with 64 lowercase hex digits, so it passes wherever only the form is
// checked, as in targets and derived discs. An overlay that gives it for a real payload gets as
// far as the checksum error, and one test uses it for that.
const std::string SHA_A(64, 'a');

// A manifest: package keys (format version, then `top`), one target, then `body`.
std::string manifest(int format, const std::string &body, const std::string &top = "",
                     const std::string &target = "[[target]]\ngame_id = \"quelt\"\n") {
    // TOML fixes this order: a plain key after a [[table]] header belongs to that table, so `top`
    // must come before the target, and whatever opens a table goes into `body`. The start of the
    // text is relied on too. "format_version = " is 17 characters long, so format_wraps_32_bits
    // swaps the digit at index 17 for 4294967297, which is 2^32 + 1 and would pass as format 1 if
    // cut to 32 bits.
    return "format_version = " + std::to_string(format) + "\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n" +
           top + "\n" + target + "\n" + body;
}

// A [[feature]] table is what makes a package feature-style; from then on, options have to name
// their feature. The text ends inside the table, so a case can append more keys of the feature
// directly, as feature_channel_v6 does with its channel.
const std::string FEATURE = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
// Serves the cases where a name exists but belongs to another feature. Option ids are looked up
// per feature: f and g may both declare "level", yet a patch of f can't use an option that only g
// has.
const std::string OTHER_FEATURE = "[[feature]]\nid = \"g\"\nname = \"G\"\n";
// `range` is pasted in as raw TOML lines, so a case can leave out or break any of the bounds. A
// default has to be reachable from min in whole steps: with min 0, max 10 and step 3, a default of
// 9 is accepted (0 + 3 * 3), while 10 is refused although it equals max.
std::string int_option_text(const std::string &id, const std::string &range, const std::string &feature = "f") {
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\n" + range + "\n";
}
// The range 0 to 10 fits the integer encodings used in the table, so cases built on it fail for
// what they test and not for the range. The value 11 is the first one outside and is used as such
// by the condition cases. An option reaching 300 is declared separately to exceed a u8, whose
// largest value is 255.
const std::string LEVEL = int_option_text("level", "min = 0\nmax = 10\ndefault = 0");
// No default is stated, and the text ends inside the option's table, so that a case can append
// `default` or `disabled_by` right after it. As it stands it is a valid option.
const std::string TOGGLE = "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n";

// The patch belongs to f, so FEATURE has to be in the same manifest. The closing newline lets
// another table follow, which PatchesKeepTheirShape uses to chain three patches.
std::string patch(const std::string &keys) { return "[[patch]]\nfeature = \"f\"\n" + keys + "\n"; }
// `expected` sets the patch's length in bytes, and the other offsets and sizes are checked against
// it. `rest` supplies exactly one of replace, replace_from or fields, plus any conditions. The
// default address is a multiple of four, which the LUI/ORI encoding needs; lui_ori_misaligned
// passes 0x80010002 to break just that.
std::string main_patch(const std::string &expected, const std::string &rest,
                       const std::string &address = "0x80010000") {
    // The address is written without quotes, so it is a TOML integer and a case can pass "-4" as
    // well as hex. At the top of the address space, 0xFFFFFFFC plus 4 bytes ends exactly at 2^32
    // and is accepted, while 5 bytes run past it.
    return patch("target = \"main_exe\"\naddress = " + address + "\nexpected = \"" + expected + "\"\n" + rest);
}
// "lui $4,0x8001; ori $4,$4,0xf000" and the same with the ORI writing $5.
const std::string LUI_ORI = "0180043C00F08434";
// The words are stored little-endian, so the two immediates sit in bytes 0-1 and 4-5, with the
// opcode halves in bytes 2-3 and 6-7. A linked pair needs the ORI to write the register the LUI
// loaded, and here it doesn't. The byte layout also decides the sparse cases: a literal at offset
// 2 may share the pair with the typed field, but one at offset 4 overlaps the second immediate.
const std::string LUI_ORI_5 = "0180043C00F08534";

struct ManifestCase {
    // The row is handed to psx_test::case_name to name its test. GoogleTest wants such names
    // unique and made of letters, digits and underscores, so keep new ones to that.
    const char *name;
    std::string text;
    // The value "*" stands for a refusal whose wording is left open; AcceptsOrRefuses then checks
    // only that the message starts with the path.
    std::string error;  // the message after "<path>: "; empty when accepted
};

// Limits are tested from both sides where the edge matters. User data has 2048 bytes a sector: two
// bytes at 2046 end exactly on the boundary and pass, two at 2047 cross it. A raw sector has 2352,
// so one byte at 2351 is still inside. Offset 8796093022208 is 2048 * 2^32, which makes its sector
// number 2^32, too large for the index. A u16 at offset 2 fills a four-byte guard to its end; at
// offset 3 it would need a fifth byte.
std::vector<ManifestCase> cases() {
    // Several pairs give the same body to two formats, such as feature_channel_v5 and _v6 or
    // lui_ori_v2 and _v3, to pin the format that first allows a key. format_7 marks the first
    // number not supported, so it has to move when a new format is added, and the new format's
    // keys need a pair of their own.
    const std::string F = FEATURE;
    // Some manifests hold two mistakes, to pin which is reported first: format_before_version also
    // has a bad version, and author_link_first a bad source_url. Moving a check in the reader can
    // therefore break a case without changing what is accepted. An empty array isn't the same as a
    // missing key: `feature = []` is refused where no feature key at all gives a legacy package.
    // With steps 0, 5 and 10, `lt 3` is allowed because it separates 0 from the rest, while `eq 3`
    // could never hold.
    return {
        // Package keys.
        {"minimal_legacy", manifest(1, ""), ""},
        {"format_7", manifest(7, ""), "unsupported format_version"},
        {"format_0", manifest(0, ""), "unsupported format_version"},
        {"format_wraps_32_bits", manifest(1, "").replace(17, 1, "4294967297"), "unsupported format_version"},
        {"format_before_version",
         "format_version = 9\nid = \"pkg\"\nversion = \"1.0\"\nname = \"P\"\n[[target]]\ngame_id = \"q\"\n",
         "unsupported format_version"},
        {"bad_id", "format_version = 1\nid = \"Pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"q\"\n",
         "invalid package id"},
        {"bad_version",
         "format_version = 1\nid = \"p\"\nversion = \"1.0\"\nname = \"P\"\n[[target]]\ngame_id = \"q\"\n",
         "invalid semantic version"},
        {"empty_name",
         "format_version = 1\nid = \"p\"\nversion = \"1.0.0\"\nname = \"\"\n[[target]]\ngame_id = \"q\"\n",
         "package name is empty"},
        {"author_link_first",
         manifest(1, "[[author_link]]\nname = \"Home\"\nurl = \"ftp://x\"\n", "source_url = \"ftp://x\"\n"),
         "author link URL must use http or https"},
        {"author_link_duplicate",
         manifest(
             1,
             "[[author_link]]\nname = \"A\"\nurl = \"https://a\"\n[[author_link]]\nname = \"A\"\nurl = \"http://b\"\n"),
         "empty or duplicate author link name"},
        {"source_url_ftp", manifest(1, "", "source_url = \"ftp://x\"\n"), "source URL must use http or https"},
        {"source_url_case", manifest(1, "", "source_url = \"HTTPS://x\"\n"), "source URL must use http or https"},
        {"resolver_builtin_bare", manifest(1, "", "resolver = \"builtin:\"\n"), ""},
        {"resolver_other", manifest(1, "", "resolver = \"lua\"\n"), "resolver must be declarative or builtin:<id>"},
        {"save_compat", manifest(1, "", "save_compatibility = \"separate\"\n"),
         "save_compatibility must be shared or isolated"},
        {"channel_case", manifest(1, "", "channel = \"Stable\"\n"),
         "channel must be stable, experimental or developer"},
        {"no_target", manifest(1, "", "", ""), "package has no [[target]] entries"},
        {"empty_target_array", manifest(1, "", "target = []\n", ""), "package has no [[target]] entries"},
        {"empty_game_id", manifest(1, "", "", "[[target]]\ngame_id = \"\"\n"), "target game_id is empty"},
        {"bad_dependency", manifest(1, "[[dependency]]\nid = \"A\"\n"), "invalid dependency id"},
        {"bad_conflict", manifest(1, "", "conflicts = [\"ok\", \"no way\"]\n"), "invalid conflict id"},
        // Features.
        {"empty_feature_array", manifest(1, "", "feature = []\n"), "package has no [[feature]] entries"},
        {"duplicate_feature", manifest(1, F + F), "invalid or duplicate feature id"},
        {"feature_empty_name", manifest(1, "[[feature]]\nid = \"f\"\nname = \"\"\n"), "feature name is empty"},
        {"feature_channel_v5", manifest(5, F + "channel = \"developer\"\n"),
         "per-feature channel requires format_version 6"},
        {"feature_channel_v6", manifest(6, F + "channel = \"developer\"\n"), ""},
        // Options.
        {"option_needs_feature_key", manifest(1, F + "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"),
         "*"},
        {"option_unknown_feature", manifest(1, F + int_option_text("o", "min = 0\nmax = 1\ndefault = 0", "zz")),
         "option references unknown feature"},
        {"option_bool_toml_true", manifest(1, F + TOGGLE + "default = true\n"), ""},
        {"option_bool_yes", manifest(1, F + TOGGLE + "default = \"yes\"\n"), "boolean default must be true or false"},
        {"option_int_step3_9", manifest(1, F + int_option_text("o", "min = 0\nmax = 10\nstep = 3\ndefault = 9")), ""},
        {"option_int_step3_10", manifest(1, F + int_option_text("o", "min = 0\nmax = 10\nstep = 3\ndefault = 10")),
         "invalid integer bounds/default"},
        {"option_int_step0", manifest(1, F + int_option_text("o", "min = 0\nmax = 10\nstep = 0\ndefault = 0")),
         "invalid integer bounds/default"},
        {"option_int_min_over_max", manifest(1, F + int_option_text("o", "min = 5\nmax = 1\ndefault = 5")),
         "invalid integer bounds/default"},
        {"option_choice_undeclared",
         manifest(1, F + "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"b\"\n"
                         "choice = [{value = \"a\", label = \"A\"}, {value = \"c\", label = \"C\"}]\n"),
         "choice default is not declared"},
        {"option_unknown_type",
         manifest(1, F + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"float\"\n"),
         "unknown option type"},
        {"option_same_id_two_features",
         manifest(1, F + OTHER_FEATURE + LEVEL + int_option_text("level", "min = 0\nmax = 1\ndefault = 0", "g")), ""},
        {"option_same_id_one_feature", manifest(1, F + LEVEL + LEVEL), "invalid or duplicate option id"},
        {"disabled_by_self", manifest(1, F + TOGGLE + "disabled_by = \"on\"\n"),
         "option disabled_by references itself"},
        {"disabled_by_integer", manifest(1, F + LEVEL + TOGGLE + "disabled_by = \"level\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by_other_feature",
         manifest(
             1,
             F + OTHER_FEATURE + TOGGLE +
                 "[[option]]\nfeature = \"g\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndisabled_by = \"on\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        // Resources and constraints.
        {"resource_v4", manifest(4, F + "[[resource]]\nfeature = \"f\"\nid = \"art\"\nlabel = \"Art\"\n"),
         "resources require format_version 5"},
        {"resource_folder",
         manifest(5, F + "[[resource]]\nfeature = \"f\"\nid = \"art\"\nlabel = \"Art\"\nformat = \"folder\"\n"), ""},
        {"resource_format",
         manifest(5, F + "[[resource]]\nfeature = \"f\"\nid = \"art\"\nlabel = \"Art\"\nformat = \"zip\"\n"),
         "resource format must be file or directory"},
        {"constraint_v2", manifest(2, F + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n"),
         "constraints require format_version 3"},
        {"constraint_excludes", manifest(3, F + "[[constraint]]\nfeature = \"f\"\nkind = \"excludes\"\n"),
         "unknown constraint kind"},
        {"requires_feature_v3",
         manifest(3, F + OTHER_FEATURE +
                         "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n"),
         "requires_feature constraints require format_version 4"},
        {"ordered_defaults",
         manifest(3, F + int_option_text("a", "min = 0\nmax = 9\ndefault = 5") +
                         int_option_text("b", "min = 0\nmax = 9\ndefault = 3") +
                         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = "
                         "\"nondecreasing\"\noptions = [\"a\", \"b\"]\n"),
         "constraint defaults are invalid: a must be less than or equal to b"},
        {"ordered_one_option",
         manifest(3, F + LEVEL +
                         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = "
                         "\"nonincreasing\"\noptions = [\"level\"]\n"),
         "ordered_integer requires at least two options"},
        {"ordered_duplicate",
         manifest(3, F + LEVEL +
                         "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = "
                         "\"nonincreasing\"\noptions = [\"level\", \"level\"]\n"),
         "ordered_integer contains a duplicate option"},
        {"requires_option_value",
         manifest(4, F + OTHER_FEATURE + int_option_text("q", "min = 0\nmax = 3\ndefault = 0", "g") +
                         "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = "
                         "\"g\"\nrequires_option = \"q\"\nrequires_value = \"7\"\n"),
         "requires_feature references invalid option value"},
        {"requires_half_option",
         manifest(4, F + OTHER_FEATURE +
                         "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = "
                         "\"g\"\nrequires_option = \"q\"\n"),
         "requires_feature option constraint requires both requires_option and requires_value"},
        // Patches.
        {"patch_disc_alias",
         manifest(1, F + patch("target = \"disc\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"")), ""},
        {"patch_replace_and_fields",
         manifest(4, F + main_patch("0000", "replace = \"0101\"\nfields = [{offset = 0, replace = \"01\"}]")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"patch_no_body", manifest(1, F + main_patch("0000", "")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"patch_short_replace", manifest(1, F + main_patch("000000", "replace = \"0101\"")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"patch_empty_expected", manifest(1, F + main_patch(" _ ", "replace = \"\"")),
         "patch expected must be non-empty hex"},
        {"patch_negative_address", manifest(1, F + main_patch("00", "replace = \"01\"", "-4")),
         "patch address is negative"},
        {"patch_bad_target",
         manifest(1, F + patch("target = \"ram\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"")),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"disc_user_2047_two",
         manifest(1, F + patch("target = \"disc_user\"\noffset = 2047\nexpected = \"0000\"\nreplace = \"0101\"")),
         "disc patch may not cross a sector boundary"},
        {"disc_user_2046_two",
         manifest(1, F + patch("target = \"disc_user\"\noffset = 2046\nexpected = \"0000\"\nreplace = \"0101\"")), ""},
        {"disc_raw_2351_one",
         manifest(1, F + patch("target = \"disc_raw\"\noffset = 2351\nexpected = \"00\"\nreplace = \"01\"")), ""},
        {"disc_lba_too_far",
         manifest(1, F + patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"")),
         "disc patch LBA exceeds runtime index range"},
        {"main_exe_top_4", manifest(1, F + main_patch("00000000", "replace = \"01010101\"", "0xFFFFFFFC")), ""},
        {"main_exe_top_5", manifest(1, F + main_patch("0000000000", "replace = \"0101010101\"", "0xFFFFFFFC")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"value_v1",
         manifest(1, F + LEVEL + main_patch("0000", "replace_from = {option = \"level\", encoding = \"u8\"}")),
         "replace_from requires format_version 2"},
        {"value_u16_offset3",
         manifest(2,
                  F + LEVEL +
                      main_patch("00000000", "replace_from = {option = \"level\", encoding = \"u16le\", offset = 3}")),
         "replace_from value exceeds expected byte range"},
        {"value_u16_offset2",
         manifest(2,
                  F + LEVEL +
                      main_patch("00000000", "replace_from = {option = \"level\", encoding = \"u16le\", offset = 2}")),
         ""},
        {"value_range_u8",
         manifest(2, F + int_option_text("big", "min = 0\nmax = 300\ndefault = 0") +
                         main_patch("00", "replace_from = {option = \"big\", encoding = \"u8\"}")),
         "replace_from option range/addend does not fit encoding"},
        {"value_unknown_field",
         manifest(2, F + LEVEL + main_patch("00", "replace_from = {option = \"level\", encoding = \"u8\", value = 1}")),
         "replace_from has unknown field: value"},
        {"value_bad_encoding",
         manifest(2, F + LEVEL + main_patch("00", "replace_from = {option = \"level\", encoding = \"u24\"}")),
         "replace_from encoding is unsupported"},
        {"value_other_feature_option",
         manifest(2, F + OTHER_FEATURE + int_option_text("x", "min = 0\nmax = 1\ndefault = 0", "g") +
                         main_patch("00", "replace_from = {option = \"x\", encoding = \"u8\"}")),
         "replace_from must reference a same-feature integer option"},
        {"lui_ori_v2",
         manifest(2, F + LEVEL +
                         main_patch(LUI_ORI, "replace_from = {option = \"level\", encoding = \"mips_lui_ori_u32\"}")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"omit_default_v2",
         manifest(2, F + LEVEL +
                         main_patch(
                             "00", "replace_from = {option = \"level\", encoding = \"u8\", omit_when_default = true}")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"lui_ori_v3",
         manifest(3, F + LEVEL +
                         main_patch(LUI_ORI, "replace_from = {option = \"level\", encoding = \"mips_lui_ori_u32\"}")),
         ""},
        {"lui_ori_misaligned",
         manifest(3, F + LEVEL +
                         main_patch(LUI_ORI, "replace_from = {option = \"level\", encoding = \"mips_lui_ori_u32\"}",
                                    "0x80010002")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
         "an addend"},
        {"lui_ori_unlinked",
         manifest(3, F + LEVEL +
                         main_patch(LUI_ORI_5, "replace_from = {option = \"level\", encoding = \"mips_lui_ori_u32\"}")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"sparse_v3", manifest(3, F + main_patch("0000", "fields = [{offset = 0, replace = \"01\"}]")),
         "sparse patch fields require format_version 4"},
        {"sparse_empty", manifest(4, F + main_patch("0000", "fields = []")), "sparse patch fields must not be empty"},
        {"sparse_overlap",
         manifest(4, F + main_patch("00000000",
                                    "fields = [{offset = 0, replace = \"0101\"}, {offset = 1, replace = \"0202\"}]")),
         "sparse patch fields overlap"},
        {"sparse_adjacent",
         manifest(4, F + main_patch("00000000",
                                    "fields = [{offset = 0, replace = \"0101\"}, {offset = 2, replace = \"0202\"}]")),
         ""},
        {"sparse_outside", manifest(4, F + main_patch("0000", "fields = [{offset = 1, replace = \"0101\"}]")),
         "sparse patch field exceeds expected guard"},
        {"sparse_unknown_key",
         manifest(4, F + main_patch("0000", "fields = [{offset = 0, replace = \"01\", note = \"x\"}]")),
         "sparse patch field has unknown field: note"},
        {"sparse_replace_and_option",
         manifest(
             4, F + LEVEL + main_patch("0000", "fields = [{replace = \"01\", option = \"level\", encoding = \"u8\"}]")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"sparse_only_addend", manifest(4, F + main_patch("0000", "fields = [{addend = 1}]")),
         "sparse dynamic field requires option and encoding"},
        {"sparse_only_option", manifest(4, F + LEVEL + main_patch("0000", "fields = [{option = \"level\"}]")),
         "sparse dynamic field requires option and encoding"},
        {"sparse_nothing", manifest(4, F + main_patch("0000", "fields = [{offset = 1}]")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"sparse_lui_ori_and_opcode_half",
         manifest(4, F + LEVEL +
                         main_patch(LUI_ORI,
                                    "fields = [{option = \"level\", encoding = \"mips_lui_ori_u32\"}, {offset = 2, "
                                    "replace = \"0400\"}]")),
         ""},
        {"sparse_lui_ori_immediate_overlap",
         manifest(4, F + LEVEL +
                         main_patch(LUI_ORI,
                                    "fields = [{option = \"level\", encoding = \"mips_lui_ori_u32\"}, {offset = 4, "
                                    "replace = \"00\"}]")),
         "sparse patch fields overlap"},
        {"sparse_lui_ori_addend",
         manifest(4, F + LEVEL +
                         main_patch(LUI_ORI,
                                    "fields = [{option = \"level\", encoding = \"mips_lui_ori_u32\", addend = 1}]")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        // Conditions and integer predicates.
        {"when_other_feature_option",
         manifest(1, F + OTHER_FEATURE + int_option_text("x", "min = 0\nmax = 1\ndefault = 0", "g") +
                         main_patch("00", "replace = \"01\"\nwhen_option = \"x\"\nwhen_value = \"1\"")),
         "patch references unknown option"},
        {"when_half", manifest(1, F + LEVEL + main_patch("00", "replace = \"01\"\nwhen_option = \"level\"")),
         "patch condition requires both when_option and when_value"},
        {"when_conflict",
         manifest(
             1, F + LEVEL +
                    main_patch(
                        "00", "replace = \"01\"\nwhen_option = \"level\"\nwhen_value = \"1\"\nwhen = {level = \"2\"}")),
         "patch has conflicting conditions for level"},
        {"when_agree",
         manifest(
             1, F + LEVEL +
                    main_patch(
                        "00", "replace = \"01\"\nwhen_option = \"level\"\nwhen_value = \"1\"\nwhen = {level = \"1\"}")),
         ""},
        {"when_bad_value", manifest(1, F + LEVEL + main_patch("00", "replace = \"01\"\nwhen = {level = \"11\"}")),
         "patch condition has invalid option value"},
        {"when_integer_lt_between_steps",
         manifest(4, F + int_option_text("s", "min = 0\nmax = 10\nstep = 5\ndefault = 0") +
                         main_patch("00", "replace = \"01\"\nwhen_integer = {option = \"s\", op = \"lt\", value = 3}")),
         ""},
        {"when_integer_eq_between_steps",
         manifest(4, F + int_option_text("s", "min = 0\nmax = 10\nstep = 5\ndefault = 0") +
                         main_patch("00", "replace = \"01\"\nwhen_integer = {option = \"s\", op = \"eq\", value = 3}")),
         "when_integer equality value is not selectable"},
        {"when_integer_bounds",
         manifest(
             4, F + LEVEL +
                    main_patch("00", "replace = \"01\"\nwhen_integer = {option = \"level\", op = \"gt\", value = 11}")),
         "when_integer value is outside option bounds"},
        {"when_integer_op",
         manifest(4,
                  F + LEVEL +
                      main_patch("00",
                                 "replace = \"01\"\nwhen_integer = {option = \"level\", op = \"between\", value = 1}")),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"when_integer_v3",
         manifest(
             3, F + LEVEL +
                    main_patch("00", "replace = \"01\"\nwhen_integer = {option = \"level\", op = \"eq\", value = 1}")),
         "when_integer requires format_version 4"},
        {"when_integer_unknown",
         manifest(
             4, F + LEVEL +
                    main_patch("00",
                               "replace = \"01\"\nwhen_integer = {option = \"level\", op = \"eq\", value = 1, x = 2}")),
         "when_integer has unknown field: x"},
        // Overlays, plug-ins, derived discs.
        {"overlay_in_legacy", manifest(4, "", "overlay = []\n"),
         "disc overlays require explicit [[feature]] ownership"},
        {"plugin_in_legacy", manifest(5, "", "plugin = []\n"), "plugins require explicit [[feature]] ownership"},
        {"plugin_v4", manifest(4, F + "[[plugin]]\nfeature = \"f\"\nid = \"psx.pgxp\"\n"),
         "plugins require format_version 5"},
        {"plugin_bad_id", manifest(5, F + "[[plugin]]\nfeature = \"f\"\nid = \"PGXP\"\n"), "invalid plugin id"},
        {"plugin_ok", manifest(5, F + "[[plugin]]\nfeature = \"f\"\nid = \"psx.pgxp\"\n"), ""},
        {"derived_in_features", manifest(1, F, "derived_disc = []\n"),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
    };
}

// WithParamInterface is used and not TestWithParam, because TempDirTest already brings in
// ::testing::Test and a second copy of that base would be ambiguous.
class ModManifest : public psx_test::TempDirTest, public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(ModManifest, AcceptsOrRefuses) {
    const ManifestCase &c = GetParam();
    const auto path = dir() / "manifest.toml";
    psx_test::write_text(path, c.text);
    ModPackage package;
    // The starting text shows whether the reader wrote to the string: an accepted manifest must
    // leave it alone, so a caller can't take a non-empty error as the sign of failure. The return
    // value decides.
    std::string error = "untouched";
    const bool ok = ModPackageManager::read_manifest(path, package, &error);
    if (c.error.empty()) {
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(error, "untouched");
    } else {
        // This one is an ASSERT because after a wrong acceptance there is no message to look at,
        // and the checks below would only add noise.
        ASSERT_FALSE(ok);
        // rfind with position 0 looks at the start of the string only, so this tests for a prefix.
        EXPECT_EQ(error.rfind(path.string() + ": ", 0), 0u) << error;
        if (c.error != "*") {
            // The whole string is compared, which also catches a path given twice or extra text
            // after the message.
            EXPECT_EQ(error, path.string() + ": " + c.error);
        }
    }
}

// Each row becomes a test of its own, so one failing manifest doesn't hide the ones after it and a
// single row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Table, ModManifest, ::testing::ValuesIn(cases()), psx_test::case_name<ManifestCase>);

class ModManifestRead : public psx_test::TempDirTest {
protected:
    // Goes on after a failed read, as a function with a return value can't use ASSERT. The package
    // then holds whatever was read so far, so callers assert sizes before indexing.
    ModPackage read(const std::string &text) {
        psx_test::write_text(dir() / "manifest.toml", text);
        ModPackage package;
        std::string error;
        EXPECT_TRUE(ModPackageManager::read_manifest(dir() / "manifest.toml", package, &error)) << error;
        return package;
    }
    std::string refuse(const std::string &text) {
        psx_test::write_text(dir() / "manifest.toml", text);
        ModPackage package;
        std::string error;
        EXPECT_FALSE(ModPackageManager::read_manifest(dir() / "manifest.toml", package, &error));
        return error.substr(error.find(": ") + 2);
    }
};

TEST_F(ModManifestRead, LegacyPackageDefaults) {
    // The option names no feature. That is allowed here because the package has no [[feature]]
    // table; in a feature-style package the same option is refused, as option_needs_feature_key
    // shows.
    const ModPackage p =
        read(manifest(1, "[[option]]\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = true\n",
                      "author = \"Ann\"\nsource_url = \"https://example.org\"\nchannel = \"experimental\"\n"));
    // The directory is the folder the manifest was read from, not a key in it. The manifest states
    // none of the values checked from here to the origin, so they are what the reader fills in.
    EXPECT_EQ(p.directory, dir());
    EXPECT_EQ(p.source_name, "Project page");
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature &f = p.features[0];
    EXPECT_TRUE(f.legacy);
    EXPECT_EQ(f.id, "legacy");
    // The supplied feature borrows its name, author and channel from the package. Its id is fixed,
    // and the options are attached to it by that id.
    EXPECT_EQ(f.name, "Pkg");
    EXPECT_EQ(f.author, "Ann");
    EXPECT_EQ(f.group, "General");
    EXPECT_EQ(f.channel, ModChannel::experimental);
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].feature, "legacy");
    EXPECT_EQ(p.options[0].default_value, "false");  // a TOML boolean counts as absent
}

TEST_F(ModManifestRead, PatchesKeepTheirShape) {
    // The three patches cover the three kinds of body: a value taken from an option, literal
    // bytes, and sparse fields. TOGGLE is left open at its end, so the default that follows it
    // still belongs to that option. An addend of -0 is a valid TOML integer and has to be accepted
    // as zero.
    const ModPackage p = read(manifest(
        4,
        FEATURE + LEVEL + TOGGLE + "default = \"true\"\n" +
            main_patch("00000000",
                       "replace_from = {option = \"level\", encoding = \"u16le\", offset = 2, addend = -0}\n"
                       "when = {on = \"true\", level = \"0\"}\norder = 9") +
            patch("target = \"disc\"\noffset = 16\nexpected = \"AA_BB\"\nreplace = \"cc dd\"") +
            main_patch(
                LUI_ORI,
                "fields = [{option = \"level\", encoding = \"mips_lui_ori_u32\"}, {offset = 2, replace = \"0400\"}]\n"
                "when_integer = {option = \"level\", op = \"ge\", value = 2}")));
    ASSERT_EQ(p.patches.size(), 3u);
    const ModPatch &value = p.patches[0];
    EXPECT_EQ(value.offset, 0x80010000);
    EXPECT_EQ(value.replace_from_encoding, ModValueEncoding::u16le);
    EXPECT_EQ(value.replace_from_offset, 2);
    EXPECT_EQ(value.order, 9);
    EXPECT_EQ(value.when_option, "level");  // the smallest option id
    EXPECT_EQ(value.when_value, "0");
    // Both conditions have to hold, and only this list has them all. The when_option and
    // when_value pair repeats just one, here "level" although the manifest writes "on" first, so
    // code that reads the pair alone would miss on = "true".
    EXPECT_EQ(value.conditions.size(), 2u);
    // Written as a quoted string, the default is taken. A bare TOML `true` is ignored, as
    // LegacyPackageDefaults shows, and would give "false" here.
    EXPECT_EQ(p.options[1].default_value, "true");

    const ModPatch &literal = p.patches[1];
    // "disc" is accepted as another name for disc_raw and isn't kept as a target of its own.
    EXPECT_EQ(literal.target, ModPatchTarget::disc_raw);
    // Hex text may be split with underscores or spaces and may use either case, so "AA_BB" and "cc
    // dd" are two bytes each and their lengths match. A text of separators alone, " _ ", counts as
    // empty and is refused.
    EXPECT_EQ(literal.expected, (ModBytes{0xAA, 0xBB}));
    EXPECT_EQ(literal.replace, (ModBytes{0xCC, 0xDD}));
    // With no order stated, the patch gets its index in the list, which is 1. The patch before it
    // asked for 9, and that doesn't shift this one.
    EXPECT_EQ(literal.order, 1);

    const ModPatch &sparse = p.patches[2];
    // The two fields share the eight guarded bytes without overlapping: the typed field changes
    // only the immediates, in bytes 0-1 and 4-5, and the literal covers bytes 2-3.
    ASSERT_EQ(sparse.fields.size(), 2u);
    EXPECT_EQ(sparse.fields[0].encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_EQ(sparse.fields[1].offset, 2);
    // A literal field has no encoding in the manifest and comes out as u8, so the encoding alone
    // doesn't tell a literal from an option's value.
    EXPECT_EQ(sparse.fields[1].encoding, ModValueEncoding::u8);
    // The flag is needed because the operator and value always hold something; without it a patch
    // with no when_integer would look the same as one that has it.
    EXPECT_TRUE(sparse.has_when_integer);
    EXPECT_EQ(sparse.when_integer_op, ModIntegerPredicateOp::ge);
}

TEST_F(ModManifestRead, OverlaysReadAndCheckTheirPayload) {
    const ModBytes payload = {1, 2, 3, 4};
    std::filesystem::create_directory(dir() / "data");
    psx_test::write_file(dir() / "data" / "sector.bin", payload);
    psx_test::write_file(dir() / "empty.bin", {});
    // The hash is computed from the same bytes that were written, so the payload can be changed
    // here without editing a digest by hand.
    const std::string sha = fingerprint_text(payload.data(), payload.size());
    // Overlays need an exact disc hash on every target, which the default target of manifest()
    // lacks. One of the refusals below falls back to that default to get the error.
    const std::string target = "[[target]]\ngame_id = \"quelt\"\ndisc_sha256 = \"" + SHA_A + "\"\n";
    // `extra` comes last and so is still inside the [[overlay]] table, where when_feature belongs.
    auto overlay = [&](const std::string &file, const std::string &hash, const std::string &extra = "") {
        return FEATURE + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"" + file +
               "\"\nsha256 = \"" + hash + "\"\n" + extra;
    };
    // The condition names a package that doesn't exist in this test, and the manifest is accepted
    // all the same: reading checks the form of the two ids and leaves aside whether anything has
    // them.
    const ModPackage p = read(manifest(
        4, overlay("data/sector.bin", sha, "when_feature = {package = \"other\", feature = \"hd\", enabled = true}\n"),
        "", target));
    ASSERT_EQ(p.overlays.size(), 1u);
    EXPECT_EQ(p.overlays[0].path, dir() / "data" / "sector.bin");
    // The size was measured from the file, as the manifest doesn't state one.
    EXPECT_EQ(p.overlays[0].size, 4u);
    EXPECT_TRUE(p.overlays[0].has_when_feature);
    EXPECT_EQ(p.overlays[0].when_feature_package, "other");

    std::string upper = sha;
    // The digest stays the same number, only its spelling changes. It is refused for its form and
    // isn't converted to lowercase first.
    for (char &c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(refuse(manifest(4, overlay("data/sector.bin", upper), "", target)),
              "overlay hashes must be lowercase SHA-256");
    // The hash given is the one of sector.bin, so it is wrong for this file too; the message shows
    // that emptiness is checked before the checksum.
    EXPECT_EQ(refuse(manifest(4, overlay("empty.bin", sha), "", target)), "overlay payload is empty");
    EXPECT_EQ(refuse(manifest(4, overlay("data/sector.bin", SHA_A), "", target)), "overlay payload checksum failed");
    // No file exists at that place, yet the answer is "unsafe" and not "cannot read": the path is
    // judged before anything is opened.
    EXPECT_EQ(refuse(manifest(4, overlay("../sector.bin", sha), "", target)), "overlay file path is unsafe");
    EXPECT_EQ(refuse(manifest(4, overlay("gone.bin", sha), "", target)),
              "cannot read " + (dir() / "gone.bin").string() + ": No such file or directory");
    EXPECT_EQ(refuse(manifest(4, overlay("data/sector.bin", sha))),
              "feature disc overlays require an exact disc_sha256 on every [[target]]");
    EXPECT_EQ(refuse(manifest(4,
                              overlay("data/sector.bin", sha,
                                      "when_feature = {package = \"Other\", feature = \"hd\", enabled = true}\n"),
                              "", target)),
              "overlay when_feature references an invalid id");
}

TEST_F(ModManifestRead, DerivedDiscNeedsItsDeltaFile) {
    // A folder with the delta's name makes sure that mere existence isn't enough; the asset has to
    // be a regular file.
    std::filesystem::create_directory(dir() / "delta.vcdiff");
    const std::string disc = "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + SHA_A +
                             "\"\noutput_size = 1000\noutput_sha256 = \"" + SHA_A + "\"\n";
    EXPECT_EQ(refuse(manifest(1, disc)), "derived_disc patch asset is missing: delta.vcdiff");
    // The folder has to go first, as a file can't be written under a name a folder holds. It is
    // empty, so a plain remove is enough.
    std::filesystem::remove(dir() / "delta.vcdiff");
    psx_test::write_file(dir() / "delta.vcdiff", {0xD6, 0xC3, 0xC4, 0});
    // Four bytes and a hash that isn't theirs are accepted, so reading a manifest asks only that
    // the delta file is there. Its contents are not compared with patch_sha256 at this point.
    const ModPackage p = read(manifest(1, disc));
    ASSERT_EQ(p.derived_discs.size(), 1u);
    // No kind was stated; this is the value filled in, and also the only one accepted when it is.
    EXPECT_EQ(p.derived_discs[0].kind, "vcdiff");
    EXPECT_EQ(p.derived_discs[0].output_size, 1000);
    EXPECT_EQ(refuse(manifest(1, disc + "kind = \"bsdiff\"\n")), "derived_disc kind must be vcdiff");
}

// A package is held to its stated limits when it is read (at install and at
// every scan); each payload file is read and hashed once for all the overlays
// that name it.
TEST_F(ModManifestRead, StatedLimitsOfAPackage) {
    const ModBytes small = {1, 2, 3, 4};
    psx_test::write_file(dir() / "small.bin", small);
    const std::string target = "[[target]]\ngame_id = \"quelt\"\ndisc_sha256 = \"" + SHA_A + "\"\n";
    // Builds `count` overlays that all name one file, at offsets 4096 bytes apart. That way the
    // number of overlays and the sum of their sizes grow while the folder holds a single small or
    // sparse payload.
    auto overlays = [&](size_t count, const std::string &file, const std::string &sha) {
        std::string body = FEATURE;
        for (size_t i = 0; i < count; i++)
            body += "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(4096 * i) +
                    "\nfile = \"" + file + "\"\nsha256 = \"" + sha + "\"\n";
        return manifest(4, body, "", target);
    };
    const std::string sha = fingerprint_text(small.data(), small.size());
    // The limit itself is still allowed and one more is refused. The message below spells the
    // numbers out, so a change of MOD_MAX_OVERLAYS needs that text changed too.
    EXPECT_EQ(read(overlays(MOD_MAX_OVERLAYS, "small.bin", sha)).overlays.size(), MOD_MAX_OVERLAYS);
    EXPECT_EQ(refuse(overlays(MOD_MAX_OVERLAYS + 1, "small.bin", sha)), "4097 overlays; the limit is 4096 a package");
    // 17 overlays of one 64 MiB file (sparse: no disk) pass 1 GiB.
    const std::filesystem::path big = dir() / "big.bin";
    psx_test::write_text(big, "");
    // Growing the empty file fills it with zeros, so the buffer of zeros below has the same bytes
    // and gives its hash.
    std::filesystem::resize_file(big, 64u << 20);
    const ModBytes zeros(64u << 20, 0);
    const std::string big_sha = fingerprint_text(zeros.data(), zeros.size());
    // 16 * 64 MiB is exactly 1 GiB and passes; the 17th brings the sum to 17 * 67108864 =
    // 1140850688 bytes. The sum counts the file once for each overlay that names it, even though
    // it is read only once.
    EXPECT_EQ(read(overlays(16, "big.bin", big_sha)).overlays.size(), 16u);
    EXPECT_EQ(refuse(overlays(17, "big.bin", big_sha)), "overlays of 1140850688 bytes; the limit is 1 GiB a package");
}

TEST_F(ModManifestRead, UnreadableFileNamesThePath) {
    ModPackage package;
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(dir() / "none.toml", package, &error));
    // This message already contains the path, so it doesn't get the usual "<path>: " in front.
    EXPECT_EQ(error, "cannot read " + (dir() / "none.toml").string() + ": No such file or directory");
    psx_test::write_text(dir() / "broken.toml", "format_version = \n");
    // The error pointer may be null: the manifest is still refused, only without a message.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir() / "broken.toml", package, nullptr));
    // The library's messages and the pre-scan's: the path once, then one line.
    psx_test::write_text(dir() / "deep.toml", "format_version = 6\nx = " + std::string(10000, '{'));
    EXPECT_FALSE(ModPackageManager::read_manifest(dir() / "deep.toml", package, &error));
    // "x = " takes four columns, so the 128 allowed braces fill columns 5 to 132 and the 129th
    // stands at 133. The string still held the message of the first read, so the equality also
    // shows that a new error replaces the old text and isn't added to it.
    EXPECT_EQ(error, (dir() / "deep.toml").string() +
                         ": line 2, column 133: arrays and tables nested deeper than 128 "
                         "levels");
}

}  // namespace
