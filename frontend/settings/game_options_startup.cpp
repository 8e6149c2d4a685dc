// Arming the per-game options file and starting the mods, the last steps of
// start-up before the overlay worker.
#include <climits>
#include <cstdio>
#include <exception>

#include "config/settings/game_options.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/game_options_store.h"
#include "frontend/settings/settings_apply.h"
#include "mods/runtime/mod_runtime.h"

namespace fs = std::filesystem;

namespace {

// The game id names a file in the writable-state directory: it must be one
// plain path component.
bool safe_file_stem(const std::string &id) {
    // An id such as "disc.v2" passes, while "a/b" or ".." would lead out of the directory. An
    // empty id passes too, which is why the caller puts "game" in its place first.
    return id != "." && id != ".." && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

// Keeps the low 32 bits, so 4294967295 comes out as -1.
int32_t narrow(int64_t value) { return static_cast<int32_t>(value); }

}  // namespace

// Each early return comes before game_options_configure(), so a failed or empty list leaves the
// store as it was and start-up goes on.
void game_options_startup(StartupState &st) {
    if (!st.has_game || g_active_config_path.empty()) return;
    const fs::path list_path = fs::path(g_active_config_path).parent_path() / "game_options.toml";
    std::vector<PSXTovrelV4::GameOption> options;
    try {
        options = PSXTovrelV4::load_game_options(list_path);
    } catch (const std::exception &e) {
        fprintf(stderr, "psxtovrel: game options not kept this run: %s\n", e.what());
        return;
    }
    if (options.empty()) return;
    const std::string stem = st.game_id.empty() ? "game" : st.game_id;
    if (!safe_file_stem(stem)) {
        fprintf(stderr, "psxtovrel: game options not kept this run: game id \"%s\" is not a plain file name\n",
                stem.c_str());
        return;
    }
    // The name pointers refer to strings inside `options`, which must stay unchanged until the
    // store has copied them.
    std::vector<const char *> names;
    std::vector<uint32_t> addrs;
    std::vector<int> sizes;
    std::vector<int32_t> mins, maxs;
    for (const PSXTovrelV4::GameOption &o : options) {
        names.push_back(o.name.c_str());
        addrs.push_back(o.addr);
        sizes.push_back(o.size);
        // Without a range the limits span the whole of int32_t, so the store's range check accepts
        // any value.
        mins.push_back(o.has_range ? narrow(o.min) : INT32_MIN);
        maxs.push_back(o.has_range ? narrow(o.max) : INT32_MAX);
    }
    // Needs state_dir to be settled beforehand; if it is unset, the path is relative to the
    // working directory.
    st.options_path = (fs::path(st.state_dir.value_or("")) / (stem + ".options")).string();
    const int count = static_cast<int>(options.size());
    game_options_configure(st.options_path.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                           count);
    // The count is read back from the store because it caps the list: 40 listed options print as
    // 32.
    printf("psxtovrel: game options persistence armed (%d field(s)) -> %s\n", game_options_status().count,
           st.options_path.c_str());
}

// A failure is only reported, and the run continues without mods.
void mods_startup(const StartupState &st, const fs::path &exe_dir) {
    std::string error;
    if (!PSXTovrelV4::mod_runtime_initialize(exe_dir / "mods", st.game_id, st.entry_pc, st.exe_path, error))
        fprintf(stderr, "psxtovrel: mods unavailable: %s\n", error.c_str());
}
