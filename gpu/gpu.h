#pragma once
// GPU: the ports and the VBlank entry the execution core calls.
#include <cstdint>

// Guest address of the next GP0 word (-1 = none; 0x1F801810 = from the CPU).
void gpu_set_gp0_source(int32_t addr);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpuread();
uint32_t gpu_read_gpustat();

// Called by the interrupt controller at every VBlank.
void gpu_vblank_tick();
// Runs a VBlank presentation deferred to the safe point (netplay).
void gpu_vblank_flush_present();
// Drops any owed deferred presentation (after a state restore).
void gpu_vblank_clear_deferred_present();
// Adds 1 to the ordering-table rank for an empty linked-list node.
void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t word_count);
