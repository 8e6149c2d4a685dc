#pragma once
// The debug server's memory-access stores: the write-trace ring, the
// all-writes ring, the value-transition ring, the boot-time store, the
// call-focus ring and the I/O-register write and read traces, plus the PC
// probe, the cycle watch and the capture-freeze frame. The server allocates
// the stores when it starts, on pages committed only when written; a store
// that was never allocated reads as missing. Emulation thread only.
#include <cstdint>

#include "platform/lazy_pages.h"

struct WtraceEntry {
    uint64_t seq;
    uint32_t addr, old, new_, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5, frame;
    uint8_t w;
    int8_t dma_ch;
};

struct WtraceAllEntry {
    uint64_t seq;
    uint32_t addr, new_, pc, ra, frame;
    uint8_t w;
};

struct WtraceTransEntry {
    uint64_t seq;
    uint32_t addr, old, new_, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t w;
};

struct CallFocusEntry {
    uint64_t seq;
    uint32_t func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3;
    uint32_t stk10, stk14, stk18, stk20, stk40;
    uint32_t obj, obj10, obj14, obj18, obj30;
    uint8_t obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38;
    uint32_t obj3c, obj40;
    uint8_t obj44, obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};

struct MmioEntry {
    uint64_t seq;
    uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t w;
};

// A ring (or, for the boot store, a fill-once array) of `capacity` entries.
// Entry n of a ring lives in slot n mod capacity; `head` is the next slot.
template <class T>
struct TraceStore {
    T *slots = nullptr;
    uint32_t capacity = 0;
    uint64_t total = 0;  // entries ever appended (writes seen, for the boot store)
    uint32_t head = 0;   // next slot (entries stored, for the boot store)
    bool exists() const { return slots != nullptr; }
    // Entries still held.
    uint32_t available() const { return total >= capacity ? capacity : (uint32_t)total; }
    // The i-th held entry from the oldest.
    const T &oldest(uint32_t i) const { return slots[total >= capacity ? (head + i) % capacity : i]; }
    uint64_t oldest_seq() const { return total >= capacity ? total - capacity : 0; }
    uint64_t newest_seq() const { return total ? total - 1 : 0; }
};

// GP1 writes (nothing records them yet).
struct Gp1TraceEntry {
    uint64_t seq;
    uint32_t frame, value, pc;
};

struct DebugTraceCapacities {
    uint32_t wtrace, wtrace_all, wtrace_trans, wtrace_boot, call_focus, mmio;  // trans and call focus: powers of two
    uint32_t gp1;
};
constexpr DebugTraceCapacities kDebugTraceCapacities{262144, 4194304, 1048576, 262144, 1048576, 262144, 524288};

extern TraceStore<WtraceEntry> s_wtrace;
extern TraceStore<WtraceAllEntry> s_wtrace_all;
extern TraceStore<WtraceTransEntry> s_wtrace_trans;
extern TraceStore<WtraceEntry> s_wtrace_boot;
extern TraceStore<CallFocusEntry> s_call_focus;
extern TraceStore<MmioEntry> s_mmio_trace, s_mmio_rtrace;
extern TraceStore<Gp1TraceEntry> s_gp1_trace;

// (Re)allocates every store empty with these capacities (the server's start
// passes kDebugTraceCapacities; tests pass small ones). Stores whose pages
// cannot be mapped stay missing.
void debug_trace_stores_init(const DebugTraceCapacities &caps);
// Empties one store (its pages are given back, fresh zero pages mapped);
// its capacity stays.
template <class T>
void debug_trace_store_reset(TraceStore<T> &store) {
    if (store.slots) lazy_pages_free(store.slots, sizeof(T) * store.capacity);
    store.slots = store.capacity ? static_cast<T *>(lazy_pages_alloc(sizeof(T) * store.capacity)) : nullptr;
    store.total = 0;
    store.head = 0;
}

// Maps a store empty with `capacity` entries.
template <class T>
void debug_trace_store_init(TraceStore<T> &store, uint32_t capacity) {
    store.capacity = capacity;
    debug_trace_store_reset(store);
}

// Appends to a ring with the next sequence number (entry n in slot n mod capacity).
template <class T>
void debug_trace_store_append(TraceStore<T> &store, const T &e) {
    if (!store.exists()) return;
    T &slot = store.slots[store.head];
    slot = e;
    slot.seq = store.total++;
    store.head = (store.head + 1) % store.capacity;
}

// Appends with the next sequence number (the stores' writers).
void debug_wtrace_append(const WtraceEntry &e);
void debug_wtrace_all_append(const WtraceAllEntry &e);
void debug_wtrace_trans_append(const WtraceTransEntry &e);
void debug_wtrace_boot_append(const WtraceEntry &e);  // kept while the store has room
void debug_call_focus_append(const CallFocusEntry &e);
void debug_mmio_append(TraceStore<MmioEntry> &store, const MmioEntry &e);

// PC probe.
struct PcProbeSlot {
    uint32_t pc;
    uint64_t count;
    uint32_t t0_zero, t0_nonzero;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
};
struct PcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
constexpr int kPcProbeSlots = 16;
constexpr int kPcProbeSamples = 64;
extern PcProbeSlot s_pc_probe[kPcProbeSlots];
extern int32_t s_pc_probe_count, s_pc_probe_armed;
extern PcProbeSample s_pc_probe_samples[kPcProbeSamples];
extern int32_t s_pc_probe_sample_count, s_pc_probe_sample_max;
// Disarms and empties the slots and samples; the sample limit stays.
void pc_probe_clear();
// Adds the intro preset list of `preset` (2..5; any other value the default list).
void pc_probe_add_preset(int preset);
// Adds a physical PC unless it is 0, already set or the slots are full.
void pc_probe_add(uint32_t pc);
// Adds the PCs of a list split at commas and blanks (base 0 each).
void pc_probe_add_list(const char *text);
// PSX_KV_INTRO_PROBE and PSX_PC_PROBE at the server's start.
void pc_probe_arm_from_env();

// Cycle watch.
struct CycWatchHit {
    uint32_t hit_index, pc;
    uint64_t cycles;
};
constexpr int kCycWatchHits = 1024;
struct CycWatch {
    int32_t armed;
    uint32_t anchor, anchor_phys, end, end_phys;
    int32_t in_region;
    uint64_t region_start;
    int32_t max_hits = 16;
    int32_t hits;
    uint32_t last_phys = 0xFFFFFFFFu;
    uint64_t last_cycle = ~0ull;
    CycWatchHit ring[kCycWatchHits];
};
extern CycWatch s_cyc_watch;
void cyc_watch_arm(uint32_t anchor, uint32_t end, int32_t max_hits);
void cyc_watch_clear();
// One dispatch target while the watch is armed.
void cyc_watch_step(uint32_t target);

extern uint32_t g_capture_freeze_frame;
