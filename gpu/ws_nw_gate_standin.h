#pragma once
// Steerable least form of the engine's per-primitive backdrop answers: no
// primitive is classified or tagged unless a caller says otherwise. The
// flat-backdrop switch and the textured-edge percentage come from the
// widescreen configuration.
struct WsNwGateStandin {
    int backdrop_class = 0;  // answer of ws_nw_prim_backdrop_class
    int tagged = 0;          // answer of ws_nw_prim_tagged
};

extern WsNwGateStandin g_ws_nw_gate_standin;
void ws_nw_gate_standin_reset();
