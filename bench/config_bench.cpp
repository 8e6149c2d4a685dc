// Start-up cost of the configuration: the overlay cache key over a record with
// large site lists, and a whole game.toml load.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/game/game_config.h"
#include "config/game/overlay_config_hash.h"

namespace {

// Times two configuration steps on made-up input, with the preparation outside the measured loops.
// The hash benchmark fills four lists of a GameConfig in memory and hashes the same record again
// and again. The load benchmark writes a game.toml into a folder of its own, loads it once per
// iteration and then removes the folder.
void BM_OverlayConfigHash(benchmark::State &state) {
    PSXTovrelV4::GameConfig cfg;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (uint32_t i = 0; i < n; ++i) {
        // The product wraps at 32 bits. As the multiplier is odd and n a power of two, the n
        // addresses are distinct: for n = 64, i = 1 gives 177 and 0x800102C4, i = 2 gives 98 and
        // 0x80010188.
        const uint32_t address = 0x80010000 + 4 * ((i * 2654435761u) % (n * 4));  // unsorted
        cfg.widescreen_cull_bias_sites.push_back(address);
        cfg.widescreen_cull_depth_sites.push_back(address);
        cfg.widescreen_cull_angle.push_back({address, 0x24020100});
        cfg.patches.push_back({"p" + std::to_string(i), address, 0, 0, ""});
    }
    for (auto _ : state) benchmark::DoNotOptimize(PSXTovrelV4::overlay_codegen_config_hash(cfg));
    state.SetItemsProcessed(state.iterations() * n * 4);
}
BENCHMARK(BM_OverlayConfigHash)->Arg(64)->Arg(4096);

void BM_LoadGameConfig(benchmark::State &state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("psx-config-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / ".gitignore").flush();
    std::string text =
        "[game]\nname = \"G\"\nexe = \"g.exe\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
        "[recompiler]\nseeds = \"s\"\nhot_funcs = [";
    for (int i = 0; i < 256; ++i) text += (i ? ", \"" : "\"") + std::to_string(80020000 + 4 * i) + "\"";
    text += "]\n[video]\nrenderer = \"opengl\"\n[widescreen.cull]\nbias_sites = [\"80030000\", \"80030004\"]\n";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first load.
    std::ofstream(dir / "game.toml") << text;
    for (auto _ : state) benchmark::DoNotOptimize(PSXTovrelV4::load_game_config(dir / "game.toml"));
    fs::remove_all(dir);
}
BENCHMARK(BM_LoadGameConfig);

}  // namespace
