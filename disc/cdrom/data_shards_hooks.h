#pragma once
// What the bus and the scheduler tell a data shard capture (disc/cdrom/data_shards.h):
// every RAM access, DMA write, register access and guest thread switch while
// g_ds_recording (runtime/bus/memory_storage.h) is set. Each returns at once
// unless a capture runs. Emulation thread only.
#include <cstdint>

void ds_note_read(uint32_t address, uint32_t bytes);
void ds_note_write(uint32_t address, uint32_t bytes);
void ds_note_dma_write();
void ds_note_thread_switch();
void ds_note_mmio();
