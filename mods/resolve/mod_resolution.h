#pragma once
// The checked mod plan: what the resolver makes of the catalog and the
// player's selection, and what the mod runtime applies. Either valid as a
// whole (`ok`) or carrying only its errors.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/packages/mod_package.h"

namespace PSXTovrelV4 {

struct ModResolution {
    // One guarded byte replacement: whole (replacement) or sparse (fields).
    struct Write {
        struct Field {
            uint64_t offset = 0;  // relative to the write's offset
            ModBytes bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t offset = 0;
        ModBytes expected;
        ModBytes replacement;
        std::vector<Field> fields;
        std::string package_id;
        std::string feature_id;
    };
    // A disc range replaced whole from a payload file.
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        ModBytes payload;
        std::string payload_sha256;
        std::string expected_sha256;
        std::string package_id;
        std::string feature_id;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch_path;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package_id;
    };
    struct Plugin {
        std::string plugin_id;
        std::string package_id;
        std::string feature_id;
    };
    struct Resource {
        std::string package_id;
        std::string feature_id;
        std::string resource_id;
        std::filesystem::path path;
    };
    // A conflict between the owner being added and one already in the plan.
    struct Diagnostic {
        std::string message;
        std::string resource;  // "plugin:<id>" or "<target>:0x<first>-0x<end>"
        std::string package_id;
        std::string feature_id;
        std::string other_package_id;
        std::string other_feature_id;
    };

    bool ok = false;
    std::string fingerprint;
    std::vector<const ModPackage *> packages;  // into the catalog, in dependency order
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;
};

// What a built-in resolver sees besides its own package and selection.
struct ModBuiltinResolverContext {
    std::map<std::string, const ModPackage *> active_packages;
    const std::map<std::string, ModSelection> *selections = nullptr;  // the catalog's own
};

}  // namespace PSXTovrelV4
