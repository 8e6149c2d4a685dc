// The launcher's mod provider table: the catalog as flat records for the
// Mods view, and its edits, each re-resolved at once into `preview` so the
// view shows the effect before play; state.toml is written only by commit.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "launcher/tovrel_launcher_c.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"

namespace fs = std::filesystem;
using namespace PSXTovrelV4;

namespace {

// Copies at most N - 1 bytes and always terminates: "widescreen" in a char[8] becomes "widescr".
// The limit counts bytes, not characters, and bytes after the terminator keep their old content.
template <size_t N>
void put(char (&dst)[N], const std::string &text) {
    const size_t n = std::min(text.size(), N - 1);
    memcpy(dst, text.data(), n);
    dst[n] = 0;
}

// Zeroes the record before anything is looked up, so a getter that then returns 0 leaves an empty
// record rather than old data. A null pointer gives false, which lets getters reject it in the
// same test.
template <typename T>
bool clear(T *out) {
    if (out) memset(out, 0, sizeof *out);
    return out != nullptr;
}

ModPackageManager &catalog() { return state().manager; }

// A package with no stored selection reads as a default-constructed one. That object is static
// because the function returns a reference.
const ModSelection &selection_of(const std::string &id) {
    static const ModSelection none;
    const auto it = catalog().selections.find(id);
    return it == catalog().selections.end() ? none : it->second;
}

// Accepts null, so the slots can pass on the launcher's pointer unchecked and test only the
// result.
const ModPackage *selected(const char *id) { return id ? catalog().selected_package(id) : nullptr; }

// The index-th package id of the catalog, or null.
const std::string *package_id_at(int index) {
    // The countdown below stops at 0, which a negative index would never meet. Index 2 is compared
    // as 2, 1 and 0, and so yields the third id.
    if (index < 0) return nullptr;
    for (const auto &[id, versions] : catalog().packages)
        if (index-- == 0) return &id;
    return nullptr;
}

template <typename Record>
void put_links(Record &out, const ModPackage &p) {
    // The record has room for eight links, and the count tells how many were copied: a package
    // with 11 links reports 8.
    const size_t n = std::min<size_t>(p.author_links.size(), 8);
    for (size_t i = 0; i < n; i++) {
        put(out.author_links[i].name, p.author_links[i].name);
        put(out.author_links[i].url, p.author_links[i].url);
    }
    out.author_link_count = static_cast<int32_t>(n);
}

// The current value of an option as the getter reads it: the package-level
// value, or the feature's value for feature getters.
std::string current_value(const ModPackage &p, const ModOption &o, bool feature_level) {
    if (feature_level) return catalog().feature_option_value(p.id, o.feature, o.id);
    const ModSelection &s = selection_of(p.id);
    const auto it = s.values.find(o.id);
    return it == s.values.end() ? o.default_value : it->second;
}

// Always returns true, so that callers can join it to their null test in one expression. The
// record must already be cleared.
bool fill_option(const ModPackage &p, const ModOption &o, bool feature_level, TovrelLauncherCModOption *out) {
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, current_value(p, o, feature_level));
    put(out->default_value, o.default_value);
    // Kinds up to MOD_OPTION_INTEGER pass through with their own number; any later kind is
    // reported as 2.
    out->kind = o.kind <= MOD_OPTION_INTEGER ? static_cast<int32_t>(o.kind) : 2;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    out->choice_count = static_cast<int32_t>(o.choices.size());
    // The controlling option is looked up within the same feature, and its value is read at the
    // same level as this one. It disables only if it is boolean and reads exactly "true"; an
    // unknown name or another kind leaves this option enabled.
    const ModOption *by = o.disabled_by.empty() ? nullptr : find_option(p, o.feature, o.disabled_by);
    out->disabled = by && by->kind == MOD_OPTION_BOOLEAN && current_value(p, *by, feature_level) == "true";
    return true;
}

// Null for `feature` counts the options of the whole package. Otherwise the feature test must come
// before the decrement, so that only matches use up the index: with options in features x, y, x,
// index 1 of x is the third option.
const ModOption *nth_option(const ModPackage &p, const char *feature, int index) {
    if (index < 0) return nullptr;
    for (const ModOption &o : p.options)
        if ((!feature || o.feature == feature) && index-- == 0) return &o;
    return nullptr;
}

// Takes a null option as "not found", so callers can hand over a lookup result directly.
bool fill_choice(const ModOption *o, int index, TovrelLauncherCModChoice *out) {
    if (!o || index < 0 || static_cast<size_t>(index) >= o->choices.size()) return false;
    put(out->value, o->choices[index].value);
    put(out->label, o->choices[index].label);
    return true;
}

