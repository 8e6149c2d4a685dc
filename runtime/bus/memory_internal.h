#pragma once
// Bus storage shared by the memory module's own files.
#include <cstdint>

extern uint8_t mod_memory[];
extern uint8_t mod_gpu_dma_memory[];
extern uint32_t mod_memory_used;
extern uint32_t mod_gpu_dma_memory_used;

// Diagnostic ring of word stores to RAM offset 0x79D44 (read by the debug server).
constexpr uint32_t PSX_D44_WATCH_OFFSET = 0x79D44;
struct PsxD44Record {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t store_pc;
    uint32_t dma_depth;
    uint32_t dma_ch;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
};
extern PsxD44Record g_d44_ring[32];
extern uint64_t g_d44_seq;
// Records a word store to that offset (runtime/bus/memory_diag.cpp).
void memory_note_d44_store(uint32_t new_value, uint32_t old_value);

// Cached environment switches: -1 until read (tests may set them).
extern int g_druv_card_evcb_protect;  // PSX_DRUV_CARD_EVCB_PROTECT
extern int g_psx_mmio_wait;           // PSX_MMIO_WAIT
extern int g_psx_poll_proof;          // PSX_POLL_PROOF (cycles)
