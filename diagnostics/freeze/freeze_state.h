#pragma once
// State shared by the heartbeat thread, the freeze-dump writer and the
// emulation thread that publishes what they read.
#include <atomic>
#include <cstdint>

#include "diagnostics/freeze/freeze_dump_policy.h"
#include "diagnostics/freeze/freeze_heartbeat.h"
#include "diagnostics/traces/diag_peek.h"
#include "runtime/bus/memory_storage.h"

// The guest CPU record, the scratchpad and the RAM peeks beside the registers.
struct FreezeCpuCopy {
    uint32_t has_scratchpad;  // registers without a CPU record stay 0
    uint32_t pc, hi, lo, sr, cause, epc;
    uint32_t gpr[32];
    uint8_t scratchpad[PSX_SCRATCHPAD_SIZE];
    DiagRegisterPeeks peeks;
};

// Everything the heartbeat and the dumps show of the machine, read at one
// moment on the emulation thread. The sample's wall clock is the reader's.
struct FreezeReading {
    HeartbeatSample s;
    uint64_t total_checks;
    int32_t dispatch_count;
    uint64_t cooldown;
    uint64_t exc_entries;
    uint32_t sio_pending, sio_countdown;
    int32_t sio_card_active;
    uint64_t tx_writes;
    uint32_t i_mask;
    uint32_t t1_target, t1_mode;
    // The call-bail ledger's top entry, its first bail and the return-address tripwire.
    uint32_t bail_top_fn, bail_top_target, bail_top_sp, bail_top_ra, bail_top_distinct;
    uint64_t bail_top_count;
    uint32_t bail_first_ra, bail_first_target, bail_first_frame, bail_first_in_exc;
    int32_t ra_tw_latched;
    uint32_t ra_tw_site, ra_tw_pc, ra_tw_prev_ra, ra_tw_frame, ra_tw_in_exc, ra_tw_sp;
    uint64_t dirty_blocks, dirty_pump_max_gap, dirty_pump_count;
    uint64_t bail_first, bail_resolved, bail_flattened, bail_anomaly;
    FreezeCpuCopy cpu;
};

constexpr int HEARTBEAT_RING = 64;

struct HeartbeatRing {
    HeartbeatSample samples[HEARTBEAT_RING];
    int32_t head;   // next slot to write
    int32_t count;  // samples held
};

extern char g_freeze_backend[32];
extern FreezeDumpPolicy g_freeze_policy;
extern std::atomic<int> g_freeze_last_wedge_kind;

// Reads the machine now: emulation thread only.
void freeze_take_reading(FreezeReading *r);
// What the emulation thread published last (zeros before its first answer),
// with the wall clock of now. Any thread, also inside a signal handler.
void freeze_read_published(FreezeReading *r);
// The heartbeat's ring as of its last tick, for writers on other threads.
void freeze_ring_copy(HeartbeatRing *out);
// Heartbeat ticks completed since the process started.
uint64_t freeze_heartbeat_ticks();

// The line of the i-th oldest ring sample ("    {...}," and a new line, no
// comma after the newest); returns 1 when it fitted.
int freeze_format_ring_line(char *buf, size_t size, const HeartbeatRing &ring, int i);
struct DiagText;
// Shared key blocks: the opening brace through "tx_writes" (the heartbeat adds
// the cooldown and the SIO interrupt keys), the dirty-RAM counters, and the
// debug-server and call-bail counters.
void freeze_format_head(DiagText *t, const FreezeReading &r, int heartbeat);
void freeze_format_dirty(DiagText *t, const FreezeReading &r);
void freeze_format_tcp_bail(DiagText *t, const FreezeReading &r);
// The CPU, scratchpad and RAM-peek block shared by the heartbeat and the dumps.
void hb_format_cpu_scratchpad(char *buffer, size_t size, const FreezeCpuCopy &cpu);
// Writes one freeze dump of `kind`; 1 on success. stack_samples 0 none, 1 one, 8 eight.
int freeze_dump_write(const FreezeReading &r, const HeartbeatRing &ring, int kind, int stack_samples);
