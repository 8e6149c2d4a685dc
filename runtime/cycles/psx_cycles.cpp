// Cycle accounting: device service to the next event, the slow charge path,
// cycle replay and the boot/restore resets.
#include "runtime/cycles/psx_cycles.h"
#include "runtime/cycles/psx_clock.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "diagnostics/debug_hooks.h"
#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/cycles/psx_spin_loop.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/psx_machine_devices.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_contract.h"

uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
int psx_in_device_service = 0;
uint64_t g_psx_service_passes = 0;
uint64_t g_psx_lone_row_syncs = 0;
uint64_t g_psx_walk_steps_alone = 0;

uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int g_psx_cyc_bb_defer = 0;
uint32_t *g_psx_cyc_local_acc = nullptr;
RelaxedValue<uint32_t> g_psx_last_fn_entry;
uint32_t g_debug_last_store_pc = 0;
int g_psx_precise_slice = 0;
int g_event_step_conservative = 0;
int g_psx_cps_mode = 0;

static uint64_t s_devices_synced_cycle = 0;
static uint64_t s_next_watchdog = 0;
static uint64_t s_next_pc_sample = 0;
static uint32_t s_net_pump_throttle = 0;
static int s_cycle_replay_active = 0;
static uint64_t s_cycle_replay_live = 0;
// The next event of each row with a steady distance, as a cycle number, kept
// from its look until the device changes otherwise than by the passing time.
constexpr uint64_t kNoDue = UINT64_MAX;
static uint64_t s_kept_due[kPsxMachineDeviceCount];
static uint32_t s_kept_rows = 0;  // bit i: row i's due is kept

int g_psx_deadline_check = 0;
uint64_t g_psx_deadline_mismatches = 0;

// No device waits longer than this for a look.
constexpr uint32_t SERVICE_CAP_CYCLES = 16384;
constexpr uint64_t WATCHDOG_PERIOD = 65536;
constexpr uint64_t PC_SAMPLE_PERIOD = 1048576;
constexpr uint32_t NET_PUMP_THROTTLE = 65535;

// The last look of a service point: the cycle it looked at (kNoLook: none
// that still holds) and the point it set. No row has changed since, so a
// look at that cycle again would find the same earliest event.
constexpr uint64_t kNoLook = UINT64_MAX;
static uint64_t s_look_cycle = kNoLook;
static uint64_t s_look_point = 0;

// A register access of a device that nothing else moves brings that row
// alone up to the count while no event lies before the point of the last look
// (psx_devices_mmio_sync_row); the other rows stay at the synced cycle, and
// the rows stand level again at the next service, change or outside reader
// (psx_devices_settle). Bit i: row i stands at s_row_at[i].
uint32_t g_psx_rows_ahead = 0;
static uint64_t s_row_at[kPsxMachineDeviceCount];
static uint64_t s_rows_ahead_to = 0;  // the newest cycle a row stands at
// A row may step alone to a cycle below this one: the last look, taken at the
// synced cycle with every steady row's due kept, still holds, and neither its
// point nor the service's periodic work lies before it (0: no row may).
static uint64_t s_lone_limit = 0;

// The rows that may keep their distance, and the earliest of their kept dues
// while all of them are kept (the service's common look: only the rows with a
// cheap answer are asked).
static constexpr uint32_t steady_rows() {
    uint32_t rows = 0;
    for (std::size_t i = 0; i < kPsxMachineDeviceCount; i++)
        if (kPsxMachineDevices[i].has_distance_steady) rows |= 1u << i;
    return rows;
}
constexpr uint32_t kSteadyRows = steady_rows();

// Counts the changes a device reports (a step that saw none changed no due).
static uint32_t s_row_changes = 0;

// The rows that may step alone while the look holds (their advance has a quiet
// form and no other row moves them): taken with the look, not at each access.
static uint32_t s_lone_rows = 0;

static bool no_mode_steps_otherwise() {
    return !(g_ls_replay_active | g_event_step_conservative | s_cycle_replay_active | g_psx_deadline_check);
}

static uint64_t row_stands_at(std::size_t i) {
    return (g_psx_rows_ahead & (1u << i)) ? s_row_at[i] : s_devices_synced_cycle;
}

