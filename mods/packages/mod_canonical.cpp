// The canonical text of a plan: one line per fact that decides what the game
// runs with, in a fixed order; its SHA-256 is the plan's fingerprint.
#include <cinttypes>
#include <cstdio>

#include "mods/packages/mod_files.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/resolve/mod_resolve_internal.h"

namespace PSXTovrelV4::resolve_stage {

namespace {

// Lowercase, with no prefix and no leading zeros: 2048 gives "800" and 0 gives "0". The longest
// value has 16 digits, so 24 bytes also hold the terminator.
std::string hex_number(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

// A disabled feature still gets its line and its options' effective values, so changing an option
// of a feature that is off changes the text too. Lines follow the package's own feature and option
// order.
void package_lines(std::string &out, const ModPackage &p, const ModSelection &selection) {
    out += p.id + "@" + p.version + "\n";
    for (const ModFeature &f : p.features) {
        out += "feature:" + f.id + "=" + (is_feature_enabled(p, selection, f) ? "enabled" : "disabled") + "\n";
        for (const ModOption &o : p.options) {
            if (o.feature != f.id) continue;
            out += "feature:" + f.id + ":" + o.id + "=" + effective_option_value(p, selection, f.id, o.id) + "\n";
        }
    }
}

// A write without fields puts expected and replacement bytes on one line, such as
// main_exe@800:<expected>><replacement>:<package>:<feature>.
void write_line(std::string &out, const ModResolution::Write &w) {
    const std::string owner = ":" + w.package_id + ":" + w.feature_id + "\n";
    if (w.fields.empty()) {
        out += std::string(target_name(w.target)) + "@" + hex_number(w.offset) + ":" + hex_bytes(w.expected) + ">" +
               hex_bytes(w.replacement) + owner;
        return;
    }
    // With fields, the expected bytes become the guard and only the fields' own bytes are listed;
    // w.replacement is left out. A comma follows every field, the last one included.
    out += std::string("sparse_") + target_name(w.target) + "@" + hex_number(w.offset) +
           ":guard=" + hex_bytes(w.expected) + ":owned=";
    for (const ModResolution::Write::Field &f : w.fields) out += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
    out += owner;
}

}  // namespace

// These names are part of the fingerprinted text: renaming one changes the fingerprint of each
// plan that writes to that target.
const char *target_name(ModPatchTarget target) {
    switch (target) {
        case ModPatchTarget::main_exe: return "main_exe";
        case ModPatchTarget::disc_raw: return "disc_raw";
        case ModPatchTarget::disc_user: return "disc_user";
    }
    return "main_exe";
}

// Names one byte as a half-open range: position 0x1f in the executable gives "main_exe:0x1f-0x20".
std::string overlap_resource(ModPatchTarget target, uint64_t position) {
    return std::string(target_name(target)) + ":0x" + hex_number(position) + "-0x" + hex_number(position + 1);
}

std::string canonical_resolution(const std::vector<const ModPackage *> &packages,
                                 const std::map<std::string, ModSelection> &selections, const ModResolution &plan,
                                 const std::string &disc_sha256) {
    return "source_disc=" + disc_sha256 + "\n" + canonical_plan_lines(packages, selections, plan);
}

// Nothing is sorted here: packages, writes and the other lists come out in the order given, so
// equal plans give equal text only if the caller orders them alike.
std::string canonical_plan_lines(const std::vector<const ModPackage *> &packages,
                                 const std::map<std::string, ModSelection> &selections, const ModResolution &plan) {
    static const ModSelection none;
    std::string out;
    for (const ModPackage *p : packages) {
        const auto it = selections.find(p->id);
        package_lines(out, *p, it == selections.end() ? none : it->second);
    }
    for (const ModResolution::Write &w : plan.writes) write_line(out, w);
    for (const ModResolution::Overlay &o : plan.overlays) {
        out += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
               hex_number(o.offset) + ":" + o.payload_sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" +
               o.feature_id + "\n";
    }
    // The output size is decimal, unlike the hexadecimal offsets above, and the line names the
    // package but no feature.
    for (const ModResolution::DerivedDisc &d : plan.derived_discs) {
        out += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
               d.output_sha256 + ":" + d.package_id + "\n";
    }
    for (const ModResolution::Plugin &p : plan.plugins)
        out += "plugin:" + p.plugin_id + ":" + p.package_id + ":" + p.feature_id + "\n";
    // The line holds the chosen path and no hash of the file, so the same file at another path
    // gives another text.
    for (const ModResolution::Resource &r : plan.resources)
        out += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.resource_id + "=" + r.path.string() + "\n";
    return out;
}

}  // namespace PSXTovrelV4::resolve_stage
