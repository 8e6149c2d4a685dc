// Raw save plus restore of the whole machine, as the rollback and rewind rings
// do it: one reused buffer, VRAM through the dirty-row mirror (tracking on) or
// read whole (tracking off). Each load also prints its timing line to stderr.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gpu/processor/gpu_vram_dirty.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "state/blob/machine_blob.h"

namespace {

void save_and_restore(benchmark::State &state, int tracking, bool load) {
    static CPUState cpu;
    psx_machine_power_on(&cpu);
    gpu_vram_dirty_set_tracking(tracking);
    boot_state_vram_mirror_reset();
    uint8_t *buffer = nullptr;
    size_t capacity = 0, length = 0;
    for (auto _ : state) {
        if (!boot_state_save_into(1, 2, &buffer, &capacity, &length)) state.SkipWithError("save failed");
        if (load && !boot_state_load_buffer(buffer, length, 1, 2)) state.SkipWithError("load failed");
    }
    state.counters["blob_bytes"] = (double)length;
    std::free(buffer);
    gpu_vram_dirty_set_tracking(0);
}

void BM_RawSaveRestoreDirtyVram(benchmark::State &s) { save_and_restore(s, 1, true); }
void BM_RawSaveRestoreWholeVram(benchmark::State &s) { save_and_restore(s, 0, true); }
void BM_RawSaveOnlyDirtyVram(benchmark::State &s) { save_and_restore(s, 1, false); }
void BM_RawSaveOnlyWholeVram(benchmark::State &s) { save_and_restore(s, 0, false); }

}  // namespace

BENCHMARK(BM_RawSaveRestoreDirtyVram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSaveRestoreWholeVram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSaveOnlyDirtyVram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSaveOnlyWholeVram)->Unit(benchmark::kMicrosecond);
