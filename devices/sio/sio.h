#pragma once
// SIO0: the controller and memory-card port (JOY registers 0x1F801040-0x1F80104E),
// with the pads behind it. Emulation thread only.
#include <cstddef>
#include <cstdint>

void sio_init();

// Guest side: 16-bit registers (the data register is a byte).
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
// Steps the port's byte timing by `cycles` (0: only the read-path checks).
void sio_tick(uint32_t cycles);
// A polling loop may repeat this read without changing the port: a register
// other than the data register while no interrupt counts down at reads, no
// acknowledge shows for a number of reads and no card workaround waits. The
// value then stands until the port's next event.
int sio_poll_read_steady(uint32_t address);
void sio_advance(uint32_t cycles);
// Cycles to the next port event; 0xFFFFFFFF when none or I_MASK bit 7 is clear.
uint32_t sio_cycles_to_irq(uint32_t i_mask);
// The answer of sio_cycles_to_irq shrinks by the cycles advanced until an
// event, a register access or a host call changes the port.
int sio_distance_steady();
// Byte-trace sequence number; changes whenever the port moves a byte. Inline:
// every register access that steps a device alone looks at it.
extern int32_t g_sio_seq;
inline int32_t sio_get_seq() { return g_sio_seq; }
// 1 while a memory-card transaction is in progress.
int sio_card_protocol_active();
// 1 when the card protocol needs I_MASK bit 7 to stay set.
int sio_card_should_hold_imask_bit7();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_oku_card_unstick_pump();
// 1 while the VBlank present should wait for a card transaction: while card
// state is pending and the port moved a byte within the last ten VBlanks.
int sio_hold_present_for_card();
int sio_should_defer_thread_switch();

// Side-effect-free views for diagnostics.
uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
uint8_t sio_peek_rx_data();

// Diagnostic counters and views (debug server, freeze reports).
struct SioPaceState {
    int32_t timing_active, shift_active, shift_remaining, tx_buffered;
    int32_t pending_ack, ack_remaining;
    uint32_t bus_owner, bus_byte_index;
};
struct SioBurstStats {
    uint64_t bursts, bytes;  // the port keeps no burst statistics: always zero
};
uint64_t sio_get_tx_writes();
uint64_t sio_get_tx_gated();
uint16_t sio_get_last_ctrl_on_tx();
uint64_t sio_get_advance_called();
uint64_t sio_get_advance_with_work();
void sio_get_freeze_diag(uint32_t *pending, uint32_t *countdown, uint16_t *stat, uint16_t *ctrl, int *card_active);
void sio_get_pace_state(SioPaceState *out);
void sio_get_burst_stats(SioBurstStats *out);
uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_abort_state();
uint32_t sio_get_mc_abort_ctrl();
uint32_t sio_get_mc_max_state();
// A 64-cycle pacing walk followed by the end-of-tick work (no callers).
void sio_tick_quantum();

// Card hand-off log (debug): the newest notes, oldest first; returns how many.
int sio_get_card_handoff_notes(uint32_t *notes, int max);
uint32_t sio_card_handoff_cap();
// Card transaction records: how many closed, and the close reason of the newest
// (1 completed, 2 new address, 3 port reset, 4 other slot, 5 bad command, 6 other).
uint32_t sio_get_card_txn_count();
int sio_get_card_txn_last_reason();
int sio_card_handoff_armed();

// Snapshot: 581 bytes (549 accepted from before the rumble section).
uint32_t sio_snapshot_bytes();
int sio_snapshot_write(uint8_t *buffer);
int sio_snapshot_read(const uint8_t *buffer, size_t length);
void sio_snapshot_section_ends(uint32_t out[5]);

// Pad state written by the host every frame; slots 0..3, others ignored.
void sio_set_pad_state_slot(int slot, uint16_t word);
void sio_set_pad_state(uint16_t word);
void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int slot, int analog);
void sio_connect_pad(int slot);
void sio_set_pad_connected(int slot, int on);
void sio_set_pad_config_capable(int slot, int on);
uint16_t sio_get_pad_buttons();
int32_t sio_get_pad_buttons_slot(int slot);
int sio_get_pad_connected(int slot);
int sio_get_pad_analog(int slot);
void sio_get_pad_sticks(int slot, uint8_t out[4]);
// Both motor values when the slot is plugged in, else 0; returns the large one.
int sio_get_pad_rumble(int slot, uint8_t *small, uint8_t *large);
void sio_netplay_canonicalize_session_pads(int count);

