// SIO port snapshot: registers, pads, cards, pacing, acknowledge origin and
// rumble; 581 bytes (549 from before the rumble section existed).
#include <cstring>

#include "devices/sio_internal.h"
#include "devices/snapshot_io.h"
#include "runtime/psx_cycles.h"

namespace {

// Saves and restores the port state g_sio as a flat byte record. Two templates, main_fields and
// rumble_fields, list the fields, and running them with a SnapWriter or a SnapReader picks the
// direction, so the order of their calls is the record's layout. Writing takes the values straight
// from g_sio. Reading fills a scratch copy, checks and repairs it, and replaces g_sio only after
// the whole record has been consumed. Adding or resizing a field shifts the ones after it and
// changes the sizes below.
constexpr uint32_t kBytes = 581;
// The 32 bytes between the two sizes are the rumble fields, 8 for each of four pads.
constexpr uint32_t kBytesWithoutRumble = 549;
// End offsets are exclusive, so a section starts where the one before it ends: the second covers
// bytes 10 to 45.
constexpr uint32_t kSectionEnds[5] = {10, 46, 483, 541, 581};

// Only the main card carries a slot number, as its second field; slot may be null when with_slot
// is false.
template <class Io> void card_fields(Io &io, McCard &c, bool with_slot, int32_t *slot) {
    io.field(c.state);
    if (with_slot) io.field(*slot);
    io.field(c.cmd);
    io.field(c.sector);
    io.field(c.sector_msb);
    io.field(c.sector_lsb);
    io.bytes(c.data, sizeof c.data);
    io.field(c.data_idx);
    io.field(c.checksum);
    io.field(c.flag);
}

template <class Io> void main_fields(Io &io, SioState &s) {
    SioRegs &r = s.regs;
    io.field(r.tx_data);
    io.field(r.rx_data);
    io.field(r.stat);
    io.field(r.mode);
    io.field(r.ctrl);
    io.field(r.baud);
    for (PadSlot &p : s.pads) io.field(p.analog);
    io.field(s.pad_connected);
    io.field(s.pad.state);
    io.field(s.selected_slot);
    io.bytes(s.pad.response, sizeof s.pad.response);
    io.field(s.pad.response_len);
    io.field(s.pad.response_idx);
    io.field(s.pad.current_cmd);
    for (PadSlot &p : s.pads) io.field(p.in_config);
    for (PadSlot &p : s.pads) {
        int16_t req = p.type_req;  // stored sign-extended to 16 bits
        io.field(req);
        // When writing, this puts the same value back; when reading, it keeps the low byte, so FF
        // FF becomes -1.
        p.type_req = (int8_t)req;
    }
    card_fields(io, s.mc, true, &s.mc_slot);
    for (McCard &c : s.mc_slots) card_fields(io, c, false, nullptr);
    io.field(s.active_device);
    SioPacing &p = s.pace;
    io.field(p.timing_active);
    io.field(p.shift_active);
    io.field(p.shift_byte);
    io.field(p.shift_remaining);
    io.field(p.tx_buffered);
    io.field(p.tx_buffer);
    io.field(p.shift_ack_irq_en);
    io.field(p.tx_buffer_ack_irq_en);
    io.field(p.pending_ack);
    io.field(p.ack_remaining);
    io.field(p.pending_ack_irq_en);
    io.field(p.bus_owner);
    io.field(p.bus_byte_index);
    io.field(p.irq_pending);
    io.field(p.irq_countdown);
    io.field(p.ack_visible_reads);
    io.field(p.irq_pending_source);
    io.field(p.irq_pending_slot);
    io.field(p.irq_pending_delay);
    io.field(p.irq_pending_mc_state);
    io.field(p.irq_pending_byte_seq);
}

template <class Io> void rumble_fields(Io &io, SioState &s) {
    for (PadSlot &p : s.pads) io.bytes(p.rumble_map, sizeof p.rumble_map);
    for (PadSlot &p : s.pads) io.field(p.rumble_small);
    for (PadSlot &p : s.pads) io.field(p.rumble_large);
}

SioState s_scratch;

}  // namespace

uint32_t sio_snapshot_bytes() { return kBytes; }

int sio_snapshot_write(uint8_t *buffer) {
    // The writer has no bounds check: the buffer must have room for sio_snapshot_bytes() bytes.
    if (!buffer) return 0;
    SnapWriter w{buffer};
    main_fields(w, g_sio);
    rumble_fields(w, g_sio);
    return 1;
}

int sio_snapshot_read(const uint8_t *buffer, uint32_t length) {
    psx_device_events_changed();
    if (!buffer || (length != kBytes && length != kBytesWithoutRumble)) return 0;
    // Starting from the live state lets fields that the record does not carry keep their current
    // values.
    s_scratch = g_sio;
    SnapReader r{buffer, buffer + length};
    main_fields(r, s_scratch);
    if (length == kBytes) {
        rumble_fields(r, s_scratch);
    } else {
        // A short record has no rumble fields, so they get fixed values here; otherwise the
        // scratch copy would keep those of the live pads.
        for (PadSlot &p : s_scratch.pads) {
            const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(p.rumble_map, map, sizeof map);
            p.rumble_small = p.rumble_large = 0;
        }
    }
    // ok is false if a field ran past the end, and p differs from end if bytes were left over. In
    // both cases g_sio is still untouched.
    if (!r.ok || r.p != r.end) return 0;
    SioState &s = s_scratch;
    // Not in the record, so it is derived: a selected slot of 0 or 1 is kept, and a value such as
    // 2 gives -1.
    s.pad.active_logical = (s.selected_slot == 0 || s.selected_slot == 1) ? s.selected_slot : -1;
    // A length above 8 drops the pad exchange back to state 0 instead of refusing the whole
    // record; 8 itself is kept.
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
    // These two live outside g_sio and must be set separately. The sequence resumes from the
    // pending byte's number, and its cycle is marked unknown because the record does not hold it.
    g_sio_seq = (int32_t)s.pace.irq_pending_byte_seq;
    g_sio_seq_cycle = SIO_SEQ_CYCLE_UNKNOWN;
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (out) std::memcpy(out, kSectionEnds, sizeof kSectionEnds);
}
