// Mod runtime start-up and commit: the catalog is read at start-up; when play
// starts the selection is resolved for the exact executable and disc, checked
// against the stock disc, its derived disc built, saved, and only then put in
// force. A failed commit leaves the plan in force as it was.
#include <cstdio>

#include "disc/cdrom/cd_sector.h"
#include "disc/identity/disc_identity.h"
#include "mods/plugins/mod_builtin_plugins.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "runtime/machine/psx_services.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

// Keeps the low 29 bits, so the mirrored segments of one address compare equal: 0x80010000 and
// 0xA0010000 both become 0x00010000.
constexpr uint32_t PHYS_MASK = 0x1FFFFFFF;

// Copies the text in last_error to the caller and returns false, so a failing step can end in a
// single return. last_error keeps its text too.
bool report(RuntimeMods &m, std::string &error) {
    error = m.last_error;
    return false;
}

void clear_indexes(RuntimeMods &m) {
    m.raw_write_index.clear();
    m.user_write_index.clear();
    m.raw_overlay_index.clear();
    m.user_overlay_index.clear();
}

// Reads m.active, so the new plan must be in place before the call. The maps hold positions in
// plan.writes and plan.overlays, not copies, so they go stale as soon as the active plan is
// replaced.
void rebuild_indexes(RuntimeMods &m) {
    clear_indexes(m);
    const ModResolution &plan = m.active;
    for (uint64_t i = 0; i < plan.writes.size(); i++) {
        const ModResolution::Write &w = plan.writes[i];
        // A write is filed under the one sector that holds its offset. Writes for any target other
        // than the two disc ones enter neither map.
        if (w.target == ModPatchTarget::disc_raw)
            m.raw_write_index[static_cast<uint32_t>(w.offset / kCdRawSectorBytes)].push_back(i);
        if (w.target == ModPatchTarget::disc_user)
            m.user_write_index[static_cast<uint32_t>(w.offset / kCdForm1UserBytes)].push_back(i);
    }
    for (uint64_t j = 0; j < plan.overlays.size(); j++) {
        const ModResolution::Overlay &o = plan.overlays[j];
        // An empty payload has no last byte: at offset 0 the subtraction below would wrap around
        // to a huge sector number.
        if (o.payload.empty()) continue;
        const bool raw = o.target == ModPatchTarget::disc_raw;
        const uint64_t size = raw ? kCdRawSectorBytes : kCdForm1UserBytes;
        ModSectorIndex &index = raw ? m.raw_overlay_index : m.user_overlay_index;
        // The sector of the last byte, inclusive. With 2048-byte sectors, 100 bytes at offset 2000
        // end at byte 2099, so sectors 0 and 1 both list the overlay; 48 bytes end at 2047 and
        // stay in sector 0.
        const uint64_t last = (o.offset + o.payload.size() - 1) / size;
        for (uint64_t sector = o.offset / size; sector <= last; sector++)
            index[static_cast<uint32_t>(sector)].push_back(j);
    }
}

// Every overlay that names the stock bytes it replaces must find them.
bool stock_ranges_match(RuntimeMods &m, const ModResolution &plan) {
    for (const ModResolution::Overlay &o : plan.overlays) {
        if (o.expected_sha256.empty()) continue;
        std::string hex;
        if (sha256_disc_range(m.disc_path, o.target, o.offset, o.payload.size(), hex, m.last_error) &&
            hex == o.expected_sha256)
            continue;
        // An empty last_error here means the range was hashed but differed; a failed read keeps
        // its own reason. This works only if the caller has emptied last_error first.
        if (m.last_error.empty())
            m.last_error = o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed";
        return false;
    }
    return true;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// The disc's SHA-256 once something reads it; an image that cannot be hashed
// has the empty text.
ModDiscSha256 deferred_disc_sha256(const fs::path &disc, const fs::path &cache_folder) {
    // Captures copies of both paths, because the lambda runs after the parameters are gone.
    return ModDiscSha256::deferred([disc, cache_folder] {
        std::string hex, ignored;
        if (!cached_image_sha256(cache_folder, disc, hex, ignored)) hex.clear();
        return hex;
    });
}

}  // namespace

RuntimeMods &state() {
    static RuntimeMods mods;
    return mods;
}

void mod_runtime_update_dispatch_watch() {
    const RuntimeMods &m = state();
    // Depends on initialized, exe_writes_done and entry_pc, so code that changes one of them has
    // to call this again.
    g_mod_dispatch_watch = m.initialized && !m.exe_writes_done ? m.entry_pc : MOD_DISPATCH_WATCH_OFF;
}

