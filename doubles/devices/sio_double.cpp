/*
 * Answers the SIO port's callers from one global record. Register reads return a preset value,
 * writes and mask handoffs are logged in order, and the inherited event clock moves only through
 * the advance call, not through ticks.
 */
#include "doubles/devices/sio_double.h"

#include "devices/sio.h"

SioDouble g_sio_double;

void sio_double_reset() { g_sio_double = SioDouble{}; }

uint32_t sio_read(uint32_t address) {
    g_sio_double.reads.push_back({address, g_sio_double.read_value});
    return g_sio_double.read_value;
}

void sio_write(uint32_t address, uint32_t value) { g_sio_double.writes.push_back({address, value}); }
void sio_tick(uint32_t) { g_sio_double.tick_calls++; }
void sio_advance(uint32_t cycles) { g_sio_double.advance(cycles); }

uint32_t sio_cycles_to_irq(uint32_t i_mask) {
    // The event distance counts only while mask bit 7 is set: 0x80 returns to_event, 0x7F the
    // no-event value.
    return (i_mask & 0x80) ? g_sio_double.to_event : 0xFFFFFFFFu;
}

int32_t sio_get_seq() { return g_sio_double.seq; }
int sio_card_protocol_active() { return g_sio_double.card_active; }
int sio_card_should_hold_imask_bit7() { return g_sio_double.hold_imask_bit7; }

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    g_sio_double.imask_handoffs.push_back({old_mask, new_mask});
}

void sio_oku_card_unstick_pump() { g_sio_double.unstick_pumps++; }
