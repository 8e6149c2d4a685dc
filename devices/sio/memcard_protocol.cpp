// Memory-card protocol on the SIO port: read, write and identify with the
// FLAG byte, checksums and end codes; transaction records; the card
// workaround that re-raises a lost card interrupt.
#include <cstdlib>
#include <cstring>

#include "devices/sio/memcard.h"
#include "devices/sio/sio_internal.h"
#include "diagnostics/debug_hooks.h"
#include "platform/env/psx_env.h"
#include "platform/lazy_pages.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_clock.h"

// Plays the memory card's side of the serial port one byte at a time: mc_process_byte runs the
// state machine in step, updates the counters and hands the reply and acknowledge to sio_reply.
// Beside it, sio_txn_begin, sio_txn_note_byte and txn_close keep a record of an exchange, and a
// close can start the workaround that raises interrupt 7 again. The live card is g_sio.mc, with a
// stored copy for each of two slots. A byte must go through step before it is noted, because the
// note compares the state before with the state after.
static void note_read_done(const struct McCard &c);

namespace {

// Two VBlanks on the scale of the next constant, where one is 5644800 / 10 = 564480 cycles.
constexpr uint64_t kSwitchWindow = 1128960;
constexpr uint64_t kPresentHoldQuiet = 5644800;  // ten VBlanks without a port byte
// A thirty-second of a VBlank, so the 128 pulses that unstick_check allows span about four VBlanks
// (128 * 17640 = 2257920 cycles).
constexpr uint64_t kUnstickCooldown = 17640;
constexpr uint32_t kGuestA = 0x800A6C10, kGuestB = 0x800B4E30, kGuestC = 0x800B4E38;

SioCardTxn s_txn_cur;
bool s_txn_open;
LazyRing<SioCardTxn, kSioCardTxnRingSize> s_txns;  // closed transactions
uint32_t s_last_caller;

SioHandoffRecord s_handoff[256];
uint32_t s_handoff_total;
bool s_card_handoff_armed;

struct {
    uint8_t value, index, slot;
    int16_t state;
} s_dw_arm;
CardDataWrite s_dw_ring[4096];
uint64_t s_dw_seq;
CardReadSummary s_reads[32];
int s_reads_used;
uint64_t s_reads_seq;

// Stays -1 until unstick_enabled asks the environment; the answer is then kept until mc_reset_all.
int s_oku_unstick_env = -1;
bool s_oku_unstick_pending;
uint64_t s_unstick_cooldown;
uint32_t s_pulse_count;
// -1 means no hold is running; 31 down to 0 is the number of holds left.
int32_t s_imask_hold = -1;
uint64_t s_switch_window_end;

McCard &mc() { return g_sio.mc; }

McCard fresh_card() {
    McCard c{};
    c.flag = 0x08;
    return c;
}

bool unstick_enabled() {
    if (s_oku_unstick_env < 0) s_oku_unstick_env = psx_env_flag(PsxEnv::PSX_OKU_CARD_UNSTICK);
    return s_oku_unstick_env == 1;
}

int32_t guest_word(uint32_t address) { return (int32_t)psx_read_word_raw(address); }

void raise_card_edge() {
    i_mask |= 0x80;
    // The request bit is cleared first so that the raise is a new 0-to-1 change even when an old
    // request was still standing.
    i_stat &= ~0x80u;
    psx_irq_raise(7, 0);
}

uint8_t sector_checksum(const McCard &c) {
    uint8_t x = c.sector_msb ^ c.sector_lsb;
    for (uint8_t b : c.data) x ^= b;
    return x;
}

void prepare_read(McCard &c) {
    c.sector = (int16_t)(c.sector_msb * 256 + c.sector_lsb);
    // The int16_t cast makes sector numbers from 0x8000 up negative (bytes 0x80 0x00 give -32768),
    // so both bounds are tested. Such a sector, or a failed host read, goes out as 0xFF bytes with
    // a checksum computed over them.
    if (c.sector < 0 || c.sector >= MEMCARD_SECTORS || memcard_read_sector(g_sio.mc_slot, c.sector, c.data) != 0)
        std::memset(c.data, 0xFF, sizeof c.data);
    c.checksum = sector_checksum(c);
}

// The checksum field has two uses: it enters holding the checksum the guest sent and leaves
// holding the end code that state 18 replies. That code is 0x47 after a store, 0x4E for a mismatch
// on a valid sector and 0xFF for a sector out of range, whether or not the checksum matched.
void finish_write(McCard &c) {
    c.sector = (int16_t)(c.sector_msb * 256 + c.sector_lsb);
    bool in_range = c.sector >= 0 && c.sector < MEMCARD_SECTORS;
    if (c.checksum != sector_checksum(c)) {
        c.checksum = in_range ? 0x4E : 0xFF;
    } else if (!in_range) {
        c.checksum = 0xFF;
    } else {
        memcard_write_sector(g_sio.mc_slot, c.sector, c.data);
        memcard_flush(g_sio.mc_slot);
        c.checksum = 0x47;
    }
}

// One step of the card's answer table; returns the acknowledge.
bool step(McCard &c, uint8_t byte, uint8_t *reply) {
    // The commands share states 0 to 3 and then part: a read (0x52) runs 4 to 12, a write (0x57)
    // runs 4, 5 and 13 to 18, and identify (0x53) runs 19 to 22. A return of false means no
    // acknowledge, which also marks the last byte of each command.
    switch (c.state) {
        case 0:
            *reply = 0xFF;
            if (byte != 0x81 || !memcard_is_present(g_sio.mc_slot)) return false;
            c.state = 1;
            return true;
        case 1:
            c.cmd = byte;
            if (byte != 0x52 && byte != 0x53 && byte != 0x57) {
                *reply = 0xFF;
                c.state = 0;
                return false;
            }
            *reply = c.flag;
            c.state = 2;
            return true;
        case 2:
            *reply = 0x5A;
            c.state = 3;
            return true;
        case 3:
            *reply = 0x5D;
            c.state = c.cmd == 0x53 ? 19 : 4;
            return true;
        case 4:
            c.sector_msb = byte;
            *reply = 0x00;
            c.state = 5;
            return true;
        case 5:
            c.sector_lsb = byte;
            if (c.cmd == 0x52) {
                // The whole sector and its checksum are fetched here, so states 6 to 12 only send
                // what is already in the card's buffer.
                prepare_read(c);
                *reply = 0x00;
                c.state = 6;
            } else {
                c.sector = (int16_t)(c.sector_msb * 256 + c.sector_lsb);
                *reply = c.sector_msb;
                c.state = 13;
            }
            return true;
        case 6:
            *reply = 0x5C;
            c.state = 7;
            return true;
        case 7:
            *reply = 0x5D;
            c.state = 8;
            return true;
        case 8:
            *reply = c.sector_msb;
            c.state = 9;
            return true;
        case 9:
            *reply = c.sector_lsb;
            c.state = 10;
            c.data_idx = 0;
            return true;
        case 10:
            *reply = c.data[c.data_idx & 127];
            // The index ends at 128, not 0, after the last byte; state 9 sets it back before the
            // next read.
            if (++c.data_idx >= 128) c.state = 11;
            return true;
        case 11:
            *reply = c.checksum;
            c.state = 12;
            return true;
        case 12:
            *reply = (c.sector >= 0 && c.sector < MEMCARD_SECTORS) ? 0x47 : 0xFF;
            c.state = 0;
            return false;
        case 13:
            // The first data byte arrives while the low sector byte is being echoed, so state 14
            // takes only the other 127, at indexes 1 to 127.
            c.data[0] = byte;
            c.data_idx = 1;
            *reply = c.sector_lsb;
            c.state = 14;
            return true;
        case 14:
            c.data[c.data_idx & 127] = byte;
            *reply = 0x00;
            if (++c.data_idx >= 128) c.state = 15;
            return true;
        case 15:
            c.checksum = byte;
            finish_write(c);
            *reply = 0x00;
            c.state = 16;
            return true;
        case 16:
            *reply = 0x5C;
            c.state = 17;
            return true;
        case 17:
            *reply = 0x5D;
            c.state = 18;
            return true;
        case 18:
            *reply = c.checksum;
            c.state = 0;
            // FLAG starts as 0x08 in fresh_card and drops to 0 here, at the end of a write,
            // whichever end code was sent.
            c.flag = 0;
            return false;
        case 19:
            *reply = 0x04;
            c.state = 20;
            return true;
        case 20:
            *reply = 0x00;
            c.state = 21;
            return true;
        case 21:
            *reply = 0x00;
            c.state = 22;
            return true;
        case 22:
            *reply = 0x80;
            c.state = 0;
            return false;
        default:
            *reply = 0xFF;
            c.state = 0;
            return false;
    }
}

// Raises one more card edge if the guest words still call for it. A nonzero kGuestC or a negative
// kGuestA ends the episode and clears the pulse count; a zero kGuestB only ends the waiting and
// keeps the count.
void unstick_check() {
    if (psx_cycle_count < s_unstick_cooldown) return;  // stays pending
    if (guest_word(kGuestC) != 0 || guest_word(kGuestA) < 0) {
        s_oku_unstick_pending = false;
        s_pulse_count = 0;
        return;
    }
    if (guest_word(kGuestB) == 0) {
        s_oku_unstick_pending = false;
        return;
    }
    raise_card_edge();
    s_unstick_cooldown = psx_cycle_count + kUnstickCooldown;
    if (s_card_handoff_armed) sio_card_handoff_note(6, 0);
    s_pulse_count++;
    // The 128th pulse is the last of a series, so a guest that never reacts is not interrupted
    // without end.
    s_oku_unstick_pending = s_pulse_count < 128;
}

}  // namespace