// A change of one row alone outside the service, standing where the newest
// access left it and moved by no other row, leaves the other rows' dues of
// the last look as they are.
[[gnu::always_inline]] static inline bool change_keeps_the_look(uint32_t rows) {
    if (psx_in_device_service || (rows & (rows - 1)) || !(rows & kSteadyRows & s_lone_rows) || !s_lone_limit)
        return false;
    const std::size_t i = (std::size_t)__builtin_ctz(rows);
    return row_stands_at(i) == (g_psx_rows_ahead ? s_rows_ahead_to : s_devices_synced_cycle) &&
           no_mode_steps_otherwise();
}

static void ask_changed_rows(uint32_t changed);
static void refresh_next_service_point();
static void set_lone_limit();

// A change outside the service may bring an event before the point the last
// look set (a transfer that a register write started, finishing sooner than
// that): the changed row is asked at once where the look holds, else the
// next charge services and looks again. So the event comes at its own cycle,
// not at that point, nor sooner when some sync (another access, a savestate)
// happens to come first.
void psx_device_rows_changed(uint32_t rows) {
    if (!rows) return;
    s_row_changes++;
    if (change_keeps_the_look(rows)) {
        s_kept_rows &= ~rows;
        ask_changed_rows(rows);
        return;
    }
    psx_devices_settle();
    s_kept_rows &= ~rows;
    s_look_cycle = kNoLook;
    s_lone_limit = 0;
    if (psx_in_device_service) return;
    if (s_devices_synced_cycle == psx_cycle_count) {
        refresh_next_service_point();  // the devices stand at the count: look again now
        set_lone_limit();
    } else if (psx_next_service_cycle > psx_cycle_count) {
        psx_next_service_cycle = psx_cycle_count;  // the next charge services and looks
    }
}

void psx_device_events_changed() { psx_device_rows_changed(kPsxRowsAll); }

// The ask of a steady row that only the time moved finds its kept due again;
// at or beyond the look's point, the service point and the lone limit, that
// due lowers none of them, so the ask would leave everything as it stands.
void psx_device_row_unchanged(uint32_t row) {
    const std::size_t i = (std::size_t)__builtin_ctz(row);
    if (s_kept_rows == kSteadyRows && !(row & kPsxRowDma) && change_keeps_the_look(row) &&
        s_kept_due[i] >= std::max({s_look_point, psx_next_service_cycle, s_lone_limit})) {
        s_row_changes++;
        return;
    }
    psx_device_rows_changed(row);
}

int g_psx_row_read_check = 0;
uint64_t g_psx_unsettled_row_reads = 0;

// Inside the service, a settle or a lone step the rows are where the step
// needs them; elsewhere the row must stand at the newest cycle any row reached.
void psx_device_row_read_check(uint32_t row) {
    if (!g_psx_rows_ahead || psx_in_device_service) return;
    if (row_stands_at((std::size_t)__builtin_ctz(row)) != s_rows_ahead_to) g_psx_unsettled_row_reads++;
}

// Distances at or beyond this are not kept: a device may cap its answer there.
constexpr uint32_t kLongestKeptDistance = 0x7FFFFFFEu;

// Row I's next event as a cycle number (kNoDue: none), from its kept due when
// there is one. The devices have been brought up to `now` whenever the service looks.
template <std::size_t I>
[[gnu::always_inline]] static inline uint64_t row_due(const PsxMachineDevice &d, uint64_t now) {
    constexpr uint32_t bit = 1u << I;
    if (d.distance_steady && (s_kept_rows & bit)) {
        if (g_psx_deadline_check) {
            const uint32_t e = d.cycles_to_event();
            if (s_kept_due[I] != (e == kPsxNoDeviceEvent ? kNoDue : now + e)) g_psx_deadline_mismatches++;
        }
        return s_kept_due[I];
    }
    const uint32_t e = d.cycles_to_event();
    const uint64_t due = e == kPsxNoDeviceEvent ? kNoDue : now + e;
    if (d.distance_steady && (e == kPsxNoDeviceEvent || e <= kLongestKeptDistance) && d.distance_steady()) {
        s_kept_due[I] = due;
        s_kept_rows |= bit;
    }
    return due;
}

static uint64_t s_kept_min_due = kNoDue;
// The rows whose events the step to the earliest event of the last look reaches,
// and every row's due at that look.
static uint32_t s_due_rows = 0;
static uint64_t s_look_dues[kPsxMachineDeviceCount];

