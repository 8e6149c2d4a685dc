// The shard cache at 1,000 shards: the start-up scan once the ABI marker is
// there (folder listing, manifests, lazy index), the ABI sweep that loads
// and asks every shard, and the registration of all their candidates.
// Each shard is a copy of the tests' gcc fixture shard with a two-function
// manifest.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "overlay/overlay_cache_paths.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_state.h"
#include "overlay/overlay_manifest.h"
#include "runtime/memory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kShards = 1000;
constexpr const char *kGame = "BENCH-00001";
constexpr uint32_t kHash = 0xBE7C0001u;

// The bench cache, made once per process and removed at exit.
struct BenchCache {
    std::string root;
    std::string dir;
    bool ok = false;

    BenchCache() {
        char tmpl[] = "/tmp/psxbench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        chmod(tmpl, 0755);
        root = std::string(tmpl) + "/cache";
        dir = overlay_flavour_dir(root, kGame, "gcc", kHash);
        fs::create_directories(dir);
        for (fs::path p = dir; p != fs::path(tmpl); p = p.parent_path()) chmod(p.c_str(), 0755);
        const fs::path shard = fs::path(OVERLAY_SHARD_DIR) / "gcc" / "basic.so";
        const uint32_t starts[] = {0x80012340, 0x80012380}, lengths[] = {0x20, 0x10};
        char manifest[160];
        std::snprintf(manifest, sizeof manifest, "F 80012340 %08X\nR 80012340 20\nF 80012380 %08X\nR 80012380 10\n",
                      overlay_ranges_crc(memory_get_ram_ptr(), starts, lengths, 1),
                      overlay_ranges_crc(memory_get_ram_ptr(), starts + 1, lengths + 1, 1));
        for (int i = 0; i < kShards; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%08x_00000000.so", 0x10000u + uint32_t(i) * 0x100u);
            std::string path = dir + "/" + name;
            std::error_code ec;
            fs::copy_file(shard, path, fs::copy_options::overwrite_existing, ec);
            if (ec) return;
            chmod(path.c_str(), 0644);
            std::ofstream(overlay_manifest_path(path)) << manifest;
        }
        ok = true;
    }
    ~BenchCache() {
        overlay_loader_reset();
        if (!root.empty()) {
            std::error_code ec;
            fs::remove_all(fs::path(root).parent_path(), ec);
        }
    }
    void init() const {
        overlay_loader_reset();
        overlay_loader_init(root.c_str(), kGame, kHash);
    }
};

const BenchCache &cache() {
    static BenchCache c;
    return c;
}

void BM_ScanWithMarker(benchmark::State &state) {
    if (!cache().ok) return state.SkipWithError("cannot build the bench cache");
    cache().init();  // writes the marker
    for (auto _ : state) cache().init();
    state.counters["shards"] = g_ovl.row_count;
}
BENCHMARK(BM_ScanWithMarker)->Unit(benchmark::kMillisecond);

void BM_ScanWithAbiSweep(benchmark::State &state) {
    if (!cache().ok) return state.SkipWithError("cannot build the bench cache");
    for (auto _ : state) {
        state.PauseTiming();
        overlay_loader_reset();
        fs::remove(overlay_abi_marker_path(cache().dir));
        state.ResumeTiming();
        cache().init();
    }
    state.counters["shards"] = g_ovl.row_count;
}
BENCHMARK(BM_ScanWithAbiSweep)->Unit(benchmark::kMillisecond);

void BM_RegisterAllCandidates(benchmark::State &state) {
    if (!cache().ok) return state.SkipWithError("cannot build the bench cache");
    for (auto _ : state) {
        state.PauseTiming();
        cache().init();
        state.ResumeTiming();
        for (int i = 0; i < g_ovl.row_count; ++i) load_one_dll(g_ovl.rows[i].path, nullptr);
    }
    state.counters["candidates"] = g_ovl.cand_count;
}
BENCHMARK(BM_RegisterAllCandidates)->Unit(benchmark::kMillisecond);

}  // namespace
