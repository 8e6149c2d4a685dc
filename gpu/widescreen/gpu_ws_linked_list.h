#pragma once
// Widescreen engine's view of GPU linked-list DMA: a prepass over the display
// list and validation of what the DMA walk meets against it.
#include <cstdint>

void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t start_addr);
void gpu_ws_restore_linked_list_rank(int rank);
void gpu_ws_validate_linked_list_header(uint32_t node_addr, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_addr, uint32_t word_count);
// The UI prepass over the current display list: discarded (no records, not
// dense, rank -1), its dense flag and the rank it keeps.
void gpu_ws_ui_prepass_discard();
// The ordering-table rank of the node GP0 is executing (-1 outside a walk).
int gpu_ws_linked_list_rank();
int gpu_ws_ui_prepass_dense();
int gpu_ws_ui_prepass_rank();
