#pragma once
// VSync-query shortcut of the load accelerator.
#include <cstdint>

struct CPUState;

// 0 unless a shortcut address is configured and equals address (then its result).
int psx_vsync_query_hle_try(CPUState *ctx, uint32_t address);

// Event-horizon call sites of the VSync query (game.toml [load_accel.vsync_query]);
// each list keeps at most VSYNC_QUERY_SITE_CAP distinct non-zero addresses.
constexpr int VSYNC_QUERY_SITE_CAP = 48;
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address);
int psx_vsync_query_hle_event_horizon_count(int extra);
void psx_vsync_query_hle_clear_sites();
