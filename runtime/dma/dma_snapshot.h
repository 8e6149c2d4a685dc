#pragma once
// DMA controller snapshot (253 bytes): channel registers, DPCR, DICR, the
// asynchronous transfers, the linked-list walker and the delayed completions.
#include <cstddef>
#include <cstdint>

uint32_t dma_snapshot_bytes();
// With a null buffer only counts the bytes; returns the bytes written.
uint32_t dma_snapshot_write(uint8_t *buffer);
// 1 on success; 0 for a record of the wrong length or holding a state no
// transfer can reach (flags above 1, more words left than the transfer has,
// a transfer longer than RAM, a walker past its node), which leaves the
// controller unchanged. Cycle credit beyond the words left is clamped.
int dma_snapshot_read(const uint8_t *buffer, size_t length);
// After a whole machine load (RAM included): what the walk derives from the
// restored list, the UI prepass of a walk in flight.
void dma_resync_after_restore();
