#pragma once
// GP0 VRAM commands: fill (02h), copy (80h) and the CPU<->VRAM transfers.
#include <cstdint>

void gp0_fill();
void gp0_copy();
void gp0_cpu_to_vram_start();
// One data word (two pixels) of an active CPU-to-VRAM transfer.
void gp0_cpu_to_vram_word(uint32_t word);
void gp0_vram_to_cpu_start();
