// The two memory windows that mods allocate from: bump allocators, never freed.
#include <cstring>

#include "runtime/bus/memory.h"
#include "runtime/bus/memory_internal.h"

uint8_t mod_memory[PSX_MOD_WINDOW_SIZE];
uint8_t mod_gpu_dma_memory[PSX_MOD_WINDOW_SIZE];
// These counts are also the decode limits: psx_decode_address maps an access to a window only if
// it ends within the allocated bytes.
uint32_t mod_memory_used = 0;
uint32_t mod_gpu_dma_memory_used = 0;

constexpr uint32_t MAX_ALIGNMENT = 4096;

static uint32_t bump_alloc(uint8_t *window, uint32_t &used, uint32_t base, uint32_t length, uint32_t alignment) {
    if (length == 0) return 0;
    if (alignment == 0) alignment = 1;
    if ((alignment & (alignment - 1)) || alignment > MAX_ALIGNMENT) return 0;
    // Rounds up to the power-of-two alignment: used 5 with alignment 4 gives offset 8. Both bases
    // are multiples of 4096, so the guest address is aligned too.
    uint64_t offset = ((uint64_t)used + alignment - 1) & ~(uint64_t)(alignment - 1);
    // Testing offset first keeps the subtraction from wrapping.
    if (offset > PSX_MOD_WINDOW_SIZE || PSX_MOD_WINDOW_SIZE - offset < length) return 0;
    std::memset(window + offset, 0, length);
    used = (uint32_t)(offset + length);
    return base + (uint32_t)offset;
}

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    return bump_alloc(mod_memory, mod_memory_used, PSX_MOD_MEMORY_BASE, length, alignment);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    return bump_alloc(mod_gpu_dma_memory, mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_BASE, length, alignment);
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    // With 0x14 bytes used, 0x80F00010 resolves to 0xF00010; with fewer it falls back to RAM
    // offset 0x100010.
    uint32_t v = address & 0xFFFFFCu;
    if (v >= 0xF00000u && (v - 0xF00000u) + 4 <= mod_gpu_dma_memory_used) return v;
    return address & 0x1FFFFCu;
}

void memory_reset_mod_windows_for_test() {
    // Old bytes stay, but bump_alloc zeroes each block it hands out.
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
}
