#include "runtime/interrupts/timers.h"

#include <algorithm>

#include "diagnostics/debug_hooks.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/snapshot_codec.h"

namespace {

struct Timer {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle;
};

// Mode bits.
constexpr uint32_t kResetOnTarget = 1u << 3;
constexpr uint32_t kIrqOnTarget = 1u << 4;
constexpr uint32_t kIrqOnOverflow = 1u << 5;
constexpr uint32_t kRepeat = 1u << 6;
constexpr uint32_t kToggleMode = 1u << 7;
constexpr uint32_t kIrqLineHigh = 1u << 10;  // 0 = interrupt requested
constexpr uint32_t kTargetReached = 1u << 11;
constexpr uint32_t kOverflowReached = 1u << 12;

constexpr int kEventModeWrite = 9;
constexpr int kEventFire = 10;

}  // namespace

static Timer timers[3];
static uint32_t timer_frac[3];
static const uint32_t timer_irq[3] = {4, 5, 6};
uint64_t g_timer_irq_fired[3];

// Cycles handed to timers_advance but not applied yet. Until one of the
// counters reaches its target or wraps, passing time changes nothing a guest
// or the service could tell apart from applying it at once (the prescaler
// splits exactly), so the cycles are only summed; every reader applies them
// first. s_quiet is the distance from the applied state to the first crossing
// of any counter, s_irq_distance the full-mask interrupt distance from there.
static uint32_t s_pending;
static uint32_t s_quiet;
static uint32_t s_irq_distance;

// Guest cycles per tick of the counter's divided source, 0 when it counts the
// system clock. Dot clock fixed at 5 cycles; one display line is 2146 cycles.
static uint32_t timer_divider(int i) {
    uint32_t mode = timers[i].mode;
    switch (i) {
        case 0: return (mode & 0x100) ? 5 : 0;
        case 1: return (mode & 0x100) ? 2146 : 0;
        default: return (mode & 0x200) ? 8 : 0;
    }
}

// Ticks to the target; a counter sitting on its target needs a full lap.
static uint32_t ticks_to_target(const Timer &t) {
    uint32_t d = (uint32_t)(t.target - t.count) & 0xFFFF;
    return d ? d : 0x10000;
}

static uint32_t ticks_to_overflow(const Timer &t) { return 0x10000u - t.count; }

static void timer_fire_irq(int i) {
    Timer &t = timers[i];
    g_timer_irq_fired[i]++;
    if (t.mode & kToggleMode) {
        t.toggle ^= 1;
        if (t.toggle) {
            t.mode &= ~kIrqLineHigh;
            psx_irq_raise(timer_irq[i], (uint32_t)i);
        } else {
            t.mode |= kIrqLineHigh;
        }
    } else {
        t.mode &= ~kIrqLineHigh;
        psx_irq_raise(timer_irq[i], (uint32_t)i);
        t.mode |= kIrqLineHigh;
    }
    if (!(t.mode & kRepeat)) t.mode &= ~(kIrqOnTarget | kIrqOnOverflow);
    event_ring_record_aux(kEventFire, i + 24, t.count);
}

// Moves the count straight from crossing to crossing: the cost follows the
// number of target/overflow events, not the number of ticks.
static void timer_advance_counts(int i, uint32_t ticks) {
    Timer &t = timers[i];
    while (ticks > 0) {
        uint32_t c = t.count;
        uint32_t to_target = ticks_to_target(t);
        uint32_t to_overflow = ticks_to_overflow(t);
        uint32_t step = ticks;
        if (to_target < step) step = to_target;
        if (to_overflow < step) step = to_overflow;
        t.count = (uint16_t)(c + step);
        ticks -= step;
        if (step == to_target) {
            t.mode |= kTargetReached;
            if (t.mode & kIrqOnTarget) timer_fire_irq(i);
            if (t.mode & kResetOnTarget) t.count = 0;
        }
        if (c + step > 0xFFFF) {
            t.mode |= kOverflowReached;
            if (t.mode & kIrqOnOverflow) timer_fire_irq(i);
        }
    }
}

// Guest cycles until counter i has ticked `ticks` times from its applied state.
static uint64_t cycles_for_ticks(int i, uint32_t ticks) {
    uint32_t d = timer_divider(i);
    uint64_t cycles = d ? (uint64_t)ticks * d : ticks;
    return cycles > timer_frac[i] ? cycles - timer_frac[i] : 0;
}

