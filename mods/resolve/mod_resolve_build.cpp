// ModPackageManager::resolve, second stage: what one active package's enabled
// features declare becomes plan records. A problem is reported and its item
// left out; the stage always goes on to the end.
#include <algorithm>
#include <map>
#include <optional>

#include "mods/packages/mod_files.h"
#include "mods/packages/mod_limits.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_value_rules.h"
#include "mods/resolve/mod_resolve_internal.h"
#include "mods/runtime/mod_registry.h"
#include "platform/psx_file_read.h"

namespace PSXTovrelV4::resolve_stage {

namespace {

using Field = ModResolution::Write::Field;

// What the helpers need while one package is built. It holds references only, so it must not
// outlive the arguments of build_package; a const context can still add to the plan through its
// reference.
struct PackageContext {
    ModResolution &plan;
    const ModPackage &package;
    const ModSelection &selection;
    const ModBuiltinResolverContext &context;

    std::string owner(const std::string &feature) const { return package.id + "/" + feature; }
    // An id the package does not declare counts as off.
    bool feature_on(const std::string &feature_id) const {
        const ModFeature *f = find_feature(package, feature_id);
        return f && is_feature_enabled(package, selection, *f);
    }
    // Belongs to an enabled feature and its conditions hold.
    bool applies(const std::string &feature, const ModStringMap &conditions) const {
        return feature_on(feature) && conditions_match(package, selection, feature, conditions);
    }
    std::string value_of(const std::string &feature, const std::string &option) const {
        return effective_option_value(package, selection, feature, option);
    }
};

// The option's value plus the addend, when it is a canonical integer and the
// sum does not overflow.
std::optional<int64_t> option_sum(const PackageContext &c, const std::string &feature, const std::string &option,
                                  int64_t addend) {
    // The addition is checked in 64 bits: an option of 9223372036854775807 with an addend of 1
    // gives no value instead of wrapping round.
    int64_t value = 0, sum = 0;
    if (!parse_canonical_int64(c.value_of(feature, option), value) || __builtin_add_overflow(value, addend, &sum))
        return std::nullopt;
    return sum;
}

// The little-endian bytes of a value in a plain encoding, or none out of range.
std::optional<ModBytes> encode_plain(int64_t value, ModValueEncoding encoding) {
    // Negative values are refused before the cast, which would turn -1 into the largest unsigned
    // number.
    if (value < 0 || static_cast<uint64_t>(value) > mod_encoding_max(encoding)) return std::nullopt;
    // The encoding sets the width: in two bytes, 0x1234 becomes 34 12.
    ModBytes bytes(mod_encoding_size(encoding));
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return bytes;
}

// The casts keep the low 16 bits, low byte first: 0x8001 becomes 01 80.
ModBytes half_bytes(uint32_t half) { return {static_cast<uint8_t>(half), static_cast<uint8_t>(half >> 8)}; }

// The runs an encoded value writes, relative to `at`: one for a plain
// encoding, the two immediates for a LUI/ORI pair.
std::optional<std::vector<Field>> encode_runs(int64_t value, ModValueEncoding encoding, uint64_t at) {
    // In a little-endian MIPS instruction the immediate is the first two bytes, so `at` must be
    // the start of the LUI and the ORI must follow directly. 0x80123456 writes 12 80 at `at` and
    // 56 34 at `at` + 4. ORI does not sign-extend, so the upper half needs no correction.
    if (encoding == ModValueEncoding::mips_lui_ori_u32) {
        if (value < 0 || value > 0xFFFFFFFFll) return std::nullopt;
        const uint32_t v = static_cast<uint32_t>(value);
        return std::vector<Field>{{at, half_bytes(v >> 16)}, {at + 4, half_bytes(v & 0xFFFF)}};
    }
    const auto bytes = encode_plain(value, encoding);
    if (!bytes) return std::nullopt;
    return std::vector<Field>{{at, *bytes}};
}

// A patch without a condition passes. When the option's value is not a canonical integer the
// condition fails for every operator, ne included, and no error is reported.
bool integer_predicate_holds(const PackageContext &c, const ModPatch &patch) {
    if (!patch.has_when_integer) return true;
    int64_t x = 0;
    if (!parse_canonical_int64(c.value_of(patch.feature, patch.when_integer_option), x)) return false;
    const int64_t k = patch.when_integer_value;
    switch (patch.when_integer_op) {
        case ModIntegerPredicateOp::eq: return x == k;
        case ModIntegerPredicateOp::ne: return x != k;
        case ModIntegerPredicateOp::lt: return x < k;
        case ModIntegerPredicateOp::le: return x <= k;
        case ModIntegerPredicateOp::gt: return x > k;
        case ModIntegerPredicateOp::ge: return x >= k;
    }
    // Reached for an operator the switch does not list; the patch is then left out.
    return false;
}

void value_patch(const PackageContext &c, const ModPatch &patch, ModResolution::Write &w) {
    const std::string s = c.value_of(patch.feature, patch.replace_from_option);
    const ModOption *option = find_option(c.package, patch.feature, patch.replace_from_option);
    // The texts are compared before anything is encoded, so a default value adds neither a write
    // nor an error.
    if (patch.omit_when_default && option && s == option->default_value) return;
    const auto sum = option_sum(c, patch.feature, patch.replace_from_option, patch.replace_from_addend);
    const auto runs =
        sum ? encode_runs(*sum, patch.replace_from_encoding, static_cast<uint64_t>(patch.replace_from_offset))
            : std::nullopt;
    if (!runs) {
        c.plan.errors.push_back(c.owner(patch.feature) + ": could not encode replace_from option " +
                                patch.replace_from_option);
        return;
    }
    // Starting from the expected bytes keeps those around the value: 01 02 03 04 with a run of 34
    // 12 at offset 1 becomes 01 34 12 04. Each run has to end inside the expected bytes, because
    // the copy does not grow the buffer.
    w.replacement = w.expected;
    for (const Field &run : *runs) std::copy(run.bytes.begin(), run.bytes.end(), w.replacement.begin() + run.offset);
    // A write that changes nothing is dropped. With omit_when_default only the default text counts
    // as a reason to omit, so another value that encodes to the stock bytes is still recorded.
    if (w.replacement == w.expected && !patch.omit_when_default) return;
    c.plan.writes.push_back(std::move(w));
}

void sparse_patch(const PackageContext &c, const ModPatch &patch, ModResolution::Write &w) {
    std::vector<Field> runs;
    for (const ModPatchField &field : patch.fields) {
        const uint64_t at = static_cast<uint64_t>(field.offset);
        // Fixed bytes take precedence; the option is read only when there are none.
        if (!field.replace.empty()) {
            runs.push_back({at, field.replace});
            continue;
        }
        const auto sum = option_sum(c, patch.feature, field.option, field.addend);
        const auto encoded = sum ? encode_runs(*sum, field.encoding, at) : std::nullopt;
        if (!encoded) {
            c.plan.errors.push_back(c.owner(patch.feature) + ": could not encode sparse field option " + field.option);
            // One field that cannot be encoded drops the whole patch, so the plan never holds part
            // of it.
            return;
        }
        runs.insert(runs.end(), encoded->begin(), encoded->end());
    }
    // A run that writes the stock bytes changes nothing.
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [&](const Field &r) {
                                  // Run offsets count from the start of the write, as the expected
                                  // bytes do, and a run must lie inside them for this comparison.
                                  return std::equal(r.bytes.begin(), r.bytes.end(), w.expected.begin() + r.offset);
                              }),
               runs.end());
    if (runs.empty()) return;
    // The fields end up in ascending offset order; those at the same offset keep their declared
    // order.
    std::stable_sort(runs.begin(), runs.end(), [](const Field &a, const Field &b) { return a.offset < b.offset; });
    // The replacement stays empty, which sets a sparse write apart from a whole one.
    w.fields = std::move(runs);
    c.plan.writes.push_back(std::move(w));
}