// Returns the card state, workaround and hand-off log to their starting values. The closed
// transactions, read summaries and data-write ring keep their contents.
void mc_reset_all() {
    g_sio.mc = fresh_card();
    g_sio.mc_slot = 0;
    g_sio.mc_slots[0] = g_sio.mc_slots[1] = fresh_card();
    s_txn_open = false;
    s_oku_unstick_env = -1;  // PSX_OKU_CARD_UNSTICK is read again for each machine
    s_oku_unstick_pending = false;
    s_unstick_cooldown = 0;
    s_pulse_count = 0;
    s_imask_hold = -1;
    s_card_handoff_armed = false;
    s_handoff_total = 0;
    s_switch_window_end = 0;
    g_card_data_writes_armed = false;
}

// Both stored cards go back to state 0, but the live card keeps its state. FLAG, the sector bytes
// and the data buffer are left as they were on all three.
void mc_clear_saved_states() {
    for (McCard &s : g_sio.mc_slots) {
        s.state = 0;
        s.cmd = 0;
        s.sector = 0;
        s.data_idx = 0;
        s.checksum = 0;
    }
    McCard &c = mc();
    c.cmd = 0;
    c.sector = 0;
    c.data_idx = 0;
    c.checksum = 0;
}

// Copies a stored card over the live one. It neither saves the live card first nor changes
// g_sio.mc_slot, so both are left to the caller.
void mc_load_slot(int slot) {
    if (slot < 0 || slot > 1) return;
    g_sio.mc = g_sio.mc_slots[slot];
}

