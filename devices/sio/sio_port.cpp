// SIO0 port: registers, byte shift and acknowledge timing, device selection.
#include <cstdlib>

#include "devices/sio/sio_internal.h"
#include "diagnostics/debug_hooks.h"
#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_clock.h"

// Turns register accesses and elapsed guest cycles into bytes exchanged with a pad or card, and
// into interrupt 7. A data write starts a shift or fills the one-byte buffer; walk counts the
// shift down, sio_process_byte hands the byte to the device, and an acknowledging reply starts a
// second countdown that ends in fire_ack. CTRL writes open, cancel and close transactions.
// Everything lives in g_sio, and the scheduler learns of the next event through sio_cycles_to_irq,
// so a change to the pacing fields has to be announced with the psx_device_row calls.
SioState g_sio;
SioCounters g_sio_counters;
int32_t g_sio_seq;
uint64_t g_sio_seq_cycle = SIO_SEQ_CYCLE_UNKNOWN;

namespace {

// 1088 shift cycles plus 170 acknowledge cycles make 1258; keep it equal to SIO_BYTE_CYCLES +
// SIO_ACK_CYCLES.
constexpr uint32_t kSyncAckCycles = 1258;  // shift and acknowledge together
constexpr int32_t kCardRetryCycles = 16;   // card acknowledge while I_STAT bit 7 is still set
constexpr uint16_t kCtrlTxEnable = 0x0001, kCtrlSelect = 0x0002, kCtrlAck = 0x0010, kCtrlReset = 0x0040,
                   kCtrlAckIrq = 0x1000, kCtrlSlot = 0x2000;

uint32_t s_access_count;

SioRegs &regs() { return g_sio.regs; }
SioPacing &pace() { return g_sio.pace; }

int s_sync_rx = -1;  // PSX_SIO_PAD_SYNC_RX, read once per machine

// sio_init puts s_sync_rx back to -1, so the flag is read again at the first data write that
// passes the TX gate after it.
bool sync_rx_mode() {
    if (s_sync_rx < 0) s_sync_rx = psx_env_flag(PsxEnv::PSX_SIO_PAD_SYNC_RX);
    return s_sync_rx == 1;
}

void common_access() {
    // Polls once in 1024 register accesses, when the low ten bits of the count come round to zero.
    if ((++s_access_count & 0x3FF) == 0) debug_server_poll();
}

void raise_ack_irq() {
    const uint32_t before = i_stat;
    psx_irq_raise(7, 0);
    sio_trace_irq(before);
    event_ring_record_aux(10, 28, 0);
}

void clear_pacing() { pace() = SioPacing{}; }

// Must run after the flags are updated: while timing_active is 0, sio_advance skips the port, so
// clearing it with work left would stall that work.
void stop_timing_if_idle() {
    SioPacing &p = pace();
    if (!p.shift_active && !p.tx_buffered && !p.pending_ack) p.timing_active = 0;
}

// Call this after the byte was processed, since the first byte is what chooses active_device and
// selected_slot. fire_ack reads the source later, when the device may already be deselected.
void note_ack_origin() {
    SioPacing &p = pace();
    p.irq_pending_delay = (uint8_t)SIO_ACK_CYCLES;
    p.irq_pending_source = g_sio.active_device == SIO_DEV_CARD ? 1 : 2;
    p.irq_pending_slot = (uint8_t)g_sio.selected_slot;
    p.irq_pending_mc_state = (uint8_t)g_sio.mc.state;
    p.irq_pending_byte_seq = (uint32_t)g_sio_seq;
}

void note_abort(int state) {
    g_sio_counters.mc_aborts++;
    g_sio_counters.mc_abort_state = (uint32_t)state;
    g_sio_counters.mc_abort_ctrl = g_sio.regs.ctrl;
}

// First byte of a transaction (no device yet).
void select_device(uint8_t byte) {
    g_sio.selected_slot = (regs().ctrl & kCtrlSlot) ? 1 : 0;
    int slot = g_sio.selected_slot;
    if (byte == 0x01) {
        // A pad is addressed while a card transaction is still open, so the live card record is
        // saved to its slot before its state is cleared.
        if (g_sio.mc.state != 0 && g_sio.mc_slot >= 0 && g_sio.mc_slot < 2) {
            g_sio.mc_slots[g_sio.mc_slot] = g_sio.mc;
            g_sio.mc.state = 0;
        }
        g_sio.active_device = SIO_DEV_PAD;
        pad_process_byte(byte);
        return;
    }
    mc_load_slot(slot);
    if (byte == 0x81) {
        // A new 0x81 in mid-transaction counts as an abort. The old state is reported and its
        // record closed before the state is zeroed below.
        if (g_sio.mc.state != 0) note_abort(g_sio.mc.state);
        if (g_sio.mc.state != 0 && sio_txn_open()) txn_close(2, g_sio.mc.state);
        g_sio_counters.mc_probes++;
        g_sio.mc.state = 0;
        g_sio.active_device = SIO_DEV_CARD;
        g_sio.mc_slot = slot;
        if (!sio_txn_open()) sio_txn_begin(slot);
        int before = g_sio.mc.state;
        mc_process_byte(byte);
        sio_txn_note_byte(byte, regs().rx_data, before);
    } else if (g_sio.mc.state != 0 && slot == g_sio.mc_slot) {
        g_sio.active_device = SIO_DEV_CARD;
        if (!sio_txn_open()) sio_txn_begin(slot);
        int before = g_sio.mc.state;
        mc_process_byte(byte);
        sio_txn_note_byte(byte, regs().rx_data, before);
    } else {
        if (g_sio.mc.state != 0 && sio_txn_open()) txn_close(4, g_sio.mc.state);
        // No device answers: RX reads 0xFF and bit 7 is not set here, so this byte brings no
        // acknowledge of its own.
        regs().stat |= 5;
        g_sio.mc.state = 0;
        regs().rx_data = 0xFF;
        g_sio.active_device = SIO_DEV_NONE;
    }
}

void sio_process_byte(uint8_t byte) {
    // Taken before the dispatch, because the device handlers change these values and the trace
    // needs both sides.
    const int mc_pre = g_sio.mc.state, dev_pre = g_sio.active_device;
    const uint32_t aborts_before = g_sio_counters.mc_aborts;
    if (g_sio.active_device == SIO_DEV_NONE) {
        select_device(byte);
    } else if (g_sio.active_device == SIO_DEV_PAD) {
        pad_process_byte(byte);
    } else if (g_sio.mc.state != 0) {
        int before = g_sio.mc.state;
        mc_process_byte(byte);
        sio_txn_note_byte(byte, regs().rx_data, before);
    } else if (byte == 0x81) {
        if (!sio_txn_open()) sio_txn_begin(g_sio.mc_slot);
        mc_process_byte(byte);
        sio_txn_note_byte(byte, regs().rx_data, 0);
    } else {
        // Any other byte releases the finished card. The slot is taken again from CTRL, and 0x01
        // hands the bus to the pad.
        g_sio.active_device = SIO_DEV_NONE;
        g_sio.selected_slot = (regs().ctrl & kCtrlSlot) ? 1 : 0;
        if (byte == 0x01) {
            g_sio.active_device = SIO_DEV_PAD;
            pad_process_byte(byte);
        } else {
            regs().rx_data = 0xFF;
            regs().stat |= 5;
        }
    }
    g_sio_seq = (int32_t)((uint32_t)g_sio_seq + 1);  // wraps: a restored sequence may start anywhere
    g_sio_seq_cycle = psx_cycle_count;
    sio_trace_byte(byte, mc_pre, dev_pre, aborts_before);
}

// ack_irq_en is the interrupt enable at the time the byte was written. It travels with the byte,
// so clearing the bit in CTRL later does not cancel that byte's interrupt.
void start_shift(uint8_t byte, int32_t ack_irq_en) {
    SioPacing &p = pace();
    p.shift_active = 1;
    p.shift_byte = byte;
    p.shift_remaining = (int32_t)SIO_BYTE_CYCLES;
    p.shift_ack_irq_en = ack_irq_en;
    p.timing_active = 1;
}

void handle_shift_complete() {
    SioPacing &p = pace();
    g_sio_counters.shifts_done++;
    sio_process_byte(p.shift_byte);
    p.shift_active = 0;
    p.shift_remaining = 0;
    note_ack_origin();
    // sio_reply signals an acknowledge through bit 7. It becomes a 170-cycle countdown here and is
    // then removed from STAT, so the guest sees it when fire_ack sets it again. The audit call
    // needs the bit and therefore comes before the clear.
    if (regs().stat & 0x80) {
        p.pending_ack = 1;
        p.ack_remaining = (int32_t)SIO_ACK_CYCLES;
        p.pending_ack_irq_en = (uint32_t)p.shift_ack_irq_en;
    }
    sio_audit_ack(regs().stat & 0x80, p.shift_ack_irq_en || (regs().ctrl & kCtrlAckIrq));
    regs().stat &= (uint16_t)~0x80;
    // The buffered byte starts at once, so its 1088-cycle shift runs alongside the 170-cycle
    // acknowledge of the byte before it; walk has to handle both counts.
    if (p.tx_buffered) {
        p.tx_buffered = 0;
        start_shift(p.tx_buffer, p.tx_buffer_ack_irq_en);
        p.bus_byte_index++;
        regs().stat |= 6;
    } else {
        regs().stat |= 7;
        if (!p.pending_ack) p.timing_active = 0;
    }
}

// Returns true when the acknowledge re-armed itself (card retry).
bool fire_ack() {
    SioPacing &p = pace();
    g_sio_counters.acks_fired++;
    p.pending_ack = 0;
    p.ack_remaining = 0;
    regs().stat |= 0x80;
    p.ack_visible_reads = 2;
    // Either the enable stored with the byte or the present CTRL bit is enough.
    bool enabled = p.pending_ack_irq_en || (regs().ctrl & kCtrlAckIrq);
    bool rearmed = false;
    if (enabled) {
        // The stored source matters after deselect has set active_device to none: a card
        // acknowledge that was carried over must still follow the card rule.
        bool card = p.irq_pending_source == 1 || g_sio.active_device == SIO_DEV_CARD;
        // I_STAT holds one bit per interrupt, so raising 7 again before the guest clears it would
        // merge two acknowledges into one. The card's is tried again every 16 cycles until the bit
        // is clear.
        if (card && (i_stat & 0x80)) {
            p.pending_ack = 1;
            p.ack_remaining = kCardRetryCycles;
            p.pending_ack_irq_en = 1;
            p.timing_active = 1;
            sio_card_handoff_note(8, 0);
            rearmed = true;
        } else {
            regs().stat |= 0x200;
            p.pending_ack_irq_en = 0;
            raise_ack_irq();
            if (card) {
                sio_card_switch_window_push();
                sio_card_handoff_note(5, 0);
            }
        }
    }
    stop_timing_if_idle();
    return rearmed;
}

// Counts calls, not cycles: a countdown of 3 runs out on the third register read or tick. A
// countdown of 0 does nothing, even with irq_pending set.
void older_countdown_step() {
    SioPacing &p = pace();
    if (!p.irq_pending || p.irq_countdown == 0) return;
    if (--p.irq_countdown != 0) return;
    regs().stat |= 0x285;
    p.irq_pending = 0;
    p.ack_visible_reads = 2;
    const uint32_t before = i_stat;
    psx_irq_raise(7, 0);
    sio_trace_irq(before);
    event_ring_record_aux(10, 28, 1);
}

// One pacing event at most; time beyond it is dropped.
void walk(int64_t n) {
    SioPacing &p = pace();
    if (n <= 0) {
        if (p.shift_active && p.shift_remaining <= 0)
            handle_shift_complete();
        else if (p.pending_ack && p.ack_remaining <= 0)
            fire_ack();
        return;
    }
    if (p.shift_active) {
        int64_t c = p.shift_remaining;
        if (!p.pending_ack) {
            // The excess is not charged to what follows. With 100 cycles left and n = 300, the
            // byte completes and its acknowledge still starts at the full 170.
            if (c <= n) {
                p.shift_remaining = 0;
                handle_shift_complete();
            } else {
                p.shift_remaining = (int32_t)(c - n);
            }
            return;
        }
        // With both counts running the nearer one is handled and the other reduced by the same
        // time; on a tie the shift goes first. For a shift of 1000, an acknowledge of 170 and n =
        // 200, the acknowledge fires and the shift keeps 830.
        int64_t d = p.ack_remaining;
        if (c <= 0) {
            handle_shift_complete();
        } else if (d <= 0) {
            fire_ack();
        } else if (d >= c && c <= n) {
            // Stored before the completion, which may replace it with a fresh 170 when the new
            // byte is acknowledged too.
            p.ack_remaining = (int32_t)(d - c);
            p.shift_remaining = 0;
            handle_shift_complete();
        } else if (d < c && d <= n) {
            p.shift_remaining = (int32_t)(c - d);
            fire_ack();
        } else {
            p.shift_remaining = (int32_t)(c - n);
            p.ack_remaining = (int32_t)(d - n);
        }
        return;
    }
    if (p.pending_ack) {
        if (p.ack_remaining <= n)
            fire_ack();
        else
            p.ack_remaining -= (int32_t)n;
    }
}

void write_data_to_port(uint8_t byte) {
    SioPacing &p = pace();
    regs().tx_data = byte;
    if ((regs().ctrl & kCtrlSelect) && byte == 0x81) sio_card_handoff_arm();
    if (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57) sio_card_handoff_note(4, byte);
    g_sio_counters.tx_writes++;
    g_sio_counters.last_ctrl_on_tx = regs().ctrl;
    if (!(regs().ctrl & kCtrlTxEnable)) {
        g_sio_counters.tx_gated++;  // dropped: TX disabled
        return;
    }
    // In this mode pad bytes are answered during the write itself, so RX is ready at once and only
    // the interrupt is delayed. A selected card keeps the timed path.
    if (sync_rx_mode() && g_sio.active_device != SIO_DEV_CARD &&
        (g_sio.active_device == SIO_DEV_PAD || p.bus_owner == 2 || byte == 0x01)) {
        // clear_pacing wipes the whole record, so the byte index is carried across it by hand.
        uint32_t index = p.bus_byte_index + 1;
        clear_pacing();
        p.bus_byte_index = index;
        p.bus_owner = 2;
        sio_process_byte(byte);
        if ((regs().stat & 0x80) && (regs().ctrl & kCtrlAckIrq)) {
            // Hides the acknowledge and TX-ready bits until the countdown ends but leaves bit 1,
            // so the guest can already read the reply.
            regs().stat &= (uint16_t)~0x85;
            p.pending_ack = 1;
            p.ack_remaining = (int32_t)kSyncAckCycles;
            p.pending_ack_irq_en = 1;
            p.timing_active = 1;
            note_ack_origin();
            p.irq_pending_source = 2;
            event_ring_record_aux(9, 28, kSyncAckCycles);
        } else {
            regs().stat |= 5;
        }
        return;
    }
    // The first byte after a select decides the owner: 1 card, 2 pad, 3 anything else. write_ctrl
    // zeroes the index to allow a new choice.
    if (p.bus_byte_index == 0) p.bus_owner = byte == 0x81 ? 1 : (byte == 0x01 ? 2 : 3);
    p.bus_byte_index++;
    int32_t irq_en = (regs().ctrl & kCtrlAckIrq) ? 1 : 0;
    // There is room for two bytes, one shifting and one waiting. A third write before the first
    // shift ends is dropped and counted.
    if (!p.shift_active) {
        regs().stat &= (uint16_t)~5;
        start_shift(byte, irq_en);
    } else if (!p.tx_buffered) {
        p.tx_buffered = 1;
        p.tx_buffer = byte;
        p.tx_buffer_ack_irq_en = irq_en;
        regs().stat &= (uint16_t)~4;
    } else {
        g_sio_counters.tx_dropped_busy++;
    }
}

void write_data(uint8_t byte) {
    const uint16_t stat_before = regs().stat;
    write_data_to_port(byte);
    sio_audit_tx(stat_before);
}

bool in_flight() {
    const SioPacing &p = pace();
    return p.shift_active || p.pending_ack || p.tx_buffered;
}

// The byte being shifted is lost before the device sees it. The device's protocol state, the bus
// owner and the byte index stay; the callers reset those where they need to.
void cancel_flight() {
    SioPacing &p = pace();
    p.shift_active = 0;
    p.shift_remaining = 0;
    p.tx_buffered = 0;
    p.tx_buffer_ack_irq_en = 0;
    p.pending_ack = 0;
    p.ack_remaining = 0;
    p.pending_ack_irq_en = 0;
    p.shift_ack_irq_en = 0;
    regs().stat |= 5;
    p.timing_active = 0;
}

void reset_port() {
    // The abort and the open record are reported first, while the card state and CTRL still hold
    // their values.
    if (g_sio.mc.state != 0) note_abort(g_sio.mc.state);
    if (g_sio.mc.state != 0 && sio_txn_open()) txn_close(3, g_sio.mc.state);
    regs().stat = 5;
    regs().mode = regs().baud = regs().ctrl = 0;
    sio_pad_reset_protocol();
    g_sio.mc.state = 0;
    mc_clear_saved_states();
    g_sio.active_device = SIO_DEV_NONE;
    clear_pacing();
}

void deselect() {
    SioPacing &p = pace();
    bool rearmed = false;
    if (g_sio.active_device == SIO_DEV_CARD) {
        // A shift whose count has run out is delivered before the card goes away; one still
        // counting is discarded by clear_pacing below.
        if (p.shift_active && p.shift_remaining <= 0) handle_shift_complete();
        // A waiting card acknowledge fires now instead of being dropped with the pacing, so the
        // guest still gets the interrupt for the last byte.
        if (p.pending_ack) {
            sio_card_handoff_note(7, 0);
            rearmed = fire_ack();
        }
        if (g_sio.mc.state != 0 && sio_txn_open()) txn_close(6, g_sio.mc.state);
        // Checked again because completing the shift above can change the active device.
        if (g_sio.active_device == SIO_DEV_CARD && g_sio.mc_slot >= 0 && g_sio.mc_slot < 2)
            g_sio.mc_slots[g_sio.mc_slot].flag = g_sio.mc.flag;
    }
    // p refers to the live record, so the retry count must be read before clear_pacing zeroes it.
    int32_t rearm_cycles = p.ack_remaining;
    g_sio.mc.state = 0;
    mc_clear_saved_states();
    sio_pad_reset_protocol();
    g_sio.active_device = SIO_DEV_NONE;
    clear_pacing();
    // The retry outlives the deselect. Source 1 keeps fire_ack on its card path although no device
    // is active any more.
    if (rearmed) {
        p.pending_ack = 1;
        p.pending_ack_irq_en = 1;
        p.irq_pending_source = 1;
        p.timing_active = 1;
        p.ack_remaining = rearm_cycles < 1 ? kCardRetryCycles : rearm_cycles;
    }
    regs().stat |= 5;
    sio_card_unstick_check_if_due();
}

void write_ctrl(uint16_t value) {
    uint16_t old = regs().ctrl;
    regs().ctrl = value;
    if (value & kCtrlAck) {
        // Clears bit 9, the interrupt flag, and bit 7, the acknowledge level (0x0280 together).
        regs().stat &= 0xFD7F;
        pace().ack_visible_reads = 0;
    }
    // The reset zeroes CTRL, so the edge tests below use the written value and not the register.
    if (value & kCtrlReset) reset_port();
    bool old_sel = old & kCtrlSelect, new_sel = value & kCtrlSelect;
    bool tx_dropped = (old & kCtrlTxEnable) && !(value & kCtrlTxEnable);
    if (!old_sel && new_sel) {
        // A new select starts a new transaction, so the next written byte is index 0 again and
        // names the owner.
        pace().bus_owner = pace().bus_byte_index = 0;
        if (tx_dropped && in_flight()) cancel_flight();
    } else if (!old_sel && !new_sel) {
        if (tx_dropped && in_flight()) {
            cancel_flight();
            pace().bus_owner = pace().bus_byte_index = 0;
        }
    } else if (old_sel && new_sel) {
        if (tx_dropped && in_flight()) cancel_flight();
    } else {
        // When TX enable falls together with select, the flight is cancelled first, and deselect
        // then finds no acknowledge to fire.
        if (tx_dropped && in_flight()) {
            pace().bus_owner = pace().bus_byte_index = 0;
            cancel_flight();
        }
        deselect();
    }
}

}  // namespace