// The stable sort keeps items of equal order as the package lists them: orders 10, 5, 10 come out
// as second, first, third. The pointers lead into the package's own list, which must stay
// unchanged while they are used.
template <typename T>
std::vector<const T *> applicable_in_order(const PackageContext &c, const std::vector<T> &items) {
    std::vector<const T *> out;
    for (const T &item : items)
        if (c.applies(item.feature, item.conditions)) out.push_back(&item);
    std::stable_sort(out.begin(), out.end(), [](const T *a, const T *b) { return a->order < b->order; });
    return out;
}

void declarative_records(const PackageContext &c) {
    const ModPackage &p = c.package;
    // Derived discs are taken only from a package whose first feature is a legacy one, and only
    // while the selection as a whole is enabled.
    if (!p.features.empty() && p.features[0].legacy && c.selection.enabled) {
        for (const ModDerivedDisc &d : p.derived_discs) {
            if (!conditions_match(p, c.selection, MOD_LEGACY_FEATURE_ID, d.conditions)) continue;
            c.plan.derived_discs.push_back(
                {d.kind, d.patch_path, d.patch_sha256, static_cast<uint64_t>(d.output_size), d.output_sha256, p.id});
        }
    }
    std::vector<const ModPatch *> patches = applicable_in_order(c, p.patches);
    patches.erase(std::remove_if(patches.begin(), patches.end(),
                                 [&](const ModPatch *patch) { return !integer_predicate_holds(c, *patch); }),
                  patches.end());
    for (const ModPatch *patch : patches) {
        ModResolution::Write w;
        w.target = patch->target;
        w.offset = static_cast<uint64_t>(patch->offset);
        w.expected = patch->expected;
        w.package_id = p.id;
        w.feature_id = patch->feature;
        // The first form present wins: fixed bytes, then an option's value, then sparse fields.
        if (!patch->replace.empty()) {
            w.replacement = patch->replace;
            c.plan.writes.push_back(std::move(w));
        } else if (!patch->replace_from_option.empty()) {
            value_patch(c, *patch, w);
        } else {
            sparse_patch(c, *patch, w);
        }
    }
}

