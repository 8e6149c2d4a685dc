#pragma once
// The loader's dispatch of native overlay code: candidate validation and
// lookup, the unwinding of native calls, the switches and lists the debug
// server and the overlay worker set. Its state is in
// overlay/loader/overlay_dispatch_state.h. Emulation thread only.
#include <cstdint>

#include "overlay/loader/overlay_dispatch_state.h"

struct CPUState;

// Validates a candidate against RAM: the page-generation fast path, else the
// CRC and code shape (a stale one that matches again becomes valid).
bool overlay_validate_candidate(int32_t index, bool count_revalidation);
// The preferred valid candidate whose ranges hold the physical address, or -1.
int32_t overlay_find_by_range(uint32_t phys);
// After a long jump out of native code: runs the pending flush hook, drops the
// native calls (and interpreter call units) started at or after `epoch` (all
// of them for the scheduler's unwinding) and reinstates the hook of the
// innermost call still running.
void overlay_dispatch_unwind(bool all, uint64_t epoch);
// Counters, caches, stack, blocklist, ring and hot table back to start-up.
void overlay_dispatch_reset();
void overlay_hot_count(uint32_t entry);
// Reads PSX_NATIVE_BLOCK, PSX_OVERLAY_NATIVE_OFF and PSX_FORCE_INTERP (loader
// start-up).
void overlay_dispatch_read_env();

// Switches and lists (debug server, overlay worker).
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
// The new count, the old count when present, -1 when 64 are held.
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear();
// Copies up to `capacity` entries; returns the full count.
int overlay_loader_native_block_list(uint32_t *out, int capacity);
uint64_t overlay_loader_native_block_hits();
uint32_t overlay_loader_native_inprogress();
uint32_t overlay_loader_get_inprogress();
int overlay_loader_call_unit_depth();
