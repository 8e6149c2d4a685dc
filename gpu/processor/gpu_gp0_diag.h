#pragma once
// Diagnostic records of the GP0 path, read only by the debug server.
#include <cstdint>

// One GP0 packet ring entry (104 bytes).
struct Gp0RingEntry {
    uint32_t frame;
    uint32_t seq;
    int32_t source_addr;
    uint32_t last_store_pc;
    uint32_t current_func;
    uint32_t guest_ra;
    uint8_t opcode;
    uint8_t words;    // 255 for 256 or more, 1 for a polyline
    int16_t ot_rank;  // ordering-table rank in the list walk (-1 outside one)
    uint32_t w[12];
    uint32_t stack_code[6];
    uint32_t sp;
};
static_assert(sizeof(Gp0RingEntry) == 104, "ring entries are 104 bytes");

uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_max_words();
// Host frames of the oldest and newest held entries (both 0 when empty).
void gpu_gp0_ring_frame_span(uint32_t *oldest, uint32_t *newest);
// Copies the held entries of `frame`, oldest first, up to `max`; returns how many.
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingEntry *out, int max);

// VBlank interrupts raised by the status-poll shortcut (PSX_POLLHACK_VBLANK).
extern uint64_t g_pollhack_vblank_count;

// Draw-offset statistics of the last finished frame.
void gpu_get_draw_offset_stats(int32_t *count, int32_t *min_y, int32_t *max_y);

// Shaded-quad capture (38h): armed until read back.
struct ShadedQuadCapture {
    int32_t x[4], y[4];
    uint32_t rgb[4];
};
void gpu_arm_shaded_quad_capture();
// Disarms and returns the buffer; *count receives the number of quads.
const ShadedQuadCapture *gpu_get_shaded_quad_capture(int *count);
// Called by the shaded-quad executor while the capture is armed.
void gp0_capture_shaded_quad(const int32_t x[4], const int32_t y[4], const uint32_t rgb[4]);

// The first 128 CPU-to-VRAM commands and the first 32 VRAM-to-CPU commands.
struct GpuA0Record {
    uint16_t x, y, w, h;
    uint32_t func;     // guest function running
    uint32_t regs[6];  // a0-a3, sp, ra
    uint32_t s1, s2;
    uint32_t frame;
    uint32_t data[4];  // first data words
    uint32_t data_count;
};
struct GpuC0Record {
    uint16_t x, y, w, h;
    uint32_t func, pc, ra;
    uint32_t sp, s1;   // for the debugger's c0_history
    uint32_t data[4];  // first words read through GPUREAD
    uint32_t data_count;
};
int gpu_get_a0_count();
const GpuA0Record *gpu_get_a0_history(int i);
// Ten guest RAM words starting at the command's a0 (zero when a0 is not in RAM).
const uint32_t *gpu_get_a0_extra(int i);
// Guest address of the command's first word (-1 = none).
int32_t gpu_get_a0_src(int i);
int gpu_get_c0_count();
const GpuC0Record *gpu_get_c0_history(int i);

// Forgets both histories (a new recording starts from the next transfer).
void gp0_diag_reset_transfer_history();

// Called by the transfer paths.
void gp0_diag_note_cpu_to_vram_start();
void gp0_diag_note_cpu_to_vram_word(uint32_t word);
void gp0_diag_note_vram_to_cpu_start();
void gp0_diag_note_gpuread(uint32_t word);
