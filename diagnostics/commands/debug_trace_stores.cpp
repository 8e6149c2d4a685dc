/*
 * Owns the trace stores, the PC probe and the cycle watch of the debug server. Entries reach the
 * stores through the append functions, which either overwrite the oldest records or, for the boot
 * trace, keep the first ones. The PC probe is a list of distinct physical addresses, filled from
 * presets or text and armed once it holds something. The cycle watch is armed with an anchor and
 * an optional end address, then fed through cyc_watch_step until it has its hits.
 */
#include "diagnostics/commands/debug_trace_stores.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_clock.h"

TraceStore<WtraceEntry> s_wtrace;
TraceStore<WtraceAllEntry> s_wtrace_all;
TraceStore<WtraceTransEntry> s_wtrace_trans;
TraceStore<WtraceEntry> s_wtrace_boot;
TraceStore<CallFocusEntry> s_call_focus;
TraceStore<MmioEntry> s_mmio_trace, s_mmio_rtrace;
TraceStore<Gp1TraceEntry> s_gp1_trace;

PcProbeSlot s_pc_probe[kPcProbeSlots];
int32_t s_pc_probe_count, s_pc_probe_armed;
PcProbeSample s_pc_probe_samples[kPcProbeSamples];
int32_t s_pc_probe_sample_count, s_pc_probe_sample_max = 32;
CycWatch s_cyc_watch;
uint32_t g_capture_freeze_frame;

namespace {

template <class T>
void ring_append(TraceStore<T> &store, const T &e) {
    debug_trace_store_append(store, e);
}

// Rings addressed by sequence number (slot = sequence AND capacity - 1).
template <class T>
void seq_append(TraceStore<T> &store, const T &e) {
    if (!store.exists()) return;
    // The mask works as a modulo only when the capacity is a power of two: with 8 slots, record 10
    // goes to slot 2.
    T &slot = store.slots[store.total & (store.capacity - 1)];
    slot = e;
    // Set after the copy, so the store's own number replaces whatever seq the caller passed.
    slot.seq = store.total++;
}

// The intro probe's preset lists (guest addresses); index 0 is the list of
// every value other than 2 to 5.
constexpr uint32_t kPresets[5][9] = {
    {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10, 0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8},
    {0x80044580, 0x800440A0, 0x80044120, 0x80044154, 0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4},
    {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590, 0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8},
    {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580, 0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4},
    {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C, 0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580},
};

void record_hit(uint32_t pc, uint64_t cycles) {
    CycWatch &w = s_cyc_watch;
    // Hits past the ring's size are still counted but not stored, so the first ones survive.
    if (w.hits < kCycWatchHits) w.ring[w.hits] = CycWatchHit{(uint32_t)w.hits, pc, cycles};
    w.hits++;
    // Tested after counting, so a limit of 1 or less ends the watch at its first hit.
    if (w.hits >= w.max_hits) w.armed = 0;
}

}  // namespace

void debug_trace_stores_init(const DebugTraceCapacities &caps) {
    debug_trace_store_init(s_wtrace, caps.wtrace);
    debug_trace_store_init(s_wtrace_all, caps.wtrace_all);
    debug_trace_store_init(s_wtrace_trans, caps.wtrace_trans);
    debug_trace_store_init(s_wtrace_boot, caps.wtrace_boot);
    debug_trace_store_init(s_call_focus, caps.call_focus);
    debug_trace_store_init(s_mmio_trace, caps.mmio);
    debug_trace_store_init(s_mmio_rtrace, caps.mmio);
    debug_trace_store_init(s_gp1_trace, caps.gp1);
}

void debug_wtrace_append(const WtraceEntry &e) { ring_append(s_wtrace, e); }
void debug_wtrace_all_append(const WtraceAllEntry &e) { ring_append(s_wtrace_all, e); }
void debug_wtrace_trans_append(const WtraceTransEntry &e) { seq_append(s_wtrace_trans, e); }
void debug_call_focus_append(const CallFocusEntry &e) { seq_append(s_call_focus, e); }
void debug_mmio_append(TraceStore<MmioEntry> &store, const MmioEntry &e) { ring_append(store, e); }

void debug_wtrace_boot_append(const WtraceEntry &e) {
    if (!s_wtrace_boot.exists()) return;
    // Fills once and then stops, unlike the rings: with 4 slots and 6 appends, entries 0 to 3
    // stay, head is 4 and total is 6.
    if (s_wtrace_boot.head < s_wtrace_boot.capacity) {
        WtraceEntry &slot = s_wtrace_boot.slots[s_wtrace_boot.head++];
        slot = e;
        slot.seq = s_wtrace_boot.total;
    }
    s_wtrace_boot.total++;
}

void pc_probe_clear() {
    s_pc_probe_armed = 0;
    s_pc_probe_count = 0;
    s_pc_probe_sample_count = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
}

