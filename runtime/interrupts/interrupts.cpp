#include "runtime/interrupts/interrupts.h"
#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_clock.h"

#include <cstdlib>

#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/timers.h"

uint32_t i_stat;
uint32_t i_mask;
uint32_t vblank_cycles = kVblankCycles60Hz;

static uint32_t *s_cause_ptr;
// May exceed one period while VBlank is held back; the excess is the backlog still to be raised.
static uint32_t cycles_since_vblank;
int32_t g_irq_sio_seq_seen;
static uint64_t last_sio_progress_cycle;
static int32_t dispatch_count;
uint64_t g_vblank_raise_count;

// SPU sample event.
static int s_spu_events_enabled = -1;  // PSX_SPU_SAMPLE_EVENTS, -1 = not read
static void (*s_midframe_audio_pump)();
struct SpuEventCounters {
    uint64_t deadline_queries, enabled_queries, enabled_services, service_checks;
    uint64_t service_pumps, raw_boundaries, deferred_mismatches;
    uint64_t control_rejects, mode_rejects, null_pump_rejects;
    uint32_t last_query_phase, last_query_delta, last_service_phase;
};
static SpuEventCounters s_spu_event;

constexpr uint32_t kCauseIp2 = 1u << 10;
constexpr uint32_t kSpuIrqEnable = 1u << 6;
constexpr int kEventIstatRaise = 3;
constexpr int kEventEnq = 9;
constexpr int kEventDeq = 10;

void psx_irq_refresh_cause_ip2() {
    if (!s_cause_ptr) return;
    if (i_stat & i_mask & 0x7FF)
        *s_cause_ptr |= kCauseIp2;
    else
        *s_cause_ptr &= ~kCauseIp2;
}

void psx_irq_raise(uint32_t line, uint32_t value) {
    i_stat |= 1u << (line & 31);
    psx_irq_refresh_cause_ip2();
    device_trace_note(line, value);
}

void psx_irq_set_cause_ptr(uint32_t *cause) {
    s_cause_ptr = cause;
    // Lines raised before the pointer was known appear in Cause at once.
    psx_irq_refresh_cause_ip2();
}

void psx_set_midframe_audio_pump(void (*pump)()) { s_midframe_audio_pump = pump; }
void (*psx_midframe_audio_pump())() { return s_midframe_audio_pump; }

void interrupts_refresh_sio_progress() {
    int32_t seq = sio_get_seq();
    if (seq != g_irq_sio_seq_seen) {
        g_irq_sio_seq_seen = seq;
        last_sio_progress_cycle = psx_get_cycle_count();
    }
}

// A memory-card transaction still moving holds VBlank back for up to ten periods.
static bool card_holds_vblank() {
    if (!sio_card_protocol_active()) return false;
    uint64_t now = psx_get_cycle_count();
    // A stamp later than the clock counts as no quiet time; a plain subtraction would wrap to a
    // huge value and release VBlank too early.
    uint64_t quiet = last_sio_progress_cycle > now ? 0 : now - last_sio_progress_cycle;
    // At 60 Hz this is 5,644,800 cycles without a change in the serial sequence.
    return quiet < 10ull * vblank_cycles;
}

void interrupts_run_vblank_service() {
    if (cycles_since_vblank < vblank_cycles || in_exception) return;
    // With 1,200,000 cycles counted at 564,480 per period, two VBlanks are raised and 71,040
    // cycles remain. The GPU ticks twice, but I_STAT has one bit for both.
    while (cycles_since_vblank >= vblank_cycles) {
        // Leaves the remaining periods counted, so they are raised by a later call.
        if (card_holds_vblank()) return;
        cycles_since_vblank -= vblank_cycles;
        dispatch_count = 0;
        uint32_t next = (uint32_t)(psx_get_cycle_count() + vblank_cycles);
        event_ring_record_aux(kEventDeq, 16, next);
        event_ring_record_aux(kEventEnq, 16, next);
        i_stat |= 1;
        psx_irq_refresh_cause_ip2();
        device_trace_note(0, 0);
        g_vblank_raise_count++;
        event_ring_record_aux(kEventIstatRaise, 0, i_stat);
        gpu_vblank_tick();
        if (s_midframe_audio_pump) s_midframe_audio_pump();
    }
}

