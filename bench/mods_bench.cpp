// Mods: inflating one large archive entry with the installer's table-free
// decoder, and resolving a large catalog (payload hashing included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "mods/packages/mod_files.h"
#include "mods/packages/mod_inflate.h"
#include "mods/packages/mod_limits.h"
#include "mods/packages/mod_package_manager.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/xlate/text_xlate.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "tests/mods/zip_builder.h"

namespace {

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

// A 64 MiB entry that compresses like game data: runs, repeats and noise.
void BM_InflateEntry(benchmark::State &state) {
    std::vector<uint8_t> plain(64u << 20);
    std::mt19937 rng(7);
    for (size_t i = 0; i < plain.size();) {
        const size_t run = 1 + rng() % 64;
        const uint8_t kind = rng() % 3;
        for (size_t j = 0; j < run && i < plain.size(); j++, i++)
            plain[i] = kind == 0 ? 0 : kind == 1 ? static_cast<uint8_t>(i >> 4) : static_cast<uint8_t>(rng());
    }
    const std::vector<uint8_t> stream = mod_test::raw_deflate(plain, 6);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!inflate_deflate(stream.data(), stream.size(), plain.size(), out)) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
    state.counters["ratio"] = static_cast<double>(stream.size()) / plain.size();
}
BENCHMARK(BM_InflateEntry)->Unit(benchmark::kMillisecond);