static uint32_t irq_distance(uint32_t mask) {
    uint32_t best = 0xFFFFFFFFu;
    for (int i = 0; i < 3; i++) {
        const Timer &t = timers[i];
        if (!(mask & (1u << timer_irq[i]))) continue;
        if (!(t.mode & (kIrqOnTarget | kIrqOnOverflow))) continue;
        uint32_t ticks;
        if (t.mode & kIrqOnTarget) {
            ticks = ticks_to_target(t);
            if ((t.mode & kIrqOnOverflow) && ticks_to_overflow(t) < ticks) ticks = ticks_to_overflow(t);
        } else {
            ticks = ticks_to_overflow(t);
        }
        uint64_t answer = cycles_for_ticks(i, ticks);
        if (answer > 0xFFFFFFFFu) answer = 0xFFFFFFFFu;
        if (answer < best) best = (uint32_t)answer;
    }
    return best;
}

// Recomputes the quiet window and the cached distance after the applied state changed.
static void note_state_changed() {
    uint64_t quiet = 0xFFFFFFFFu;
    for (int i = 0; i < 3; i++) {
        uint32_t ticks = std::min(ticks_to_target(timers[i]), ticks_to_overflow(timers[i]));
        quiet = std::min(quiet, cycles_for_ticks(i, ticks));
    }
    s_quiet = (uint32_t)quiet;
    s_irq_distance = irq_distance(0xFFFFFFFFu);
}

static void step_counters(uint32_t cycles) {
    for (int i = 0; i < 3; i++) {
        uint32_t d = timer_divider(i);
        uint32_t ticks = cycles;
        if (d) {
            uint64_t acc = (uint64_t)timer_frac[i] + cycles;
            ticks = (uint32_t)(acc / d);
            timer_frac[i] = (uint32_t)(acc % d);
        }
        timer_advance_counts(i, ticks);
    }
}

static void apply_pending() {
    if (!s_pending) return;
    uint32_t cycles = s_pending;
    s_pending = 0;
    step_counters(cycles);
    note_state_changed();
}

void timers_init() {
    for (int i = 0; i < 3; i++) {
        timers[i] = Timer{};
        timer_frac[i] = 0;
    }
    s_pending = 0;
    note_state_changed();
}

static bool timer_register(uint32_t address, int *index, uint32_t *reg) {
    if (address < 0x1F801100u || address > 0x1F80112Fu) return false;
    *index = (int)((address - 0x1F801100u) >> 4);
    *reg = address & 0xF;
    return true;
}

uint32_t timers_read(uint32_t address) {
    int i;
    uint32_t reg;
    if (!timer_register(address, &i, &reg)) return 0;
    apply_pending();
    Timer &t = timers[i];
    switch (reg) {
        case 0: return t.count;
        case 4: {
            uint32_t mode = t.mode;
            t.mode &= ~(kTargetReached | kOverflowReached);  // reading acknowledges
            return mode;
        }
        case 8: return t.target;
        default: return 0;
    }
}

void timers_write(uint32_t address, uint32_t value) {
    int i;
    uint32_t reg;
    if (!timer_register(address, &i, &reg)) return;
    apply_pending();
    Timer &t = timers[i];
    switch (reg) {
        case 0: t.count = (uint16_t)value; break;
        case 4:
            t.mode = (value & 0x3FF) | kIrqLineHigh;
            t.count = 0;
            timer_frac[i] = 0;
            t.toggle = 0;
            event_ring_record_aux(kEventModeWrite, i + 24, t.target);
            break;
        case 8: t.target = (uint16_t)value; break;
        default: break;
    }
    note_state_changed();
}

void timers_advance(uint32_t cycles) {
    if ((uint64_t)s_pending + cycles < s_quiet) {
        s_pending += cycles;  // no counter reaches a crossing: nothing to do yet
        return;
    }
    apply_pending();
    step_counters(cycles);
    note_state_changed();
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
    constexpr uint32_t kAllLines = (1u << 4) | (1u << 5) | (1u << 6);
    if ((mask & kAllLines) == kAllLines) {
        // Between crossings every counter's distance shrinks by the cycles passed.
        return s_irq_distance == 0xFFFFFFFFu ? s_irq_distance : s_irq_distance - s_pending;
    }
    apply_pending();
    return irq_distance(mask);
}

