// The shard cache at 1,000 shards: the start-up scan once the ABI marker is
// there (folder listing, manifests, lazy index), the ABI sweep that loads
// and asks every shard, and the registration of all their candidates.
// Each shard is a copy of the tests' gcc fixture shard with a two-function
// manifest. Then dispatch: a validated candidate whose pages were not
// written (the common case), and a guest routine (tests/guest/overlays/
// ovl_sum.S) interpreted against its native shard, in guest instructions per
// host second. Then the compile command of the toolchain folder on one 4 KiB
// window of compiled C (the guest demo's first text page) on both tiers, its
// fixed cost (an empty capture), and the C overlay of the overlay_gte test
// program (ovl_gte_a.c) interpreted against the shard the command made of it.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "config/game/game_config.h"
#include "config/game/overlay_config_hash.h"
#include "frontend/overlay_worker/overlay_worker.h"
#include "frontend/startup/host_services.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/capture/overlay_capture_state.h"
#include "overlay/loader/overlay_cache_paths.h"
#include "overlay/loader/overlay_dispatch.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_manifest.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/machine/psx_machine.h"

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

// ---- the compile command ----

constexpr uint32_t kJrRa = 0x03E00008;

// A private folder with a game.toml and a capture store holding the words
// given at `load`, every one executed; entries at `load` and after each
// jr ra's delay slot. Removed at the end.
struct CompileBench {
    fs::path base;
    OverlayToolchain tc;
    bool ok = false;

    CompileBench(uint32_t load, const std::vector<uint32_t> &words) {
        char tmpl[] = "/tmp/psxbench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        chmod(tmpl, 0755);
        base = tmpl;
        tc = overlay_toolchain_at(OVERLAY_TOOLCHAIN_PARENT);
        if (!fs::exists(tc.interpreter)) return;
        tc.game_toml = base / "game.toml";
        std::ofstream(tc.game_toml) << "[game]\nname = \"bench\"\nid = \"" << kGame
                                    << "\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
                                       "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                                       "[recompiler]\nseeds = \"seeds.txt\"\nout_stem = \"bench\"\n";
        tc.captures = base / "captures" / "overlay_captures.json";
        fs::create_directories(tc.captures.parent_path());
        overlay_capture_reset();
        if (overlay_capture_set_path(tc.captures.c_str()) != 1) return;
        if (!words.empty()) {
            uint8_t *ram = memory_get_ram_ptr();
            const uint32_t at = load & 0x1FFFFF;
            std::memset(ram + (at & ~0xFFFu), 0, 4096);
            std::memcpy(ram + at, words.data(), words.size() * 4);
            std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
            std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
            for (uint32_t i = 0; i < words.size(); ++i) {
                const uint32_t w = (at >> 2) + i;
                g_dirty_ram_exec_pc_bitmap[w / 64] |= 1ull << (w % 64);
                if (i == 0 || (i >= 2 && words[i - 2] == kJrRa))
                    g_dirty_ram_dispatch_pc_bitmap[w / 64] |= 1ull << (w % 64);
            }
            uint32_t mask[PSX_PAGE_BITMAP_WORDS] = {};
            mask[(at >> 12) / 32] |= 1u << ((at >> 12) % 32);
            if (!write_and_commit_snapshot(PSX_PAGE_BITMAP_WORDS, mask, g_dirty_ram_dispatch_pc_bitmap,
                                           g_dirty_ram_exec_pc_bitmap, ram, "shutdown-or-manual",
                                           overlay_capture_next_sequence()))
                return;
        } else {
            std::ofstream(tc.captures) << "[\n]\n";
        }
        ok = true;
    }
    ~CompileBench() {
        overlay_capture_reset();
        std::error_code ec;
        if (!base.empty()) fs::remove_all(base, ec);
    }

    // One run of the command into a fresh cache; its exit code.
    int compile(const char *tier) {
        tc.cache = base / "cache";
        std::error_code ec;
        fs::remove_all(tc.cache, ec);
        fs::create_directories(tc.cache);
        std::string cmd;
        for (const std::string &arg : build_overlay_compile_command(tc, tier).argv) cmd += " '" + arg + "'";
        cmd += " >/dev/null 2>&1";
        return std::system(cmd.c_str());
    }
};

