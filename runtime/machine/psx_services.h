#pragma once
// What the console core takes from the layers above it (front end, state,
// netplay, overlays, mods), as a table the core owns and those layers fill by
// an explicit call at start-up. Until then every entry is its least form: no
// session, no overlay, no mod, full volume. The core never includes a header
// of a layer above it.
#include <cstdint>

struct CPUState;

// Register fingerprint of one call: r0-r31, HI, LO.
struct OverlayRegsSnap {
    uint32_t r[32];
    uint32_t hi;
    uint32_t lo;
};

struct PsxServices {
    // Safe-point executors (savestate, rewind, self-check, netplay rollback).
    void (*savestate_poll)(CPUState *ctx, uint32_t resume_pc);
    void (*psx_rewind_poll)(CPUState *ctx, uint32_t resume_pc);
    void (*psx_selfcheck_poll)(CPUState *ctx, uint32_t resume_pc);
    void (*psx_netplay_poll_snap)(CPUState *ctx, uint32_t resume_pc);
    void (*psx_netplay_pump)();
    uint32_t (*psx_netplay_rb_sticky_bb_pc)();
    int (*psx_netplay_rb_recover_null_pc)(CPUState *ctx, uint32_t *pc);
    // The drive's CD bisect lines.
    int (*psx_netplay_cd_bisect_active)();
    uint32_t (*psx_netplay_sim_tick)();
    int (*psx_netplay_is_resimulating)();

    // Mod hooks: function entries, disc sectors, VBlank plug-ins, VRAM text,
    // the dispatch of the watched address (g_mod_dispatch_watch), and text
    // translation at dispatch (while g_text_xlate_dispatch_on).
    void (*psx_mod_function_entry)(CPUState *ctx, uint32_t pc);
    void (*mod_runtime_on_dispatch)(uint32_t pc);
    int (*mod_runtime_patch_disc_sector)(uint32_t lba, int kind, uint8_t *data, int length);
    void (*mod_runtime_on_vblank)();
    void (*text_xlate_vram_upload)(int x, int y, int w, int h);
    void (*text_xlate_on_dispatch)(CPUState *ctx, uint32_t pc);

    // Overlay loader and capture hooks of the dispatcher, bus, DMA and scheduler.
    bool (*overlay_fp_enabled)();
    void (*overlay_regs_snap)(OverlayRegsSnap *snap, const CPUState *ctx);
    void (*overlay_fp_log)(uint32_t pc, const OverlayRegsSnap *snap, const CPUState *ctx, int native);
    bool (*overlay_loader_dispatch)(CPUState *ctx, uint32_t pc);
    bool (*overlay_loader_call_native)(CPUState *ctx, uint32_t target);
    bool (*overlay_loader_is_candidate)(uint32_t phys);
    void (*overlay_loader_note_code_write)();
    void (*overlay_loader_active_write_check)(uint32_t address, uint32_t size);
    void (*overlay_loader_resync_validation_after_restore)();
    void (*overlay_loader_shadow_escape_fixup)(uint64_t epoch, uint64_t value);
    int (*overlay_loader_shadow_native_thread_switch_bail)();
    void (*overlay_loader_shadow_scheduler_escape_fixup)();
    void (*overlay_capture_before_dma)(uint32_t ram_offset, uint32_t length);
    void (*overlay_capture_on_dma)(uint32_t ram_offset, uint32_t length, const uint8_t *bytes);

    // Host output volume in percent (0..100).
    int (*host_volume_get)();

    // The one-shot boot-state capture at the game's start (state/blob/boot_state.h).
    void (*boot_state_trigger_capture)(CPUState *ctx);
    // Guest entry of the native overlay function now running, 0 for none.
    uint32_t (*overlay_loader_get_inprogress)();
};

extern PsxServices g_psx_services;

// Asked at every safe point, so plain flags the core owns and the layer above
// sets when a session or the self-check starts and stops.
extern int g_psx_netplay_active;
extern int g_psx_selfcheck_active;

// The physical address whose dispatch the mod runtime must see (the game's
// entry, until the plan's executable writes are checked), or the "off" value
// that no physical address equals: the dispatch path pays one compare.
constexpr uint32_t MOD_DISPATCH_WATCH_OFF = 0xFFFFFFFFu;
extern uint32_t g_mod_dispatch_watch;

// Set by the text translator while it captures or translates: the dispatch
// path then calls text_xlate_on_dispatch, else it pays one flag test.
extern int g_text_xlate_dispatch_on;

// The front end's host frame counter; the core only reads it (low 32 bits) to
// stamp diagnostic records.
extern uint64_t s_frame_count;

// Non-null only while compiled overlay code runs: the running shard's flush of
// the cycles it counted but has not charged yet; the bus calls it before each store.
extern void (*g_overlay_flush_pending_cycles)();
extern int g_shadow_mmio_watch;  // added to g_shadow_mmio_hits on each I/O access
