#pragma once
// Image warm-up slots: one per cache row, moved between idle (0), queued (1),
// warmed (2, a module holds the image), cancelled (3) and failed (-1) only by
// compare-and-swap or exchange.
#include <cstdint>

// Cancels a queued warm-up of the row (1 -> 3) and releases a warmed module (2 -> 0).
void overlay_warm_cancel(int cache_row);
// Cancels every queued warm-up and releases every warmed module.
void overlay_warm_drop_all();
// All slots idle, counters zero (loader start-up and reset).
void overlay_warm_reset();