// The rows whose dues lie at or before `reached` (written out, one compare each).
template <std::size_t... I>
[[gnu::always_inline]] static inline uint32_t rows_reached(const uint64_t *dues, uint64_t reached,
                                                           std::index_sequence<I...>) {
    return ((uint32_t(dues[I] <= reached) << I) | ...);
}

// Cycles to the earliest device event (0 counts as 1, none is 0xFFFFFFFF);
// with DueRows, also the rows that event's step reaches (s_due_rows), which
// only a step to it needs.
template <bool DueRows>
static uint32_t next_device_event() {
    const uint64_t now = psx_cycle_count;
    uint64_t own_dues[kPsxMachineDeviceCount];
    uint64_t *const dues = DueRows ? s_look_dues : own_dues;
    uint64_t due = kNoDue;
    if (s_kept_rows == kSteadyRows && !g_psx_deadline_check) {
        due = s_kept_min_due;
        psx_machine_for_each_device_indexed([&](const PsxMachineDevice &d, auto index) {
            if constexpr (kSteadyRows & (1u << index())) {
                dues[index()] = s_kept_due[index()];
            } else {
                dues[index()] = row_due<index()>(d, now);
                due = std::min(due, dues[index()]);
            }
        });
    } else {
        uint64_t kept_due = kNoDue;
        psx_machine_for_each_device_indexed([&](const PsxMachineDevice &d, auto index) {
            dues[index()] = row_due<index()>(d, now);
            due = std::min(due, dues[index()]);
            if constexpr (kSteadyRows & (1u << index())) kept_due = std::min(kept_due, dues[index()]);
        });
        if (s_kept_rows == kSteadyRows) s_kept_min_due = kept_due;
    }
    if (due == kNoDue) {
        if (DueRows) s_due_rows = 0;
        return kPsxNoDeviceEvent;
    }
    if (DueRows) {
        // A step is at least one cycle: a row due then is reached as well.
        const uint64_t reached = std::max(due, now + 1);
        s_due_rows = rows_reached(dues, reached, std::make_index_sequence<kPsxMachineDeviceCount>{});
    }
    return due <= now ? 1 : (uint32_t)(due - now);
}

// The rows an event of the given rows may change: a device's event changes
// itself; the drive's events feed the DMA's CD-ROM transfer, and a DMA event
// changes the drive only while that channel was engaged when the step began
// (nothing but a register write engages it); the VBlank (the front end's frame
// work runs in it) and the SPU sample pump may change anything.
static constexpr uint32_t rows_changed_by_events(uint32_t due_rows, bool cd_channel_engaged) {
    uint32_t rows = due_rows;
    if (due_rows & kPsxRowCdrom) rows |= kPsxRowDma;
    if ((due_rows & kPsxRowDma) && cd_channel_engaged) rows |= kPsxRowCdrom;
    if (due_rows & (kPsxRowVblank | kPsxRowSpuSample)) rows = kPsxRowsAll;
    return rows;
}

// Steps row I by s cycles that end at the count: the quiet advance when its
// kept next event lies beyond the count.
template <std::size_t I>
[[gnu::always_inline]] static inline void advance_row(const PsxMachineDevice &d, uint32_t s) {
    if (d.advance_quiet && (s_kept_rows & (1u << I)) && psx_cycle_count < s_kept_due[I])
        d.advance_quiet(s);
    else
        d.advance(s);
}

// Moves the clock and every device forward by s, in the table's order.
static void advance_devices(uint32_t s) {
    psx_cycle_count += s;
    psx_machine_for_each_device_indexed([s](const PsxMachineDevice &d, auto index) { advance_row<index()>(d, s); });
}

constexpr std::size_t kDmaRow = (std::size_t)__builtin_ctz(kPsxRowDma);

// The earliest due of the last look among the rows other than DMA.
static uint64_t others_due() {
    uint64_t due = kNoDue;
    for (std::size_t i = 0; i < kPsxMachineDeviceCount; i++)
        if (i != kDmaRow) due = std::min(due, s_look_dues[i]);
    return due;
}

