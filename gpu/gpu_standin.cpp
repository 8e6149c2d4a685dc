/*
 * Implements the linked-list hooks by counting calls and logging nodes and headers into one global
 * record. Begin and end both put the rank back to -1, nodes with a word count of zero raise it,
 * and the prepass rank query reads it. Switching off the per-node record stops the logs but leaves
 * the rank and the counters running.
 */
#include "gpu/gpu_standin.h"

#include "gpu/gpu.h"
#include "gpu/gpu_ws_linked_list.h"
#include "platform/standin_log.h"

GpuStandin g_gpu_standin;

void gpu_standin_reset() { g_gpu_standin = GpuStandin{}; }

void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t word_count) {
    if (g_gpu_standin.record_linked_list) standin_log(g_gpu_standin.ws_nodes, {node_addr, word_count});
    // Starting from -1, the first empty node gives rank 0.
    if (word_count == 0) g_gpu_standin.ot_rank++;
}

void gpu_ws_begin_linked_list() {
    g_gpu_standin.ws_begins++;
    g_gpu_standin.ot_rank = -1;
}

void gpu_ws_end_linked_list() {
    g_gpu_standin.ws_ends++;
    g_gpu_standin.ot_rank = -1;
}

void gpu_ws_prepass_linked_list(uint32_t start_addr) {
    g_gpu_standin.ws_prepasses++;
    g_gpu_standin.ws_prepass_start = start_addr;
}

void gpu_ws_restore_linked_list_rank(int rank) { g_gpu_standin.ot_rank = rank; }

void gpu_ws_validate_linked_list_header(uint32_t node_addr, uint32_t header) {
    if (g_gpu_standin.record_linked_list) standin_log(g_gpu_standin.ws_headers, {node_addr, header});
}

void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}

void gpu_ws_ui_prepass_discard() { g_gpu_standin.ot_rank = -1; }
int gpu_ws_ui_prepass_dense() { return 0; }
int gpu_ws_ui_prepass_rank() { return g_gpu_standin.ot_rank; }
