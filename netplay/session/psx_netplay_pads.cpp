// Netplay pads: the local pad staged once per tick, the session's sample and
// publish callbacks, the rollback coordinator's two pad callbacks, and the
// writing of a seat's pad into its emulated port.
#include <cstdlib>
#include <cstring>

#include "devices/sio/sio.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_pad.h"
#include "netplay/transport/vlox_input_frame.h"
#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/netplay_input_hist.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_sched.h"

namespace {

// Wire layout: the button word low byte first, four stick bytes, the analog flag, and a closing 1
// that np_pad_from_frame does not read.
constexpr int kPadBytes = 8;
// Buttons are active-low, so a held Start is a clear bit: 0xFFF7 makes the log calls below pass 1
// for pressed.
constexpr uint16_t kStartButton = 1u << 3;

PsxNetPad normalized(const PsxNetPad &pad) {
    PsxNetPad p = pad;
    psx_netplay_normalize_pad(&p);
    return p;
}

// The pad each port got for the ticks of the last 128, as the machine last
// ran them (a replay's pad replaces the live one).
struct AppliedPad {
    // Tells apart ticks that share a slot: in a ring of 128, ticks 5 and 133 both land in slot 5.
    uint32_t tick;
    PsxNetPad pad;
    bool valid;
};
AppliedPad s_applied[4][kKytTickRing];

bool same_pad(const PsxNetPad &a, const PsxNetPad &b) {
    return a.buttons == b.buttons && a.lx == b.lx && a.ly == b.ly && a.rx == b.rx && a.ry == b.ry &&
           a.analog == b.analog;
}

// Pads behind a multitap answer configuration commands only with the
// multitap's analog switch on.
bool config_allowed(int seat) { return !sio_pad_on_multitap(seat) || sio_get_multitap_analog(); }

// The multitap is switched before the loop because config_allowed asks whether a pad sits behind
// it.
void connect_ports(int count, bool multitap) {
    sio_set_multitap(multitap ? 1 : 0);
    for (int j = 0; j < count; j++) {
        sio_set_pad_connected(j, 1);
        sio_set_pad_config_capable(j, config_allowed(j) ? 1 : 0);
    }
}

}  // namespace

void np_pad_from_frame(const VLoxInputFrame *frame, PsxNetPad *out) {
    *out = kNpIdlePad;
    // A missing, invalid or short frame leaves the idle pad set above, so a seat never gets
    // half-read input.
    if (!frame || !frame->valid || frame->length < kPadBytes) return;
    // The low byte comes first: F7 FF reads as 0xFFF7. np_pad_to_bytes must keep the same order.
    out->buttons = uint16_t(frame->data[0] | (frame->data[1] << 8));
    out->lx = frame->data[2];
    out->ly = frame->data[3];
    out->rx = frame->data[4];
    out->ry = frame->data[5];
    out->analog = frame->data[6];
    psx_netplay_normalize_pad(out);
}

void np_pad_to_bytes(const PsxNetPad *pad, uint8_t out[8]) {
    const uint8_t bytes[kPadBytes] = {
        uint8_t(pad->buttons), uint8_t(pad->buttons >> 8), pad->lx, pad->ly, pad->rx, pad->ry, pad->analog, 1};
    std::memcpy(out, bytes, kPadBytes);
}

void np_pad_keep_alive() { connect_ports(np_port_count(), g_np.seats > 2); }

