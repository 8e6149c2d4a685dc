/*
 * Records command words, list hooks and vblank calls, and answers reads from preset values. A
 * source address set beforehand is attached to the next GP0 word only. The list hooks keep a
 * running rank, which is -1 at the start and end of a list.
 */
#include "doubles/gpu/gpu_double.h"

#include "gpu/gpu.h"
#include "gpu/gpu_ws_linked_list.h"

GpuDouble g_gpu_double;

void gpu_double_reset() { g_gpu_double = GpuDouble{}; }

void gpu_set_gp0_source(int32_t addr) { g_gpu_double.gp0_source = addr; }

void gpu_write_gp0(uint32_t word) {
    g_gpu_double.gp0.push_back({(uint32_t)g_gpu_double.gp0_source, word});
    // Used once: a second word without a new source is logged with -1, stored as 0xFFFFFFFF.
    g_gpu_double.gp0_source = -1;
}

void gpu_write_gp1(uint32_t word) { g_gpu_double.gp1.push_back(word); }

uint32_t gpu_read_gpuread() {
    uint32_t v = g_gpu_double.gpuread_value;
    // Steps after the copy, so the first read returns the preset itself: 5 with step 2 gives 5, 7,
    // 9.
    g_gpu_double.gpuread_value += g_gpu_double.gpuread_step;
    return v;
}

uint32_t gpu_read_gpustat() { return g_gpu_double.gpustat_value; }

void gpu_vblank_tick() {
    g_gpu_double.vblank_ticks++;
    if (g_gpu_double.on_vblank) g_gpu_double.on_vblank();
}

void gpu_vblank_flush_present() { g_gpu_double.flushes++; }
void gpu_vblank_clear_deferred_present() { g_gpu_double.clear_deferred++; }

void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t word_count) {
    g_gpu_double.ws_nodes.push_back({node_addr, word_count});
    // Nodes without words raise the rank: after a begin, three of them give 0, 1, 2. Nodes
    // carrying words leave it as is.
    if (word_count == 0) g_gpu_double.ot_rank++;
}

void gpu_ws_begin_linked_list() {
    g_gpu_double.ws_begins++;
    g_gpu_double.ot_rank = -1;
}

void gpu_ws_end_linked_list() {
    g_gpu_double.ws_ends++;
    g_gpu_double.ot_rank = -1;
}

void gpu_ws_prepass_linked_list(uint32_t start_addr) {
    g_gpu_double.ws_prepasses++;
    g_gpu_double.ws_prepass_start = start_addr;
}

void gpu_ws_restore_linked_list_rank(int rank) { g_gpu_double.ot_rank = rank; }

void gpu_ws_validate_linked_list_header(uint32_t node_addr, uint32_t header) {
    g_gpu_double.ws_headers.push_back({node_addr, header});
}

void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