// A diagnostic names two sides and matches from either, so both features of a conflict list it.
bool involves(const ModResolution::Diagnostic &d, const std::string &package, const std::string &feature) {
    return (d.package_id == package && d.feature_id == feature) ||
           (d.other_package_id == package && d.other_feature_id == feature);
}

const ModResolution::Diagnostic *nth_diagnostic(const char *package, const char *feature, int index) {
    // The null tests must come first: `involves` takes std::string, which cannot be built from a
    // null pointer.
    if (!package || !feature || index < 0) return nullptr;
    for (const ModResolution::Diagnostic &d : state().preview.diagnostics)
        if (involves(d, package, feature) && index-- == 0) return &d;
    return nullptr;
}

// Gives null past the last match; feature_resource_count relies on that to stop.
const ModResource *nth_resource(const char *package, const char *feature, int index) {
    const ModPackage *p = selected(package);
    if (!p || !feature || index < 0) return nullptr;
    for (const ModResource &r : p->resources)
        if (r.feature == feature && index-- == 0) return &r;
    return nullptr;
}

// Runs one edit; a success re-resolves the preview.
template <typename Edit>
int mutate(Edit edit) {
    // A failed edit stores its reason and leaves the preview untouched. A successful one returns 1
    // even when the new preview is not ok: a conflict shows up as diagnostics, not as a failed
    // edit.
    RuntimeMods &m = state();
    std::string error;
    if (!edit(error)) {
        m.last_error = error;
        return 0;
    }
    // With no disc recorded by mod_runtime_commit there is nothing to resolve against, so the
    // preview, and with it the diagnostics, is empty.
    m.preview = m.disc_path.empty() ? ModResolution{} : m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256);
    m.last_error.clear();
    return 1;
}

// Legacy features are switched and set through the package-level calls, and the two feature edit
// slots ask here which way to go. An unknown package or feature gives false and so takes the
// feature-level call.
bool is_legacy_feature(const char *package, const char *feature) {
    const ModPackage *p = selected(package);
    const ModFeature *f = p ? find_feature(*p, feature) : nullptr;
    return f && f->legacy;
}

// --- the slots ---

int package_count(void *) { return static_cast<int>(catalog().packages.size()); }

// The index runs over package ids, not versions: each id is shown through its selected version,
// and one without a selected version returns 0.
int package_get(void *, int index, TovrelLauncherCModPackage *out) {
    if (!clear(out)) return 0;
    const std::string *id = package_id_at(index);
    const ModPackage *p = id ? selected(id->c_str()) : nullptr;
    if (!p) return 0;
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    put_links(*out, *p);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    out->enabled = has_enabled_feature(*p, selection_of(p->id));
    out->option_count = static_cast<int32_t>(p->options.size());
    // Uses the enabled flag filled in just above, so it has to come after it. An installed package
    // must be switched off before it is offered for removal.
    out->removable = p->origin == ModPackageOrigin::installed && !out->enabled;
    return 1;
}

int option_get(void *, const char *package, int index, TovrelLauncherCModOption *out) {
    if (!clear(out)) return 0;
    const ModPackage *p = selected(package);
    const ModOption *o = p ? nth_option(*p, nullptr, index) : nullptr;
    return o && fill_option(*p, *o, false, out);
}

int choice_get(void *, const char *package, const char *option, int index, TovrelLauncherCModChoice *out) {
    if (!clear(out) || !option) return 0;
    const ModPackage *p = selected(package);
    const ModOption *o = nullptr;
    // The search covers the options of all features and stops at the first with this id. A null
    // package skips the loop and fill_choice then returns false.
    for (size_t i = 0; p && !o && i < p->options.size(); i++)
        if (p->options[i].id == option) o = &p->options[i];
    return fill_choice(o, index, out);
}

int version_count(void *, const char *package) {
    if (!package) return 0;
    const auto it = catalog().packages.find(package);
    return it == catalog().packages.end() ? 0 : static_cast<int>(it->second.size());
}

int version_get(void *, const char *package, int index, TovrelLauncherCModVersion *out) {
    if (!clear(out) || !package || index < 0) return 0;
    const auto it = catalog().packages.find(package);
    if (it == catalog().packages.end()) return 0;
    const ModPackage *current = selected(package);
    for (const auto &[version, p] : it->second) {
        if (index-- != 0) continue;
        put(out->version, version);
        // Compares addresses, which works because `p` is a reference to the catalog's own entry;
        // binding it by value would make this false for every version.
        out->current = current == &p;
        // Only the current version is held back by enabled features, so other installed versions
        // of an enabled package remain removable.
        out->removable =
            p.origin == ModPackageOrigin::installed && !(out->current && has_enabled_feature(p, selection_of(package)));
        return 1;
    }
    return 0;
}