namespace {

// The record: counts, modes, targets, toggles and prescaler remainders,
// grouped by field; 48 bytes.
struct TimerRecord {
    uint16_t counts[3];
    uint32_t modes[3];
    uint16_t targets[3];
    uint32_t toggles[3];
    uint32_t remainders[3];
};

template <class V>
void timer_fields(V &v, TimerRecord &r) {
    for (int i = 0; i < 3; i++) v.field("count", i, r.counts[i]);
    for (int i = 0; i < 3; i++) v.field("mode", i, r.modes[i]);
    for (int i = 0; i < 3; i++) v.field("target", i, r.targets[i]);
    for (int i = 0; i < 3; i++) v.field("toggle", i, r.toggles[i]);
    for (int i = 0; i < 3; i++) v.field("remainder", i, r.remainders[i]);
}

TimerRecord live_record() {
    apply_pending();
    TimerRecord r{};
    for (int i = 0; i < 3; i++) {
        r.counts[i] = timers[i].count;
        r.modes[i] = timers[i].mode;
        r.targets[i] = timers[i].target;
        r.toggles[i] = timers[i].toggle;
        r.remainders[i] = timer_frac[i];
    }
    return r;
}

// Mode bits a counter can hold: the written bits 0-9 and the three status bits.
constexpr uint32_t kModeBits = 0x1FFF;

// A prescaler remainder is always below its divider (0 on the system clock):
// a larger one would turn the next advance into billions of ticks.
bool record_valid(const TimerRecord &r) {
    for (int i = 0; i < 3; i++) {
        if ((r.modes[i] & ~kModeBits) || r.toggles[i] > 1) return false;
        uint32_t saved_mode = timers[i].mode;
        timers[i].mode = r.modes[i];
        uint32_t d = timer_divider(i);
        timers[i].mode = saved_mode;
        if (r.remainders[i] >= (d ? d : 1)) return false;
    }
    return true;
}

void commit_record(const TimerRecord &r) {
    for (int i = 0; i < 3; i++) {
        timers[i].count = r.counts[i];
        timers[i].mode = r.modes[i];
        timers[i].target = r.targets[i];
        timers[i].toggle = r.toggles[i];
        timer_frac[i] = r.remainders[i];
    }
    s_pending = 0;
    note_state_changed();
}

}  // namespace

void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]) {
    psx_devices_settle();
    TimerRecord r = live_record();
    for (int i = 0; i < 3; i++) {
        counts[i] = r.counts[i];
        modes[i] = r.modes[i];
        targets[i] = r.targets[i];
        toggles[i] = r.toggles[i];
        remainders[i] = r.remainders[i];
    }
}

int timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                        const uint32_t toggles[3], const uint32_t remainders[3]) {
    TimerRecord r{};
    for (int i = 0; i < 3; i++) {
        r.counts[i] = counts[i];
        r.modes[i] = modes[i];
        r.targets[i] = targets[i];
        r.toggles[i] = toggles[i];
        r.remainders[i] = remainders[i];
    }
    if (!record_valid(r)) return 0;
    commit_record(r);
    return 1;
}

uint32_t timers_snapshot_bytes() {
    SnapMeasure m;
    TimerRecord r{};
    timer_fields(m, r);
    return (uint32_t)m.pos;
}

uint32_t timers_snapshot_write(uint8_t *buffer) {
    psx_device_row_read(kPsxRowTimers);
    if (!buffer) return 0;
    TimerRecord r = live_record();
    SnapWriter w{buffer};
    timer_fields(w, r);
    return timers_snapshot_bytes();
}

int timers_snapshot_read(const uint8_t *buffer, size_t length) {
    if (!buffer || length != timers_snapshot_bytes()) return 0;
    TimerRecord r{};
    SnapReader rd{buffer, buffer + length};
    timer_fields(rd, r);
    if (!rd.complete() || !record_valid(r)) return 0;
    commit_record(r);
    return 1;
}

int timers_snapshot_dump(char *text, int size) {
    if (!text || size <= 0) return 0;
    text[0] = 0;
    TimerRecord r = live_record();
    SnapDumper d{text, size};
    timer_fields(d, r);
    return d.len;
}

void timers_get_debug(uint32_t index, uint32_t *count, uint32_t *target, uint32_t *mode, uint64_t *fired) {
    if (index > 2) return;
    // Read-only: the pending cycles never reach a crossing.
    uint32_t d = timer_divider((int)index);
    uint32_t pending_ticks = d ? (timer_frac[index] + s_pending) / d : s_pending;
    if (count) *count = (uint16_t)(timers[index].count + pending_ticks);
    if (target) *target = timers[index].target;
    if (mode) *mode = timers[index].mode;
    if (fired) *fired = g_timer_irq_fired[index];
}
