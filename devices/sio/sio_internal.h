#pragma once
// State shared by the SIO port, the pad protocol, the card protocol and the
// port snapshot. Nothing outside devices/sio_*.cpp and memcard_*.cpp includes this.
#include <cstdint>

#include "devices/sio/sio.h"

enum : int32_t { SIO_DEV_NONE = 0, SIO_DEV_PAD = 1, SIO_DEV_CARD = 2 };

struct SioRegs {
    uint8_t tx_data, rx_data;
    uint16_t stat, mode, ctrl, baud;
};

struct SioPacing {
    int32_t timing_active;
    int32_t shift_active;
    uint8_t shift_byte;
    int32_t shift_remaining;
    int32_t tx_buffered;
    uint8_t tx_buffer;
    int32_t shift_ack_irq_en, tx_buffer_ack_irq_en;
    int32_t pending_ack, ack_remaining;
    uint32_t pending_ack_irq_en;
    uint32_t bus_owner, bus_byte_index;
    uint32_t irq_pending, irq_countdown;
    uint32_t ack_visible_reads;
    // Where the pending acknowledge came from: 1 card, 2 pad.
    uint8_t irq_pending_source, irq_pending_slot, irq_pending_delay, irq_pending_mc_state;
    uint32_t irq_pending_byte_seq;
};

struct PadSlot {
    uint16_t buttons;
    uint8_t stick[4];
    uint8_t analog;
    int8_t type_req;
    uint8_t supports_config;
    uint8_t in_config;
    uint8_t mode_locked;
    uint8_t rumble_map[6];
    uint8_t rumble_small, rumble_large;
};

struct PadProtocol {
    int32_t state;
    int32_t active_logical;
    uint8_t current_cmd, response_idx, response_len;
    uint8_t response[8];
};

struct McCard {
    int32_t state;
    uint8_t cmd;
    int16_t sector;
    uint8_t sector_msb, sector_lsb;
    uint8_t data[128];
    int32_t data_idx;
    uint8_t checksum;
    uint8_t flag;
};

struct SioState {
    SioRegs regs;
    SioPacing pace;
    int32_t active_device;
    int32_t selected_slot;
    PadSlot pads[4];
    uint8_t pad_connected;
    PadProtocol pad;
    McCard mc;  // the transaction in progress
    int32_t mc_slot;
    McCard mc_slots[2];  // saved per-slot records
};

// Port and card counters for diagnostics; they do not affect the emulation.
struct SioCounters {
    uint64_t tx_writes, tx_gated, tx_dropped_busy;
    uint16_t last_ctrl_on_tx;
    uint64_t advance_called, advance_with_work;
    uint64_t shifts_done, acks_fired;
    uint32_t mc_probes, mc_acks, mc_cmds, mc_reads, mc_reads_done;
    uint32_t mc_aborts, mc_abort_state, mc_abort_ctrl, mc_max_state;
};

extern SioState g_sio;
extern SioCounters g_sio_counters;
// Guest cycle at which g_sio_seq last changed; unknown after a reset or a
// snapshot load (the next look takes the current cycle).
extern uint64_t g_sio_seq_cycle;
constexpr uint64_t SIO_SEQ_CYCLE_UNKNOWN = ~0ull;
extern int g_pad_legacy_cfg;

constexpr uint32_t SIO_BYTE_CYCLES = 1088;
constexpr uint32_t SIO_ACK_CYCLES = 170;

// Device replies: the byte in RX, status |= 7, and bit 7 when acknowledging.
void sio_reply(uint8_t byte, bool ack);
void sio_pad_reset_protocol();
void sio_pad_reset_all();
void pad_process_byte(uint8_t byte);

// Card protocol and its transaction records.
void mc_process_byte(uint8_t byte);
void mc_load_slot(int slot);
void mc_reset_all();
void mc_clear_saved_states();
bool sio_txn_open();
void sio_txn_begin(int slot);
void sio_txn_note_byte(uint8_t sent, uint8_t reply, int state_before);
void txn_close(int reason, int last_state);
void card_data_writes_arm(uint8_t value, int state, int index, int slot);
void sio_card_handoff_note(uint8_t note, uint8_t value);
void sio_card_handoff_arm();
void sio_card_unstick_check_if_due();
// The card workaround waits to run at the next register access or tick.
bool sio_card_unstick_waiting();
void sio_card_switch_window_push();

// Recording points of the port's diagnostic rings (devices/sio/sio_trace.cpp).
void sio_trace_byte(uint8_t tx, int mc_pre, int dev_pre, uint32_t aborts_before);
void sio_trace_irq(uint32_t i_stat_before);
void sio_audit_tx(uint16_t stat_before);
void sio_audit_ack(bool armed, bool irq_enabled);
