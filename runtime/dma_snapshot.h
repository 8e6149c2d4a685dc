#pragma once
// DMA controller snapshot (253 bytes): channel registers, DPCR, DICR, the
// asynchronous transfers, the linked-list walker and the delayed completions.
#include <cstddef>
#include <cstdint>

size_t dma_snapshot_bytes();
// With a null buffer only counts the bytes; returns the bytes written.
size_t dma_snapshot_write(uint8_t *buffer);
// 1 on success; 0 for a record of the wrong length or with an impossible
// walker state, which leaves the controller unchanged.
int dma_snapshot_read(const uint8_t *buffer, size_t length);