int install(void *, const char *path) {
    if (!path) return 0;
    return mutate([&](std::string &error) {
        // install_archive reports the id and version it found. The scan must come between it and
        // select_version so that the catalog knows the new version, and && ends the chain at the
        // first failure, whose text is in `error`.
        std::string id, version;
        return catalog().install_archive(path, &id, &version, &error) && catalog().scan(&error) &&
               catalog().select_version(id, version, &error);
    });
}

int remove(void *, const char *package, const char *version) {
    if (!package || !version) return 0;
    return mutate([&](std::string &error) { return catalog().remove_version(package, version, &error); });
}

int enable(void *, const char *package, int enabled) {
    if (!package) return 0;
    return mutate([&](std::string &error) { return catalog().set_enabled(package, enabled != 0, &error); });
}

int select(void *, const char *package, const char *version) {
    if (!package || !version) return 0;
    return mutate([&](std::string &error) { return catalog().select_version(package, version, &error); });
}

int set_option(void *, const char *package, const char *option, const char *value) {
    if (!package || !option || !value) return 0;
    return mutate([&](std::string &error) { return catalog().set_option(package, option, value, &error); });
}

int commit(void *, const char *disc) {
    RuntimeMods &m = state();
    // Without a catalog nothing can be committed: say why instead of "done".
    if (!m.initialized) {
        // A reason left by start-up, such as a failed scan, is more useful and is kept. The test
        // is needed because mod_runtime_commit itself returns true when uninitialized.
        if (m.last_error.empty()) m.last_error = "mods are not available";
        return 0;
    }
    std::string error;
    if (!mod_runtime_commit(disc ? fs::path(disc) : fs::path(), error)) {
        m.last_error = error;
        return 0;
    }
    m.last_error.clear();
    return 1;
}

// The pointer leads into last_error, so a caller has to copy the text before another call changes
// it.
const char *error(void *) { return state().last_error.c_str(); }

// Counts features over the selected version of each package, skipping ids without one. feature_get
// walks the same way, and the two must agree for its indexes to be valid.
int feature_count(void *) {
    int count = 0;
    for (const auto &[id, versions] : catalog().packages)
        if (const ModPackage *p = selected(id.c_str())) count += static_cast<int>(p->features.size());
    return count;
}

int feature_get(void *, int index, TovrelLauncherCModFeature *out) {
    if (!clear(out) || index < 0) return 0;
    for (const auto &[id, versions] : catalog().packages) {
        const ModPackage *p = selected(id.c_str());
        if (!p) continue;
        // Turns the flat index into one within a package. With packages of 3 and 2 features, index
        // 4 passes the first, becomes 1 and picks the second feature of the second package.
        if (static_cast<size_t>(index) >= p->features.size()) {
            index -= static_cast<int>(p->features.size());
            continue;
        }
        const ModFeature &f = p->features[index];
        put(out->id, f.id);
        put(out->package_id, p->id);
        put(out->package_version, p->version);
        put(out->package_name, p->name);
        put(out->name, f.name);
        put(out->author, f.author.empty() ? p->author : f.author);
        put_links(*out, *p);
        put(out->description, f.description);
        put(out->source_name, p->source_name);
        put(out->source_url, p->source_url);
        put(out->group, f.group);
        // The row carries only the first diagnostic that involves the feature; diagnostic_count
        // and diagnostic_get give the full list.
        if (const ModResolution::Diagnostic *d = nth_diagnostic(p->id.c_str(), f.id.c_str(), 0)) {
            put(out->diagnostic, d->message);
            out->has_diagnostic = 1;
        }
        out->enabled = catalog().feature_enabled(p->id, f.id);
        // Counts with the same feature test as nth_option, so indexes below this count are found
        // by feature_option_get.
        out->option_count = static_cast<int32_t>(
            std::count_if(p->options.begin(), p->options.end(), [&](const ModOption &o) { return o.feature == f.id; }));
        out->hidden = f.hidden;
        out->channel = static_cast<int32_t>(f.channel);
        return 1;
    }
    return 0;
}

int feature_option_get(void *, const char *package, const char *feature, int index, TovrelLauncherCModOption *out) {
    if (!clear(out) || !feature) return 0;
    const ModPackage *p = selected(package);
    const ModOption *o = p ? nth_option(*p, feature, index) : nullptr;
    return o && fill_option(*p, *o, true, out);
}

// Looks the option up within the given feature, while choice_get takes the first match in the
// whole package. This matters when two features use the same option id.
int feature_choice_get(void *, const char *package, const char *feature, const char *option, int index,
                       TovrelLauncherCModChoice *out) {
    if (!clear(out) || !feature || !option) return 0;
    const ModPackage *p = selected(package);
    return fill_choice(p ? find_option(*p, feature, option) : nullptr, index, out);
}

