/*
 * Holds the 2D background layout in one global: configuring overwrites all eight numbers, in the
 * order WsSetup lists them, and resetting zeroes them.
 */
#include "gpu/widescreen/ws_setup.h"

WsSetup g_ws_setup;

void ws_setup_reset() { g_ws_setup = WsSetup{}; }

void gpu_ws_bg2d_configure(int32_t layer_base, int32_t ring_base, int32_t map_size_addr, int32_t layer_stride_addr,
                           int32_t ring_cols, int32_t layer_count, int32_t layer_struct_stride, int32_t packet_cap) {
    g_ws_setup.bg2d = {layer_base, ring_base,   map_size_addr,       layer_stride_addr,
                       ring_cols,  layer_count, layer_struct_stride, packet_cap};
}
