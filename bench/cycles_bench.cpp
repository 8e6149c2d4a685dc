// Cost of the per-instruction contract routines generated code calls most.
#include <benchmark/benchmark.h>

#include "runtime/machine/psx_machine.h"
#include "runtime/psx_contract.h"

namespace {

void setup(CPUState &ctx) {
    psx_machine_power_on(&ctx);
    g_psx_load_delay = 1;
    psx_next_service_cycle = ~0ull;
    g_psx_cyc_bb_defer = 1;  // as inside a generated function
}

void BM_CycStep(benchmark::State &state) {
    CPUState ctx;
    setup(ctx);
    uint32_t mask = 0x0C;
    for (auto _ : state) {
        psx_cyc_step(&ctx, mask);
        mask ^= 0x30;
    }
    psx_cyc_batch_flush();
    benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_CycStep);

void BM_RamLoadWordFastPath(benchmark::State &state) {
    CPUState ctx;
    setup(ctx);
    uint32_t address = 0x80010000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_cyc_load_word(&ctx, address, 2, 1u << 29));
        address = 0x80010000 + ((address + 4) & 0xFFFC);
    }
    psx_cyc_batch_flush();
}
BENCHMARK(BM_RamLoadWordFastPath);

// A load followed by the instructions that hide in its latency.
void BM_LoadThenSteps(benchmark::State &state) {
    CPUState ctx;
    setup(ctx);
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_cyc_load_word(&ctx, 0x80010040, 2, 1u << 29));
        for (int i = 0; i < 4; i++) psx_cyc_step(&ctx, 1u << 4);
    }
    psx_cyc_batch_flush();
}
BENCHMARK(BM_LoadThenSteps);

}  // namespace
