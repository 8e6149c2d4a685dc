#pragma once
// The widescreen engine's state keyed to presented frames (activity stamps,
// overhang and phase tracking, sprite tags, the aspect cone's object memory),
// as one record of gpu_ws_frame_state_bytes() bytes: saved beside a snapshot
// by whoever will set the frame counter back to that snapshot's frame, and
// restored with it. Emulation thread only.
#include <cstddef>
#include <cstdint>

size_t gpu_ws_frame_state_bytes();
void gpu_ws_frame_state_save(uint8_t *out);
void gpu_ws_frame_state_restore(const uint8_t *in);
