// Diagnostic counters and rings of the memory bus: accesses the bus ignores
// or answers as open bus, shadow-run MMIO hits and the ring of stores to one
// watched RAM word. They change nothing the guest sees.
#include "runtime/bus/memory_internal.h"
#include "runtime/bus/memory_storage.h"

#include "runtime/cycles/psx_clock.h"
#include "runtime/dma/dma.h"
#include "runtime/machine/psx_services.h"

uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_shadow_mmio_hits = 0;

PsxD44Record g_d44_ring[32];
uint64_t g_d44_seq = 0;

void memory_note_d44_store(uint32_t value, uint32_t old) {
    PsxD44Record &r = g_d44_ring[g_d44_seq & 31];
    r = {g_d44_seq,
         value,
         old,
         g_debug_last_store_pc,
         (uint32_t)g_dma_exec_depth,
         (uint32_t)g_dma_cur_ch,
         g_dma_cur_madr,
         g_dma_cur_bcr,
         (uint32_t)s_frame_count};
    g_d44_seq++;
}
