// The overlay worker's start-up, in its fixed order: capture store, loader,
// blocklist, toolchain probe, backend, compile command, autocompile and the
// code provider.
#include "frontend/overlay_worker/overlay_worker.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "config/game/overlay_config_hash.h"
#include "frontend/startup/runtime_paths.h"
#include "overlay/capture/code_provider.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/capture/overlay_capture_path.h"
#include "overlay/loader/overlay_backend.h"
#include "overlay/loader/overlay_dispatch.h"
#include "overlay/loader/overlay_loader.h"
#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_charging.h"

namespace fs = std::filesystem;

namespace {

// lstat examines the entry itself, so a symbolic link counts as present without its target being
// looked at.
bool entry_exists(const fs::path &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

std::string env_text(PsxEnv id) {
    const char *v = psx_env_text(id);
    return v ? v : "";
}

fs::path capture_store(const OverlayWorkerInputs &in, const fs::path &exe_dir) {
    const fs::path path = resolve_overlay_capture_path(in.project_root, exe_dir, in.game_id);
    if (overlay_capture_set_path(path.c_str())) return path;
    const fs::path fallback = exe_dir / "overlay_captures.json";
    if (overlay_capture_set_path(fallback.c_str())) return fallback;
    throw std::runtime_error("overlay capture path exceeds runtime limit");
}

// Configures the history in each outcome: with its folder, or with a null folder when history is
// off, no folder is set or the folder cannot be made. A failed folder is reported but does not
// stop the worker.
void capture_history(const OverlayWorkerInputs &in) {
    if (!in.capture_history || in.capture_persist_dir.empty()) {
        overlay_capture_configure_history(in.capture_history, nullptr, in.game_id.c_str());
        return;
    }
    // An absolute capture_persist_dir replaces the project root, as the path operator does; a
    // relative one lands below it.
    const fs::path folder = in.project_root / in.capture_persist_dir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        fprintf(stderr, "psxtovrel: cannot create overlay capture history %s: %s\n", folder.c_str(),
                ec.message().c_str());
        overlay_capture_configure_history(1, nullptr, in.game_id.c_str());
        return;
    }
    overlay_capture_configure_history(1, folder.c_str(), in.game_id.c_str());
}

// The command of the resolved tier, or an empty one.
AutocompileCommand choose_command(const OverlayWorkerInputs &in, int backend, bool interpreter,
                                  const OverlayToolchain &tc) {
    // The game's own command for the tier comes first, then the bundled toolchain. With neither,
    // the command stays empty and, unless the environment supplies one, overlay_worker leaves
    // autocompile unconfigured. A backend other than tcc takes the gcc settings.
    AutocompileCommand cmd;
    const bool tcc = backend == OVERLAY_BACKEND_TCC;
    if (tcc ? in.has_compile_cmd_tcc : in.has_compile_cmd) {
        cmd.shell = tcc ? in.compile_cmd_tcc : in.compile_cmd;
    } else if (interpreter) {
        cmd = build_overlay_compile_command(tc, tcc ? "tcc" : "gcc");
        if (tcc)
            printf("psxtovrel: tcc tier using bundled toolchain (%s)\n", tc.folder.c_str());
        else
            printf("psxtovrel: gcc tier using bundled toolchain (%s) with gcc from PATH\n", tc.folder.c_str());
    } else if (tcc) {
        printf("psxtovrel: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
               tc.folder.c_str());
    }
    return cmd;
}

}  // namespace

// Only composes paths; nothing is looked up on disk. captures and game_toml stay empty for the
// caller to fill in.
OverlayToolchain overlay_toolchain_at(const fs::path &exe_dir) {
    OverlayToolchain tc;
    tc.folder = exe_dir / "overlay_toolchain";
    tc.interpreter = tc.folder / "python";
    tc.script = tc.folder / "compile_overlays.py";
    tc.recompiler = tc.folder / "psxtovrel-game";
    tc.include = tc.folder / "include";
    tc.tcc = tc.folder / "tcc";
    tc.cache = exe_dir / "cache";
    return tc;
}

// Each path is its own argument, so spaces need no quoting here. tc.captures must be filled in
// first, because it goes into the arguments as it stands.
AutocompileCommand build_overlay_compile_command(const OverlayToolchain &tc, const char *compiler) {
    AutocompileCommand c;
    c.argv = {tc.interpreter.string(),
              tc.script.string(),
              "--captures",
              tc.captures.string(),
              "--game-toml",
              tc.game_toml.empty() ? std::string("game.toml") : tc.game_toml.string(),
              "--recompiler",
              tc.recompiler.string(),
              "--runtime-include",
              tc.include.string(),
              "--project-root",
              tc.folder.string(),
              "--out-dir",
              tc.cache.string()};
    if (g_psx_cps_mode) c.argv.push_back("--cps");
    c.argv.insert(c.argv.end(), {"--compiler", compiler});
    // Wrapped in std::string so that the text is compared, not the pointer.
    if (std::string(compiler) == "tcc") c.argv.insert(c.argv.end(), {"--tcc", tc.tcc.string()});
    return c;
}