void mc_process_byte(uint8_t byte) {
    McCard &c = mc();
    uint8_t reply = 0xFF;
    int before = c.state;
    bool ack = step(c, byte, &reply);
    SioCounters &n = g_sio_counters;
    if (before == 0 && c.state == 1) n.mc_acks++;
    if (before == 1 && c.state == 2) n.mc_cmds++;
    if (before == 1 && c.cmd == 0x52 && c.state == 2) n.mc_reads++;
    // State 12 sends the end code, so a read counts as done only here, while mc_reads already
    // counted it when the command was accepted.
    if (before == 12) {
        n.mc_reads_done++;
        note_read_done(c);
    }
    if ((uint32_t)c.state > n.mc_max_state) n.mc_max_state = (uint32_t)c.state;
    sio_reply(reply, ack);
}

int sio_card_protocol_active() {
    return g_sio.mc.state != 0 || g_sio.mc_slots[0].state != 0 || g_sio.mc_slots[1].state != 0;
}

int sio_hold_present_for_card() {
    if (g_sio.mc.state == 0) return 0;
    // A stalled transaction must not hold presentation for ever: the hold ends
    // once the port has been quiet for ten VBlanks.
    const uint64_t now = psx_get_cycle_count();
    // An unknown or future time stamp is moved to now, since the unsigned subtraction below would
    // otherwise wrap to a huge value and end the hold at once.
    if (g_sio_seq_cycle == SIO_SEQ_CYCLE_UNKNOWN || g_sio_seq_cycle > now) g_sio_seq_cycle = now;
    return now - g_sio_seq_cycle < kPresentHoldQuiet;
}