// Sets bit 7 immediately; the timed path in handle_shift_complete and the synchronous path in
// write_data_to_port turn it into a delayed acknowledge.
void sio_reply(uint8_t byte, bool ack) {
    regs().rx_data = byte;
    regs().stat |= 7;
    if (ack) regs().stat |= 0x80;
}

void sio_init() {
    psx_device_events_changed();
    s_sync_rx = -1;
    g_sio_seq_cycle = SIO_SEQ_CYCLE_UNKNOWN;
    g_sio.regs = SioRegs{0, 0xFF, 5, 0, 0, 0};
    clear_pacing();
    g_sio.active_device = SIO_DEV_NONE;
    g_sio.selected_slot = 0;
    // Leaves all four pads disconnected, so the host has to connect them after this call.
    sio_pad_reset_all();
    mc_reset_all();
}

namespace {

uint32_t read_register(uint32_t address) {
    common_access();
    // Steps before the register is decoded, so a STAT read that ends the countdown already returns
    // the new bits.
    older_countdown_step();
    sio_card_unstick_check_if_due();
    switch (address & 0xFFFFFFFEu) {
        case 0x1F801040: {
            uint8_t v = regs().rx_data;
            // Only the ready bit is consumed; rx_data stays, and another read returns the same
            // byte.
            regs().stat &= (uint16_t)~2;
            if (g_sio.active_device == SIO_DEV_CARD && g_sio.mc.state >= 10 && g_sio.mc.state <= 12)
                card_data_writes_arm(v, g_sio.mc.state, g_sio.mc.data_idx, g_sio.mc_slot);
            return v;
        }
        case 0x1F801044: {
            uint16_t v = regs().stat;
            // v is taken first, so with a count of 2 two STAT reads still show bit 7 and the third
            // does not.
            if (pace().ack_visible_reads > 0 && --pace().ack_visible_reads == 0) regs().stat &= (uint16_t)~0x80;
            return v;
        }
        case 0x1F801048: return regs().mode;
        case 0x1F80104A: return regs().ctrl;
        case 0x1F80104E: return regs().baud;
        default: return 0;
    }
}

// What the device service's answer for the port (sio_cycles_to_irq,
// sio_distance_steady) is made of: the same fields give the same answer.
struct ServiceAnswer {
    uint32_t irq_pending, irq_countdown;
    int32_t timing_active, shift_active, shift_remaining, pending_ack, ack_remaining;
    bool operator==(const ServiceAnswer &) const = default;
};
ServiceAnswer service_answer() {
    const SioPacing &p = pace();
    return {p.irq_pending,     p.irq_countdown, p.timing_active, p.shift_active,
            p.shift_remaining, p.pending_ack,   p.ack_remaining};
}

}  // namespace

