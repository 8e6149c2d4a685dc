#pragma once
// DMA controller at 0x1F801080-0x1F8010FF: seven channels, DPCR and DICR, and
// the context the bus reads while DMA moves data. Emulation thread only.
#include <cstdint>

void dma_init();

uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
// Partial store: `value` already in its lane, `lane_mask` covers the lane.
void dma_write_masked(uint32_t address, uint32_t value, uint32_t lane_mask);

// Moves the asynchronous channels and counts down delayed completions.
void dma_advance(uint32_t cycles);
// Cycles to the next DMA event: 0xFFFFFFFF when none (or mask bit 3 clear).
uint32_t dma_cycles_to_irq(uint32_t mask);
uint32_t dma_cycles_to_internal_event();
// No transfer moving and no completion waiting: advancing does nothing and no
// event comes until a register write starts a channel.
// The answer of dma_cycles_to_internal_event shrinks by the cycles advanced
// until an event, a register access or a host call changes the controller.
int dma_distance_steady();
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);

// 1 while a channel 3 transfer is active and may run.
int dma_cdrom_transfer_active();
// The CD-ROM channel has a transfer or a completion under way: only then can a
// DMA step change what the drive sees of it.
int dma_cdrom_channel_engaged();
// A transfer moves data while the DMA advances (MDEC, GPU linked list,
// CD-ROM) or the CD-ROM channel is engaged: an advance may then change what
// another device or the guest sees.
int dma_moves_data();
// Nothing but the GPU's linked-list walk moves, and it takes its next node
// step in the next cycle: the controller's next event is always the next
// cycle, and a step changes only the walk and what it feeds the GPU.
int dma_only_the_walk_steps();
// dma_advance(1) while that holds: the walk's next step. Returns whether it
// still holds (the walk goes on and its next step is the next cycle).
int dma_walk_step();
uint32_t dma_get_dicr();
uint32_t dma_get_dpcr();

extern int g_dma_exec_depth;         // above 0 while DMA moves data through the bus
extern uint32_t g_dma_initiator_pc;  // guest store address that started the DMA
extern int g_dma_cur_ch;             // -1 when none (diagnostics)
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
