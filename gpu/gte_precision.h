#pragma once
// Widescreen projection and precision side effects that hook into the GTE's
// projection and NCLIP commands. Emulation thread only.
#include <cstdint>

namespace PSXTovrel::GTE {

// Non-zero while a replayed run is active whose side effects must not count.
bool replay_sandbox_active();
// Projected X before the screen offset (IR1 x quotient) after the widescreen
// X scale for a vertex of depth sz3.
int64_t ws_scale_projected_x(int64_t p, uint16_t sz3);
// Records the full-precision position (OFX + P, OFY + Q) of a new screen word.
void geometry_correction_store(uint32_t sxy2, int64_t x, int64_t y);
// NCLIP result: records the precise winding sign of SXY0-SXY2 beside MAC0.
void nclip_precise_record(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2);

}  // namespace PSXTovrel::GTE

// After every SWC2 of GTE data register n to guest `address`.
void gte_precision_store_word(uint32_t address, uint32_t n);
// After a machine-state load: precise shadows of the old timeline are dropped.
void gte_precision_timeline_invalidate();
