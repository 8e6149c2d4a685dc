// Input exchange and admission: bundles of recent local inputs, the
// acceptance window for remote ones, confirm values of complete input sets,
// and the admission of one tick when every seat holds and confirmed the
// same inputs.
#include <cstdio>
#include <cstring>

#include "netplay/transport/vlox_session_internal.h"

namespace {

constexpr uint64_t kBundleEveryMs = 8;
constexpr uint64_t kConfirmEveryMs = 4;
constexpr uint64_t kPumpConfirmEveryMs = 16;
constexpr uint32_t kConfirmWindowMax = 64;
constexpr uint32_t kAckReach = 64;

uint32_t redundancy(const VLoxSession *s) { return s->config.redundancy ? s->config.redundancy : 1; }

const VLoxRing *ring_of(const VLoxSession *s, int seat) {
    return seat == s->config.local_seat ? &s->local_ring : &s->seat_rings[seat];
}

// A seat's frame of tick t: its ring's, or neutral for an unoccupied seat.
bool frame_of(const VLoxSession *s, int seat, uint32_t t, VLoxInputFrame *out) {
    if (!vlox_session_occupied(s, seat)) {
        *out = VLoxInputFrame{};
        out->tick = t;
        out->valid = 1;
        return true;
    }
    return vlox_ring_get(ring_of(s, seat), t, out) != 0;
}

uint32_t confirm_value(const VLoxSession *s, uint32_t t, const VLoxInputFrame *frames) {
    uint8_t bytes[4 + kVLoxMaxSeats * (2 + kVLoxInputBytes)];
    int n = 0;
    for (int i = 0; i < 4; i++) bytes[n++] = uint8_t(t >> (8 * i));
    for (int k = 0; k < s->config.seats; k++) {
        const uint16_t len = frames[k].length > kVLoxInputBytes ? kVLoxInputBytes : frames[k].length;
        bytes[n++] = uint8_t(len);
        bytes[n++] = 0;
        std::memcpy(bytes + n, frames[k].data, len);
        n += len;
    }
    return vlox_checksum(bytes, size_t(n));
}

void set_desync(VLoxSession *s, uint32_t tick, uint32_t local, uint32_t peer) {
    s->desync = 1;
    s->desync_tick = tick;
    s->desync_local = local;
    s->desync_peer = peer;
}

void send_confirm(VLoxSession *s, uint32_t t, uint32_t value, uint64_t now) {
    uint8_t buf[kVLoxShortDatagram];
    const int n = vlox_proto_encode_input_confirm(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                  s->config.local_seat, s->input_epoch, t, value);
    vlox_session_send_raw(s, buf, n);
    s->confirm_sent[t % kVLoxRingSlots] = now;
}

bool sent_recently(const VLoxSession *s, uint32_t t, uint64_t now) {
    const uint64_t at = s->confirm_sent[t % kVLoxRingSlots];
    return at && now - at < kConfirmEveryMs;
}

// Computes the confirm of t and announces it; false when an input is missing
// or a peer's confirm disagrees.
bool announce_confirm(VLoxSession *s, uint32_t t, uint64_t now) {
    // Set up front: in its batch GCC no longer sees that every seat's frame
    // is filled before the confirm reads it.
    VLoxInputFrame frames[kVLoxMaxSeats]{};
    for (int k = 0; k < s->config.seats; k++)
        if (!frame_of(s, k, t, &frames[k])) return false;
    const uint32_t value = confirm_value(s, t, frames);
    s->local_confirm[t % kVLoxRingSlots] = VLoxConfirm{t, value, 1};
    for (int k = 0; k < s->config.seats; k++) {
        if (k == s->config.local_seat || !vlox_session_occupied(s, k)) continue;
        const VLoxConfirm &p = s->peer_confirm[t % kVLoxRingSlots][k];
        if (p.valid && p.tick == t && p.value != value) {
            set_desync(s, t, value, p.value);
            return false;
        }
    }
    if (!sent_recently(s, t, now)) send_confirm(s, t, value, now);
    return true;
}

// Whether the ring holds any tick at or above t.
bool holds_at_or_above(const VLoxRing &ring, uint32_t t) {
    for (const VLoxInputFrame &f : ring.slots)
        if (f.valid && f.tick >= t) return true;
    return false;
}

uint32_t window(const VLoxSession *s) { return redundancy(s) + 8; }

bool accept_tick(const VLoxSession *s, int seat, uint32_t t) {
    const uint32_t T = s->sim_tick, W = window(s);
    const uint64_t high = uint64_t(T) + s->committed_delay + W;
    const uint32_t low = T <= W ? 0 : T - W;
    if (t >= low && t <= high) return true;
    if (t > high || holds_at_or_above(s->seat_rings[seat], t)) return false;
    return T <= kAckReach || t >= T - kAckReach;
}

// The newest tick of a seat this side holds together with every tick before
// it, back to the oldest one it still takes (the acceptance window's low
// end); 0 also when it holds nothing from there. The newest tick held would
// claim a tick lost in every copy below it: the sender's bundle, reaching
// back only to the acknowledgement, would never carry it again (a lost first
// input held the match at tick 0 for good).
uint32_t held_through(const VLoxSession *s, int seat) {
    const VLoxRing &ring = s->seat_rings[seat];
    const uint32_t W = window(s);
    const uint32_t highest = vlox_ring_highest_valid(&ring);
    uint32_t t = s->sim_tick <= W ? 0 : s->sim_tick - W;
    while (t <= highest && vlox_ring_get(&ring, t, nullptr)) t++;
    return t ? t - 1 : 0;
}

// What this side acknowledges: the lowest of what it holds without a gap of
// each other occupied seat. The datagram goes to every seat and carries one
// tick, so it may claim only what holds for all of them.
uint32_t own_ack(const VLoxSession *s) {
    bool any = false;
    uint32_t ack = 0;
    for (int k = 0; k < s->config.seats; k++) {
        if (k == s->config.local_seat || !vlox_session_occupied(s, k)) continue;
        const uint32_t h = held_through(s, k);
        if (!any || h < ack) ack = h;
        any = true;
    }
    return ack;
}

// The bundle reaches back to the first tick some seat has not acknowledged:
// a seat that lags behind the others gets its missing ticks resent.
void note_ack(VLoxSession *s, int seat, uint32_t ack) {
    if (ack > s->seat_ack_tick[seat]) s->seat_ack_tick[seat] = ack;
    bool any = false;
    uint32_t low = 0;
    for (int k = 0; k < s->config.seats; k++) {
        if (k == s->config.local_seat || !vlox_session_occupied(s, k)) continue;
        if (!any || s->seat_ack_tick[k] < low) low = s->seat_ack_tick[k];
        any = true;
    }
    s->peer_ack_tick = low;
}

uint32_t stall(VLoxSession *s, uint32_t code, uint64_t now) {
    if (s->consecutive_stalls == 0) s->stall_episodes++;
    s->consecutive_stalls++;
    if (!s->stall_start) s->stall_start = now ? now : 1;
    s->current_stall_ms = uint32_t(now - s->stall_start);
    if (s->current_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->current_stall_ms;
    s->stall_code = code;
    return 0;
}

// The local frame of tick t, sampled once for several ticks when asked.
void store_local(VLoxSession *s, uint32_t t, const VLoxInputFrame &sampled) {
    VLoxInputFrame f = sampled;
    f.tick = t;
    f.valid = 1;
    if (f.length > kVLoxInputBytes) f.length = kVLoxInputBytes;
    vlox_ring_store(&s->local_ring, &f);
}

VLoxInputFrame sample(VLoxSession *s, uint32_t tick) {
    VLoxInputFrame f{};
    s->cb.sample_local(tick, &f, s->cb.user);
    return f;
}

// The confirms of the ticks from `from` to the newest local one: each one
// computed goes out again once `every` ms have passed since its last copy,
// and with `announce` the ones whose inputs have all arrived are computed.
void confirm_window(VLoxSession *s, uint64_t from, uint64_t now, uint64_t every, bool announce) {
    for (uint64_t j = from; j <= uint64_t(s->sim_tick) + s->committed_delay; j++) {
        const VLoxConfirm &c = s->local_confirm[j % kVLoxRingSlots];
        if (c.valid && c.tick == uint32_t(j)) {
            const uint64_t at = s->confirm_sent[j % kVLoxRingSlots];
            if (!at || now - at >= every) send_confirm(s, uint32_t(j), c.value, now);
        } else if (announce) {
            announce_confirm(s, uint32_t(j), now);
        }
    }
}

// The first tick some other seat may not have admitted yet: a seat holds
// its own inputs D ticks past its sim tick.
uint64_t first_unadmitted_by_peers(const VLoxSession *s) {
    uint64_t low = uint64_t(s->sim_tick) + s->committed_delay + 1;
    for (int k = 0; k < s->config.seats; k++) {
        if (k == s->config.local_seat || !vlox_session_occupied(s, k)) continue;
        const uint32_t h = vlox_ring_highest_valid(&s->seat_rings[k]);
        const uint64_t sim = h > s->committed_delay ? h - s->committed_delay : 0;
        if (sim < low) low = sim;
    }
    return low;
}

}  // namespace

// Between admits (a side held by its starvation latch, or one that waits for
// a save or a load, admits nothing for a while) the confirms it computed of
// the ticks the peers have yet to admit keep going out, every 16 ms: the
// peer one tick behind needs the confirm of that tick to reach this one, and
// every copy admission sent may have been lost. (Admission itself resends
// its whole window every 4 ms while it runs.)
void vlox_session_resend_confirms(VLoxSession *s) {
    if (!vlox_session_running(s) || s->busy || s->suppress_input || s->desync) return;
    const uint64_t floor = s->sim_tick > kConfirmWindowMax ? s->sim_tick - kConfirmWindowMax : 0;
    const uint64_t from = first_unadmitted_by_peers(s);
    confirm_window(s, from > floor ? from : floor, vlox_session_now(s), kPumpConfirmEveryMs, false);
}

void vlox_session_send_bundle(VLoxSession *s, bool even_busy) {
    if (!vlox_session_running(s) || (s->busy && !even_busy) || s->suppress_input) return;
    const uint64_t now = vlox_session_now(s);
    // The range in 64 bits: near 2^32 a 32-bit E + 1 would wrap to 0 and the
    // walk below would cover four billion ticks.
    const uint64_t e = uint64_t(s->sim_tick) + s->committed_delay;
    // Within the resend interval only a new frame goes out: the newest tick
    // moved, or its frame was sampled after the last bundle (which had to
    // leave it out).
    const bool held_end = vlox_ring_get(&s->local_ring, uint32_t(e), nullptr);
    if (s->bundle_sent && s->bundle_end == uint32_t(e) && (s->bundle_held_end || !held_end) &&
        now - s->bundle_time < kBundleEveryMs)
        return;
    const uint64_t count = redundancy(s) > uint32_t(s->committed_delay) + 1 ? redundancy(s) : s->committed_delay + 1u;
    uint64_t start = e + 1 >= count ? e + 1 - count : 0;
    // An acknowledgement of 0 may also say that nothing is held yet: tick 0
    // goes again too.
    if (s->peer_ack_tick < e) {
        const uint64_t a = s->peer_ack_tick;
        const uint64_t c = (e >= kAckReach && e - a >= kAckReach + 1) ? e - (kAckReach - 1) : a ? a + 1 : 0;
        if (c < start) start = c;
    }
    const uint32_t ack = own_ack(s);
    VLoxInputFrame frames[kVLoxMaxInputEntries];
    int n = 0;
    bool sent = false;
    auto flush = [&] {
        uint8_t buf[kVLoxMaxDatagram];
        const int len = vlox_proto_encode_input(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                s->config.local_seat, s->input_epoch, ack, frames, n);
        vlox_session_send_raw(s, buf, len);
        s->bundles_sent++;
        sent = true;
        n = 0;
    };
    for (uint64_t t = start; t <= e; t++) {
        if (!vlox_ring_get(&s->local_ring, uint32_t(t), &frames[n])) continue;
        if (++n == kVLoxMaxInputEntries) flush();
    }
    if (n) flush();
    if (sent) {
        s->bundle_end = uint32_t(e);
        s->bundle_held_end = held_end;
        s->bundle_sent = 1;
        s->bundle_time = now;
    }
}

void vlox_session_on_input(VLoxSession *s, const VLoxMessage &m) {
    if (m.input_epoch != s->input_epoch) return;
    const int seat = m.seat;
    if (seat >= s->config.seats || seat == s->config.local_seat) return;
    const uint64_t now = vlox_session_now(s);
    const bool running = vlox_session_running(s);
    for (uint32_t i = 0; i < m.entry_count; i++) {
        const VLoxInputFrame &f = m.frames[i];
        // While running the window drops what is early or late; before, only
        // ticks past every plausible start are refused.
        if (running ? !accept_tick(s, seat, f.tick)
                    : !vlox_session_wire_tick_ok(s, f.tick, VLOX_REFUSED_INPUT_TICK, "INPUT entry"))
            continue;
        if (vlox_ring_get(&s->seat_rings[seat], f.tick, nullptr)) continue;
        vlox_ring_store(&s->seat_rings[seat], &f);
        s->arrival_tick[seat][f.tick % kVLoxRingSlots] = f.tick;
        s->arrival_time[seat][f.tick % kVLoxRingSlots] = now ? now : 1;
    }
    if (!vlox_session_wire_tick_ok(s, m.ack_tick, VLOX_REFUSED_ACK_TICK, "INPUT ack")) return;
    note_ack(s, seat, m.ack_tick);
}

uint64_t vlox_session_wire_limit(const VLoxSession *s) {
    return uint64_t(s->sim_tick) + s->committed_delay + window(s) + kAckReach;
}

bool vlox_session_wire_tick_ok(VLoxSession *s, uint32_t tick, VLoxRefusedKind kind, const char *what) {
    const uint64_t limit = vlox_session_wire_limit(s);
    if (tick <= limit) return true;
    char line[160];
    std::snprintf(line, sizeof line,
                  "vlox: peer %s tick=%u refused \xe2\x80\x94 beyond the plausible window (sim=%u limit=%llu)\n", what,
                  tick, s->sim_tick, static_cast<unsigned long long>(limit));
    vlox_session_log_refused(s, kind, line);
    return false;
}

void vlox_session_on_input_confirm(VLoxSession *s, const VLoxMessage &m) {
    if (m.input_epoch != s->input_epoch || m.seat >= s->config.seats || m.seat == s->config.local_seat) return;
    if (!vlox_session_wire_tick_ok(s, m.tick, VLOX_REFUSED_CONFIRM_TICK, "INPUT_CONFIRM")) return;
    const uint32_t i = m.tick % kVLoxRingSlots;
    s->peer_confirm[i][m.seat] = VLoxConfirm{m.tick, m.confirm_value, 1};
    const VLoxConfirm &mine = s->local_confirm[i];
    if (mine.valid && mine.tick == m.tick && mine.value != m.confirm_value)
        set_desync(s, m.tick, mine.value, m.confirm_value);
}

int vlox_session_try_admit(VLoxSession *s, uint32_t n) {
    if (!s) return 0;
    const uint64_t now = vlox_session_now(s);
    if (!vlox_session_running(s)) return stall(s, VLOX_ADMIT_NOT_RUNNING, now);
    if (s->busy && (s->xfer.active || s->probe.active)) return stall(s, VLOX_ADMIT_STATE_XFER, now);
    if (n != s->sim_tick) return stall(s, VLOX_ADMIT_SIM_MISMATCH, now);
    if (s->desync) return stall(s, VLOX_ADMIT_DESYNC, now);
    const uint32_t d = s->committed_delay;
    if (!vlox_ring_get(&s->local_ring, n + d, nullptr)) store_local(s, n + d, sample(s, n));
    vlox_session_send_bundle(s, false);

    uint32_t w2 = d + redundancy(s) + 8;
    w2 = w2 < 16 ? 16 : w2 > kConfirmWindowMax ? kConfirmWindowMax : w2;
    confirm_window(s, n > w2 ? n - w2 : 0, now, kConfirmEveryMs, true);

    VLoxInputFrame frames[kVLoxMaxSeats];
    for (int k = 0; k < s->config.seats; k++) {
        if (frame_of(s, k, n, &frames[k])) continue;
        vlox_session_send_bundle(s, false);
        return stall(s, k == s->config.local_seat ? VLOX_ADMIT_WAIT_LOCAL : VLOX_ADMIT_WAIT_REMOTE, now);
    }
    for (int k = 0; k < s->config.seats; k++) frames[k].tick = n;
    const uint32_t value = confirm_value(s, n, frames);
    if (!announce_confirm(s, n, now)) return stall(s, s->desync ? VLOX_ADMIT_DESYNC : VLOX_ADMIT_WAIT_CONFIRM, now);
    if (s->desync) return stall(s, VLOX_ADMIT_DESYNC, now);
    const VLoxConfirm &mine = s->local_confirm[n % kVLoxRingSlots];
    if (mine.value != value) {
        set_desync(s, n, value, mine.value);
        return stall(s, VLOX_ADMIT_DESYNC, now);
    }
    for (int k = 0; k < s->config.seats; k++) {
        if (k == s->config.local_seat || !vlox_session_occupied(s, k)) continue;
        const VLoxConfirm &p = s->peer_confirm[n % kVLoxRingSlots][k];
        if (p.valid && p.tick == n && p.value == value) continue;
        announce_confirm(s, n, now);
        vlox_session_send_bundle(s, false);
        return stall(s, VLOX_ADMIT_WAIT_CONFIRM, now);
    }
    s->cb.publish(n, frames, s->config.seats, s->cb.user);
    s->admitted_ticks++;
    if (s->stall_start) {
        s->current_stall_ms = uint32_t(now - s->stall_start);
        if (s->current_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->current_stall_ms;
        s->stall_start = 0;
    } else {
        s->current_stall_ms = 0;
    }
    s->stall_code = VLOX_ADMIT_OK;
    s->consecutive_stalls = 0;
    return 1;
}

const char *vlox_admit_stall_name(uint32_t code) {
    static const char *const names[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch",
                                        "desync", "wait_local_input", "wait_remote_input", "wait_confirm"};
    return code < sizeof names / sizeof names[0] ? names[code] : "unknown";
}

int vlox_session_input_desync(const VLoxSession *s, uint32_t *tick, uint32_t *local, uint32_t *peer) {
    if (!s || !s->desync) return 0;
    if (tick) *tick = s->desync_tick;
    if (local) *local = s->desync_local;
    if (peer) *peer = s->desync_peer;
    return 1;
}

int vlox_session_peek_input(const VLoxSession *s, int seat, uint32_t tick, VLoxInputFrame *out) {
    if (!s || !out || seat < 0 || seat >= s->config.seats) return 0;
    return vlox_ring_get(ring_of(s, seat), tick, out);
}

int vlox_session_peek_remote_input(const VLoxSession *s, int seat, uint32_t tick, VLoxInputFrame *out) {
    if (!s || seat < 0 || seat >= s->config.seats || seat == s->config.local_seat) return 0;
    if (!vlox_session_occupied(s, seat)) {
        if (!out) return 1;
        return frame_of(s, seat, tick, out);
    }
    return out ? vlox_ring_get(&s->seat_rings[seat], tick, out) : 0;
}

uint32_t vlox_session_remote_arrival_age_ms(const VLoxSession *s, int seat, uint32_t tick) {
    if (!s || seat < 0 || seat >= s->config.seats || seat == s->config.local_seat) return 0xFFFFFFFFu;
    const uint32_t i = tick % kVLoxRingSlots;
    const uint64_t at = s->arrival_time[seat][i];
    if (!at || s->arrival_tick[seat][i] != tick) return 0xFFFFFFFFu;
    const uint64_t now = vlox_session_now(s);
    return now < at ? 0 : uint32_t(now - at);
}

void vlox_session_set_input_send_suppress(VLoxSession *s, int flag) {
    if (s) s->suppress_input = flag ? 1 : 0;
}

int vlox_session_prime_delay_inputs(VLoxSession *s, const uint8_t *data, int length) {
    if (!s || !vlox_session_running(s) || !data || length < 1 || length > kVLoxInputBytes) return -1;
    VLoxInputFrame f{};
    f.length = uint16_t(length);
    std::memcpy(f.data, data, size_t(length));
    for (uint32_t k = 0; k < s->committed_delay; k++) store_local(s, s->sim_tick + k, f);
    s->bundle_sent = 0;
    s->suppress_input = 0;
    vlox_session_send_bundle(s, true);
    return 0;
}

int vlox_session_prepare_local_tip(VLoxSession *s, uint32_t tick) {
    if (!s || !vlox_session_running(s) || tick != s->sim_tick) return 0;
    bool sampled = false;
    VLoxInputFrame f{};
    for (uint64_t t = tick; t <= uint64_t(tick) + s->committed_delay; t++) {
        if (vlox_ring_get(&s->local_ring, uint32_t(t), nullptr)) continue;
        if (!sampled) f = sample(s, tick), sampled = true;
        store_local(s, uint32_t(t), f);
    }
    vlox_session_send_bundle(s, false);
    return 1;
}

int vlox_session_prepare_local_through(VLoxSession *s, uint32_t last) {
    if (!s || !vlox_session_running(s) || last < s->sim_tick || last - s->sim_tick > kAckReach) return 0;
    bool sampled = false;
    VLoxInputFrame f{};
    for (uint64_t t = s->sim_tick; t <= last; t++) {
        if (vlox_ring_get(&s->local_ring, uint32_t(t), nullptr)) continue;
        if (!sampled) f = sample(s, s->sim_tick), sampled = true;
        store_local(s, uint32_t(t), f);
    }
    return 1;
}

void vlox_session_hard_resync(VLoxSession *s) {
    if (!s) return;
    vlox_ring_clear(&s->local_ring);
    for (VLoxRing &r : s->seat_rings) vlox_ring_clear(&r);
    std::memset(s->local_confirm, 0, sizeof s->local_confirm);
    std::memset(s->peer_confirm, 0, sizeof s->peer_confirm);
    std::memset(s->confirm_sent, 0, sizeof s->confirm_sent);
    s->desync = 0;
    s->desync_tick = s->desync_local = s->desync_peer = 0;
    s->input_epoch++;
    s->bundle_sent = 0;
    s->sim_tick = 0;
    s->peer_ack_tick = 0;
    std::memset(s->seat_ack_tick, 0, sizeof s->seat_ack_tick);
    s->suppress_input = 1;
    s->delay_pending = 0;
}

void vlox_session_clear_remote_inputs(VLoxSession *s) {
    if (!s) return;
    for (VLoxRing &r : s->seat_rings) vlox_ring_clear(&r);
    s->peer_ack_tick = 0;
    std::memset(s->seat_ack_tick, 0, sizeof s->seat_ack_tick);
}