// The first 4 KiB of the guest demo's text: code a C compiler made.
std::vector<uint32_t> demo_text_page() {
    std::ifstream in(std::string(PSX_GUEST_DIR) + "/demo.exe", std::ios::binary);
    std::vector<char> exe((std::istreambuf_iterator<char>(in)), {});
    if (exe.size() < 0x800 + 4096) return {};
    std::vector<uint32_t> words(1024);
    std::memcpy(words.data(), exe.data() + 0x800, 4096);
    return words;
}

void compile_window(benchmark::State &state, const char *tier, bool empty) {
    const std::vector<uint32_t> words = empty ? std::vector<uint32_t>{} : demo_text_page();
    if (!empty && words.empty()) return state.SkipWithError("demo.exe is not built");
    CompileBench bench(0x80100000, words);
    if (!bench.ok) return state.SkipWithError("no overlay toolchain beside the programs");
    for (auto _ : state) {
        if (bench.compile(tier) != 0) return state.SkipWithError("the compile command failed");
    }
}

void BM_CompileCommandEmptyCapture(benchmark::State &state) { compile_window(state, "tcc", true); }
void BM_CompileWindow4KiBTcc(benchmark::State &state) { compile_window(state, "tcc", false); }
void BM_CompileWindow4KiBGcc(benchmark::State &state) { compile_window(state, "gcc", false); }
BENCHMARK(BM_CompileCommandEmptyCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CompileWindow4KiBTcc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CompileWindow4KiBGcc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The C overlay ovl_gte_a.c called over twelve words: interpreted, and from
// the gcc shard the compile command made of it, in guest MIPS.
void run_c_overlay(benchmark::State &state, bool native) {
    psx_host_services_install();
    std::ifstream in(std::string(PSX_GUEST_DIR) + "/ovl_gte_a.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) return state.SkipWithError("ovl_gte_a.bin is not built");
    std::vector<uint32_t> words((bytes.size() + 3) / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    CPUState ctx{};
    psx_machine_power_on(&ctx);
    psx_next_service_cycle = 1u << 30;
    CompileBench bench(0x80100000, words);
    if (!bench.ok) return state.SkipWithError("no overlay toolchain beside the programs");
    if (native && bench.compile("gcc") != 0) return state.SkipWithError("the compile command failed");
    overlay_loader_reset();
    if (native) {
        overlay_loader_init(
            bench.tc.cache.c_str(), kGame,
            PSXTovrelV4::overlay_codegen_config_hash(PSXTovrelV4::load_game_config(bench.tc.game_toml)));
    }
    dirty_ram_mark_executable_range(0x100000, uint32_t(words.size() * 4));
    const auto call = [&] {
        for (uint32_t i = 0; i < 12; ++i) psx_write_word(0x80120000 + 4 * i, i * 0x9E3779B1u);
        ctx.r[4] = 0x80120000;
        ctx.r[5] = 12;
        ctx.r[6] = 0x1234;
        ctx.r[29] = 0x801FFF00;
        ctx.r[31] = 0x80001000;
        ctx.pc = 0;
        dirty_ram_dispatch(&ctx, 0x80100000, 0x80001000);
    };
    // Guest instructions per call, counted by the interpreter.
    const uint64_t before = g_dirty_ram_insns_run;
    if (native) overlay_loader_set_native_exec(0);
    call();
    if (native) overlay_loader_set_native_exec(1);
    const uint64_t per_call = g_dirty_ram_insns_run - before;
    const uint64_t native_before = g_ovd.stats.native;
    BenchHostClock clock;
    uint64_t calls = 0;
    for (auto _ : state) {
        clock.time([&] {
            for (int i = 0; i < 1000; ++i, ++calls) call();
        });
    }
    state.counters["guest_MIPS"] = clock.per_second(double(calls * per_call)) / 1e6;
    state.counters["insns_per_call"] = double(per_call);
    if (native && g_ovd.stats.native - native_before < calls) state.SkipWithError("the overlay did not run natively");
    overlay_loader_reset();
}

void BM_COverlayInterpreted(benchmark::State &state) { run_c_overlay(state, false); }
void BM_COverlayNative(benchmark::State &state) { run_c_overlay(state, true); }
BENCHMARK(BM_COverlayInterpreted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_COverlayNative)->Unit(benchmark::kMicrosecond);

}  // namespace