void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg();
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog();
// The multitap is absent: these store nothing and report no multitap.
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
int sio_get_multitap();
int sio_get_multitap_port();
int sio_pad_on_multitap(int slot);

// --- Diagnostic rings of the port (debug server). Recording never changes the
// port; the two large rings are allocated on their first record. ---

// SIO byte trace: one record per byte exchanged; record s in slot s mod capacity.
struct SioTraceRecord {
    uint32_t seq;
    uint8_t tx, rx, mc_pre, mc_post, dev_pre, dev_post;
    uint16_t ctrl;
    uint32_t func;
    uint8_t abort, irq_cd, in_exc, ctr;
    uint32_t sr;
    uint8_t slot0, slot1;
};
constexpr uint32_t kSioTraceSize = 1048576;
// Gives the ring (null while nothing was recorded) and its next slot; returns
// the records ever written.
uint64_t sio_get_trace(const SioTraceRecord **ring, int *next_slot);

// SIO interrupt ring: one 40-byte record per port interrupt raised.
struct SioIrqRecord {
    uint32_t seq, byte_seq, i_stat_before, i_stat_after, mc_state, active_device, ctrl, func, counter_7514;
    uint8_t source;  // 1 card, 2 pad
    uint8_t slot;
    uint16_t delay;
};
static_assert(sizeof(SioIrqRecord) == 40, "interrupt records are 40 bytes");
constexpr uint32_t kSioIrqRingSize = 1048576;
uint64_t sio_get_irq_ring(const SioIrqRecord **ring, int *next_slot);

// The port's cycle-timing switch (a view of the pacing state).
extern int32_t &g_sio_timing_active;

// TX writes and acknowledge arming by the device addressed: card, pad, none.
struct SioArmAuditBlock {
    uint32_t tx_writes, ack_armed, no_ack, ack_irq_not_enabled, last_ctrl, last_stat_before, last_stat_after;
};
struct SioArmAudit {
    SioArmAuditBlock card, pad, none;
};
void sio_get_card_arm_audit(SioArmAudit *out);
// The acknowledge countdown recorded right after the last card acknowledge was armed.
int32_t sio_get_card_arm_countdown_after();

// Closed memory-card transactions (end reasons: 0 open, 1 success,
// 2 abort_reselect, 3 abort_reset, 4 abort_slot, 5 abort_bad_cmd, 6 abort_other).
struct SioCardTxn {
    uint32_t txn_seq, start_byte_seq, end_byte_seq, start_func, end_func;
    uint8_t slot, cmd;
    uint16_t sector, acks;
    uint8_t terminal_state, end_reason;
    uint16_t bytes;
    uint8_t sent[256], recv[256];
};
constexpr uint32_t kSioCardTxnRingSize = 65536;
// Gives the ring (null before the first close), its next slot and whether a
// transaction is open; returns the closed count.
uint32_t sio_get_card_txns(const SioCardTxn **ring, int *next_slot, int *open);
const SioCardTxn *sio_get_card_txn_live();

// Card hand-off notes (kinds 1-10), 256 records.
struct SioHandoffRecord {
    uint8_t kind, byte;
    uint16_t imask;
    uint32_t pc, func;
    uint32_t word_a6c10, word_b4e30, word_b4e38;
    uint64_t cycle;
};
static_assert(sizeof(SioHandoffRecord) == 32, "hand-off records are 32 bytes");
const SioHandoffRecord *sio_get_card_handoff(int *next_slot, int *total);
// Guest function that opened the last card transaction.
uint32_t sio_get_mc_last_caller();

// Completed card sector reads (the first 32 after a reset).
struct CardReadSummary {
    uint64_t seq, cyc;
    uint32_t current_func, last_store_pc;
    uint16_t sector;
    uint8_t slot, cmd, checksum, data_idx;
    uint32_t dest_ram;
    uint8_t data[16];
};
int card_read_summary_get(const CardReadSummary **out);
void card_read_summary_reset();

// Guest stores of bytes just read from a card (4,096 records).
struct CardDataWrite {
    uint64_t seq, cyc;
    uint32_t addr, store_pc, func, value;
    uint16_t mc_state;
    uint8_t mc_idx, width, slot;
};
int card_data_writes_get(const CardDataWrite **out, uint64_t *writes, int *next_slot);
void card_data_writes_reset();