void pc_probe_add(uint32_t pc) {
    // Dropping the top three bits makes the mirrors of an address one probe: 0x80044580 is stored
    // as 0x00044580.
    pc &= 0x1FFFFFFFu;
    // Zero is refused, which also lets the callers pass list padding and unreadable numbers; once
    // the table is full, further addresses are ignored.
    if (!pc || s_pc_probe_count >= kPcProbeSlots) return;
    for (int i = 0; i < s_pc_probe_count; i++)
        if (s_pc_probe[i].pc == pc) return;
    s_pc_probe[s_pc_probe_count++].pc = pc;
}

void pc_probe_add_preset(int preset) {
    // Presets 2 to 5 use rows 1 to 4, any other value row 0. Rows with fewer than nine addresses
    // end in zeros, which pc_probe_add skips.
    for (uint32_t pc : kPresets[preset >= 2 && preset <= 5 ? preset - 1 : 0]) pc_probe_add(pc);
}

void pc_probe_add_list(const char *text) {
    const char *p = text ? text : "";
    while (*p) {
        const std::size_t gap = std::strspn(p, ", \t\r\n");
        p += gap;
        const std::size_t len = std::strcspn(p, ", \t\r\n");
        // Separators at the end of the text leave an empty piece, which ends the list.
        if (!len) break;
        char piece[32];
        // A piece longer than 31 characters is cut to fit, while p still moves past its full
        // length below.
        std::snprintf(piece, sizeof piece, "%.*s", (int)(len < sizeof piece - 1 ? len : sizeof piece - 1), p);
        pc_probe_add((uint32_t)std::strtoul(piece, nullptr, 0));
        p += len;
    }
}

void pc_probe_arm_from_env() {
    const char *intro = psx_env_text(PsxEnv::PSX_KV_INTRO_PROBE);
    const char *list = psx_env_text(PsxEnv::PSX_PC_PROBE);
    const bool use_intro = psx_env_flag(PsxEnv::PSX_KV_INTRO_PROBE) != 0;
    if (!use_intro && !list) return;
    // Cleared once before both sources, so a preset and a list given together add up in one table.
    pc_probe_clear();
    s_pc_probe_sample_max = 48;
    if (use_intro) pc_probe_add_preset((int)std::strtol(intro, nullptr, 0));
    if (list) pc_probe_add_list(list);
    // A list without a usable address leaves the probe disarmed.
    if (s_pc_probe_count > 0) {
        s_pc_probe_armed = 1;
        std::printf("psxtovrel: pc_probe armed (%d pcs)\n", s_pc_probe_count);
        std::fflush(stdout);
    }
}

void cyc_watch_arm(uint32_t anchor, uint32_t end, int32_t max_hits) {
    CycWatch &w = s_cyc_watch;
    // Disarmed while the fields change and armed again as the last step, once the whole state is
    // set.
    w.armed = 0;
    w.anchor = anchor;
    w.anchor_phys = anchor & 0x1FFFFFFFu;
    w.end = end;
    w.end_phys = end & 0x1FFFFFFFu;
    w.in_region = 0;
    w.region_start = 0;
    w.max_hits = max_hits;
    w.hits = 0;
    // No masked address can equal this value, so the first step after arming is not mistaken for a
    // repeat.
    w.last_phys = 0xFFFFFFFFu;
    w.last_cycle = ~0ull;
    std::memset(w.ring, 0, sizeof w.ring);
    w.armed = 1;
}

void cyc_watch_clear() {
    // The hit limit outlives a clear; the rest of the watch goes back to its empty state.
    const int32_t limit = s_cyc_watch.max_hits;
    cyc_watch_arm(0, 0, limit);
    s_cyc_watch.armed = 0;
}

void cyc_watch_step(uint32_t target) {
    CycWatch &w = s_cyc_watch;
    if (!w.armed) return;
    const uint64_t now = psx_get_cycle_count();
    const uint32_t phys = target & 0x1FFFFFFFu;
    // The same address at the same cycle count is taken as one step reported twice and counts
    // once.
    if (phys == w.last_phys && now == w.last_cycle) return;
    w.last_phys = phys;
    w.last_cycle = now;
    // Without an end address each pass of the anchor is a hit, stored with the absolute cycle
    // count.
    if (!w.end_phys) {
        if (phys == w.anchor_phys) record_hit(phys, now);
        return;
    }
    // With an end address the hit stores the cycles between the two: entered at 1000 and left at
    // 1450 gives 450. Meeting the anchor again inside the region does not restart the measurement,
    // and if both addresses are equal, every second pass closes it.
    if (!w.in_region && phys == w.anchor_phys) {
        w.in_region = 1;
        w.region_start = now;
    } else if (w.in_region && phys == w.end_phys) {
        w.in_region = 0;
        record_hit(phys, now - w.region_start);
    }
}
