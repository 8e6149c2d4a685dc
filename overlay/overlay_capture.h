#pragma once
// Overlay capture: what DMA tells it about RAM it overwrites and loads.
#include <cstdint>

// Before DMA overwrites [offset, offset + length): preserve executed pages.
void overlay_capture_before_dma(uint32_t ram_offset, uint32_t length);
// After DMA loaded a block: record it in the capture store.
void overlay_capture_on_dma(uint32_t ram_offset, uint32_t length, const uint8_t *bytes);
