#pragma once
// Link simulator: a developer aid that delays, jitters and drops incoming
// datagrams on this side of the link, as VLOX_SIM_LATENCY_MS,
// VLOX_SIM_JITTER_MS, VLOX_SIM_LOSS_PCT and VLOX_SIM_SEED ask. Reads the
// transport library's monotonic clock. Used by the thread that pumps the session.
#include <netinet/in.h>
#include <cstdint>

// Enough for a session's bursts (a card or keyframe transfer, a burst of
// baselines) at the ceiling latency seen in the matches: a full queue lets
// datagrams through undelayed, and the run no longer has the link it asked for.
constexpr int kVLoxSimSlots = 4096;
constexpr uint32_t kVLoxSimMaxLatencyMs = 2000;

struct VLoxNetSimSlot {
    uint8_t data[1200];
    int length;
    uint64_t due_ms;
    uint64_t seq;  // order of arrival: of two due at once the first goes first
    sockaddr_in source;
    uint8_t in_use;
};

struct VLoxNetSim {
    VLoxNetSimSlot slots[kVLoxSimSlots];
    uint16_t free_slots[kVLoxSimSlots];  // a stack of the unused slots
    uint16_t heap[kVLoxSimSlots];        // the held slots, earliest due first
    uint32_t free_count, heap_count;
    uint64_t next_seq;
    uint32_t latency_ms;
    uint32_t jitter_ms;
    uint32_t loss_pct;
    uint32_t rng;
    uint64_t next_heartbeat_ms;
    uint64_t held, dropped, overflow;
    uint32_t queue, peak;
};

// Reads the environment; null when no simulation is asked for or the latency
// is above 2,000 ms.
VLoxNetSim *vlox_netsim_create();
void vlox_netsim_destroy(VLoxNetSim *sim);
// 1 when the datagram was taken (held or dropped), 0 when it must be
// delivered now.
int vlox_netsim_hold(VLoxNetSim *sim, const uint8_t *data, int length, const sockaddr_in *source);
// The earliest due datagram whose time has come (its length), else 0.
int vlox_netsim_due(VLoxNetSim *sim, uint8_t *buf, int cap, sockaddr_in *source);
void vlox_netsim_heartbeat(VLoxNetSim *sim);
