/*
 * Answers the runtime's interrupt calls out of one global record that the test reads and steers.
 * Raises, safe-point checks and clock steps are logged there, while the in-exception answer and
 * the distances to the next event come from fields the test sets. No handler runs from here.
 */
#include "doubles/runtime/interrupts_double.h"

#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"

InterruptsDouble g_interrupts_double;

void interrupts_double_reset() { g_interrupts_double = InterruptsDouble{}; }

void psx_irq_raise(uint32_t line, uint32_t value) {
    g_interrupts_double.i_stat |= 1u << (line & 31);
    g_interrupts_double.raises.push_back({line, value, psx_cycle_count});
}

void psx_check_interrupts(CPUState *) { g_interrupts_double.checks++; }

void psx_check_interrupts_at(CPUState *, uint32_t pc) { g_interrupts_double.checks_at.push_back(pc); }

int psx_get_in_exception() { return g_interrupts_double.in_exception; }

uint32_t interrupts_cycles_to_vblank() {
    uint32_t v = g_interrupts_double.vblank.to_event;
    return v == 0xFFFFFFFFu ? 0x7FFFFFFFu : v;  // the real VBlank is always scheduled
}

void interrupts_advance_cycles(uint32_t n) {
    g_interrupts_double.advance_steps.push_back(n);
    g_interrupts_double.vblank.advance(n);
}

void interrupts_service_scheduled_events() { g_interrupts_double.scheduled_event_calls++; }

uint32_t psx_spu_sample_event_cycles_to_next() { return g_interrupts_double.spu_sample.to_event; }

void psx_spu_sample_event_service() {}
