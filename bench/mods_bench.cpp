// Mods: inflating one large archive entry with the installer's table-free
// decoder, and resolving a large catalog (payload hashing included).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "mods/mod_files.h"
#include "mods/mod_inflate.h"
#include "mods/mod_package_manager.h"

namespace {

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

std::vector<uint8_t> deflated(const std::vector<uint8_t> &in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, in.size()));
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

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
    const std::vector<uint8_t> stream = deflated(plain);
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
    std::ofstream(dir / "payload.bin", std::ios::binary).write(reinterpret_cast<const char *>(payload.data()), payload.size());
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
        benchmark::DoNotOptimize(plan.fingerprint.data());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Resolve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