int sio_should_defer_thread_switch() {
    return g_sio.mc.state != 0 || s_txn_open || psx_cycle_count < s_switch_window_end;
}

void sio_card_switch_window_push() {
    uint64_t end = psx_cycle_count + kSwitchWindow;
    // The window can only grow, so a push never shortens one that is already open.
    if (end > s_switch_window_end) s_switch_window_end = end;
}

// Transaction records.
bool sio_txn_open() { return s_txn_open; }

void sio_txn_begin(int slot) {
    s_txn_cur = SioCardTxn{};
    s_txn_cur.txn_seq = (uint32_t)s_txns.total;
    s_txn_cur.start_byte_seq = s_txn_cur.end_byte_seq = (uint32_t)g_sio_seq;
    s_txn_cur.start_func = s_txn_cur.end_func = s_last_caller = g_debug_current_func_addr;
    s_txn_cur.slot = (uint8_t)slot;
    s_txn_cur.sector = 0xFFFF;  // none addressed yet
    s_txn_open = true;
}

void sio_txn_note_byte(uint8_t sent, uint8_t reply, int state_before) {
    if (!s_txn_open) return;
    SioCardTxn &t = s_txn_cur;
    // Only the first 256 byte pairs are stored, while the count goes on and stops at 65535.
    if (t.bytes < 256) {
        t.sent[t.bytes] = sent;
        t.recv[t.bytes] = reply;
    }
    if (t.bytes < 0xFFFF) t.bytes++;
    t.end_byte_seq = (uint32_t)g_sio_seq;
    t.end_func = g_debug_current_func_addr;
    if (!t.cmd && state_before == 1) t.cmd = sent;
    // By the time a byte taken in state 5 is noted, step has stored both halves of the sector
    // number, so this is the earliest point where it can be recorded.
    if (state_before >= 5 && t.sector == 0xFFFF) t.sector = (uint16_t)(mc().sector_msb * 256 + mc().sector_lsb);
    if (state_before == 0 && (g_sio.regs.stat & 0x80)) t.acks++;
    t.terminal_state = (uint8_t)mc().state;
    if (state_before != 0 && mc().state == 0) {
        // States 12, 18 and 22 are the last of read, write and identify, so leaving them for 0 is
        // a success. Leaving state 1 for 0 means the command byte was refused.
        int reason = (state_before == 12 || state_before == 18 || state_before == 22) ? 1 : (state_before == 1 ? 5 : 6);
        txn_close(reason, state_before);
    }
}

void txn_close(int reason, int last_state) {
    if (!s_txn_open) return;
    SioCardTxn &t = s_txn_cur;
    t.end_reason = (uint8_t)reason;
    // Replaces the value noted for the live record: a closed one holds the state that took the
    // last byte, so a complete read shows 12 rather than 0.
    t.terminal_state = (uint8_t)last_state;
    // When the ring gives no slot the record is dropped, but the total still rises.
    if (SioCardTxn *slot = s_txns.next()) *slot = t;
    s_txns.total++;
    s_txn_open = false;
    // A read dropped after three bytes: the address, the command and one more, before any sector
    // number was sent.
    bool cut_read = reason == 6 && t.bytes == 3 && t.sent[0] == 0x81 && t.sent[1] == 0x52;
    if (cut_read) {
        // Must precede the note below, which is ignored while the log is not armed.
        s_card_handoff_armed = true;
        s_pulse_count = 0;
        sio_card_handoff_note(1, 0);
        sio_card_switch_window_push();
        if (unstick_enabled() && guest_word(kGuestA) >= 0 && guest_word(kGuestC) == 0) {
            raise_card_edge();
            sio_card_handoff_note(9, 0);
        }
    }
    // Any close, not just a cut read, makes the workaround pending and tries it at once.
    if (unstick_enabled()) {
        s_oku_unstick_pending = true;
        unstick_check();
    }
}

