#pragma once
// The freeze heartbeat: a background thread that samples the guest's progress
// counters every 100 ms, keeps the last 64 samples, classifies the last two
// seconds as healthy or as a kind of freeze, rewrites
// "psx_freeze_heartbeat.json" and, when the dump policy asks, writes a freeze
// dump "psx_freeze_dump_<backend>_<epoch>_<n>.json".
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "diagnostics/debug_hooks.h"

struct HeartbeatSample {
    uint64_t frame;        // host frame counter
    uint64_t cycles;       // guest cycle count
    uint64_t exc_re;       // exception re-entry blocks
    uint64_t dirty_insns;  // instructions interpreted
    uint32_t cur_fn;
    uint32_t store_pc;
    uint32_t i_stat;
    uint16_t sio_stat;
    uint16_t sio_ctrl;
    uint8_t in_exc;
    uint8_t mc_max;
    int64_t wall;  // seconds since 1970
    uint64_t tcp_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired;
    uint64_t irq_taken;    // interrupt exceptions the guest entered
    uint64_t vblank_acks;  // VBlank interrupts the guest acknowledged
    uint64_t pauses;       // pauses on purpose begun so far
    uint8_t paused;        // the guest was paused on purpose when sampled
};

// Starts the heartbeat; the calling thread is the emulation thread it watches.
// name null or empty keeps "psx-runtime". Returns 1 when already started, 2 when
// the thread was created, 0 when it could not be.
int freeze_heartbeat_start(const char *name);
// Stops the thread and waits for it (orderly shutdown; a later start begins afresh).
void freeze_heartbeat_stop();
// One tick: sample, classify, maybe dump, rewrite the heartbeat file.
void heartbeat_write();

// The guest paused on purpose (the save-state menu, the rewind panel) or
// running again. The frame counter stands still while paused, so a window
// that saw a pause reports no freeze. Any thread.
void freeze_heartbeat_set_paused(bool paused);

// The kind of freeze between the newest sample and the one 19 ticks older.
int heartbeat_classify(const HeartbeatSample &newest, const HeartbeatSample &older);
// The fatal freeze dump (kind 4), written once per process. Async-signal-safe;
// waits a bounded time for an automatic dump in progress.
void freeze_heartbeat_fatal_dump(const char *reason);
// "psx_freeze_dump_%s_%lld_%u.json"; 1 when it fitted whole.
int freeze_dump_format_path(char *buffer, size_t size, const char *backend, long long epoch, unsigned sequence);