const ModSelection &selection_in(const ModBuiltinResolverContext &context, const std::string &id) {
    // A static empty selection lets the function return a reference even when nothing is stored
    // for the id.
    static const ModSelection none;
    if (!context.selections) return none;
    const auto it = context.selections->find(id);
    return it == context.selections->end() ? none : it->second;
}

// An inactive package or an unknown feature counts as off.
bool when_feature_holds(const PackageContext &c, const ModOverlay &o) {
    if (!o.has_when_feature) return true;
    bool on = false;
    const auto active = c.context.active_packages.find(o.when_feature_package);
    if (active != c.context.active_packages.end()) {
        const ModPackage &other = *active->second;
        const ModFeature *f = find_feature(other, o.when_feature_id);
        on = f && is_feature_enabled(other, selection_in(c.context, other.id), *f);
    }
    // Comparing the two lets an overlay ask for a feature to be off: with when_feature_enabled
    // false, it applies when the other package is not active.
    return on == o.when_feature_enabled;
}

// A payload file as the resolution found it: its bytes, or why it is unusable.
struct PayloadRead {
    ModPayload bytes;
    std::string sha256;
    // Empty when the read worked; the hash is filled in only then.
    std::string error;
};

void overlay_records(const PackageContext &c) {
    // The limit covers the whole plan, so the count starts with what earlier packages added. Each
    // overlay counts in full, even where several share one file's bytes.
    uint64_t plan_payload = 0;
    for (const ModResolution::Overlay &o : c.plan.overlays) plan_payload += o.payload.size();
    // Each payload file is read and hashed once, however many overlays name it.
    std::map<std::filesystem::path, PayloadRead> files;
    for (const ModOverlay *o : applicable_in_order(c, c.package.overlays)) {
        if (!when_feature_holds(c, *o)) continue;
        // Subtracting from the limit avoids an overflowing sum, and std::min keeps the difference
        // from going below zero. With a limit of 100 and 70 used, a size of 30 passes and 31 is
        // refused.
        if (o->size > MOD_MAX_PAYLOAD_BYTES - std::min(plan_payload, MOD_MAX_PAYLOAD_BYTES)) {
            c.plan.errors.push_back(c.owner(o->feature) + ": " +
                                    mod_payload_limit_text(plan_payload + o->size, "plan"));
            // Ends this package's overlays, so the limit is reported once for it and not again for
            // each later overlay.
            return;
        }
        // A failed read is kept as well: later overlays of the same file repeat its error without
        // another attempt.
        auto [file, added] = files.try_emplace(o->path);
        if (added) {
            // A file of another size than at installation has changed, and
            // no more than that size is read.
            std::error_code ec;
            // If the size cannot be found out, the read is still tried and decides the outcome.
            const uintmax_t on_disk = std::filesystem::file_size(o->path, ec);
            ModBytes bytes;
            if (!ec && on_disk != o->size)
                file->second.error = "overlay payload changed after installation";
            else if (psx_file_read_whole(o->path, o->size, bytes, &file->second.error))
                file->second.sha256 = fingerprint_text(bytes.data(), bytes.size());
            file->second.bytes = ModPayload(std::move(bytes));
        }
        const PayloadRead &read = file->second;
        if (!read.error.empty()) {
            c.plan.errors.push_back(c.owner(o->feature) + ": " + read.error);
            continue;
        }
        // The check is made for each overlay and not once per file, since two overlays may name
        // one file with different sizes or hashes.
        if (read.bytes.size() != o->size || read.sha256 != o->sha256) {
            c.plan.errors.push_back(c.owner(o->feature) + ": overlay payload changed after installation");
            continue;
        }
        // Only accepted overlays use up the plan's limit. The record shares the payload's bytes
        // and does not copy them.
        plan_payload += o->size;
        c.plan.overlays.push_back({o->target, static_cast<uint64_t>(o->offset), read.bytes, o->sha256,
                                   o->expected_sha256, c.package.id, o->feature});
    }
}

