#pragma once
// Widescreen engine: the services the GPU and the GTE call.

// Counts n GTE perspective projections for the current guest frame (1 for
// RTPS, 3 for RTPT); the engine tells 3D frames from 2D ones by it.
void psx_ws_note_gte_project(unsigned n);