// 50 packages of 20 features: 200 writes and (argument 1) 10 overlays of
// 1 MiB in all, whose payloads every resolution reads and hashes again.
void BM_Resolve(benchmark::State &state) {
    const fs::path dir = fs::temp_directory_path() / ("psx-mods-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ModPackageManager catalog(dir);
    const std::vector<uint8_t> payload(1u << 20, 0x5A);
    std::ofstream(dir / "payload.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(payload.data()), payload.size());
    const std::string sha = fingerprint_text(payload.data(), payload.size());
    for (int i = 0; i < 50; i++) {
        ModPackage p;
        p.id = "pkg" + std::to_string(i);
        p.version = "1.0.0";
        p.targets = {{"*", "", ""}};
        for (int f = 0; f < 20; f++) {
            ModFeature feature;
            feature.id = "f" + std::to_string(f);
            feature.name = feature.id;
            feature.default_enabled = true;
            p.features.push_back(feature);
        }
        for (int w = 0; w < 4; w++) {
            ModPatch patch;
            patch.feature = "f" + std::to_string(w);
            patch.offset = 0x80010000 + (i * 4 + w) * 16;
            patch.expected = {1, 2, 3, 4};
            patch.replace = {5, 6, 7, 8};
            p.patches.push_back(patch);
        }
        if (state.range(0) && i % 5 == 0) {
            ModOverlay o;
            o.feature = "f0";
            o.target = ModPatchTarget::disc_user;
            o.offset = static_cast<int64_t>(i) << 21;
            o.path = dir / "payload.bin";
            o.sha256 = sha;
            o.size = payload.size();
            p.overlays.push_back(o);
        }
        catalog.packages[p.id][p.version] = p;
    }
    for (auto _ : state) {
        const ModResolution plan = catalog.resolve("quelt", "", "");
        if (!plan.ok) state.SkipWithError(plan.errors.front().c_str());
        benchmark::DoNotOptimize(plan.fingerprint().data());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Resolve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One package at the patch limit (65,536 writes of 4 bytes, every 4th of
// them meeting the one before it): the plan-wide checks hold each write only
// against the kept ones it meets.
void BM_ResolvePatchLimit(benchmark::State &state) {
    ModPackageManager catalog(fs::temp_directory_path());
    ModPackage p;
    p.id = "big";
    p.version = "1.0.0";
    p.targets = {{"*", "", ""}};
    ModFeature feature;
    feature.id = "f";
    feature.name = "F";
    feature.default_enabled = true;
    p.features = {feature};
    for (size_t i = 0; i < MOD_MAX_PATCHES; i++) {
        ModPatch patch;
        patch.feature = "f";
        patch.offset = static_cast<int64_t>(0x80010000 + i * 4 - (i % 4 == 3 ? 2 : 0));
        patch.expected = {1, 2, 1, 2};
        patch.replace = {5, 6, 5, 6};
        patch.order = static_cast<int64_t>(i);
        p.patches.push_back(patch);
    }
    catalog.packages[p.id][p.version] = p;
    for (auto _ : state) {
        const ModResolution plan = catalog.resolve("quelt", "", "");
        if (!plan.ok) state.SkipWithError(plan.errors.front().c_str());
        benchmark::DoNotOptimize(plan.writes.data());
    }
}
BENCHMARK(BM_ResolvePatchLimit)->Unit(benchmark::kMillisecond);

// The sector hook on every read: with no plan in force, and with a plan of
// 200 disc writes (the sector read holds 2 of them).
void BM_PatchSector(benchmark::State &state) {
    const fs::path dir = fs::temp_directory_path() / ("psx-mods-sector-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "mods" / "installed" / "p" / "1.0.0");
    std::string manifest =
        "format_version = 1\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"quelt\"\n";
    for (int i = 0; state.range(0) && i < 200; i++)
        manifest += "[[patch]]\ntarget = \"disc_user\"\noffset = " + std::to_string(i / 2 * 2048 + i % 2 * 100) +
                    "\nexpected = \"0000\"\nreplace = \"0101\"\n";
    std::ofstream(dir / "mods" / "installed" / "p" / "1.0.0" / "manifest.toml") << manifest;
    std::ofstream(dir / "mods" / "state.toml") << "format_version = 2\n[[package]]\nid = \"p\"\nenabled = true\n";
    std::string error;
    mod_runtime_initialize(dir / "mods", "quelt", 0x80010000, {}, error);
    mod_runtime_commit({}, error);
    mod_runtime_enable_disc_patches();
    std::vector<uint8_t> sector(2048);
    uint32_t lba = 0;
    for (auto _ : state) {
        std::fill(sector.begin(), sector.begin() + 4, 0);  // the two guarded spots back to stock
        std::fill(sector.begin() + 100, sector.begin() + 104, 0);
        mod_runtime_patch_disc_sector(lba++ % 100, 0, sector.data(), 2048);
        benchmark::DoNotOptimize(sector.data());
    }
    mod_runtime_clear_for_netplay(error);
    fs::remove_all(dir);
}
BENCHMARK(BM_PatchSector)->Arg(0)->Arg(1);

// Fingerprinting a disc image (the commit hashes each new disc once).
void BM_Sha256File(benchmark::State &state) {
    const fs::path file = fs::temp_directory_path() / ("psx-mods-hash-bench-" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        const std::vector<char> block(1u << 20, 7);
        for (int i = 0; i < 256; i++) out.write(block.data(), block.size());
    }
    std::string hex, error;
    for (auto _ : state) sha256_file(file, hex, error);
    state.SetBytesProcessed(state.iterations() * (256ll << 20));
    fs::remove(file);
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond);

// The translator's dispatch hook: argument 0 off, 1 capturing with no table,
// 2 translating from a table of 5,000 entries. The dispatches mix registers
// like a game's: small numbers, pointers to data, and one in four a pointer
// to one of 64 Shift-JIS strings (half of them in the table).
void BM_XlateDispatch(benchmark::State &state) {
    static CPUState cpu{};
    psx_machine_power_on(&cpu);
    uint8_t *ram = memory_get_ram_ptr();
    const fs::path dir = fs::temp_directory_path() / ("psx-xlate-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "translations");
    std::string table;
    char hex[64];
    for (uint32_t i = 0; i < 64; i++) {  // string i: katakana pairs 83 40+i, 83 41, 83 42, then NUL
        const uint32_t at = 0x00100000 + i * 16;
        const uint8_t bytes[7] = {0x83, (uint8_t)(0x40 + i), 0x83, 0x41, 0x83, 0x42, 0};
        memcpy(ram + at, bytes, sizeof bytes);
        if (i % 2 == 0) {
            snprintf(hex, sizeof hex, "83%02x83418342", 0x40 + i);
            table += std::string("[[entry]]\nsrc_hex = \"") + hex + "\"\nen = \"Text\"\n";
        }
    }
    for (uint32_t i = 0; i < 5000 - 32; i++) {
        snprintf(hex, sizeof hex, "8940%08x", i);
        table += std::string("[[entry]]\nsrc_hex = \"") + hex + "\"\nen = \"Filler\"\n";
    }
    if (state.range(0) == 2) std::ofstream(dir / "translations" / "bench.toml") << table;
    setenv("PSX_XLATE_CAPTURE", state.range(0) == 1 ? "1" : "0", 1);
    text_xlate_init(dir, "en");
    unsetenv("PSX_XLATE_CAPTURE");
    std::mt19937 rng(11);
    std::vector<uint32_t> regs(4 * 256);
    for (uint32_t &r : regs) {
        const uint32_t kind = rng() % 4;
        r = kind == 0 ? 0x80100000 + (rng() % 64) * 16 : kind == 1 ? rng() % 256 : 0x80000000 + (rng() % 0x1F0000);
    }
    cpu.r[29] = 0x801FFF00;
    size_t k = 0;
    for (auto _ : state) {
        memcpy(&cpu.r[4], &regs[k], 16);
        k = (k + 4) % regs.size();
        text_xlate_on_dispatch(&cpu, 0x80020000);
        benchmark::DoNotOptimize(cpu.r[4]);
    }
    text_xlate_set_language("off");
    fs::remove_all(dir);
}
BENCHMARK(BM_XlateDispatch)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