uint32_t sio_get_card_txn_count() { return (uint32_t)s_txns.total; }
int sio_get_card_txn_last_reason() {
    const SioCardTxn *last = s_txns.total ? s_txns.slot_of(s_txns.total - 1) : nullptr;
    return last ? last->end_reason : 0;
}

uint32_t sio_get_card_txns(const SioCardTxn **ring, int *next_slot, int *open) {
    if (ring) *ring = s_txns.slots;
    if (next_slot) *next_slot = (int)(s_txns.total & (kSioCardTxnRingSize - 1));
    if (open) *open = s_txn_open;
    return (uint32_t)s_txns.total;
}
const SioCardTxn *sio_get_card_txn_live() { return s_txn_open ? &s_txn_cur : nullptr; }
uint32_t sio_get_mc_last_caller() { return s_last_caller; }

// Hand-off log.
void sio_card_handoff_arm() { s_card_handoff_armed = true; }

// Notes written in this file are 1 for a cut read, 2 and 3 for I_MASK bit 7 being set and cleared,
// 6 for a repeated pulse, 9 for the edge raised at a cut read and 10 for a mask hold. Each keeps
// the guest words as they stood, and after 256 notes the oldest is overwritten.
void sio_card_handoff_note(uint8_t note, uint8_t value) {
    if (!s_card_handoff_armed) return;
    SioHandoffRecord &h = s_handoff[s_handoff_total & 255];
    h = SioHandoffRecord{note,
                         value,
                         (uint16_t)(i_mask & 0x7FF),
                         g_debug_last_store_pc,
                         g_debug_current_func_addr,
                         (uint32_t)guest_word(kGuestA),
                         (uint32_t)guest_word(kGuestB),
                         (uint32_t)guest_word(kGuestC),
                         psx_cycle_count};
    s_handoff_total++;
}

int sio_get_card_handoff_notes(uint32_t *notes, int max) {
    if (!notes || max <= 0) return 0;
    uint32_t n = s_handoff_total < 256 ? s_handoff_total : 256;
    if ((uint32_t)max < n) n = (uint32_t)max;
    // With 300 notes in total and max 10, this copies slots 34 to 43, since (300 - 10) & 255 is
    // 34.
    for (uint32_t i = 0; i < n; i++) notes[i] = s_handoff[(s_handoff_total - n + i) & 255].kind;
    return (int)n;
}
const SioHandoffRecord *sio_get_card_handoff(int *next_slot, int *total) {
    if (next_slot) *next_slot = (int)(s_handoff_total & 255);
    if (total) *total = (int)s_handoff_total;
    return s_handoff;
}
uint32_t sio_card_handoff_cap() { return 256; }
int sio_card_handoff_armed() { return s_card_handoff_armed; }

// The card workaround.
void sio_card_unstick_check_if_due() {
    // Waits for an open transaction to close, so that a pulse does not land in the middle of one.
    if (s_oku_unstick_pending && unstick_enabled() && !s_txn_open) {
        unstick_check();
        psx_device_events_changed();  // a card edge may start the port
    }
}

bool sio_card_unstick_waiting() { return s_oku_unstick_pending && unstick_enabled(); }

void sio_oku_card_unstick_pump() { sio_card_unstick_check_if_due(); }

