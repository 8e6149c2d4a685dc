#pragma once
// One mod package as read from its manifest.toml, and the player's choices for
// it. Plain value records: every member is owned, copies are deep. All maps
// order their keys byte-wise so that identical inputs give identical plans.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace PSXTovrelV4 {

using ModBytes = std::vector<uint8_t>;
using ModStringMap = std::map<std::string, std::string>;

enum class ModChannel : uint32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : uint32_t { bundled = 0, installed = 1 };
enum class ModPatchTarget : uint32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : uint32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : uint32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

// ModOption::kind
constexpr uint32_t MOD_OPTION_BOOLEAN = 0;
constexpr uint32_t MOD_OPTION_CHOICE = 1;
constexpr uint32_t MOD_OPTION_INTEGER = 2;
// ModConstraint::kind and ::direction
constexpr uint32_t MOD_CONSTRAINT_ORDERED_INTEGER = 0;
constexpr uint32_t MOD_CONSTRAINT_REQUIRES_FEATURE = 1;
constexpr uint32_t MOD_ORDER_NONDECREASING = 0;
constexpr uint32_t MOD_ORDER_NONINCREASING = 1;

// The id of the one feature made for a package that declares none.
inline constexpr const char *MOD_LEGACY_FEATURE_ID = "legacy";

struct ModAuthorLink {
    std::string name;
    std::string url;
};

// One game build the package is made for; empty hashes match any build.
struct ModTarget {
    std::string game_id;  // "*" for every game
    std::string exe_sha256;
    std::string disc_sha256;
};

struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;  // stands for the whole package: switched by ModSelection::enabled
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    uint32_t kind = MOD_OPTION_BOOLEAN;
    std::string default_value;  // canonical text: "true"/"false", a choice value, a decimal integer
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;  // a boolean option of the same feature, or empty
};

struct ModConstraint {
    std::string feature;
    uint32_t kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    uint32_t direction = MOD_ORDER_NONDECREASING;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

struct ModPatchField {
    int64_t offset = 0;  // inside the patch's expected bytes
    ModBytes replace;    // literal bytes; empty for an option-driven field
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

// One guarded byte patch: literal (replace), value (replace_from_option) or
// sparse (fields), exactly one of them non-empty.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    int64_t offset = 0;
    ModBytes expected;
    ModBytes replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    int64_t replace_from_offset = 0;
    int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    std::string when_option;
    std::string when_value;
    ModStringMap conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

// One disc range replaced whole from a payload file.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    int64_t offset = 0;
    std::filesystem::path path;
    std::string sha256;
    std::string expected_sha256;
    uint64_t size = 0;
    ModStringMap conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_id;
    bool when_feature_enabled = false;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModStringMap conditions;
    int64_t order = 0;
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";  // "file", "directory" or "folder"
    bool required = false;
};

// A whole-disc delta of a legacy conversion package.
struct ModDerivedDisc {
    std::string kind;  // "vcdiff"
    std::filesystem::path patch_path;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModStringMap conditions;
};

struct ModPackage {
    uint32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    std::filesystem::path directory;
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// The player's choice for one feature. Until enabled_set is true the
// manifest's default_enabled decides and `enabled` is not read.
struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_set = false;
    ModStringMap values;     // option id -> value text
    ModStringMap resources;  // resource id -> chosen path text
};

// The player's choice for one package id.
struct ModSelection {
    bool enabled = false;  // the switch of a legacy package
    std::string version;   // empty: the highest version present
    ModStringMap values;   // option values of a legacy package
    std::map<std::string, ModFeatureSelection> features;
};

// Catalog shape: package id -> version text -> package.
using ModPackageVersions = std::map<std::string, ModPackage>;
using ModPackageTable = std::map<std::string, ModPackageVersions>;

}  // namespace PSXTovrelV4