// The look found DMA alone due in the next cycle, with only the GPU's walk
// moving. Each cycle the walk steps a node and its next step is again one
// cycle away, while no other row has an event before the earliest due of that
// look and nothing the walk feeds changes one: the walk steps a cycle at a
// time, as the service's one-cycle steps would run it, and the other rows
// then take those cycles in one step each (their quiet advance where kept),
// as a settle does. Ends at `now`, at the cycle before another row's due, or
// when the walk ends, waits longer or a device reports a change.
static void step_walk_alone(uint64_t now) {
    const uint64_t from = psx_cycle_count;
    const uint64_t end = std::min(now, others_due() - 1);
    const uint32_t changes = s_row_changes;
    bool again;
    do {
        psx_cycle_count++;
        again = dma_walk_step();
    } while (again && psx_cycle_count < end && s_row_changes == changes);
    const uint32_t s = (uint32_t)(psx_cycle_count - from);
    g_psx_walk_steps_alone += s;
    psx_machine_for_each_device_indexed([s](const PsxMachineDevice &d, auto index) {
        if constexpr (index() != kDmaRow) advance_row<index()>(d, s);
    });
    psx_device_rows_changed(kPsxRowDma);  // the walk's steps were its events
}

static void refresh_next_service_point() {
    uint32_t d = std::min(next_device_event<false>(), SERVICE_CAP_CYCLES);
    psx_next_service_cycle = psx_cycle_count + d;
    s_look_cycle = psx_cycle_count;
    s_look_point = psx_next_service_cycle;
}

// The rows with a quiet advance that no other row moves as the devices stand.
static uint32_t rows_that_may_step_alone() {
    uint32_t rows = 0;
    psx_machine_for_each_device_indexed([&rows](const PsxMachineDevice &d, auto index) {
        if constexpr (kPsxMachineDevices[index()].has_advance_quiet)
            if (!(d.moved_by_others && d.moved_by_others())) rows |= 1u << index();
    });
    return rows;
}

uint64_t psx_devices_lone_limit() { return s_lone_limit; }

static void set_lone_limit() {
    s_lone_limit = s_kept_rows == kSteadyRows && s_look_cycle == s_devices_synced_cycle
                       ? std::min({s_look_point, s_next_watchdog, s_next_pc_sample})
                       : 0;
    s_lone_rows = s_lone_limit ? rows_that_may_step_alone() : 0;
}

// Asks each row a register access changed, while every other row's due of
// the last look still holds, for its due where it stands (what a look there
// would find) instead of a whole new look, and brings the look's point, the
// service point and the lone limit down to it; an answer that may not be kept
// ends the look.
static void ask_changed_rows(uint32_t changed) {
    const uint64_t live = psx_cycle_count;
    const int in_service = psx_in_device_service;
    psx_in_device_service = 1;
    uint64_t earliest = kNoDue;
    psx_machine_for_each_device_indexed([&](const PsxMachineDevice &d, auto index) {
        if constexpr (kSteadyRows & (1u << index())) {
            if (changed & (1u << index())) {
                psx_cycle_count = row_stands_at(index());
                earliest = std::min(earliest, row_due<index()>(d, psx_cycle_count));
            }
        }
    });
    psx_cycle_count = live;
    psx_in_device_service = in_service;
    if (s_kept_rows != kSteadyRows) {
        s_look_cycle = kNoLook;
        s_lone_limit = 0;
        s_lone_rows = 0;
        return;
    }
    // Written out over the steady rows, one compare each.
    uint64_t kept = kNoDue;
    psx_machine_for_each_device_indexed([&kept](const PsxMachineDevice &, auto index) {
        if constexpr (kSteadyRows & (1u << index())) kept = std::min(kept, s_kept_due[index()]);
    });
    s_kept_min_due = kept;
    s_look_point = std::min(s_look_point, earliest);
    psx_next_service_cycle = std::min(psx_next_service_cycle, earliest);
    s_lone_limit = std::min(s_lone_limit, earliest);
    // Whether another row moves a device is a question of DMA's state alone.
    if (changed & kPsxRowDma) s_lone_rows = rows_that_may_step_alone();
}

// The devices stand at the cycle of the last look, which still holds (every
// row that may keep its due kept it), and `now` lies before the point it set:
// no event falls in the step, so the step needs no look of its own (the
// commonest service, the one a register access brings).
static bool step_needs_no_look(uint64_t now) {
    return s_look_cycle == psx_cycle_count && psx_next_service_cycle == s_look_point && now < s_look_point &&
           s_kept_rows == kSteadyRows && !g_psx_deadline_check;
}

