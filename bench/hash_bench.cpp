// Bytes per second of the shared hashes over one buffer: SHA-256 and CRC-32.
// Argument: the buffer's size in MiB (4 stays in the caches, 64 does not).
// The SHA-256 figure is that of the processor's fastest path; run with
// NETTLE_FAT_OVERRIDE=none for the one without SHA extensions and SSSE3, or
// =ssse3 for the one without SHA extensions only.
#include "disc/hash/crc32.h"
#include "disc/hash/psx_sha256.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<uint8_t> bytes(size_t size) {
    std::vector<uint8_t> v(size);
    uint32_t x = 0x12345678;
    for (uint8_t &b : v) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    return v;
}

void BM_Sha256(benchmark::State &state) {
    const std::vector<uint8_t> data = bytes(size_t(state.range(0)) << 20);
    uint8_t digest[32];
    for (auto _ : state) {
        psx_sha256_compute(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha256)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Crc32(benchmark::State &state) {
    const std::vector<uint8_t> data = bytes(size_t(state.range(0)) << 20);
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Crc32)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
