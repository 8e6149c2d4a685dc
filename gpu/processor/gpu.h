#pragma once
// The GPU core: GP0 command port, GP1 control port, GPUSTAT/GPUREAD, reset
// and the register snapshot. Everything runs synchronously on the emulation
// thread inside the guest store or DMA transfer that delivers the word.
#include <cstddef>
#include <cstdint>

// 1024x512 16-bit VRAM, row-major: bits 0-4 red, 5-9 green, 10-14 blue, 15 mask.
extern uint16_t vram[512][1024];

// Power-on: gpu_reset_state(1). Called once at machine start.
void gpu_init();
// clear != 0 also zeroes VRAM. GP1(00h) resets with VRAM kept.
void gpu_reset_state(int clear);

// GP0 port (0x1F801810 on write, and DMA channel 2).
void gpu_write_gp0(uint32_t word);
// Guest address of the next GP0 word (-1 = none; 0x1F801810 = from the CPU).
void gpu_set_gp0_source(int32_t addr);
// Words of an opcode: -1 polyline (variable), 0 invalid.
int gp0_command_word_count(uint32_t opcode);

// GP1 port (0x1F801814 on write), GPUSTAT (read 0x1F801814), GPUREAD (read 0x1F801810).
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat();
uint32_t gpu_read_gpuread();

// VBlank entry points of the interrupt controller and the safe point.
void gpu_vblank_tick();
// Runs a VBlank presentation deferred to the safe point (netplay).
void gpu_vblank_flush_present();
// Presentations deferred to the safe point and owed (above 0: the next flush
// runs them); read inline by the safe point's quiet pass.
extern int g_gpu_present_pending;
// Drops any owed deferred presentation (after a state restore).
void gpu_vblank_clear_deferred_present();

// Adds 1 to the ordering-table rank for an empty linked-list node.
void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t word_count);

// Counters of the GP0 path.
uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t *nop, uint64_t *fill, uint64_t *draw, uint64_t *env, uint64_t *copy);
uint32_t gpu_get_opcode_count(uint32_t opcode);

// Debug readers.
struct GpuDrawArea {
    int32_t left, top, right, bottom, offset_x, offset_y;
};
void gpu_get_crtc_debug(int *x1, int *x2, int *y1, int *y2, int *hres1, int *hres2);
void gpu_get_draw_area(GpuDrawArea *out);
// gr_vram_read inside 1024x512, else 0.
uint16_t gpu_vram_peek(int x, int y);

// Register snapshot: a fixed 288-byte little-endian record (VRAM not included).
uint32_t gpu_snapshot_bytes();
// Writes the record into buf (at least 288 bytes); null only counts. Returns the size.
uint32_t gpu_snapshot_write(uint8_t *buf);
// 0 and nothing changed unless len is exactly the record size; else restores, 1.
int gpu_snapshot_read(const uint8_t *buf, size_t len);
uint32_t gpu_cosim_snapshot_bytes();
uint32_t gpu_cosim_snapshot_write(uint8_t *buf);
// Writes the fields as text (" name hex"); returns the length written.
int gpu_cosim_dump(char *buf, int size);
