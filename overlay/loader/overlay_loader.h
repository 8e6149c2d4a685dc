#pragma once
// Overlay loader: native candidates from the compiled shard cache, and the
// hooks the execution core calls. Emulation thread only unless stated.
#include <cstdint>

struct OverlayLibrary;

// The flush hook, the MMIO watch and OverlayRegsSnap are the core's.
#include "runtime/machine/psx_services.h"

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

// Start-up: keeps the cache root (at most 511 characters), the game id (63)
// and the configuration hash, fills the callback table, scans the cache and
// loads the BIOS-resident shards. Until it ends every query answers
// "inactive". Called once, by the overlay worker.
void overlay_loader_init(const char *cache_root, const char *game_id, uint32_t config_hash);
// Back to the state before init: inactive, tables empty, shards unloaded.
void overlay_loader_reset();
int overlay_loader_active();  // any thread
// Rebuilds the cache index from the two flavour folders (with the ABI sweep)
// and the lazy index from their manifests.
void scan_cache_dir();
// Loads every complete BIOS-resident shard of the index.
void load_bios_resident_shards();
// Checks one shard against its manifest and registers its functions: the
// number registered (> 0), 0 when refused, -1 when it duplicates a loaded
// pair. Takes ownership of `lib` when given (an already opened module).
int load_one_dll(const char *path, OverlayLibrary *lib);
// The last message of the loader (refusals, full tables, loads).
const char *overlay_loader_last_msg();
// "linux-x64".
const char *overlay_loader_arch_abi();
// Load times in microseconds: total, longest, last.
void overlay_loader_get_load_timing(uint64_t *total, uint64_t *max, uint64_t *last);
// Does nothing; the capture's DMA hook calls it.
void overlay_loader_check_cache();
// Whether a complete shard of this region and window checksum is indexed
// whose every function matches RAM now.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t checksum);

// After a long jump out of a handler: runs a pending cycle-flush hook and ends
// a shadow comparison started at or after the epoch.
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint64_t value);
// During a shadow run of native overlay code: marks it bailed, sets the call bail, returns 1.
int overlay_loader_shadow_native_thread_switch_bail();
// After a long jump to the scheduler loop: runs and clears a pending escape
// hook and cleans up an active shadow run.
void overlay_loader_shadow_scheduler_escape_fixup();
