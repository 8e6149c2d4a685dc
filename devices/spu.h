#pragma once
// SPU: the services the execution core calls.
#include <cstdint>

uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
// SPUCNT (0x1F801DAA).
uint32_t spu_ctrl_read();
// DMA channel 4: one word into / out of SPU RAM at the transfer address.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