OverlayWorkerInputs overlay_worker_inputs(const PSXTovrelV4::GameConfig &cfg) {
    const PSXTovrelV4::RuntimeConfig &rt = cfg.runtime;
    OverlayWorkerInputs in;
    in.project_root = cfg.project_root;
    in.game_id = cfg.id;
    in.native_block = rt.overlay_native_block;
    in.config_hash = PSXTovrelV4::overlay_codegen_config_hash(cfg);
    in.backend = rt.overlay_backend;
    in.game_toml = cfg.config_path;
    in.compile_cmd = rt.overlay_autocompile_cmd;
    in.has_compile_cmd = rt.has_overlay_autocompile_cmd;
    in.compile_cmd_tcc = rt.overlay_autocompile_cmd_tcc;
    in.has_compile_cmd_tcc = rt.has_overlay_autocompile_cmd_tcc;
    in.capture_history = rt.overlay_capture_history;
    in.capture_persist_dir = rt.overlay_capture_persist_dir;
    return in;
}

void overlay_worker(const OverlayWorkerInputs &in) {
    const fs::path exe_dir = exe_dir_from_argv(in.program_path.c_str());
    OverlayToolchain tc = overlay_toolchain_at(in.toolchain_root.empty() ? exe_dir : in.toolchain_root);
    // overlay_toolchain_at placed the cache beside the toolchain. A separate toolchain root must
    // not move it: with the program in /a and the toolchain root /b, the default is /a/cache, not
    // /b/cache.
    tc.cache = in.cache_root.empty() ? exe_dir / "cache" : in.cache_root;
    tc.game_toml = in.game_toml;
    tc.captures = capture_store(in, exe_dir);
    overlay_capture_set_enabled(1);
    printf("psxtovrel: additive overlay capture store = %s (+ .d history)\n", tc.captures.c_str());
    capture_history(in);
    overlay_loader_init(tc.cache.c_str(), in.game_id.c_str(), in.config_hash);
    for (uint32_t address : in.native_block) overlay_loader_native_block_add(address);
    const size_t n = in.native_block.size();
    if (n) printf("psxtovrel: overlay native blocklist seeded with %zu entr%s\n", n, n == 1 ? "y" : "ies");
    // Stays off until a compile command has been configured below; with no command, or with
    // autocompile disabled, it remains off.
    overlay_autocapture_set_enabled(0);
    // Null stands for no stated backend.
    const char *want = in.backend.empty() ? nullptr : in.backend.c_str();
    const bool interpreter = entry_exists(tc.interpreter);
    // The toolchain probe runs only when there is a gcc command or a bundled interpreter;
    // otherwise the answer is 0 without asking. A tcc command alone does not trigger it.
    const int gcc_toolchain = in.has_compile_cmd || interpreter ? autocompile_toolchain_available() : 0;
    const int backend = overlay_backend_resolve(want, gcc_toolchain);
    AutocompileCommand cmd = choose_command(in, backend, interpreter, tc);
    const std::string env_cmd = env_text(PsxEnv::PSX_OVERLAY_AUTOCOMPILE_CMD);
    if (!env_cmd.empty()) {
        // Starting from a fresh command drops any argument vector chosen above, leaving only the
        // environment's shell text.
        cmd = AutocompileCommand{};
        cmd.shell = env_cmd;
        printf("psxtovrel: overlay autocompile command overridden by environment\n");
    }
    // This switch wins over a command from either source, the settings or the environment. The
    // capture store, loader and code provider are still set up.
    if (psx_env_flag(PsxEnv::PSX_OVERLAY_AUTOCOMPILE_OFF)) {
        printf("psxtovrel: overlay autocompile disabled by environment\n");
    } else if (!cmd.empty()) {
        autocompile_set_cache_paths(tc.cache.c_str(), tc.captures.c_str());
        std::string cwd = in.project_root.string();
        const std::string env_cwd = env_text(PsxEnv::PSX_OVERLAY_AUTOCOMPILE_CWD);
        if (!env_cwd.empty()) cwd = env_cwd;
        autocompile_configure(cmd, cwd.c_str());
        // Turned on last, once the cache paths, command and working directory are in place.
        overlay_autocapture_set_enabled(1);
        printf("psxtovrel: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(backend),
               tc.cache.c_str(), tc.captures.c_str());
    }
    // Reached with or without autocompile, and given the same preference and probe result as
    // overlay_backend_resolve, so both choose from the same facts.
    code_provider_init(want, gcc_toolchain);
}
