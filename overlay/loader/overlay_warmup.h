#pragma once
// Image warm-up: a thread of its own loads a few likely shards early (those
// of the boot text region) so their images are in memory when the game first
// jumps there; load_one_dll then loads them again for real and the warmed
// module is released. One slot per cache row moves between idle (0), queued
// (1), warmed (2), cancelled (3) and failed (-1) only by compare-and-swap or
// exchange; the emulation thread cancels (1 -> 3) and reclaims (2 -> 0).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

extern std::atomic<int> g_overlay_image_warm_pending;  // jobs in flight
extern std::atomic<int> g_overlay_image_warm_loaded;   // modules warmed

enum : int { WARM_IDLE = 0, WARM_QUEUED = 1, WARM_WARMED = 2, WARM_CANCELLED = 3, WARM_FAILED = -1 };

struct WarmJob {
    int row;
    std::string path;
};

// Queues the jobs whose slots go from idle to queued and starts the thread,
// which loads them once `not_before_ms` (monotonic milliseconds) has come;
// false (everything undone) when nothing was queued or it cannot start.
bool overlay_image_warm_start(std::vector<WarmJob> jobs, const std::string &root, uint64_t not_before_ms);
int overlay_warm_state(int cache_row);

// Cancels a queued warm-up of the row (1 -> 3).
void overlay_warm_cancel_queued(int cache_row);
// Releases a warmed module of the row (2 -> 0).
void overlay_warm_release(int cache_row);
// Both, for one row or for every row.
void overlay_warm_cancel(int cache_row);
void overlay_warm_drop_all();
// Stops a running warm-up thread (waits for it), all slots idle, counters zero.
void overlay_warm_reset();