// Every change of the port is told where it is made, so at a read only the
// time has moved it since; a read that leaves the service's answer as it was
// changed nothing the service keeps.
uint32_t sio_read(uint32_t address) {
    psx_device_row_unchanged(kPsxRowSio);
    const ServiceAnswer before = service_answer();
    const uint32_t v = read_register(address);
    if (service_answer() == before)
        psx_device_row_unchanged(kPsxRowSio);
    else
        psx_device_rows_changed(kPsxRowSio);
    return v;
}

// Nonzero when repeating the read would not itself change the port. Data reads clear RX ready,
// STAT reads use up ack_visible_reads, and any read steps the older countdown.
int sio_poll_read_steady(uint32_t address) {
    const SioPacing &p = pace();
    return (address & 0xFFFFFFFEu) != 0x1F801040 && !p.irq_pending && p.ack_visible_reads == 0 &&
           !sio_card_unstick_waiting();
}

void sio_write(uint32_t address, uint32_t value) {
    psx_device_rows_changed(kPsxRowSio);
    common_access();
    switch (address & 0xFFFFFFFEu) {
        case 0x1F801040: write_data((uint8_t)value); break;
        case 0x1F801048: regs().mode = (uint16_t)value; break;
        case 0x1F80104A: write_ctrl((uint16_t)value); break;
        case 0x1F80104E: regs().baud = (uint16_t)value; break;
        default: break;
    }
    // Zero cycles move no shift or acknowledge; this runs the older countdown and the card check
    // after the write.
    sio_tick(0);
    psx_device_rows_changed(kPsxRowSio);
}