// Advances every row that stands behind the newest lone access up to it, as
// the services those accesses skipped would have: no event lies in between.
void psx_devices_settle_rows() {
    const uint32_t ahead = g_psx_rows_ahead;
    g_psx_rows_ahead = 0;  // a reader inside an advance finds the rows level
    const uint64_t from = s_devices_synced_cycle, to = s_rows_ahead_to;
    const uint64_t live = psx_cycle_count;
    const int in_service = psx_in_device_service;
    psx_in_device_service = 1;
    psx_cycle_count = to;
    psx_machine_for_each_device_indexed([&](const PsxMachineDevice &d, auto index) {
        const uint64_t at = (ahead & (1u << index())) ? s_row_at[index()] : from;
        if (at != to) advance_row<index()>(d, (uint32_t)(to - at));
    });
    interrupts_service_scheduled_events();
    if (s_look_cycle == from) s_look_cycle = to;  // the look still holds
    s_devices_synced_cycle = to;
    psx_cycle_count = live;
    psx_in_device_service = in_service;
}

static void service_to_now();

void psx_devices_service_to_now() {
    psx_device_events_changed();
    service_to_now();
}

static void service_to_now() {
    if (psx_in_device_service) return;
    psx_devices_settle();
    g_psx_service_passes++;
    if (g_plp_cycle_diag) g_plp_svc_calls++;
    uint64_t now = psx_cycle_count;
    psx_in_device_service = 1;
    if (s_devices_synced_cycle < now) {
        psx_cycle_count = s_devices_synced_cycle;
        interrupts_service_scheduled_events();
        if (step_needs_no_look(now)) {
            advance_devices((uint32_t)(now - psx_cycle_count));
            interrupts_service_scheduled_events();
        }
        while (psx_cycle_count < now) {
            uint32_t rem = (uint32_t)std::min<uint64_t>(now - psx_cycle_count, 0xFFFFFFFFu);
            uint32_t ev = next_device_event<true>();
            if (ev == 1 && s_due_rows == kPsxRowDma && !g_psx_deadline_check && dma_only_the_walk_steps()) {
                step_walk_alone(now);
                interrupts_service_scheduled_events();
                continue;
            }
            const bool cd_channel_engaged = (s_due_rows & kPsxRowDma) && dma_cdrom_channel_engaged();
            if (std::min(ev, rem) == 1 || rem < ev) {
                advance_devices(std::min(ev, rem));
            } else {
                // The due device reaches its cycle in a step of its own.
                advance_devices(ev - 1);
                advance_devices(1);
            }
            // The due devices' events ran.
            if (rem >= ev) psx_device_rows_changed(rows_changed_by_events(s_due_rows, cd_channel_engaged));
            interrupts_service_scheduled_events();
        }
        s_devices_synced_cycle = now;
    }
    refresh_next_service_point();
    psx_in_device_service = 0;
    if (now >= s_next_watchdog) {
        s_next_watchdog = now + WATCHDOG_PERIOD;
        starvation_watchdog_check();
        if (g_psx_netplay_active) g_psx_services.psx_netplay_pump();
    }
    if (now >= s_next_pc_sample) {
        s_next_pc_sample = now + PC_SAMPLE_PERIOD;
        starvation_ring_pc_sample();
    }
    set_lone_limit();
}

static void sync_to_count() {
    if (psx_cycle_count != s_devices_synced_cycle) {
        service_to_now();
    } else if (!psx_in_device_service) {
        refresh_next_service_point();
        set_lone_limit();
    }
}

void psx_devices_mmio_sync() {
    psx_cyc_batch_flush();
    sync_to_count();
}

// The row may step alone to `now`: its advance there is the quiet one and
// nothing else moves the device (s_lone_rows), no service is due and the last
// look still holds (s_lone_limit), and no mode that steps devices otherwise is on.
static bool row_may_step_alone(uint32_t row, uint64_t now) {
    return (row & s_lone_rows) && now < s_lone_limit && now < psx_next_service_cycle && now != s_devices_synced_cycle &&
           !psx_in_device_service && no_mode_steps_otherwise();
}

void psx_devices_mmio_sync_row(uint32_t row) {
    psx_cyc_batch_flush();
    const uint64_t now = psx_cycle_count;
    if (!row_may_step_alone(row, now)) return sync_to_count();
    const std::size_t i = (std::size_t)__builtin_ctz(row);
    const uint64_t at = row_stands_at(i);
    if (now <= at) return;  // already in step
    // What the skipped service would have seen first: the serial port's
    // progress stamp taken at the cycle of the access before.
    if (interrupts_sio_progress_behind()) {
        psx_cycle_count = g_psx_rows_ahead ? s_rows_ahead_to : s_devices_synced_cycle;
        interrupts_refresh_sio_progress();
        psx_cycle_count = now;
    }
    psx_in_device_service = 1;
    kPsxMachineDevices[i].advance_quiet((uint32_t)(now - at));
    psx_in_device_service = 0;
    s_row_at[i] = now;
    g_psx_rows_ahead |= row;
    s_rows_ahead_to = now;
    g_psx_service_passes++;  // a device moved
    g_psx_lone_row_syncs++;
}