int feature_enable(void *, const char *package, const char *feature, int enabled) {
    if (!package || !feature) return 0;
    return mutate([&](std::string &error) {
        return is_legacy_feature(package, feature)
                   ? catalog().set_enabled(package, enabled != 0, &error)
                   : catalog().set_feature_enabled(package, feature, enabled != 0, &error);
    });
}

int feature_set_option(void *, const char *package, const char *feature, const char *option, const char *value) {
    if (!package || !feature || !option || !value) return 0;
    return mutate([&](std::string &error) {
        return is_legacy_feature(package, feature)
                   ? catalog().set_option(package, option, value, &error)
                   : catalog().set_feature_option(package, feature, option, value, &error);
    });
}

int diagnostic_count(void *, const char *package, const char *feature) {
    if (!package || !feature) return 0;
    int count = 0;
    // Adds 1 for each match, by the same test as nth_diagnostic, so indexes from 0 to count - 1
    // can be fetched.
    for (const ModResolution::Diagnostic &d : state().preview.diagnostics) count += involves(d, package, feature);
    return count;
}

int diagnostic_get(void *, const char *package, const char *feature, int index, TovrelLauncherCModDiagnostic *out) {
    if (!clear(out)) return 0;
    const ModResolution::Diagnostic *d = nth_diagnostic(package, feature, index);
    if (!d) return 0;
    out->severity = 2;
    put(out->resource, d->resource);
    put(out->message, d->message);
    // The "other" side is relative to the feature asked about: for a conflict recorded as A
    // against B, asking for B reports A. `package` and `feature` cannot be null here, since
    // nth_diagnostic would have found nothing.
    const bool asked_is_first = d->package_id == package && d->feature_id == feature;
    put(out->other_package, asked_is_first ? d->other_package_id : d->package_id);
    put(out->other_feature, asked_is_first ? d->other_feature_id : d->feature_id);
    return 1;
}

// Ignores the disc argument and resolves nothing: it empties the plan in force and always reports
// success. The player's selections stay in the catalog.
int commit_netplay(void *, const char *) {
    std::string error;
    mod_runtime_clear_for_netplay(error);
    state().last_error.clear();
    return 1;
}

// Probes upwards until nothing is found, so a null argument or an unknown package gives 0.
int feature_resource_count(void *, const char *package, const char *feature) {
    int count = 0;
    while (nth_resource(package, feature, count)) count++;
    return count;
}

int feature_resource_get(void *, const char *package, const char *feature, int index, TovrelLauncherCModResource *out) {
    if (!clear(out)) return 0;
    const ModResource *r = nth_resource(package, feature, index);
    if (!r) return 0;
    put(out->id, r->id);
    put(out->label, r->label);
    put(out->description, r->description);
    put(out->pattern_list, r->file_patterns);
    put(out->pattern_description, r->file_description);
    put(out->kind, r->format);
    out->required = r->required;
    const fs::path path = catalog().feature_resource_path(package, feature, r->id);
    put(out->path, path.string());
    std::error_code ec;
    const bool folder = r->format == "directory" || r->format == "folder";
    // The path must exist as the kind the format asks for: a file chosen for a "directory"
    // resource is not valid. The error_code overloads turn a filesystem error into false instead
    // of an exception.
    out->valid = !path.empty() && (folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec));
    // Tells an unset path from one that is set but fails the check above, which `valid` alone
    // cannot do.
    put(out->status, path.empty() ? "Not selected" : out->valid ? "Selected" : "Selected path is missing");
    return 1;
}

// The path is only stored here, not checked; feature_resource_get tests it each time it is read.
int feature_resource_set_path(void *, const char *package, const char *feature, const char *resource,
                              const char *path) {
    if (!package || !feature || !resource || !path) return 0;
    return mutate([&](std::string &error) {
        return catalog().set_feature_resource_path(package, feature, resource, fs::path(path), &error);
    });
}

// The entries are matched to the struct's fields by position, so their order must follow its
// declaration. The null entries hold their places; dropping one would shift the slots after it.
const TovrelLauncherCModProvider s_provider = {
    nullptr,
    package_count,
    package_get,
    option_get,
    choice_get,
    version_count,
    version_get,
    install,
    remove,
    enable,
    select,
    set_option,
    commit,
    error,
    feature_count,
    feature_get,
    feature_option_get,
    feature_choice_get,
    feature_enable,
    feature_set_option,
    diagnostic_count,
    diagnostic_get,
    nullptr,
    nullptr,
    commit_netplay,
    feature_resource_count,
    feature_resource_get,
    feature_resource_set_path,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The table has static storage, so the pointer stays valid while the program runs and the caller
// must not free it.
const TovrelLauncherCModProvider *mod_runtime_launcher_provider() { return &s_provider; }