// Each call that returns 1 uses up one hold: the first sets the counter to 31 and 31 more bring it
// to 0, 32 in all. It then answers 0 until a reset condition puts the counter back to -1, so
// asking is not free of side effects.
int sio_card_should_hold_imask_bit7() {
    bool reset = !unstick_enabled() || (!s_card_handoff_armed && !s_oku_unstick_pending) || guest_word(kGuestA) < 0 ||
                 guest_word(kGuestC) != 0;
    if (reset) {
        s_imask_hold = -1;
        return 0;
    }
    if (s_imask_hold < 0)
        s_imask_hold = 31;
    else if (s_imask_hold == 0)
        return 0;
    else
        s_imask_hold--;
    sio_card_handoff_note(10, 0);
    return 1;
}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!s_card_handoff_armed) return;
    // Only a change of bit 7 counts. When the guest clears it, a pending workaround gets a chance
    // at once, and raise_card_edge may set the bit again.
    if ((old_mask & 0x80) && !(new_mask & 0x80)) {
        sio_card_handoff_note(3, 0);
        if (unstick_enabled()) sio_card_unstick_check_if_due();
    } else if (!(old_mask & 0x80) && (new_mask & 0x80)) {
        sio_card_handoff_note(2, 0);
    }
}

// Data-write watch: where the guest stores the bytes it reads from the card.
bool g_card_data_writes_armed = false;

// Arming again replaces a byte that has not been matched yet; only one is watched at a time.
void card_data_writes_arm(uint8_t value, int state, int index, int slot) {
    s_dw_arm = {value, (uint8_t)index, (uint8_t)slot, (int16_t)state};
    g_card_data_writes_armed = true;
}

void card_data_writes_check(uint32_t ram_offset, uint32_t value, uint32_t size) {
    // Compares only the low byte, so a wider store matches too, and so does an unrelated store of
    // the same value. The first match disarms the watch.
    if (!g_card_data_writes_armed || (uint8_t)value != s_dw_arm.value) return;
    CardDataWrite &d = s_dw_ring[s_dw_seq & 4095];
    d = CardDataWrite{
        s_dw_seq, psx_cycle_count,          ram_offset,     g_debug_last_store_pc, g_debug_current_func_addr,
        value,    (uint16_t)s_dw_arm.state, s_dw_arm.index, (uint8_t)size,         s_dw_arm.slot};
    s_dw_seq++;
    g_card_data_writes_armed = false;
}

int card_data_writes_get(const CardDataWrite **out, uint64_t *writes, int *next_slot) {
    if (out) *out = s_dw_ring;
    if (writes) *writes = s_dw_seq;
    if (next_slot) *next_slot = (int)(s_dw_seq & 4095);
    return (int)(s_dw_seq < 4096 ? s_dw_seq : 4096);
}

void card_data_writes_reset() {
    std::memset(s_dw_ring, 0, sizeof s_dw_ring);
    s_dw_seq = 0;
    g_card_data_writes_armed = false;
}

// A finished sector read: where the guest stood and the first bytes it got.
static void note_read_done(const McCard &c) {
    // Keeps the first 32 reads rather than the newest; later ones are ignored until
    // card_read_summary_reset.
    if (s_reads_used >= 32) return;
    CardReadSummary &r = s_reads[s_reads_used++];
    r = CardReadSummary{};
    r.seq = s_reads_seq++;
    r.cyc = psx_cycle_count;
    r.current_func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.sector = (uint16_t)c.sector;
    r.slot = (uint8_t)g_sio.mc_slot;
    r.cmd = c.cmd;
    r.checksum = c.checksum;
    r.data_idx = (uint8_t)c.data_idx;
    // The address of the latest store matched by the data-write watch, or 0 when there has been
    // none. It is not checked to belong to this sector.
    r.dest_ram = s_dw_seq ? s_dw_ring[(s_dw_seq - 1) & 4095].addr : 0;
    std::memcpy(r.data, c.data, sizeof r.data);
}

int card_read_summary_get(const CardReadSummary **out) {
    if (out) *out = s_reads;
    return s_reads_used;
}

void card_read_summary_reset() {
    std::memset(s_reads, 0, sizeof s_reads);
    s_reads_used = 0;
    s_reads_seq = 0;
}
