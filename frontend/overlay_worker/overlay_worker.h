#pragma once
// The overlay worker: prepares run-time compilation of guest overlays while
// the launcher is open (capture store, shard cache loader, blocklist,
// toolchain, compile command, autocompile and the code provider). It runs on
// its own thread and reports failure by throwing.
#include <filesystem>
#include <string>

#include "config/game/game_config.h"
#include "frontend/overlay_worker/overlay_worker_inputs.h"
#include "overlay/autocompile/autocompile.h"

// The inputs a game's settings give (all but program_path, cache_root and toolchain_root).
OverlayWorkerInputs overlay_worker_inputs(const PSXTovrelV4::GameConfig &cfg);

// Throws std::exception on failure.
void overlay_worker(const OverlayWorkerInputs &inputs);

// The bundled toolchain folder's pieces and the paths the command names.
struct OverlayToolchain {
    std::filesystem::path folder, interpreter, script, recompiler, include, tcc;
    std::filesystem::path captures, cache, game_toml;  // game_toml empty: "game.toml"
};
OverlayToolchain overlay_toolchain_at(const std::filesystem::path &exe_dir);
// The default compile command for "tcc" or "gcc": an argument vector.
AutocompileCommand build_overlay_compile_command(const OverlayToolchain &toolchain, const char *compiler);
