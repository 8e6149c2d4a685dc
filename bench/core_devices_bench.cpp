// Per-service cost of the execution core's devices: root-counter stepping and
// next-event queries, the safe point's common fast path, and the GPU
// linked-list walk per node word.
#include <benchmark/benchmark.h>

#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/dma/dma.h"
#include "runtime/dma/dma_gpu_ll.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_machine.h"

namespace {

// Three counters on different sources, IRQs on target; advanced in service-sized steps.
CPUState s_cpu;

void BM_TimersAdvanceAndQuery(benchmark::State &state) {
    psx_machine_power_on(&s_cpu);
    timers_write(0x1F801108, 0x400);
    timers_write(0x1F801104, 0x158);
    timers_write(0x1F801118, 3);
    timers_write(0x1F801114, 0x158);
    timers_write(0x1F801128, 0x2000);
    timers_write(0x1F801124, 0x258);
    const uint32_t step = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        timers_advance(step);
        benchmark::DoNotOptimize(timers_cycles_to_irq(0x7FF));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimersAdvanceAndQuery)->Arg(1)->Arg(64)->Arg(16384);

// The check every generated block end makes when nothing is pending.
void BM_SafePointNothingPending(benchmark::State &state) {
    psx_machine_power_on(&s_cpu);
    psx_next_service_cycle = ~0ull;
    for (auto _ : state) psx_check_interrupts_at(&s_cpu, 0x80010000);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SafePointNothingPending);

uint32_t read_ram(void *, uint32_t address) { return psx_read_word(address); }
void emit(void *, uint32_t, uint32_t word) { benchmark::DoNotOptimize(word); }

// A display list of 256 nodes with 15 payload words each, walked to its end.
void BM_GpuLinkedListWalk(benchmark::State &state) {
    psx_machine_power_on(&s_cpu);
    constexpr uint32_t kNodes = 256, kWords = 15;
    for (uint32_t i = 0; i < kNodes; i++) {
        uint32_t at = 0x10000 + i * 64;
        uint32_t next = i + 1 < kNodes ? at + 64 : 0xFFFFFF;
        psx_write_word(at, (kWords << 24) | next);
    }
    const DmaGpuLlOps ops = {nullptr, read_ram, nullptr, nullptr, emit, nullptr};
    DmaGpuLinkedList walker;
    for (auto _ : state) {
        dma_gpu_ll_start(&walker, 0x10000, 0x40000);
        while (walker.active) dma_gpu_ll_advance(&walker, 16384, &ops, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kNodes * (kWords + 1));
}
BENCHMARK(BM_GpuLinkedListWalk);

}  // namespace