// Live frames, replayed history rows and the rollback callback all reach the port through here, so
// the traces and the applied-pad record see them alike. The record takes the pad as given, before
// the sticks may be centred for a port without configuration. Without a session the tick is 0.
void np_apply_pad(int seat, const PsxNetPad *pad) {
    np_pad_edge(kNpEdgeSio, seat, pad->buttons);
    np_pad_trace_sio(seat, pad->buttons);
    const uint32_t tick = g_np.session ? vlox_session_sim_tick(g_np.session) : 0;
    np_note_applied_pad(seat, tick, *pad);
    psx_start_consumer_note(seat, tick, pad->buttons);
    if (seat == g_np.local_seat)
        psx_start_bisect_log("sio", tick, -1, -1, -1, (pad->buttons & kStartButton) ? 0 : 1, g_np.tick_latched,
                             psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
    sio_set_pad_connected(seat, 1);
    const bool config = config_allowed(seat);
    sio_set_pad_config_capable(seat, config ? 1 : 0);
    sio_set_pad_state_slot(seat, pad->buttons);
    if (config) {
        sio_set_pad_sticks(seat, pad->lx, pad->ly, pad->rx, pad->ry);
        sio_request_pad_type(seat, pad->analog ? 1 : 0);
    } else {
        // Such a port is presented as a digital pad with centred sticks, whatever the pad's own
        // analog flag says.
        sio_set_pad_sticks(seat, 128, 128, 128, 128);
        sio_request_pad_type(seat, 0);
    }
}

// Keeps two pads: `live` follows every call, while `staged` is what the session samples. Before
// the session runs, both follow the device. Once it runs, the first call of a sim tick fixes
// `staged` and later calls change `live` alone. If tick 40 stages 0xFFF7 and a second call brings
// 0xFFFF, the session still samples 0xFFF7. A null pad clears both.
void psx_netplay_stage_local(const PsxNetPad *pad) {
    NpState &np = g_np;
    if (!pad) {
        np.staged_set = np.live_set = 0;
        return;
    }
    np.live = normalized(*pad);
    np.live_set = 1;
    if (!psx_netplay_is_running()) {
        np.staged = np.live;
        np.staged_set = 1;
        return;
    }
    const uint32_t sim = vlox_session_sim_tick(np.session);
    // The tick is compared as well as the flag, so the latch expires by itself when the simulation
    // moves on.
    if (np.tick_latched && np.latched_tick == sim) {
        np_pad_trace_stage(np.live.buttons, true);
        return;
    }
    np_pad_edge(kNpEdgeLocal, np.local_seat, np.live.buttons);
    np_pad_trace_stage(np.live.buttons, false);
    psx_start_bisect_log("stage", sim, -1, (np.live.buttons & kStartButton) ? 0 : 1, -1, -1, 1,
                         psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
    np.staged = np.live;
    np.staged_set = 1;
    np.tick_latched = 1;
    np.latched_tick = sim;
}

int psx_netplay_needs_local_sample() {
    if (!psx_netplay_active()) return 0;
    // Before the session runs nothing is latched, so a fresh sample is always wanted.
    if (!vlox_session_is_running(g_np.session)) return 1;
    return !(g_np.tick_latched && g_np.latched_tick == vlox_session_sim_tick(g_np.session));
}

bool psx_netplay_live_pad_buttons(uint16_t *buttons) {
    if (!buttons) return false;
    *buttons = g_np.live_set ? g_np.live.buttons : 0xFFFF;
    return g_np.live_set != 0;
}

// The session's sampling callback; `user` must be the NpState. It reads the staged pad and not the
// live one, so repeated samples of a latched tick agree. The frame is zeroed first, leaving no
// stray bytes beyond the eight written.
void host_sample_local(uint32_t tick, VLoxInputFrame *out, void *user) {
    const NpState &np = *static_cast<const NpState *>(user);
    const PsxNetPad pad = np.staged_set ? normalized(np.staged) : kNpIdlePad;
    std::memset(out, 0, sizeof *out);
    out->tick = tick;
    out->length = kPadBytes;
    np_pad_to_bytes(&pad, out->data);
    out->valid = 1;
}

void host_publish(uint32_t, const VLoxInputFrame *frames, int count, void *user) {
    if (!frames || count < 1) return;
    const NpState &np = *static_cast<const NpState *>(user);
    const int n = count < np.seats ? count : np.seats;
    // One or two seats use the plain ports, both connected even for a single seat. Three or more
    // go behind the multitap, capped at four pads: n = 3 connects three, n = 5 connects four.
    if (n < 3)
        connect_ports(2, false);
    else
        connect_ports(n < 4 ? n : 4, true);
    for (int j = 0; j < n && j < 4; j++) {
        PsxNetPad pad;
        np_pad_from_frame(&frames[j], &pad);
        np_apply_pad(j, &pad);
    }
}

void np_publish_hist_sio(uint32_t tick) {
    np_pad_keep_alive();
    for (int s = 0; s < g_np.seats && s < 4; s++) {
        KytInputRow row;
        // A seat without a valid row for this tick is skipped, and its port keeps the pad it last
        // received.
        if (!kyt_ih_get(&g_np.history, s, tick, &row) || !row.valid) continue;
        PsxNetPad pad;
        netplay_ih_frame_to_pad(&row, &pad);
        np_apply_pad(s, &pad);
    }
}

void np_rb_apply_frame_slot(int seat, uint32_t tick, uint16_t buttons, uint8_t stick_x, uint8_t stick_y,
                            uint8_t analog) {
    KytInputRow row{};
    row.tick = tick;
    row.buttons = buttons;
    // The casts keep the bit pattern for the row's signed fields: 200 is stored as -56, and
    // netplay_ih_frame_to_pad turns the row back into a pad.
    row.stick_x = int8_t(stick_x);
    row.stick_y = int8_t(stick_y);
    row.analog = analog;
    row.valid = 1;
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&row, &pad);
    np_pad_keep_alive();
    // A seat out of range still refreshes the port connections above but writes no pad.
    if (seat >= 0 && seat <= 3 && seat < g_np.seats) np_apply_pad(seat, &pad);
}

void np_rb_produce_local_tip_for_sim(uint32_t tick) {
    NpState &np = g_np;
    // Only the tick the session is about to simulate gets a local tip; a replay of older ticks
    // leaves here.
    if (!psx_netplay_is_running() || tick != vlox_session_sim_tick(np.session)) return;
    if (psx_start_bisect_no_replay_produce()) return;
    // The newest device state replaces the staged pad even if the tick was latched, and it must do
    // so before the tip is prepared, because host_sample_local reads `staged`. The latch itself is
    // not touched.
    if (np.live_set) {
        np.staged = normalized(np.live);
        np.staged_set = 1;
    }
    const uint16_t buttons = np.staged_set ? np.staged.buttons : kNpIdlePad.buttons;
    np_pad_trace_tip(tick, np_sched_wire_for_sim(tick), buttons);
    psx_start_bisect_log("tip", tick, -1, -1, -1, -1, np.tick_latched, psx_netplay_rb_tip_holding(),
                         psx_netplay_is_resimulating());
    vlox_session_prepare_local_tip(np.session, tick);
}

// Combines the local seat's port word with the staged pad, or with the live one when nothing is
// staged. As buttons are active-low, AND keeps a press from either side: port 0xBFFF and staged
// 0xFFF7 give 0xBFF7. It can add presses but never release one.
int psx_netplay_on_rb_snap_loaded() {
    const NpState &np = g_np;
    if (!psx_netplay_active() || np.local_seat > 3) return 0;
    const int seat = np.local_seat;
    const uint16_t port = uint16_t(sio_get_pad_buttons_slot(seat));
    uint16_t merged = port;
    if (np.staged_set)
        merged = np.staged.buttons & port;
    else if (np.live_set)
        merged = np.live.buttons & port;
    if (merged != port) sio_set_pad_state_slot(seat, merged);
    return 1;
}

void np_note_applied_pad(int seat, uint32_t tick, const PsxNetPad &pad) {
    // A replay of the same tick overwrites its slot, so the record holds the last pad applied.
    if (seat >= 0 && seat < 4) s_applied[seat][tick % kKytTickRing] = AppliedPad{tick, pad, true};
}

bool np_applied_pad(int seat, uint32_t tick, PsxNetPad *out) {
    if (seat < 0 || seat >= 4) return false;
    const AppliedPad &a = s_applied[seat][tick % kKytTickRing];
    // The stored tick must match, since a newer tick may have taken the slot. A null `out` turns
    // the call into a mere check.
    if (!a.valid || a.tick != tick) return false;
    if (out) *out = a.pad;
    return true;
}

bool np_row_gives_pad(const KytInputRow &row, const PsxNetPad &pad) {
    PsxNetPad from_row;
    // The row goes through the same conversion as a replay, so the comparison is with the pad that
    // replaying it would apply.
    netplay_ih_frame_to_pad(&row, &from_row);
    return same_pad(pad, from_row);
}

// Clearing `valid` is enough, as np_applied_pad tests it first. Without this, an entry of an
// earlier session could match an equal tick number.
void np_applied_pads_reset() {
    for (auto &seat : s_applied)
        for (AppliedPad &a : seat) a.valid = false;
}
