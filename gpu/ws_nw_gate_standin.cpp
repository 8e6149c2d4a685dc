/*
 * Two answers come from a resettable record and two from g_ws_setup, so ws_nw_gate_standin_reset
 * leaves the configured switches alone.
 */
#include "gpu/ws_nw_gate_standin.h"

#include "gpu/ws_nw_gate.h"
#include "gpu/ws_setup.h"

WsNwGateStandin g_ws_nw_gate_standin;

void ws_nw_gate_standin_reset() { g_ws_nw_gate_standin = WsNwGateStandin{}; }

int ws_nw_prim_backdrop_class() { return g_ws_nw_gate_standin.backdrop_class; }
int ws_nw_prim_tagged() { return g_ws_nw_gate_standin.tagged; }
int ws_nw_flat_backdrop_on() { return g_ws_setup.nw_flat_backdrop; }
// The stored scale counts only while the switch is on.
int ws_nw_tex_edge_pct() { return g_ws_setup.nw_textured_edges ? g_ws_setup.nw_textured_edge_scale : 0; }
