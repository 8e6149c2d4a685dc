// Pads behind the SIO port: digital (0x41), analog (0x73) and configuration
// mode (0xF3) answers, rumble mapping, and the per-slot state the host writes.
#include <cstring>
#include <initializer_list>

#include "devices/sio/sio_internal.h"

// Answers the bytes the port passes to a selected pad, one reply per byte, in three steps: address
// byte, command byte, then the rest. pad_process_byte drives them. The command byte makes
// build_response fix the whole reply in g_sio.pad; later bytes fetch that reply and feed
// parameter_byte, which changes rumble, configuration and analog state. Replies go back through
// sio_reply, whose ack flag tells the port whether the exchange continues. Host setters write the
// same PadSlot records, so new buttons or sticks show from the next command byte on.
int g_pad_legacy_cfg;

namespace {

int s_multitap_analog;

bool pad_slot_valid(int slot) { return slot >= 0 && slot < 4; }

// Button bits are active low, so 0xFFFF means nothing is held, and 0x80 centres a stick axis. A
// type_req of -1 means no request, and a rumble_map entry of 0xFF matches neither motor in
// parameter_byte.
PadSlot neutral_slot() {
    PadSlot s{};
    s.buttons = 0xFFFF;
    std::memset(s.stick, 0x80, sizeof s.stick);
    s.type_req = -1;
    s.supports_config = 1;
    std::memset(s.rumble_map, 0xFF, sizeof s.rumble_map);
    return s;
}

void end_transaction() {
    sio_pad_reset_protocol();
    sio_reply(0xFF, false);
}

uint8_t pad_id(const PadSlot &s) { return s.in_config ? 0xF3 : (s.analog ? 0x73 : 0x41); }

// Takes at most 8 bytes, the size of response; the lists below have 4 or 8.
void set_response(std::initializer_list<uint8_t> bytes) {
    PadProtocol &p = g_sio.pad;
    p.response_len = 0;
    for (uint8_t b : bytes) p.response[p.response_len++] = b;
}

// Builds the response to a command; false when the command is not answered.
bool build_response(const PadSlot &s, uint8_t cmd) {
    // The buttons are captured at the command byte, so a host write during the transaction cannot
    // mix two states in one reply. For example, 0xFFFE goes out as 0xFE, then 0xFF.
    uint8_t lo = (uint8_t)s.buttons, hi = (uint8_t)(s.buttons >> 8);
    const uint8_t *st = s.stick;  // left X, left Y, right X, right Y
    if (cmd == 0x42) {
        // Configuration mode gives the long reply even to a digital pad, because pad_id then
        // returns 0xF3.
        if (s.analog || s.in_config)
            set_response({pad_id(s), 0x5A, lo, hi, st[2], st[3], st[0], st[1]});
        else
            set_response({0x41, 0x5A, lo, hi});
        return true;
    }
    if (!s.supports_config) return false;
    if (cmd == 0x43) {
        // Outside configuration mode this command answers like a poll. parameter_byte may set
        // in_config two bytes later, but the reply is already built, so the 0xF3 id first shows in
        // the next transaction.
        if (g_pad_legacy_cfg || s.in_config)
            set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
        else if (s.analog)
            set_response({pad_id(s), 0x5A, lo, hi, st[2], st[3], st[0], st[1]});
        else
            set_response({pad_id(s), 0x5A, lo, hi});
        return true;
    }
    if (!g_pad_legacy_cfg && !s.in_config) return false;
    switch (cmd) {
        case 0x44:
            if (g_pad_legacy_cfg) return false;
            set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
            return true;
        case 0x45: set_response({0xF3, 0x5A, 0x03, 0x02, (uint8_t)(s.analog ? 1 : 0), 0x02, 0x01, 0x00}); return true;
        case 0x46: set_response({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); return true;
        case 0x47: set_response({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return true;
        case 0x4C: set_response({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); return true;
        case 0x4D:
            // The old map is copied into the reply now; the bytes that follow overwrite rumble_map
            // without disturbing what is sent.
            if (g_pad_legacy_cfg)
                set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
            else
                set_response({0xF3, 0x5A, s.rumble_map[0], s.rumble_map[1], s.rumble_map[2], s.rumble_map[3],
                              s.rumble_map[4], s.rumble_map[5]});
            return true;
        case 0x4F:
            if (g_pad_legacy_cfg) return false;
            set_response({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
            return true;
        default: return false;
    }
}

void apply_mode_requests() {
    for (PadSlot &s : g_sio.pads) {
        // A blocked request stays in type_req and is tried again at the next address step, so it
        // takes effect once the pad leaves configuration mode and is unlocked.
        if (s.type_req < 0 || s.in_config || s.mode_locked) continue;
        s.analog = (uint8_t)s.type_req;
        s.type_req = -1;
    }
}

// i is the index of the reply byte that goes out with this byte, so indices 2 to 7 line up with
// rumble_map entries 0 to 5. With a map starting 0x00, 0x01, a poll's byte at index 2 sets the
// small motor and the one at index 3 the large motor.
void parameter_byte(PadSlot &s, uint8_t cmd, int i, uint8_t byte) {
    if (i < 2 || i > 7) return;
    if (cmd == 0x42) {
        uint8_t m = s.rumble_map[i - 2];
        if (m == 0x00)
            s.rumble_small = byte;
        else if (m == 0x01)
            s.rumble_large = byte;
    } else if (cmd == 0x4D) {
        s.rumble_map[i - 2] = byte;
    } else if (cmd == 0x43 && i == 2 && !g_pad_legacy_cfg) {
        s.in_config = byte == 0x01;
    } else if (cmd == 0x44 && !g_pad_legacy_cfg) {
        if (i == 2) {
            s.analog = byte == 0x01;
            // The game's own choice of mode cancels a waiting host request, which would otherwise
            // undo it later.
            s.type_req = -1;
        } else if (i == 3) {
            if (byte == 0x03)
                s.mode_locked = 1;
            else if (byte == 0x02)
                s.mode_locked = 0;
        }
    }
}

}  // namespace

// Leaves active_logical and the response bytes alone; with response_len 0 and state 0 they are not
// used until a new address and command arrive.
void sio_pad_reset_protocol() {
    PadProtocol &p = g_sio.pad;
    p.state = 0;
    p.current_cmd = p.response_idx = p.response_len = 0;
}

void sio_pad_reset_all() {
    for (PadSlot &s : g_sio.pads) s = neutral_slot();
    g_sio.pad_connected = 0;
    g_sio.pad = PadProtocol{};
}

void pad_process_byte(uint8_t byte) {
    PadProtocol &p = g_sio.pad;
    if (p.state == 0) {
        apply_mode_requests();
        // The slot comes from the CTRL slot bit, so an address byte reaches pad 0 or 1.
        int slot = (g_sio.regs.ctrl & 0x2000) ? 1 : 0;
        if (byte == 0x01 && (g_sio.pad_connected & (1u << slot))) {
            p.active_logical = slot;
            p.state = 1;
            sio_reply(0xFF, true);
        } else {
            sio_reply(0xFF, false);
        }
        return;
    }
    if (p.state == 1) {
        p.current_cmd = byte;
        p.response_idx = 1;
        int slot = p.active_logical;
        // The connection is checked again because the host may unplug the pad between the address
        // and command bytes.
        if (!pad_slot_valid(slot) || !(g_sio.pad_connected & (1u << slot)) || !build_response(g_sio.pads[slot], byte)) {
            end_transaction();
            return;
        }
        p.state = 2;
        sio_reply(p.response[0], true);
        return;
    }
    int i = p.response_idx;
    if (pad_slot_valid(p.active_logical)) parameter_byte(g_sio.pads[p.active_logical], p.current_cmd, i, byte);
    // A normal reply resets at its last byte; this catches an index at or past the length, as a
    // loaded snapshot can hold.
    if (i >= p.response_len) {
        end_transaction();
        return;
    }
    uint8_t reply = p.response[i];
    p.response_idx = (uint8_t)(i + 1);
    // The last byte goes out without an acknowledge, which ends the exchange. A digital poll has
    // length 4, so indices 1 and 2 acknowledge and index 3 does not.
    bool last = i + 1 == p.response_len;
    if (last) sio_pad_reset_protocol();
    sio_reply(reply, !last);
}

void sio_set_pad_state_slot(int slot, uint16_t word) {
    if (pad_slot_valid(slot)) g_sio.pads[slot].buttons = word;
}
void sio_set_pad_state(uint16_t word) { sio_set_pad_state_slot(0, word); }

void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!pad_slot_valid(slot)) return;
    uint8_t *s = g_sio.pads[slot].stick;
    s[0] = lx, s[1] = ly, s[2] = rx, s[3] = ry;
}

// Takes effect at once, even on a locked pad, and drops a waiting request; sio_request_pad_type
// waits for the next address step instead.
void sio_set_pad_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!pad_slot_valid(slot)) return;
    g_sio.pads[slot].analog = analog != 0;
    g_sio.pads[slot].type_req = -1;
    sio_set_pad_sticks(slot, lx, ly, rx, ry);
}

void sio_request_pad_type(int slot, int analog) {
    if (!pad_slot_valid(slot)) return;
    PadSlot &s = g_sio.pads[slot];
    // Asking for the mode the pad already has cancels an earlier request: with analog 1, a request
    // for 0 stores 0, and a following request for 1 stores -1.
    s.type_req = (int8_t)((analog != 0) == (s.analog != 0) ? -1 : (analog != 0));
}

void sio_connect_pad(int slot) { sio_set_pad_connected(slot, 1); }

void sio_set_pad_connected(int slot, int on) {
    if (!pad_slot_valid(slot)) return;
    if (on) {
        g_sio.pad_connected |= (uint8_t)(1u << slot);
    } else {
        g_sio.pad_connected &= (uint8_t) ~(1u << slot);
        g_sio.pads[slot].rumble_small = g_sio.pads[slot].rumble_large = 0;
    }
}

void sio_set_pad_config_capable(int slot, int on) {
    if (!pad_slot_valid(slot)) return;
    PadSlot &s = g_sio.pads[slot];
    s.supports_config = on != 0;
    // Configuration mode must end here, since build_response would no longer accept the 0x43
    // command that leaves it.
    if (!on) s.in_config = 0, s.rumble_small = s.rumble_large = 0;
}

uint16_t sio_get_pad_buttons() { return g_sio.pads[0].buttons; }
int32_t sio_get_pad_buttons_slot(int slot) { return pad_slot_valid(slot) ? g_sio.pads[slot].buttons : -1; }
int sio_get_pad_connected(int slot) { return pad_slot_valid(slot) ? (g_sio.pad_connected >> slot) & 1 : 0; }
int sio_get_pad_analog(int slot) { return pad_slot_valid(slot) ? g_sio.pads[slot].analog : 0; }

void sio_get_pad_sticks(int slot, uint8_t out[4]) {
    if (!out) return;
    if (!pad_slot_valid(slot)) {
        std::memset(out, 0x80, 4);
        return;
    }
    std::memcpy(out, g_sio.pads[slot].stick, 4);
}

int sio_get_pad_rumble(int slot, uint8_t *small, uint8_t *large) {
    uint8_t s = 0, l = 0;
    if (sio_get_pad_connected(slot)) s = g_sio.pads[slot].rumble_small, l = g_sio.pads[slot].rumble_large;
    if (small) *small = s;
    if (large) *large = l;
    return l;
}

void sio_netplay_canonicalize_session_pads(int count) {
    sio_pad_reset_protocol();
    g_sio.pad.active_logical = 0;
    // The protocol reset keeps these bytes, yet the snapshot records them, so they are cleared to
    // give peers the same record.
    std::memset(g_sio.pad.response, 0, sizeof g_sio.pad.response);
    g_sio.selected_slot = 0;
    if (g_sio.active_device == SIO_DEV_PAD) g_sio.active_device = SIO_DEV_NONE;
    // Clamped to 2 to 4, so slots 0 and 1 end up connected even for a count of 0.
    int n = count < 2 ? 2 : (count > 4 ? 4 : count);
    for (int i = 0; i < 4; i++) {
        PadSlot &s = g_sio.pads[i];
        if (i < n) {
            s = neutral_slot();
            g_sio.pad_connected |= (uint8_t)(1u << i);
        } else {
            uint8_t keep_cfg = s.supports_config, keep_lock = s.mode_locked;
            uint8_t map[6];
            std::memcpy(map, s.rumble_map, 6);
            s = neutral_slot();
            s.supports_config = keep_cfg, s.mode_locked = keep_lock;
            std::memcpy(s.rumble_map, map, 6);
            g_sio.pad_connected &= (uint8_t) ~(1u << i);
        }
    }
}

void sio_set_legacy_cfg(int on) {
    g_pad_legacy_cfg = on != 0;
    g_sio.pads[0].in_config = 0;
}
int sio_get_legacy_cfg() { return g_pad_legacy_cfg; }
void sio_set_multitap_analog(int on) { s_multitap_analog = on != 0; }
int sio_get_multitap_analog() { return s_multitap_analog; }
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap() { return 0; }
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
