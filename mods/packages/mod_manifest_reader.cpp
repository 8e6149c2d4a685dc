// The manifest reader: package keys, targets, dependencies, conflicts, author
// links, features, options, resources and constraints. The tables that change
// the game follow in mod_manifest_changes.cpp.
#include <exception>
#include <set>

#include "config/text/toml_read.h"
#include "mods/packages/mod_manifest_internal.h"
#include "mods/packages/mod_package_manager.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_selection_rules.h"
#include "mods/packages/mod_value_rules.h"
#include "mods/runtime/mod_registry.h"

namespace PSXTovrelV4 {

namespace manifest {

// Reads a manifest into a package record, from the package keys to the constraints, and then hands
// over to read_changes. ModPackageManager::read_manifest drives the steps in a fixed order,
// because each looks up what earlier ones stored: options need features, constraints need options,
// and version-gated tables need format_version. The steps share a Reading, which refers to the
// parsed document and to the package being filled. Rules are enforced by throwing, and
// read_manifest turns exceptions into a false result with a message. The lookup helpers at the top
// also serve the reader of the later tables.
const toml::array &entries(const toml::value &root, const std::string &key) {
    // Static because the function returns a reference: a local array would be gone by the time the
    // caller loops over it.
    static const toml::array none;
    return root.contains(key) ? toml::find<toml::array>(root, key) : none;
}

bool has_feature(const ModPackage &package, const std::string &id) { return find_feature(package, id) != nullptr; }

// In a manifest without features, a "feature" key in the entry is not looked at; the entry simply
// belongs to the one legacy feature that read_features creates.
std::string entry_feature(const Reading &r, const toml::value &entry) {
    return r.declares_features ? required<std::string>(entry, "feature") : MOD_LEGACY_FEATURE_ID;
}

void require_feature(const ModPackage &package, const std::string &feature, const std::string &prefix) {
    if (!has_feature(package, feature)) fail(prefix + " references unknown feature");
}

// Looks at the whole table and keeps the smallest unknown key instead of stopping at the first, so
// the message does not depend on the table's iteration order. With unknown keys "zeta" and "alpha"
// it returns "alpha" either way.
std::string unknown_key(const toml::value &table, std::initializer_list<const char *> allowed) {
    std::string first;
    for (const auto &[key, value] : table.as_table()) {
        bool known = false;
        for (const char *name : allowed) known = known || key == name;
        if (!known && (first.empty() || key < first)) first = key;
    }
    return first;
}

// Null stands both for a missing option and for one of another kind, so callers report the two
// alike. A non-null result has had its min and max read, which the callers' range checks rely on.
const ModOption *integer_option(const ModPackage &package, const std::string &feature, const std::string &id) {
    const ModOption *option = find_option(package, feature, id);
    return option && option->kind == MOD_OPTION_INTEGER ? option : nullptr;
}

namespace {

// The version names the package's folder (installed/<id>/<version>): no byte
// of it may separate or hide a path component.
bool folder_safe_version(const std::string &version) {
    // The bytes must be read as unsigned. Where plain char is signed, a byte of 0x80 or more would
    // be negative, fall below 0x20 and be refused as a control character.
    for (unsigned char c : version)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

bool http_url(const std::string &url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

ModChannel channel_named(const std::string &text) {
    ModChannel channel = ModChannel::stable;
    if (!mod_channel_from_name(text, channel)) fail("channel must be stable, experimental or developer");
    return channel;
}

// Copies the top-level keys first and checks most of them afterwards. It must run before the other
// readers: they use format_version for their gates, read_features takes name, author, description
// and channel for a legacy feature, and the directory is the base for payload and patch paths.
void read_package_keys(const toml::value &root, ModPackage &p, const std::filesystem::path &manifest_path) {
    const int64_t format_version = required<int64_t>(root, "format_version");
    p.id = required<std::string>(root, "id");
    p.version = required<std::string>(root, "version");
    p.name = required<std::string>(root, "name");
    p.author = optional<std::string>(root, "author", "");
    if (root.contains("author_link")) {
        for (const toml::value &link : toml::find<toml::array>(root, "author_link")) {
            ModAuthorLink l{required<std::string>(link, "name"), required<std::string>(link, "url")};
            bool repeated = false;
            // Compares with the links stored so far. Names must differ within a package, while two
            // links may share a URL.
            for (const ModAuthorLink &earlier : p.author_links) repeated = repeated || earlier.name == l.name;
            if (l.name.empty() || repeated) fail("empty or duplicate author link name");
            if (!http_url(l.url)) fail("author link URL must use http or https");
            p.author_links.push_back(std::move(l));
        }
    }
    p.description = optional<std::string>(root, "description", "");
    p.license = optional<std::string>(root, "license", "");
    p.source_name = optional<std::string>(root, "source_name", "");
    p.source_url = optional<std::string>(root, "source_url", "");
    if (!p.source_url.empty() && !http_url(p.source_url)) fail("source URL must use http or https");
    // A URL given without a name gets a stock label, so there is text to show for the link. A name
    // without a URL is kept as it is.
    if (p.source_name.empty() && !p.source_url.empty()) p.source_name = "Project page";
    p.resolver = optional<std::string>(root, "resolver", "declarative");
    p.save_compatibility = optional<std::string>(root, "save_compatibility", "shared");
    if (root.contains("channel")) p.channel = channel_named(required<std::string>(root, "channel"));
    p.directory = manifest_path.parent_path();

    // The range is tested on the signed 64-bit value before it is narrowed. Cast first, 4294967297
    // would become 1 and pass as a supported version.
    if (format_version < 1 || format_version > 6) fail("unsupported format_version");
    p.format_version = static_cast<uint32_t>(format_version);
    if (!valid_id(p.id)) fail("invalid package id");
    // Two tests, because the version also serves as a folder name: it must parse as a semantic
    // version and must hold no separator or control character.
    if (!parse_semver(p.version).valid || !folder_safe_version(p.version)) fail("invalid semantic version");
    if (p.name.empty()) fail("package name is empty");
    if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
        fail("resolver must be declarative or builtin:<id>");
    if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
        fail("save_compatibility must be shared or isolated");
}

// Reads the games a package is made for, the packages it needs and those it excludes. At least one
// target is required, while dependencies and conflicts may be absent. Ids are checked for form
// only; whether such packages are installed is not asked here.
void read_targets_and_dependencies(const toml::value &root, ModPackage &p) {
    for (const toml::value &entry : entries(root, "target")) {
        ModTarget t;
        t.game_id = required<std::string>(entry, "game_id");
        // Both hashes may be absent and are stored as empty strings, and their form is not checked
        // here. The disc hash is tested later, if the package has overlays.
        t.exe_sha256 = optional<std::string>(entry, "exe_sha256", "");
        t.disc_sha256 = optional<std::string>(entry, "disc_sha256", "");
        if (t.game_id.empty()) fail("target game_id is empty");
        p.targets.push_back(std::move(t));
    }
    if (p.targets.empty()) fail("package has no [[target]] entries");
    for (const toml::value &entry : entries(root, "dependency")) {
        ModRequirement d;
        d.id = required<std::string>(entry, "id");
        // A dependency without a version gets "*". The text is stored as written and not parsed at
        // this point.
        d.version = optional<std::string>(entry, "version", "*");
        if (!valid_id(d.id)) fail("invalid dependency id");
        p.dependencies.push_back(std::move(d));
    }
    if (root.contains("conflicts")) {
        for (const std::string &id : toml::find<std::vector<std::string>>(root, "conflicts")) {
            if (!valid_id(id)) fail("invalid conflict id");
            p.conflicts.push_back(id);
        }
    }
}

// Fills the feature list that every later table is checked against. A manifest without a feature
// key gets one made-up feature carrying the package's own name and channel, so the rest of the
// code can treat both styles alike.
void read_features(const Reading &r) {
    ModPackage &p = r.package;
    if (!r.declares_features) {
        ModFeature legacy;
        legacy.id = MOD_LEGACY_FEATURE_ID;
        legacy.name = p.name;
        legacy.author = p.author;
        legacy.description = p.description;
        legacy.channel = p.channel;
        legacy.legacy = true;
        p.features.push_back(std::move(legacy));
        return;
    }
    for (const toml::value &entry : toml::find<toml::array>(r.root, "feature")) {
        ModFeature f;
        f.id = required<std::string>(entry, "id");
        f.name = required<std::string>(entry, "name");
        f.author = optional<std::string>(entry, "author", "");
        f.description = optional<std::string>(entry, "description", "");
        f.group = optional<std::string>(entry, "group", "General");
        f.default_enabled = lenient<bool>(entry, "default_enabled", false);
        f.hidden = lenient<bool>(entry, "hidden", false);
        // A feature takes the package's channel unless it names its own, which format 6 or later
        // allows.
        f.channel = p.channel;
        if (entry.contains("channel")) {
            if (p.format_version < 6) fail("per-feature channel requires format_version 6");
            f.channel = channel_named(required<std::string>(entry, "channel"));
        }
        // The lookup covers the features stored so far, and this one is appended only afterwards,
        // so a hit means that an earlier entry has the same id.
        if (!valid_id(f.id) || has_feature(p, f.id)) fail("invalid or duplicate feature id");
        if (f.name.empty()) fail("feature name is empty");
        p.features.push_back(std::move(f));
    }
    // Reached when the key is present but its array is empty. The legacy feature is not used as a
    // fallback then, since the presence of the key has already decided the style.
    if (p.features.empty()) fail("package has no [[feature]] entries");
}

// Reads the type-specific keys of one option.
void read_option_values(const toml::value &entry, ModOption &o) {
    // The kind must be set by the caller, as it selects the keys to read. Defaults of all kinds
    // are stored as text, so booleans and integers are compared in the same form as choices.
    if (o.kind == MOD_OPTION_BOOLEAN) {
        o.default_value = lenient<std::string>(entry, "default", "false");
        if (o.default_value != "true" && o.default_value != "false") fail("boolean default must be true or false");
    } else if (o.kind == MOD_OPTION_CHOICE) {
        o.default_value = required<std::string>(entry, "default");
        for (const toml::value &choice : toml::find<toml::array>(entry, "choice"))
            o.choices.push_back({required<std::string>(choice, "value"), required<std::string>(choice, "label")});
        // The choices have to be filled in before this test, since the default is checked against
        // the option as read so far.
        if (!valid_option_value(o, o.default_value)) fail("choice default is not declared");
    } else {
        o.min = required<int64_t>(entry, "min");
        o.max = required<int64_t>(entry, "max");
        const int64_t def = required<int64_t>(entry, "default");
        o.step = lenient<int64_t>(entry, "step", 1);
        o.default_value = std::to_string(def);
        // Bounds and step are stored first, because the default goes through the same test as any
        // other value of the option. It is turned to text for that: 5 becomes "5".
        if (o.min > o.max || !valid_option_value(o, o.default_value)) fail("invalid integer bounds/default");
    }
}

// Reads options in two passes: first each option by itself, then the disabled_by links between
// them. Ids need to be unique only within a feature, so two features may each have an option of
// the same id.
void read_options(const Reading &r) {
    ModPackage &p = r.package;
    for (const toml::value &entry : entries(r.root, "option")) {
        ModOption o;
        o.feature = entry_feature(r, entry);
        o.id = required<std::string>(entry, "id");
        o.label = required<std::string>(entry, "label");
        o.description = optional<std::string>(entry, "description", "");
        o.group = optional<std::string>(entry, "group", "General");
        o.disabled_by = optional<std::string>(entry, "disabled_by", "");
        const std::string type = required<std::string>(entry, "type");
        require_feature(p, o.feature, "option");
        if (!valid_id(o.id) || find_option(p, o.feature, o.id)) fail("invalid or duplicate option id");
        if (type == "boolean")
            o.kind = MOD_OPTION_BOOLEAN;
        else if (type == "choice")
            o.kind = MOD_OPTION_CHOICE;
        else if (type == "integer")
            o.kind = MOD_OPTION_INTEGER;
        else
            fail("unknown option type");
        read_option_values(entry, o);
        p.options.push_back(std::move(o));
    }
    // A separate pass, because an option may name one that is declared further down. Checked in
    // the first loop, a link from the first option to the second would be refused as unknown.
    for (const ModOption &o : p.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) fail("option disabled_by references itself");
        const ModOption *by = find_option(p, o.feature, o.disabled_by);
        if (!by || by->kind != MOD_OPTION_BOOLEAN)
            fail("option disabled_by must name a boolean option in the same feature");
    }
}

// Reads the files or folders that a feature asks for. Texts and flags are read leniently, so a
// value of the wrong type counts as absent, while id and label must be present as strings.
void read_resources(const Reading &r) {
    ModPackage &p = r.package;
    if (!r.root.contains("resource")) return;
    if (p.format_version < 5) fail("resources require format_version 5");
    for (const toml::value &entry : entries(r.root, "resource")) {
        ModResource res;
        res.feature = entry_feature(r, entry);
        res.id = required<std::string>(entry, "id");
        res.label = required<std::string>(entry, "label");
        res.description = lenient<std::string>(entry, "description", "");
        res.file_patterns = lenient<std::string>(entry, "file_patterns", "");
        res.file_description = lenient<std::string>(entry, "file_description", "");
        res.format = lenient<std::string>(entry, "format", "file");
        res.required = lenient<bool>(entry, "required", false);
        require_feature(p, res.feature, "resource");
        bool repeated = false;
        // Repeats are judged by feature and id together, so the same id may occur in two features.
        for (const ModResource &earlier : p.resources)
            repeated = repeated || (earlier.feature == res.feature && earlier.id == res.id);
        if (!valid_id(res.id) || repeated) fail("invalid or duplicate resource id");
        if (res.label.empty()) fail("resource label is empty");
        // "folder" is accepted too and stored as written, so code that tells folders from files
        // has to handle both spellings.
        if (res.format != "file" && res.format != "directory" && res.format != "folder")
            fail("resource format must be file or directory");
        p.resources.push_back(std::move(res));
    }
}

// Reads a rule on the order of several integer options. The sequence of ids is kept as written,
// since it is the order to which the direction applies. The caller has already set kind and
// feature, and both are needed for the checks below.
void read_ordered_integer(const toml::value &entry, const ModPackage &p, ModConstraint &c) {
    const std::string direction = required<std::string>(entry, "direction");
    c.options = required<std::vector<std::string>>(entry, "options");
    if (direction == "nondecreasing")
        c.direction = MOD_ORDER_NONDECREASING;
    else if (direction == "nonincreasing")
        c.direction = MOD_ORDER_NONINCREASING;
    else
        fail("ordered_integer direction must be nondecreasing or nonincreasing");
    if (c.options.size() < 2) fail("ordered_integer requires at least two options");
    std::set<std::string> seen;
    for (const std::string &id : c.options) {
        if (!integer_option(p, c.feature, id)) fail("ordered_integer must reference same-feature integer options");
        // insert reports false for an id seen before, so a repeated option is found in the same
        // loop that checks its kind.
        if (!seen.insert(id).second) fail("ordered_integer contains a duplicate option");
    }
    std::string why;
    const auto default_of = [&](const std::string &id) {
        const ModOption *o = find_option(p, c.feature, id);
        return o ? o->default_value : std::string();
    };
    // Tries the constraint on the default values, so a package cannot start out in a state that
    // breaks its own rule. Each id was resolved in the loop above, so default_of finds an option
    // for all of them.
    if (!constraint_satisfied(p, c, default_of, &why)) fail("constraint defaults are invalid: " + why);
}

// Reads a rule that ties the constraint's feature to another feature of the same package, and
// optionally to one value of an option there.
void read_requires_feature(const toml::value &entry, const ModPackage &p, ModConstraint &c) {
    if (p.format_version < 4) fail("requires_feature constraints require format_version 4");
    c.requires_feature = required<std::string>(entry, "requires_feature");
    c.requires_option = lenient<std::string>(entry, "requires_option", "");
    c.requires_value = lenient<std::string>(entry, "requires_value", "");
    if (!has_feature(p, c.requires_feature)) fail("requires_feature references unknown feature");
    if (c.requires_option.empty() != c.requires_value.empty())
        fail("requires_feature option constraint requires both requires_option and requires_value");
    // Without an option the rule concerns the feature alone and is complete. Otherwise the option
    // is looked up in the required feature, not in the one that carries the constraint.
    if (c.requires_option.empty()) return;
    const ModOption *option = find_option(p, c.requires_feature, c.requires_option);
    if (!option) fail("requires_feature references unknown option");
    if (!valid_option_value(*option, c.requires_value)) fail("requires_feature references invalid option value");
}

// Format 3 admits the table, and read_requires_feature raises the bar to 4 for its own kind. It
// must run after read_options, because both kinds look up options and check values against them.
void read_constraints(const Reading &r) {
    ModPackage &p = r.package;
    if (!r.root.contains("constraint")) return;
    if (p.format_version < 3) fail("constraints require format_version 3");
    for (const toml::value &entry : entries(r.root, "constraint")) {
        ModConstraint c;
        c.feature = required<std::string>(entry, "feature");
        const std::string kind = required<std::string>(entry, "kind");
        require_feature(p, c.feature, "constraint");
        if (kind == "ordered_integer") {
            c.kind = MOD_CONSTRAINT_ORDERED_INTEGER;
            read_ordered_integer(entry, p, c);
        } else if (kind == "requires_feature") {
            c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
            read_requires_feature(entry, p, c);
        } else {
            fail("unknown constraint kind");
        }
        p.constraints.push_back(std::move(c));
    }
}

}  // namespace

}  // namespace manifest

// Returns false with a message on any failure; `error` may be null when the caller does not want
// the text. A file that cannot be parsed leaves `package` untouched, but a rule broken later
// leaves it partly filled, so it should be used only after true.
bool ModPackageManager::read_manifest(const std::filesystem::path &manifest_path, ModPackage &package,
                                      std::string *error) {
    // Each message names the manifest once.
    toml::value root;
    std::string why;
    if (!read_toml_file(manifest_path, root, why)) {
        if (error) *error = why;
        return false;
    }
    try {
        package = ModPackage{};
        // Only the presence of the key decides the style. Reading holds references to `root` and
        // `package`, so both must outlive it; the payload cache lives for this one manifest.
        manifest::Reading r{root, package, root.contains("feature")};
        manifest::read_package_keys(root, package, manifest_path);
        manifest::read_targets_and_dependencies(root, package);
        manifest::read_features(r);
        manifest::read_options(r);
        manifest::read_resources(r);
        manifest::read_constraints(r);
        manifest::read_changes(r);
        return true;
    } catch (const std::exception &e) {
        // Covers errors thrown by the TOML library as well as those from fail. The path is put in
        // front here, so the rules' own messages need not name the file.
        if (error) *error = manifest_path.string() + ": " + toml_failure_reason(e);
        return false;
    }
}

}  // namespace PSXTovrelV4