void sio_tick(uint32_t cycles) {
    if (cycles > 0 || pace().irq_pending) psx_device_rows_changed(kPsxRowSio);  // an idle port stays idle
    if (cycles > 0) walk(cycles);
    older_countdown_step();
    sio_card_unstick_check_if_due();
}

// Moves the shift and acknowledge counts alone. Unlike sio_tick it does not step the older
// countdown or run the card check.
void sio_advance(uint32_t cycles) {
    if (cycles == 0) return;
    g_sio_counters.advance_called++;
    if (!pace().timing_active) return;
    g_sio_counters.advance_with_work++;
    walk(cycles);
}

void sio_tick_quantum() {
    psx_device_rows_changed(kPsxRowSio);
    walk(64);
    sio_tick(0);
}

// The shift and acknowledge counts shrink by the cycles walked; the older
// interrupt countdown steps at register reads and ticks instead, and a count
// already run out is handled by the next walk.
int sio_distance_steady() {
    const SioPacing &p = pace();
    if (p.irq_pending) return 0;
    if (!p.timing_active) return 1;
    return (!p.shift_active || p.shift_remaining > 0) && (!p.pending_ack || p.ack_remaining > 0);
}

// Gives the distance to the next pacing event, 0xFFFFFFFF when there is none or the mask blocks
// interrupt 7. The end of a shift counts although it raises nothing itself, because the
// acknowledge countdown exists only after it. With 500 cycles of shift and 120 of acknowledge
// left, the answer is 120.
uint32_t sio_cycles_to_irq(uint32_t i_mask) {
    if (!(i_mask & 0x80)) return 0xFFFFFFFFu;
    const SioPacing &p = pace();
    uint32_t best = 0xFFFFFFFFu;
    if (p.irq_pending && p.irq_countdown > 0) best = p.irq_countdown;
    if (p.timing_active) {
        if (p.pending_ack && p.ack_remaining > 0 && (uint32_t)p.ack_remaining < best) best = (uint32_t)p.ack_remaining;
        if (p.shift_active && p.shift_remaining > 0 && (uint32_t)p.shift_remaining < best)
            best = (uint32_t)p.shift_remaining;
    }
    return best;
}

// These return the registers without the side effects of sio_read, so looking at STAT or RX
// consumes nothing.
uint16_t sio_peek_stat() { return regs().stat; }
uint16_t sio_peek_ctrl() { return regs().ctrl; }
uint8_t sio_peek_rx_data() { return regs().rx_data; }
