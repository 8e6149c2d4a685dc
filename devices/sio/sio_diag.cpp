// Read-only views of the SIO port and card counters for the debug server and
// the freeze reports.
#include "devices/sio/sio_internal.h"

// Hands out the port's counters and pacing state to diagnostic code without changing them. The
// values come straight from g_sio_counters and g_sio, except the card activity flag, which is
// worked out on request.
uint64_t sio_get_tx_writes() { return g_sio_counters.tx_writes; }
uint64_t sio_get_tx_gated() { return g_sio_counters.tx_gated; }
uint16_t sio_get_last_ctrl_on_tx() { return g_sio_counters.last_ctrl_on_tx; }
uint64_t sio_get_advance_called() { return g_sio_counters.advance_called; }
uint64_t sio_get_advance_with_work() { return g_sio_counters.advance_with_work; }

// Any pointer may be null to skip that value. The card flag is also set when only a stored slot
// card is in mid-transaction.
void sio_get_freeze_diag(uint32_t *pending, uint32_t *countdown, uint16_t *stat, uint16_t *ctrl, int *card_active) {
    if (pending) *pending = g_sio.pace.irq_pending;
    if (countdown) *countdown = g_sio.pace.irq_countdown;
    if (stat) *stat = g_sio.regs.stat;
    if (ctrl) *ctrl = g_sio.regs.ctrl;
    if (card_active) *card_active = sio_card_protocol_active();
}

void sio_get_pace_state(SioPaceState *out) {
    if (!out) return;
    const SioPacing &p = g_sio.pace;
    *out = SioPaceState{p.timing_active, p.shift_active,  p.shift_remaining, p.tx_buffered,
                        p.pending_ack,   p.ack_remaining, p.bus_owner,       p.bus_byte_index};
}

void sio_get_burst_stats(SioBurstStats *out) {
    if (out) *out = SioBurstStats{};
}

uint32_t sio_get_mc_probe_count() { return g_sio_counters.mc_probes; }
uint32_t sio_get_mc_ack_count() { return g_sio_counters.mc_acks; }
uint32_t sio_get_mc_cmd_count() { return g_sio_counters.mc_cmds; }
// Counts accepted read commands; the gap to mc_reads_done is reads that did not reach their end
// code.
uint32_t sio_get_mc_read_count() { return g_sio_counters.mc_reads; }
uint32_t sio_get_mc_read_done() { return g_sio_counters.mc_reads_done; }
uint32_t sio_get_mc_abort_count() { return g_sio_counters.mc_aborts; }
uint32_t sio_get_mc_abort_state() { return g_sio_counters.mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl() { return g_sio_counters.mc_abort_ctrl; }
// A finished read takes this to at least 12, a write to 18 and an identify to 22.
uint32_t sio_get_mc_max_state() { return g_sio_counters.mc_max_state; }