void interrupts_init() {
    i_stat = 0;
    i_mask = 0;
    cycles_since_vblank = 0;
    dispatch_count = 0;
    g_vblank_raise_count = 0;
    s_spu_events_enabled = -1;  // the switch is read again for the new machine
    interrupt_check_reset(true);
    g_irq_sio_seq_seen = sio_get_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_resync_after_restore() {
    dispatch_count = 0;
    interrupt_check_reset(false);
    g_irq_sio_seq_seen = sio_get_seq();
    // The clock may have jumped with the restored state, so quiet time is measured from the
    // present cycle.
    last_sio_progress_cycle = psx_get_cycle_count();
    gpu_vblank_clear_deferred_present();
}

void interrupts_advance_cycles(uint32_t n) {
    cycles_since_vblank += n;
    interrupts_refresh_sio_progress();
    interrupts_run_vblank_service();
}

void interrupts_service_scheduled_events() {
    interrupts_refresh_sio_progress();
    interrupts_run_vblank_service();
}

uint32_t interrupts_cycles_to_vblank() {
    return cycles_since_vblank >= vblank_cycles ? 0 : vblank_cycles - cycles_since_vblank;
}

uint32_t interrupts_get_cycles_since_vblank() {
    psx_devices_settle();
    return cycles_since_vblank;
}
void interrupts_set_cycles_since_vblank(uint32_t n) { cycles_since_vblank = n; }
int32_t interrupts_get_dispatch_count() { return dispatch_count; }
void interrupts_note_full_check_dispatch() { dispatch_count++; }

// Cycles since the last 768-cycle boundary at or before `now`; the boundary is
// kept, so the division runs once per sample period rather than at every query.
static uint32_t sample_phase(uint64_t now) {
    static uint64_t boundary;
    // At cycle 2000 the boundary becomes 1536 and the phase is 464. If the clock was set back
    // below the boundary, the unsigned difference wraps to a large value and the boundary is
    // computed again.
    if (now - boundary >= kSpuSampleCycles) boundary = now - now % kSpuSampleCycles;
    return (uint32_t)(now - boundary);
}

// Unset or empty: on; "0" alone: off; anything else: on.
static bool spu_sample_events_switch() {
    if (s_spu_events_enabled < 0) s_spu_events_enabled = psx_env_flag(PsxEnv::PSX_SPU_SAMPLE_EVENTS);
    return s_spu_events_enabled != 0;
}

uint32_t psx_spu_sample_event_cycles_to_next() {
    s_spu_event.deadline_queries++;
    if (!spu_sample_events_switch()) {
        s_spu_event.mode_rejects++;
        // The largest value stands for no event, so it never wins when a caller takes the minimum.
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_audio_pump) {
        s_spu_event.null_pump_rejects++;
        return 0xFFFFFFFFu;
    }
    if (!(spu_ctrl_read() & kSpuIrqEnable)) {
        s_spu_event.control_rejects++;
        return 0xFFFFFFFFu;
    }
    s_spu_event.enabled_queries++;
    uint32_t phase = sample_phase(psx_get_cycle_count());
    // Ranges from 1 to 768: exactly on a boundary the answer is the next one, not 0.
    uint32_t delta = kSpuSampleCycles - phase;
    s_spu_event.last_query_phase = phase;
    s_spu_event.last_query_delta = delta;
    return delta;
}

void psx_spu_sample_event_service() {
    s_spu_event.service_checks++;
    if (!spu_sample_events_switch() || !s_midframe_audio_pump) return;
    // The raw counter is sampled only for the statistics; the phase from psx_get_cycle_count
    // decides whether to pump.
    uint32_t committed_phase = sample_phase(psx_cycle_count);
    uint32_t phase = sample_phase(psx_get_cycle_count());
    s_spu_event.last_service_phase = phase;
    if (committed_phase == 0) s_spu_event.raw_boundaries++;
    if (committed_phase == 0 && phase != 0) s_spu_event.deferred_mismatches++;
    if (!(spu_ctrl_read() & kSpuIrqEnable)) return;
    s_spu_event.enabled_services++;
    // Pumps only when the service lands exactly on a multiple of 768 cycles.
    if (phase != 0) return;
    s_spu_event.service_pumps++;
    s_midframe_audio_pump();
}

uint32_t cycles_to_next_event() {
    psx_devices_settle();
    // A masked VBlank does not count as an event, even when its period has already elapsed.
    uint32_t best = (i_mask & 1) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    uint32_t candidates[] = {timers_cycles_to_irq(i_mask), cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask),
                             sio_cycles_to_irq(i_mask)};
    for (uint32_t c : candidates)
        if (c < best) best = c;
    return best;
}

// FNV-1a over the time-base state (cosimulation digests).
uint64_t interrupts_cosim_hash(uint64_t h) {
    auto mix = [&h](uint64_t v, int bytes) {
        // Bytes go in from the lowest up, so the digest does not depend on the host's byte order.
        for (int i = 0; i < bytes; i++) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    };
    mix(cycles_since_vblank, 4);
    mix(last_sio_progress_cycle, 8);
    mix(in_exception & 0xFF, 1);
    return h;
}

void interrupts_cosim_dump(uint32_t *cycles, uint32_t *in_exc) {
    if (cycles) *cycles = cycles_since_vblank;
    if (in_exc) *in_exc = in_exception;
}
