// The shard cache at 1,000 shards: the start-up scan once the ABI marker is
// there (folder listing, manifests, lazy index), the ABI sweep that loads
// and asks every shard, and the registration of all their candidates.
// Each shard is a copy of the tests' gcc fixture shard with a two-function
// manifest. Then dispatch: a validated candidate whose pages were not
// written (the common case), and a guest routine (tests/guest/overlays/
// ovl_sum.S) interpreted against its native shard, in guest instructions per
// host second.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "frontend/host_services.h"
#include "overlay/overlay_cache_paths.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_capture_state.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_state.h"
#include "overlay/overlay_manifest.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_dispatch.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_machine.h"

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

// One shard file with its manifest in a private cache of its own.
struct OneShard {
    std::string root;
    OneShard(const char *shard, const char *name, const std::string &manifest) {
        char tmpl[] = "/tmp/psxbench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        chmod(tmpl, 0755);
        root = std::string(tmpl) + "/cache";
        std::string dir = overlay_flavour_dir(root, kGame, "gcc", kHash);
        fs::create_directories(dir);
        for (fs::path p = dir; p != fs::path(tmpl); p = p.parent_path()) chmod(p.c_str(), 0755);
        std::string path = dir + "/" + name;
        std::error_code ec;
        fs::copy_file(shard, path, ec);
        chmod(path.c_str(), 0644);
        std::ofstream(overlay_manifest_path(path)) << manifest;
        overlay_loader_reset();
        overlay_loader_init(root.c_str(), kGame, kHash);
    }
    ~OneShard() {
        overlay_loader_reset();
        std::error_code ec;
        if (!root.empty()) fs::remove_all(fs::path(root).parent_path(), ec);
    }
};

std::string manifest_line(uint32_t entry, uint32_t length) {
    const uint32_t starts[] = {entry}, lengths[] = {length};
    char text[80];
    std::snprintf(text, sizeof text, "F %08X %08X\nR %08X %X\n", entry,
                  overlay_ranges_crc(memory_get_ram_ptr(), starts, lengths, 1), entry, length);
    return text;
}

void BM_ValidatedDispatch(benchmark::State &state) {
    CPUState ctx{};
    psx_machine_power_on(&ctx);
    const uint32_t code[] = {0x00851021, 0x03E00008, 0, 0};  // the fixture's func_80012380
    std::memcpy(memory_get_ram_ptr() + 0x12380, code, sizeof code);
    dirty_ram_mark_executable_range(0x12000, 0x1000);
    OneShard shard((fs::path(OVERLAY_SHARD_DIR) / "gcc" / "basic.so").c_str(), "00012000_00000000.so",
                   manifest_line(0x80012380, 0x10));
    ctx.r[31] = 0x80010000;
    if (!overlay_loader_dispatch(&ctx, 0x80012380)) return state.SkipWithError("the shard did not load");
    for (auto _ : state) {
        ctx.pc = 0;
        benchmark::DoNotOptimize(overlay_loader_dispatch(&ctx, 0x80012380));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ValidatedDispatch);

// The routine: 1 + 8 passes of 7 + 3 instructions per call over eight words.
constexpr uint64_t kRoutineInsns = 60;

void run_routine(benchmark::State &state, bool native) {
    psx_host_services_install();  // the dispatcher reaches the loader through the service table
    CPUState ctx{};
    psx_machine_power_on(&ctx);
    psx_next_service_cycle = 1u << 30;
    std::ifstream in(std::string(PSX_GUEST_DIR) + "/ovl_sum.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 0x2C) return state.SkipWithError("ovl_sum.bin is not built");
    uint8_t *ram = memory_get_ram_ptr();
    std::memcpy(ram + 0x100000, bytes.data(), 0x2C);
    dirty_ram_mark_executable_range(0x100000, 0x2C);
    OneShard shard((fs::path(OVERLAY_SHARD_DIR) / "gcc" / "ovl_sum.so").c_str(), "00100000_00000000.so",
                   manifest_line(0x80100000, 0x2C));
    if (!native) overlay_loader_reset();
    BenchHostClock clock;
    uint64_t calls = 0;
    for (auto _ : state) {
        clock.time([&] {
            for (int i = 0; i < 1000; ++i, ++calls) {
                ctx.r[4] = 0x80120000;
                ctx.r[5] = 8;
                ctx.r[6] = 3;
                ctx.r[31] = 0x80001000;
                ctx.pc = 0;  // as the dispatcher leaves it for an entry
                dirty_ram_dispatch(&ctx, 0x80100000, 0x80001000);
            }
        });
    }
    state.counters["guest_MIPS"] = clock.per_second(double(calls * kRoutineInsns)) / 1e6;
    if (native && g_ovd.stats.native < calls) state.SkipWithError("the routine did not run natively");
}

void BM_RoutineInterpreted(benchmark::State &state) { run_routine(state, false); }
void BM_RoutineNative(benchmark::State &state) { run_routine(state, true); }
BENCHMARK(BM_RoutineInterpreted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoutineNative)->Unit(benchmark::kMicrosecond);

// The capture store's DMA hook over pages without executed code (every
// CD-ROM sector the game loads passes through it), and one autocapture
// snapshot taken on the emulation thread (copying RAM and both bitmaps; the
// file is written by its own thread).
void BM_CaptureBeforeDmaNoCode(benchmark::State &state) {
    overlay_capture_reset();
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    overlay_capture_set_enabled(1);
    g_capture_active = true;
    for (auto _ : state) overlay_capture_before_dma(0x40000, 2048);
    overlay_capture_reset();
}
BENCHMARK(BM_CaptureBeforeDmaNoCode);

void BM_AutocaptureSnapshot(benchmark::State &state) {
    char tmpl[] = "/tmp/psxbench-XXXXXX";
    if (!mkdtemp(tmpl)) return state.SkipWithError("no temporary folder");
    overlay_capture_reset();
    overlay_capture_set_path((std::string(tmpl) + "/overlay_captures.json").c_str());
    overlay_capture_set_enabled(1);
    overlay_autocapture_set_enabled(1);
    g_capture_active = true;
    for (auto _ : state) {
        state.PauseTiming();
        g_dirty_ram_exec_pc_bitmap[0x20000 >> 8] |= 1;
        g_dirty_ram_insns_run += 100000;
        s_frame_count += 100000;
        state.ResumeTiming();
        overlay_autocapture_tick();  // the snapshot and the writer's start
        state.PauseTiming();
        overlay_autocapture_shutdown();  // waits for the write, off the clock
        state.ResumeTiming();
    }
    overlay_capture_reset();
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}
BENCHMARK(BM_AutocaptureSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
