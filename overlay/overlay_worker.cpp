#include "overlay/overlay_worker.h"

#include <cstdio>

#include "frontend/runtime_paths.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_loader.h"

// The shard cache beside the program serves the game; capture and automatic
// compilation are not built yet, so nothing new is compiled while it runs.
void overlay_worker(const OverlayWorkerInputs &inputs) {
    const std::filesystem::path cache = exe_dir_from_argv(inputs.program_path.c_str()) / "cache";
    overlay_loader_init(cache.string().c_str(), inputs.game_id.c_str(), inputs.config_hash);
    for (uint32_t address : inputs.native_block) overlay_loader_native_block_add(address);
    const size_t n = inputs.native_block.size();
    if (n) printf("psxtovrel: overlay native blocklist seeded with %zu entr%s\n", n, n == 1 ? "y" : "ies");
    printf("psxtovrel: overlay shard cache %s (config hash %08X); no overlay compiler in this build\n",
           cache.string().c_str(), inputs.config_hash);
}
