#pragma once
// VSync-wait skipping during disc loads: the game's VSync query routine,
// replaced when the dispatcher is about to run it. While the guest waits for
// the drive during a load (a data read runs or a second response is due), the
// replacement first moves the guest clock to the next device event, so a wait
// loop costs no host time; that decision rests on the drive's saved state
// alone. Dormant until a routine address is configured.
// Emulation thread only.
#include <cstdint>

struct CPUState;

// The routine and the guest addresses of the variables it reads.
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
// Switches; each stores flag != 0 and returns it.
int psx_vsync_query_hle_set_enabled(int flag);
int psx_vsync_query_hle_set_horizon_enabled(int flag);
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
int psx_vsync_query_hle_set_horizon_any(int flag);
// Event-horizon call sites (return addresses) that may skip, from game.toml
// [load_accel.vsync_query]; each list keeps at most VSYNC_QUERY_SITE_CAP
// distinct non-zero addresses.
constexpr int VSYNC_QUERY_SITE_CAP = 48;
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address);
int psx_vsync_query_hle_event_horizon_count(int extra);
void psx_vsync_query_hle_clear_sites();
// 1 when address is the configured routine and the replacement ran (the
// compiled routine must not run then); else 0. Every dispatch asks: one
// compare with the configured routine (0: none) unless it is that routine.
extern uint32_t g_vsync_query_hle_func;
int psx_vsync_query_hle_run(CPUState *ctx, uint32_t address);
inline int psx_vsync_query_hle_try(CPUState *ctx, uint32_t address) {
    return g_vsync_query_hle_func && address == g_vsync_query_hle_func ? psx_vsync_query_hle_run(ctx, address) : 0;
}
// Counters as JSON members without braces; returns the characters written.
int psx_vsync_query_hle_stats_json(char *buffer, int size);
// Hits and skipped cycles of both site lists together; null pointers skipped.
void psx_vsync_query_hle_horizon_totals(uint64_t *hits, uint64_t *cycles);
// Back to the start-up state (no routine, switches at their defaults, no
// sites, counters zero); for a new machine and for tests.
void psx_vsync_query_hle_reset();