bool psx_devices_row_steps_alone(uint32_t row, uint64_t first, uint64_t last, uint64_t &from) {
    if (g_psx_cyc_local_acc || first > last || first <= s_devices_synced_cycle || !row_may_step_alone(row, last) ||
        interrupts_sio_progress_behind())
        return false;
    from = row_stands_at((std::size_t)__builtin_ctz(row));
    return from < first;
}

void psx_devices_row_stepped_alone(uint32_t row, uint64_t last, uint64_t steps) {
    if (!steps) return;
    s_row_at[__builtin_ctz(row)] = last;
    g_psx_rows_ahead |= row;
    s_rows_ahead_to = last;
    g_psx_service_passes += steps;  // a device moved at each
    g_psx_lone_row_syncs += steps;
}

void psx_devices_row_step_quietly(uint32_t row, uint64_t from, uint64_t to) {
    const uint64_t live = psx_cycle_count;
    psx_cycle_count = to;  // the count stands at the last access, as it did at each
    psx_in_device_service = 1;
    kPsxMachineDevices[__builtin_ctz(row)].advance_quiet((uint32_t)(to - from));
    psx_in_device_service = 0;
    psx_cycle_count = live;
}

static void note_slow_charge_for_netplay(uint32_t n) {
    s_net_pump_throttle += n;
    if (s_net_pump_throttle > NET_PUMP_THROTTLE) {
        s_net_pump_throttle = 0;
        if (g_psx_netplay_active) g_psx_services.psx_netplay_pump();
    }
}

// Conservative mode: single cycles, then whole distances once the mode is off.
static void advance_conservatively(uint32_t n) {
    psx_devices_settle();
    interrupts_service_scheduled_events();
    uint32_t k = n;
    for (;;) {
        while (g_event_step_conservative && k > 1) {
            advance_devices(1);
            interrupts_service_scheduled_events();
            k--;
        }
        uint32_t v = interrupts_cycles_to_vblank();
        if (v == 0 || v >= k) break;
        advance_devices(v);
        interrupts_service_scheduled_events();
        k -= v;
    }
    advance_devices(k);
    interrupts_service_scheduled_events();
    psx_device_events_changed();  // stepped past events without asking
    psx_next_service_cycle = 0;   // the next charge services again
    s_devices_synced_cycle = psx_cycle_count;
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_event_step_conservative) {
        advance_conservatively(n);
    } else {
        psx_cycle_count += n;
        if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
    }
    note_slow_charge_for_netplay(n);
}

uint64_t psx_get_cycle_count() { return psx_cyc_count_now(); }

int psx_cycle_replay_begin(uint64_t start) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = start;
    psx_device_events_changed();
    s_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end() {
    uint64_t end = psx_cycle_count;
    if (s_cycle_replay_active) {
        s_cycle_replay_active = 0;
        psx_cycle_count = s_cycle_replay_live;
        psx_device_events_changed();
    }
    return end;
}

static void clear_charging_state() {
    psx_device_events_changed();
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
}

void psx_cycles_reset_for_boot() {
    g_psx_rows_ahead = 0;
    clear_charging_state();
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
}

void psx_cycles_resync_after_restore() {
    g_psx_rows_ahead = 0;  // the restored devices stand at the restored count
    clear_charging_state();
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;  // service at the next charge
    psx_in_device_service = 0;
    psx_idle_forget(psx_cycle_count);
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    dirty_ram_note_bytes_replaced();  // the restore put RAM back without stores
    g_psx_spin_epoch++;               // no polling loop's record stands for the restored machine
}

void psx_event_step_conservative_env_init() {
    g_event_step_conservative = psx_env_flag(PsxEnv::PSX_EVENT_STEP_CONSERVATIVE);
}

// Kept for the diagnostics' interface; the service calls the starvation hooks directly.
void psx_cycles_watchdog_fire() {}
void psx_cycles_pc_sample_fire() {}
