#pragma once
// MDEC: the services the execution core calls.
#include <cstdint>

uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);
// DMA channel 0 (input).
int mdec_dma_write_ready();
void mdec_dma_write_word(uint32_t word);
// Hands `count` words straight from RAM; returns how many the decoder took.
uint32_t mdec_dma_write_words(const uint8_t *words, uint32_t count);
// DMA channel 1 (output).
int mdec_dma_read_ready();
uint32_t mdec_dma_read_word();
void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);
