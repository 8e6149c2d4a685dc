#pragma once
// The checked mod plan: what the resolver makes of the catalog and the
// player's selection, and what the mod runtime applies. Either valid as a
// whole (`ok`) or carrying only its errors.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mods/packages/mod_package.h"

namespace PSXTovrelV4 {

// The SHA-256 text of the disc image a plan is made for (empty when unknown).
// Hashing an image takes seconds at a CD's size and most plans never look at
// it, so a deferred one is made when first read and then kept; copies share
// it. Main thread only.
class ModDiscSha256 {
public:
    ModDiscSha256() = default;  // unknown: the empty text
    ModDiscSha256(std::string known);
    ModDiscSha256(const char *known) : ModDiscSha256(std::string(known)) {}
    // `make` runs at the first read, once.
    static ModDiscSha256 deferred(std::function<std::string()> make);

    const std::string &get() const;
    // The text is known without running anything.
    bool made() const;

private:
    struct Value {
        std::function<std::string()> make;
        std::string text;
    };
    std::shared_ptr<Value> value_;
};

// An overlay's bytes. Every overlay of a plan that names the same payload
// file shares one copy of them.
class ModPayload {
public:
    ModPayload() = default;
    explicit ModPayload(ModBytes bytes) : bytes_(std::make_shared<const ModBytes>(std::move(bytes))) {}

    const ModBytes &bytes() const { return bytes_ ? *bytes_ : none(); }
    size_t size() const { return bytes().size(); }
    bool empty() const { return bytes().empty(); }
    const uint8_t *data() const { return bytes().data(); }
    ModBytes::const_iterator begin() const { return bytes().begin(); }
    ModBytes::const_iterator end() const { return bytes().end(); }
    uint8_t operator[](size_t at) const { return bytes()[at]; }
    bool operator==(const ModPayload &other) const { return bytes_ == other.bytes_ || bytes() == other.bytes(); }
    bool operator==(const ModBytes &other) const { return bytes() == other; }

private:
    static const ModBytes &none() {
        static const ModBytes empty;
        return empty;
    }
    std::shared_ptr<const ModBytes> bytes_;
};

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
        ModPayload payload;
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
    // 64 lower-case hex digits when ok, else empty: the SHA-256 of the
    // canonical text, whose first line is the source disc's SHA-256. Made at
    // the first read, so a plan nobody fingerprints never hashes its disc.
    const std::string &fingerprint() const;
    ModDiscSha256 source_disc;                 // what `resolve` was given
    std::string canonical_lines;               // the canonical text after its source_disc line
    std::vector<const ModPackage *> packages;  // into the catalog, in dependency order
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;

private:
    mutable std::optional<std::string> fingerprint_;
};

// What a built-in resolver sees besides its own package and selection.
struct ModBuiltinResolverContext {
    std::map<std::string, const ModPackage *> active_packages;
    const std::map<std::string, ModSelection> *selections = nullptr;  // the catalog's own
};

}  // namespace PSXTovrelV4
