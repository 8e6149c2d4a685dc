// SIO port snapshot: registers, pads, cards, pacing, acknowledge origin and
// rumble; 581 bytes (549 from before the rumble section existed).
#include <cstring>

#include "devices/sio/sio_internal.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/snapshot_codec.h"

namespace {

// Saves and restores the port as a fixed-layout record. The same field templates run with a writer
// or a reader, so the order of the calls is the format and both directions stay in step. A load
// fills a scratch copy, checks it, repairs what the record does not carry and only then replaces
// g_sio; a refused record leaves the live port state as it was. The shorter length is accepted as
// well, with default rumble values.
constexpr uint32_t kBytes = 581;
constexpr uint32_t kBytesWithoutRumble = 549;
// Ends of the registers, pad, card, pacing, and origin-with-rumble sections. The registers take 2
// single bytes and 4 halfwords, so 10; the cards take 147 + 2 × 143 + 4 = 437, so 46 becomes 483.
// Adding a field moves these ends and both lengths.
constexpr uint32_t kSectionEnds[5] = {10, 46, 483, 541, 581};

template <class Io>
void card_fields(Io &io, McCard &c, bool with_slot, int32_t *slot) {
    io.field("state", c.state);
    // The slot number is stored for the live card alone, 147 bytes against 143; a saved record's
    // slot is its position in mc_slots.
    if (with_slot) io.field("slot", *slot);
    io.field("cmd", c.cmd);
    io.field("sector", c.sector);
    io.field("sector_msb", c.sector_msb);
    io.field("sector_lsb", c.sector_lsb);
    io.bytes("data", c.data, sizeof c.data);
    io.field("data_idx", c.data_idx);
    io.field("checksum", c.checksum);
    io.field("flag", c.flag);
}

template <class Io>
void main_fields(Io &io, SioState &s) {
    SioRegs &r = s.regs;
    io.field("tx_data", r.tx_data);
    io.field("rx_data", r.rx_data);
    io.field("stat", r.stat);
    io.field("mode", r.mode);
    io.field("ctrl", r.ctrl);
    io.field("baud", r.baud);
    for (PadSlot &p : s.pads) io.field("analog", p.analog);
    io.field("pad_connected", s.pad_connected);
    io.field("pad.state", s.pad.state);
    io.field("selected_slot", s.selected_slot);
    io.bytes("pad.response", s.pad.response, sizeof s.pad.response);
    io.field("pad.response_len", s.pad.response_len);
    io.field("pad.response_idx", s.pad.response_idx);
    io.field("pad.current_cmd", s.pad.current_cmd);
    for (PadSlot &p : s.pads) io.field("in_config", p.in_config);
    for (PadSlot &p : s.pads) {
        int16_t req = p.type_req;  // stored sign-extended to 16 bits
        io.field("req", req);
        // On a write this puts the same value back; on a read it is what brings the loaded request
        // into the slot.
        p.type_req = (int8_t)req;
    }
    card_fields(io, s.mc, true, &s.mc_slot);
    for (McCard &c : s.mc_slots) card_fields(io, c, false, nullptr);
    io.field("active_device", s.active_device);
    SioPacing &p = s.pace;
    io.field("timing_active", p.timing_active);
    io.field("shift_active", p.shift_active);
    io.field("shift_byte", p.shift_byte);
    io.field("shift_remaining", p.shift_remaining);
    io.field("tx_buffered", p.tx_buffered);
    io.field("tx_buffer", p.tx_buffer);
    io.field("shift_ack_irq_en", p.shift_ack_irq_en);
    io.field("tx_buffer_ack_irq_en", p.tx_buffer_ack_irq_en);
    io.field("pending_ack", p.pending_ack);
    io.field("ack_remaining", p.ack_remaining);
    io.field("pending_ack_irq_en", p.pending_ack_irq_en);
    io.field("bus_owner", p.bus_owner);
    io.field("bus_byte_index", p.bus_byte_index);
    io.field("irq_pending", p.irq_pending);
    io.field("irq_countdown", p.irq_countdown);
    io.field("ack_visible_reads", p.ack_visible_reads);
    io.field("irq_pending_source", p.irq_pending_source);
    io.field("irq_pending_slot", p.irq_pending_slot);
    io.field("irq_pending_delay", p.irq_pending_delay);
    io.field("irq_pending_mc_state", p.irq_pending_mc_state);
    io.field("irq_pending_byte_seq", p.irq_pending_byte_seq);
}

template <class Io>
void rumble_fields(Io &io, SioState &s) {
    for (PadSlot &p : s.pads) io.bytes("rumble_map", p.rumble_map, sizeof p.rumble_map);
    for (PadSlot &p : s.pads) io.field("rumble_small", p.rumble_small);
    for (PadSlot &p : s.pads) io.field("rumble_large", p.rumble_large);
}

SioState s_scratch;

}  // namespace

uint32_t sio_snapshot_bytes() { return kBytes; }

// The buffer must have room for sio_snapshot_bytes(), as the writer is given no length.
int sio_snapshot_write(uint8_t *buffer) {
    psx_device_row_read(kPsxRowSio);
    if (!buffer) return 0;
    SnapWriter w{buffer};
    main_fields(w, g_sio);
    rumble_fields(w, g_sio);
    return 1;
}

int sio_snapshot_read(const uint8_t *buffer, size_t length) {
    psx_device_events_changed();
    if (!buffer || (length != kBytes && length != kBytesWithoutRumble)) return 0;
    // Starting from the live state keeps whatever the record does not contain.
    s_scratch = g_sio;
    SnapReader r{buffer, buffer + length};
    main_fields(r, s_scratch);
    if (length == kBytes) {
        rumble_fields(r, s_scratch);
    } else {
        for (PadSlot &p : s_scratch.pads) {
            // With this map parameter_byte sends a poll's byte at index 2 to the small motor and
            // the one at index 3 to the large one.
            const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(p.rumble_map, map, sizeof map);
            p.rumble_small = p.rumble_large = 0;
        }
    }
    // Every byte must be used up exactly; a read that failed or left some over is refused before
    // g_sio is touched.
    if (!r.ok || r.p != r.end) return 0;
    SioState &s = s_scratch;
    // active_logical is not stored, so it is rebuilt from the selected slot. With -1 the next
    // command byte fails pad_slot_valid and ends the transaction.
    s.pad.active_logical = (s.selected_slot == 0 || s.selected_slot == 1) ? s.selected_slot : -1;
    // response holds 8 bytes, so a greater length would make pad_process_byte read past it; the
    // pad transaction is dropped instead.
    if (s.pad.response_len > 8) {
        s.pad.state = 0;
        s.pad.response_idx = s.pad.current_cmd = s.pad.response_len = 0;
    }
    // Host-written pad state is not part of the record.
    for (int i = 0; i < 4; i++) {
        s.pads[i].buttons = g_sio.pads[i].buttons;
        std::memcpy(s.pads[i].stick, g_sio.pads[i].stick, 4);
        s.pads[i].supports_config = g_sio.pads[i].supports_config;
        s.pads[i].mode_locked = g_sio.pads[i].mode_locked;
    }
    g_sio = s;
    // note_ack_origin stored the byte sequence in the record, and counting goes on from there.
    g_sio_seq = (int32_t)s.pace.irq_pending_byte_seq;
    g_sio_seq_cycle = SIO_SEQ_CYCLE_UNKNOWN;
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (out) std::memcpy(out, kSectionEnds, sizeof kSectionEnds);
}
