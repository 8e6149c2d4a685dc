#pragma once
// State shared by the heartbeat thread and the freeze-dump writer.
#include <atomic>
#include <cstdint>

#include "diagnostics/freeze_dump_policy.h"
#include "diagnostics/freeze_heartbeat.h"

// Everything one sample reads, beyond the ring record.
struct FreezeReading {
    HeartbeatSample s;
    uint64_t total_checks;
    int32_t dispatch_count;
    uint64_t cooldown;
    uint64_t exc_entries;
    uint32_t sio_pending, sio_countdown;
    int sio_card_active;
    uint64_t tx_writes;
    uint32_t i_mask;
};

constexpr int HEARTBEAT_RING = 64;

extern char g_freeze_backend[32];
extern HeartbeatSample g_freeze_ring[HEARTBEAT_RING];
extern int g_freeze_ring_head;   // next slot to write
extern int g_freeze_ring_count;  // samples held
extern FreezeDumpPolicy g_freeze_policy;
extern std::atomic<int> g_freeze_last_wedge_kind;

// Reads the counters now (any thread; unlocked, a torn value is acceptable).
void freeze_take_reading(FreezeReading *r);
// The line of the i-th oldest ring sample ("    {...}," and a new line, no
// comma after the newest); returns 1 when it fitted.
int freeze_format_ring_line(char *buf, size_t size, int i);
struct DiagText;
// Shared key blocks: the opening brace through "tx_writes" (the heartbeat adds
// the cooldown and the SIO interrupt keys), the dirty-RAM counters, and the
// debug-server and call-bail counters.
void freeze_format_head(DiagText *t, const FreezeReading &r, int heartbeat);
void freeze_format_dirty(DiagText *t);
void freeze_format_tcp_bail(DiagText *t, uint64_t tcp_ms);
// The CPU, scratchpad and RAM-peek block shared by the heartbeat and the dumps.
void hb_format_cpu_scratchpad(char *buffer, size_t size);
// Writes one freeze dump of `kind`; 1 on success. stack_samples 0 none, 1 one, 8 eight.
int freeze_dump_write(const FreezeReading &r, int kind, int stack_samples);