void plugin_records(const PackageContext &c) {
    for (const ModPlugin *plugin : applicable_in_order(c, c.package.plugins)) {
        // Plug-ins have to be registered before a plan is resolved; one that is not turns into an
        // error here, not at activation.
        if (!mod_plugin_registered(plugin->id)) {
            c.plan.errors.push_back(c.owner(plugin->feature) + ": trusted plugin is unavailable: " + plugin->id);
            continue;
        }
        c.plan.plugins.push_back({plugin->id, c.package.id, plugin->feature});
    }
}

void resource_records(const PackageContext &c) {
    for (const ModResource &r : c.package.resources) {
        const ModFeature *f = find_feature(c.package, r.feature);
        if (!f || !is_feature_enabled(c.package, c.selection, *f)) continue;
        std::string path;
        // Paths are stored per feature entry, which a legacy feature does not use, so its path
        // stays empty.
        if (!f->legacy) {
            const auto entry = c.selection.features.find(f->id);
            if (entry != c.selection.features.end()) {
                const auto stored = entry->second.resources.find(r.id);
                if (stored != entry->second.resources.end()) path = stored->second;
            }
        }
        // An optional resource without a path is left out without a message.
        if (!path.empty())
            c.plan.resources.push_back({c.package.id, f->id, r.id, path});
        else if (r.required)
            c.plan.errors.push_back(c.owner(f->id) + ": required resource not selected: " + r.id);
    }
}

}  // namespace

// The resolver kind decides only where writes and derived discs come from. Overlays, plug-ins and
// resources are taken from the package's declarations whichever resolver it names.
void build_package(ModResolution &plan, const ModPackage &package, const ModSelection &selection,
                   const ModBuiltinResolverContext &context) {
    const PackageContext c{plan, package, selection, context};
    if (package.resolver == "declarative") {
        declarative_records(c);
    } else if (const ModBuiltinResolver *resolver = package.resolver.rfind("builtin:", 0) == 0
                                                        ? mod_find_builtin_resolver(package.resolver.substr(8))
                                                        : nullptr) {
        // The resolver adds straight to the plan's writes and errors. The general message is a
        // fallback for a failure while the plan has no error at all, so that a failed resolver
        // cannot leave the plan looking valid.
        if (!(*resolver)(package, selection, context, plan.writes, plan.errors) && plan.errors.empty())
            plan.errors.push_back(package.id + ": built-in resolver failed");
    }
    overlay_records(c);
    plugin_records(c);
    resource_records(c);
}

}  // namespace PSXTovrelV4::resolve_stage