bool mod_runtime_initialize(const fs::path &mods_root, const std::string &game_id, uint32_t entry_pc,
                            const fs::path &exe_path, std::string &error) {
    RuntimeMods &m = state();
    // Everything from an earlier start is dropped before the first step that can fail, so an early
    // return leaves the runtime uninitialized with the watch off.
    m.manager.set_root({});
    m.active = ModResolution{};
    m.preview = ModResolution{};
    clear_indexes(m);
    m.game_id.clear();
    m.last_error.clear();
    m.exe_sha256.clear();
    m.disc_sha256 = {};
    m.disc_path.clear();
    m.derived_disc_path.clear();
    m.initialized = m.exe_writes_done = m.disc_patches_enabled = m.disc_patches_disabled = false;
    m.entry_pc = 0;
    mod_runtime_update_dispatch_watch();

    mod_register_builtin_plugins();
    m.manager.set_root(mods_root);
    m.game_id = game_id;
    m.entry_pc = entry_pc & PHYS_MASK;
    if (!m.manager.scan(&m.last_error) || !m.manager.load_state(&m.last_error)) return report(m, error);
    for (const std::string &warning : m.manager.warnings)
        fprintf(stderr, "psxtovrel: mod manifest ignored: %s\n", warning.c_str());
    // An executable that cannot be hashed does not stop start-up: the hash stays empty and resolve
    // is given that empty text.
    if (!sha256_file(exe_path, m.exe_sha256, m.last_error)) {
        m.exe_sha256.clear();
        m.last_error.clear();
    }
    m.initialized = true;
    mod_runtime_update_dispatch_watch();
    return true;
}

bool mod_runtime_commit(const fs::path &disc, std::string &error) {
    RuntimeMods &m = state();
    if (!m.initialized) return true;
    // The same disc path keeps its deferred hash. A new path is recorded even if the commit fails
    // later, and from then on launcher edits resolve against it.
    if (disc != m.disc_path) {
        m.disc_path = disc;
        m.disc_sha256 = deferred_disc_sha256(disc, m.manager.root / "cache");
    }
    ModResolution plan = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256);
    // Stored before the ok test, so the launcher can show the diagnostics of a plan that is
    // refused.
    m.preview = plan;
    if (!plan.ok) {
        m.last_error = joined(plan.errors);
        return report(m, error);
    }
    // A plan with packages has its fingerprint made now, before play: its log
    // lines name it while the game runs. An empty plan leaves the disc unhashed
    // until something asks for its fingerprint.
    if (!plan.packages.empty()) plan.fingerprint();
    // stock_ranges_match takes leftover text for a read error, so it must start from an empty one.
    m.last_error.clear();
    if (!stock_ranges_match(m, plan)) return report(m, error);
    fs::path derived;
    if (!materialize_derived_disc(m, plan, derived, m.last_error)) return report(m, error);
    if (!m.manager.save_state(&m.last_error)) return report(m, error);
    // No step from here on reports failure. The plan moves in first because rebuild_indexes reads
    // it from m.active.
    m.active = std::move(plan);
    rebuild_indexes(m);
    m.derived_disc_path = derived;
    // Must be lowered before the watch is updated, or the watch would stay off and the new plan's
    // executable writes would not be awaited.
    m.exe_writes_done = false;
    m.last_error.clear();
    mod_runtime_update_dispatch_watch();
    return true;
}

// Drops the plans, the indexes and the derived disc, but leaves the catalog's selections and the
// recorded stock disc path alone, so a later commit can resolve them again.
bool mod_runtime_clear_for_netplay(std::string &error) {
    RuntimeMods &m = state();
    error.clear();
    if (!m.initialized) return true;
    m.active = ModResolution{};
    m.preview = ModResolution{};
    clear_indexes(m);
    m.derived_disc_path.clear();
    m.exe_writes_done = m.disc_patches_enabled = m.disc_patches_disabled = false;
    m.last_error.clear();
    mod_runtime_update_dispatch_watch();
    printf("psxtovrel: mods cleared for netplay (vanilla session)\n");
    return true;
}

fs::path mod_runtime_effective_disc_path() { return state().derived_disc_path; }

const std::string &mod_runtime_fingerprint() { return state().active.fingerprint(); }

}  // namespace PSXTovrelV4
