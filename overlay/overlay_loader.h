#pragma once
// Overlay loader: the hooks the execution core calls.
#include <cstdint>

// The flush hook, the MMIO watch and OverlayRegsSnap are the core's.
#include "runtime/psx_services.h"

bool overlay_fp_enabled();
void overlay_regs_snap(OverlayRegsSnap *snap, const CPUState *ctx);
void overlay_fp_log(uint32_t pc, const OverlayRegsSnap *snap, const CPUState *ctx, int native);
// Runs the compiled overlay function for a guest entry; true if it ran
// (ctx->pc then holds the continuation or 0).
bool overlay_loader_dispatch(CPUState *ctx, uint32_t pc);
// From the interpreter: runs a compiled overlay function as a nested call.
bool overlay_loader_call_native(CPUState *ctx, uint32_t target);
// The physical address is the exact entry of a compiled candidate.
bool overlay_loader_is_candidate(uint32_t phys);
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(uint32_t address, uint32_t size);
void overlay_loader_resync_validation_after_restore();
// Forgets remembered lazy-load misses (after a state load).
void overlay_loader_clear_lazy_miss();
// While frozen, on-demand loads, commits and rescans are refused (the
// self-check keeps the set of native overlays fixed across its replays).
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen();
// Native overlay candidates currently valid.
uint32_t overlay_loader_registered_count();

// After a long jump out of a handler: runs a pending cycle-flush hook and ends
// a shadow comparison started at or after the epoch.
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint64_t value);
// During a shadow run of native overlay code: marks it bailed, sets the call bail, returns 1.
int overlay_loader_shadow_native_thread_switch_bail();
// After a long jump to the scheduler loop: runs and clears a pending escape
// hook and cleans up an active shadow run.
void overlay_loader_shadow_scheduler_escape_fixup();
