// The session object: creation, start, the handshake, the pump, delay
// changes, liveness and statistics. Input exchange, state transfers and the
// channels are in the other vlox_session_* units.
#include "netplay/transport/vlox_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/transport/vlox_ice_agent.h"
#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_session_internal.h"
#include "platform/env/psx_env.h"

namespace {

constexpr uint64_t kHelloEveryMs = 100;
constexpr uint64_t kKeepAliveMs = 250;
constexpr uint64_t kDelaySyncEveryMs = 50;
constexpr uint8_t kMinDelay = 2, kMaxDelay = 20;
// Limits on the datagrams one receive pass handles, so steady traffic cannot hold the pump; the
// larger one applies while a state transfer is active.
constexpr int kReceiveBudget = 64, kTransferReceiveBudget = 512;
constexpr int kSenderDrivesPerPump = 4;
constexpr uint64_t kNeverHeardFloorMs = 90000;

bool s_delay_mismatch_logged = false;  // one line per process

// Besides opening the handshake, a HELLO announces the committed delay, which the other seats may
// adopt from seat 0, and serves as the keep-alive while running.
void send_hello(VLoxSession *s, uint64_t now) {
    uint8_t buf[kVLoxShortDatagram];
    const int n = vlox_proto_encode_hello(buf, sizeof buf, s->config.magic, s->config.session_id, s->config.local_seat,
                                          s->config.seats, s->committed_delay);
    vlox_session_send_raw(s, buf, n);
    s->last_hello = now;
}

void send_delay_sync(VLoxSession *s, uint64_t now) {
    uint8_t buf[kVLoxShortDatagram];
    const int n = vlox_proto_encode_delay_sync(buf, sizeof buf, s->config.magic, s->config.session_id, s->pending_delay,
                                               s->pending_effective_tick);
    vlox_session_send_raw(s, buf, n);
    s->last_delay_sync = now;
    s->delay_sync_sent = 1;
}

void send_start(VLoxSession *s) {
    uint8_t buf[kVLoxShortDatagram];
    const int n = vlox_proto_encode_start(buf, sizeof buf, s->config.magic, s->config.session_id, 0);
    vlox_session_send_raw(s, buf, n);
}

// Both copies of the delay change together, so code reading the configuration and code reading the
// committed value agree.
void set_delay(VLoxSession *s, uint8_t delay) {
    s->committed_delay = delay;
    s->config.delay = delay;
}

// The ticks below the delay come before any delayed local sample can apply. They are prefilled
// before the first bundle goes out: with delay 3, the ring already holds ticks 0, 1 and 2.
void enter_running(VLoxSession *s, uint32_t start_tick) {
    s->state = VLOX_HS_RUNNING;
    s->sim_tick = start_tick;
    vlox_session_prefill_local(s, s->committed_delay);
    vlox_session_send_bundle(s, false);
}

// Has to run after each change of sim_tick. Until the effective tick is reached the old delay
// stays in force and the change stays pending.
void commit_pending_delay(VLoxSession *s) {
    if (!s->delay_pending || s->sim_tick < s->pending_effective_tick) return;
    set_delay(s, s->pending_delay);
    s->delay_pending = 0;
}

void on_hello(VLoxSession *s, const VLoxMessage &m) {
    // A sender with another seat count is ignored entirely and does not move the handshake on.
    if (m.seat_count != s->config.seats) return;
    if (s->state == VLOX_HS_HELLO) s->state = VLOX_HS_PEER_SEEN;
    const uint8_t d = m.input_delay;
    // The host's delay wins: seat 0 ignores the delay in any HELLO, and the other seats take it
    // from seat 0 alone, within 2..20.
    if (s->is_host || m.seat != 0 || d < kMinDelay || d > kMaxDelay || d == s->committed_delay) return;
    if (s->state != VLOX_HS_RUNNING) {
        set_delay(s, d);
        // Adopting 5 after 3 leaves ticks 3 and 4 without a frame; the prefill adds those and
        // keeps the frames already stored.
        vlox_session_prefill_local(s, d);
    } else if (s->sim_tick == 0) {
        set_delay(s, d);
    } else if (!s_delay_mismatch_logged) {
        // Once ticks have advanced, a switch taken from a HELLO would have no agreed tick to fall
        // on, so the mismatch is reported and the local delay kept.
        s_delay_mismatch_logged = true;
        std::fprintf(stderr, "tovrel-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n",
                     unsigned(s->committed_delay), unsigned(d));
    }
}

void on_ready(VLoxSession *s, const VLoxMessage &m) {
    // The index is in range because handle drops messages whose seat is not below the seat count.
    s->ready[m.seat] = 1;
    // A seat still saying READY has not seen START: a lost START would leave
    // it waiting for ever, and the host cannot pass tick 0 without it.
    if (s->is_host && s->start_sent && s->state == VLOX_HS_RUNNING) send_start(s);
}

// A delay change names a delay the requests can make and a tick within reach.
bool delay_sync_ok(VLoxSession *s, const VLoxMessage &m) {
    if (m.input_delay < kMinDelay || m.input_delay > kMaxDelay) {
        char line[96];
        std::snprintf(line, sizeof line, "vlox: peer DELAY_SYNC delay=%u refused \xe2\x80\x94 outside %u..%u\n",
                      unsigned(m.input_delay), unsigned(kMinDelay), unsigned(kMaxDelay));
        vlox_session_log_refused(s, VLOX_REFUSED_DELAY_VALUE, line);
        return false;
    }
    return vlox_session_wire_tick_ok(s, m.effective_tick, VLOX_REFUSED_DELAY_TICK, "DELAY_SYNC effective");
}

void on_delay_sync(VLoxSession *s, const VLoxMessage &m) {
    if (!delay_sync_ok(s, m)) return;
    // The change waits for its tick so that both ends can switch on the same one.
    if (s->state == VLOX_HS_RUNNING && s->sim_tick < m.effective_tick) {
        s->delay_pending = 1;
        s->pending_delay = m.input_delay;
        s->pending_effective_tick = m.effective_tick;
        // Clearing the flag makes the next pump send this change back at once instead of waiting
        // out the 50 ms interval.
        s->delay_sync_sent = 0;
        return;
    }
    // Either the session is not running yet or the tick has been reached, so there is nothing left
    // to wait for.
    set_delay(s, m.input_delay);
    s->delay_pending = 0;
}

// A start from which the first bundle's ticks (the delay and the redundancy
// ahead) stay below 2^32: past that every tick count of the session wraps.
bool start_fits(VLoxSession *s, uint32_t start_tick) {
    const uint32_t r = s->config.redundancy ? s->config.redundancy : 1;
    // Summed in 64 bits, since a 32-bit sum would itself wrap and pass. With delay 4 and
    // redundancy 3, start 4294967288 gives exactly 4294967295 and is accepted; 4294967290 gives
    // 4294967297 and is refused.
    if (uint64_t(start_tick) + s->committed_delay + r <= 0xFFFFFFFFull) return true;
    char line[160];
    std::snprintf(line, sizeof line,
                  "vlox: peer START tick=%u refused \xe2\x80\x94 with delay %u and redundancy %u it passes 2^32-1\n",
                  start_tick, unsigned(s->committed_delay), r);
    vlox_session_log_refused(s, VLOX_REFUSED_START, line);
    return false;
}

// Types whose offset 10 names the sender.
bool carries_seat(uint16_t type) { return type != VLOX_MSG_START && type != VLOX_MSG_DELAY_SYNC; }

void handle(VLoxSession *s, const VLoxMessage &m) {
    // This check guards the per-seat array indexing in the handlers. START and DELAY_SYNC skip it
    // because they carry no seat field.
    if (carries_seat(m.type) && m.seat >= s->config.seats) return;
    switch (m.type) {
        case VLOX_MSG_HELLO: on_hello(s, m); break;
        case VLOX_MSG_READY: on_ready(s, m); break;
        case VLOX_MSG_START:
            // The host repeats START for each late READY, so duplicates are normal; acting on one
            // while running would set sim_tick back.
            if (s->state != VLOX_HS_RUNNING && start_fits(s, m.start_tick)) enter_running(s, m.start_tick);
            break;
        case VLOX_MSG_BYE:
            if (m.seat != s->config.local_seat) s->bye_received = 1;
            break;
        case VLOX_MSG_DELAY_SYNC: on_delay_sync(s, m); break;
        case VLOX_MSG_INPUT: vlox_session_on_input(s, m); break;
        case VLOX_MSG_INPUT_CONFIRM: vlox_session_on_input_confirm(s, m); break;
        case VLOX_MSG_STATE_BEGIN:
        case VLOX_MSG_STATE_CHUNK:
        case VLOX_MSG_STATE_ACK:
        case VLOX_MSG_STATE_PROBE:
        case VLOX_MSG_STATE_PROBE_REPLY: vlox_session_on_state_message(s, m); break;
        // Takes every type not listed above, including numbers the enum does not define, so the
        // channel handler has to cope with unknown types.
        default: vlox_session_on_channel_message(s, m); break;
    }
}

// ICE completion moves a waiting session on; before running the TURN
// fallback may restart the agent.
void pump_ice(VLoxSession *s, uint64_t now) {
    if (!s->ice) return;
    // Checked before the poll, so a restarted agent is already polled in this same pump.
    if (s->state != VLOX_HS_RUNNING) vlox_session_relay_fallback_check(s, now);
    vlox_ice_agent_poll(s->ice);
    if (s->state == VLOX_HS_WAIT_ICE && vlox_ice_agent_state(s->ice) == VLOX_ICE_COMPLETED) {
        s->state = VLOX_HS_HELLO;
        // Set once per attempt; the relay fallback measures silence from this moment and clears it
        // when it restarts the agent.
        if (s->ice_connected == 0) s->ice_connected = now;
    }
}

void pump_handshake(VLoxSession *s, uint64_t now) {
    // HELLO stops once a peer has been seen, but READY below goes on through both states until the
    // session runs.
    if (s->state == VLOX_HS_HELLO && now - s->last_hello >= kHelloEveryMs) send_hello(s, now);
    if (s->state != VLOX_HS_HELLO && s->state != VLOX_HS_PEER_SEEN) return;
    if (now - s->last_ready >= kHelloEveryMs) {
        uint8_t buf[kVLoxShortDatagram];
        const int n =
            vlox_proto_encode_ready(buf, sizeof buf, s->config.magic, s->config.session_id, s->config.local_seat);
        vlox_session_send_raw(s, buf, n);
        s->last_ready = now;
    }
    s->ready[s->config.local_seat] = 1;
    bool all = true;
    for (int k = 0; k < s->config.seats; k++) {
        // Empty seats send nothing, so they count as ready; otherwise one vacant seat would block
        // the start.
        if (!vlox_session_occupied(s, k)) s->ready[k] = 1;
        all = all && s->ready[k];
    }
    // The host alone starts the session, and it runs as soon as START is sent without waiting for
    // a reply. Other seats stay in the handshake until a START arrives.
    if (all && s->is_host && !s->start_sent) {
        send_start(s);
        s->start_sent = 1;
        enter_running(s, 0);
    }
}

int ice_send(void *agent, const uint8_t *data, int length) {
    return vlox_ice_agent_send(static_cast<VLoxIceAgent *>(agent), data, length);
}
int ice_recv(void *agent, uint8_t *buf, int cap) {
    uint64_t length = 0;
    // A failed receive is reported as zero bytes, the same as having nothing to read.
    if (vlox_ice_agent_recv(static_cast<VLoxIceAgent *>(agent), buf, cap, &length) != 0) return 0;
    return int(length);
}

// The agent holds the session as its user pointer, so the session must outlive the agent.
void forward_signal(const VLoxIceSignal *signal, void *user) {
    auto *s = static_cast<VLoxSession *>(user);
    if (s->cb.signal) s->cb.signal(signal, s->cb.user);
}

// After a LAN start: transport up, the first pump sends HELLO.
void started(VLoxSession *s) {
    s->state = VLOX_HS_HELLO;
    // Backdated by one interval so the test in pump_handshake passes at once: at 5000 ms it stores
    // 4900. Unsigned wrap keeps this right even when the clock reads less than 100.
    s->last_hello = vlox_session_now(s) - kHelloEveryMs;
}

}  // namespace

uint64_t vlox_session_now(const VLoxSession *s) {
    // A clock callback replaces the system's monotonic clock here. It must not run backwards,
    // because callers subtract unsigned times.
    return s->cb.clock ? s->cb.clock(s->cb.user) : vlox_os_monotonic_ms();
}

bool vlox_session_occupied(const VLoxSession *s, int seat) {
    if (seat < 0 || seat >= s->config.seats || seat > 7) return false;
    // A zero mask means every seat is played. Otherwise bit k stands for seat k: mask 5 marks
    // seats 0 and 2.
    return s->config.occupied_mask == 0 || (s->config.occupied_mask >> seat & 1);
}

bool vlox_session_running(const VLoxSession *s) { return s->state == VLOX_HS_RUNNING; }

void vlox_session_log_refused(VLoxSession *s, VLoxRefusedKind kind, const char *line) {
    // One bit per kind limits each refusal to one line per session. Kinds must stay below 8: a
    // higher one would narrow to bit 0 and be printed every time.
    const uint8_t bit = uint8_t(1u << kind);
    if (s->refused_logged & bit) return;
    s->refused_logged |= bit;
    std::fputs(line, stderr);
}

int vlox_session_seat_played(const VLoxSession *s, int seat) { return s && vlox_session_occupied(s, seat) ? 1 : 0; }

int vlox_session_send_raw(VLoxSession *s, const uint8_t *data, int length) {
    // Encoders return -1 for refused arguments, so callers can pass their result straight here and
    // nothing is sent.
    if (length <= 0) return -1;
    return vlox_transport_send(&s->transport, data, length);
}

void vlox_session_prefill_local(VLoxSession *s, uint32_t count) {
    for (uint32_t t = 0; t < count; t++) {
        // Frames already stored are kept, which allows repeated calls with a growing count without
        // wiping real input.
        if (vlox_ring_get(&s->local_ring, t, nullptr)) continue;
        VLoxInputFrame f{};
        f.tick = t;
        // The ring ignores frames that are not marked valid, so an otherwise zero frame still
        // needs this.
        f.valid = 1;
        vlox_ring_store(&s->local_ring, &f);
    }
}

void vlox_session_receive(VLoxSession *s) {
    // Read once on entry: a transfer that begins during this pass gets the larger budget from the
    // next pass on.
    const int budget = s->xfer.active ? kTransferReceiveBudget : kReceiveBudget;
    uint8_t buf[kVLoxMaxDatagram];
    // Static because the record holds over two kilobytes of arrays. Handlers must copy what they
    // need, since the next datagram overwrites it.
    static thread_local VLoxMessage m;
    for (int i = 0; i < budget; i++) {
        const int n = vlox_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0) return;
        if (vlox_proto_decode(buf, n, s->config.magic, &m) != 0 || m.session_id != s->config.session_id) continue;
        // Comes after the magic, checksum and session id have matched, so a stray datagram cannot
        // make its source the peer or refresh liveness below.
        vlox_transport_accept_pending_peer(&s->transport);
        s->last_datagram = vlox_session_now(s);
        s->datagrams_received++;
        handle(s, m);
    }
}

VLoxSession *vlox_session_create(const VLoxSessionConfig *config, const VLoxSessionCallbacks *callbacks) {
    if (!config || !callbacks || !callbacks->sample_local || !callbacks->publish) return nullptr;
    if (config->seats < 2 || config->seats > kVLoxMaxSeats || config->local_seat >= config->seats) return nullptr;
    // Zeroed memory is the starting state: no agent, no transfer, nothing heard and nothing sent.
    // Fields that need another value are set below.
    auto *s = static_cast<VLoxSession *>(std::calloc(1, sizeof(VLoxSession)));
    if (!s) return nullptr;
    s->config = *config;
    // Only the structure is copied, so whatever its user pointer refers to must remain alive as
    // long as the session.
    s->cb = *callbacks;
    s->committed_delay = config->delay;
    s->is_host = config->local_seat == 0;
    s->rb_peer_filter = -1;
    // Taken after the callbacks are stored, because vlox_session_now reads the clock from them.
    s->created = vlox_session_now(s);
    vlox_transport_init(&s->transport);
    return s;
}

void vlox_session_destroy(VLoxSession *s) {
    if (!s) return;
    vlox_session_free_transfer(s);
    // The transport goes before the agent, since it may hold the agent pointer bound in start_ice,
    // and the agent goes before the session it signals to.
    vlox_transport_shutdown(&s->transport);
    vlox_ice_agent_destroy(s->ice);
    std::free(s);
}

int vlox_session_start_lan(VLoxSession *s, const char *bind_text, const char *peer_text) {
    if (!s || vlox_transport_start_lan(&s->transport, bind_text, peer_text) != 0) return -1;
    started(s);
    return 0;
}

int vlox_session_start_lan_hub(VLoxSession *s, const char *bind_text) {
    if (!s || vlox_transport_start_lan_hub(&s->transport, bind_text, s->config.magic, s->config.session_id) != 0)
        return -1;
    started(s);
    return 0;
}

int vlox_session_start_ice(VLoxSession *s, const VLoxIceConfig *config) {
    if (!s || !config) return -1;
    // Calling this again replaces the earlier agent along with its timing.
    vlox_ice_agent_destroy(s->ice);
    VLoxIceConfig copy = *config;
    s->ice = vlox_ice_agent_create(&copy, forward_signal, s);
    if (!s->ice) return -1;
    vlox_transport_bind_ice(&s->transport, ice_send, ice_recv, s->ice);
    s->ice_start = vlox_session_now(s);
    s->ice_connected = 0;
    // On failure the state does not change and the agent stays in s->ice, where another start or
    // the destroy call releases it.
    if (vlox_ice_agent_start_gathering(s->ice) != 0) return -1;
    s->state = VLOX_HS_WAIT_ICE;
    return 0;
}

void vlox_session_pump(VLoxSession *s) {
    if (!s) return;
    pump_ice(s, vlox_session_now(s));
    vlox_session_receive(s);
    // Read again because the ICE poll and the receive pass may have taken time. Replies and state
    // changes from the received datagrams are then acted on within this same pump.
    const uint64_t now = vlox_session_now(s);
    pump_handshake(s, now);
    vlox_session_probe_resend(s);
    vlox_session_probe_expire(s);
    vlox_session_flush_owed_ack(s);
    // Each sending round is followed by a receive, so acknowledgements that have arrived can let
    // the next round go further in the same pump. At most four rounds run, which leaves time for
    // the rest.
    for (int i = 0; i < kSenderDrivesPerPump && s->xfer.active; i++) {
        if (!vlox_session_drive_sender(s) || s->xfer.complete) break;
        vlox_session_receive(s);
    }
    // While input is suppressed or the session is busy, a HELLO every 250 ms keeps the other
    // side's silence timer from running out.
    if (s->state == VLOX_HS_RUNNING && (s->suppress_input || s->busy) && now - s->last_hello >= kKeepAliveMs)
        send_hello(s, now);
    vlox_session_send_bundle(s, false);
    vlox_session_resend_confirms(s);
    // Sent at once the first time, then every 50 ms until this side commits the change, because a
    // single datagram may be lost.
    if (s->state == VLOX_HS_RUNNING && s->delay_pending &&
        (!s->delay_sync_sent || now - s->last_delay_sync >= kDelaySyncEveryMs))
        send_delay_sync(s, now);
}

int vlox_session_wait_recv(VLoxSession *s, int timeout_ms) {
    if (!s) return 0;
    if (s->transport.kind == VLOX_TRANSPORT_UDP)
        return vlox_os_poll_recv(s->transport.socket, timeout_ms < 0 ? 0 : timeout_ms) == 1;
    // Without a UDP socket to poll this can only sleep. The 0 then says nothing about waiting
    // data, so the caller should pump regardless.
    if (timeout_ms > 0) vlox_os_sleep_micros(uint32_t(timeout_ms) * 1000);
    return 0;
}

int vlox_session_send_bye(VLoxSession *s) {
    if (!s || s->transport.kind == VLOX_TRANSPORT_NONE) return -1;
    uint8_t buf[kVLoxShortDatagram];
    const int n = vlox_proto_encode_bye(buf, sizeof buf, s->config.magic, s->config.session_id, s->config.local_seat);
    // BYE is not acknowledged, so three copies raise the chance that one arrives; duplicates
    // merely set the same flag again.
    for (int i = 0; i < 3; i++) vlox_session_send_raw(s, buf, n);
    return 0;
}

int vlox_session_peer_disconnected(VLoxSession *s, uint32_t timeout_ms) {
    if (!s) return 0;
    // A BYE counts even with a zero timeout, which turns off just the silence tests below.
    if (s->bye_received) return 1;
    if (timeout_ms == 0) return 0;
    const uint64_t now = vlox_os_monotonic_ms();
    // Silence is measured from the last datagram, and the order test keeps the unsigned difference
    // from wrapping. While waiting for ICE, or with a peer seen, having no datagram time on record
    // is not a disconnect.
    if (s->last_datagram || s->state == VLOX_HS_WAIT_ICE || s->state == VLOX_HS_PEER_SEEN)
        return s->last_datagram && s->last_datagram < now && now - s->last_datagram >= timeout_ms;
    // A peer not heard from yet gets far longer to appear: a timeout of 1000 ms gives 60000,
    // raised to the 90000 floor, while 5000 ms gives 300000.
    const uint64_t floor =
        uint64_t(timeout_ms) * 60 > kNeverHeardFloorMs ? uint64_t(timeout_ms) * 60 : kNeverHeardFloorMs;
    return now - s->created > floor;
}

void vlox_session_touch_peer_liveness(VLoxSession *s) {
    // Restarts the silence timer without a datagram; after a BYE it does nothing, as that is
    // final.
    if (s && !s->bye_received) s->last_datagram = vlox_session_now(s);
}

void vlox_session_push_signal(VLoxSession *s, const VLoxIceSignal *signal) {
    if (s && s->ice) vlox_ice_agent_push_signal(s->ice, signal);
}

uint8_t vlox_session_committed_delay(const VLoxSession *s) { return s ? s->committed_delay : 0; }
int vlox_session_local_slot(const VLoxSession *s) { return s ? s->config.local_seat : -1; }
uint32_t vlox_session_sim_tick(const VLoxSession *s) { return s ? s->sim_tick : 0; }
int vlox_session_is_running(const VLoxSession *s) { return s && vlox_session_running(s); }
int vlox_session_handshake_state(const VLoxSession *s) { return s ? s->state : 0; }
uint32_t vlox_session_ice_state(const VLoxSession *s) { return s && s->ice ? vlox_ice_agent_state(s->ice) : 0; }

int vlox_session_request_delay_change(VLoxSession *s, int delay) {
    if (!s || !vlox_session_running(s)) return 0;
    const uint8_t d = uint8_t(delay < kMinDelay ? kMinDelay : delay > kMaxDelay ? kMaxDelay : delay);
    const uint8_t cur = s->committed_delay;
    const uint32_t t = s->sim_tick;
    // Asking for the current delay still matters while another change is pending, because it
    // replaces that change.
    if (d == cur && !s->delay_pending) return 0;
    // The same request made again keeps its effective tick. Recomputing it would push the switch
    // further off with each call.
    const bool repeat = s->delay_pending && t < s->pending_effective_tick && d == s->pending_delay;
    if (!repeat) {
        s->delay_pending = 1;
        s->pending_delay = d;
        // The lead gives the DELAY_SYNC time to arrive and be repeated before the switch: at tick
        // 100 with delay 3 it is 100 + 6 + 8 = 114.
        s->pending_effective_tick = t + 2u * cur + 8;
    }
    send_delay_sync(s, vlox_session_now(s));
    return 1;
}

void vlox_session_advance(VLoxSession *s) {
    if (!s) return;
    // Advanced before the commit, so the new delay is already in force on the effective tick
    // itself: going from 113 to 114 applies a change set for 114.
    s->sim_tick++;
    commit_pending_delay(s);
}

void vlox_session_set_sim_tick(VLoxSession *s, uint32_t tick) {
    if (!s) return;
    s->sim_tick = tick;
    // Jumping forward past the effective tick commits the change. Jumping back does not undo a
    // delay already committed.
    commit_pending_delay(s);
}

void vlox_session_get_stats(const VLoxSession *s, VLoxSessionStats *out) {
    if (!out) return;
    // Cleared before the session test, so a null session yields all zeros.
    std::memset(out, 0, sizeof *out);
    if (!s) return;
    const uint64_t now = vlox_session_now(s);
    out->sim_tick = s->sim_tick;
    out->committed_delay = s->committed_delay;
    out->local_seat = s->config.local_seat;
    out->seat_count = s->config.seats;
    out->running = vlox_session_running(s);
    out->peer_said_bye = s->bye_received;
    out->since_last_datagram_ms = s->last_datagram ? now - s->last_datagram : 0;
    // The remote tip is the seat furthest behind: with more than two seats
    // the newest tick of the fastest one let this machine predict a seat
    // that lagged without bound (the prediction cap and the pacing saw no
    // lag), until its inputs fell out of the resend reach and its machine
    // stalled for good.
    bool any_remote = false;
    for (int k = 0; k < s->config.seats; k++) {
        if (k == s->config.local_seat || !vlox_session_occupied(s, k)) continue;
        const uint32_t h = vlox_ring_highest_valid(&s->seat_rings[k]);
        // The flag marks the first seat, as the zeroed field would otherwise win every minimum. A
        // seat without frames reports 0 and so pulls the result to 0.
        if (!any_remote || h < out->highest_remote_tick) out->highest_remote_tick = h;
        any_remote = true;
    }
    // The subtraction is unsigned; read as a signed 32-bit number, a remote tip of 95 at tick 100
    // is -5.
    out->remote_lead = any_remote ? out->highest_remote_tick - s->sim_tick : 0;
    out->stall_code = s->stall_code;
    out->consecutive_stalls = s->consecutive_stalls;
    out->admitted_ticks = s->admitted_ticks;
    out->stall_episodes = s->stall_episodes;
    out->current_stall_ms = s->current_stall_ms;
    out->longest_stall_ms = s->longest_stall_ms;
    // A stall still in progress is measured here, so the figures grow while it lasts. Only the
    // copy changes; the session's own totals stay as they are.
    if (s->stall_start) {
        out->current_stall_ms = uint32_t(now - s->stall_start);
        if (out->current_stall_ms > out->longest_stall_ms) out->longest_stall_ms = out->current_stall_ms;
    }
    out->desync = s->desync;
    out->desync_tick = s->desync_tick;
    out->desync_local = s->desync_local;
    out->desync_peer = s->desync_peer;
    out->ice_state = vlox_session_ice_state(s);
    if (!s->ice) {
        std::snprintf(out->path, sizeof out->path, "lan");
    } else {
        vlox_ice_agent_selected_info(s->ice, out->path, sizeof out->path, out->local_address, sizeof out->local_address,
                                     out->remote_address, sizeof out->remote_address);
        // Failure overrides any path text the agent gave, while "pending" fills in only when there
        // is none.
        if (out->ice_state == VLOX_ICE_FAILED)
            std::snprintf(out->path, sizeof out->path, "failed");
        else if (out->ice_state != VLOX_ICE_CONNECTED && out->ice_state != VLOX_ICE_COMPLETED && !out->path[0])
            std::snprintf(out->path, sizeof out->path, "pending");
    }
    if (s->xfer.active) {
        out->transfer_active = 1;
        out->transfer_kind = s->xfer.kind;
        out->transfer_sending = s->xfer.sending;
        out->transfer_size = s->xfer.size;
        // A sender's progress is what the peer has acknowledged; a receiver's is what has arrived
        // without gaps.
        out->transfer_progress = s->xfer.sending ? s->xfer.acked : s->xfer.in_order;
    } else if (s->probe.active) {
        out->transfer_kind = s->probe.kind;
    }
    out->datagrams_received = s->datagrams_received;
    out->input_bundles_sent = s->bundles_sent;
}

const char *vlox_version_string() { return "0.1.0"; }

VLoxRelayFallbackTimes vlox_session_relay_fallback_times() {
    auto read = [](PsxEnv id) { return uint64_t(psx_env_int(id)); };
    return {read(PsxEnv::VLOX_ICE_RELAY_FALLBACK_MS), read(PsxEnv::VLOX_ICE_RELAY_PRIVATE_MS),
            read(PsxEnv::VLOX_ICE_RELAY_DEAD_MS)};
}

void vlox_session_relay_fallback_check(VLoxSession *s, uint64_t now) {
    VLoxIceAgent *a = s->ice;
    // The fallback applies once, and only where a TURN server is configured and relaying is not
    // already forced.
    if (!a || vlox_ice_agent_relay_fallback_done(a) || vlox_ice_agent_is_force_relay(a) || !vlox_ice_agent_has_turn(a))
        return;
    if (psx_env_flag(PsxEnv::VLOX_ICE_NO_RELAY_FALLBACK)) return;
    const VLoxRelayFallbackTimes t = vlox_session_relay_fallback_times();
    // The shorter wait is for remotes with private addresses alone and is capped by the general
    // one: 4000 and 10000 give 4000, 12000 and 10000 give 10000.
    const uint64_t early = t.private_ms < t.fallback_ms ? t.private_ms : t.fallback_ms;
    // An unset start, or one later than now, counts as no time elapsed; the unsigned difference
    // would otherwise be huge and trigger the fallback at once.
    const uint64_t elapsed = (s->ice_start == 0 || s->ice_start > now) ? 0 : now - s->ice_start;
    const uint32_t state = vlox_ice_agent_state(a);
    const bool private_only = vlox_ice_agent_remote_only_private(a) != 0;
    bool fall_back = false;
    if (state == VLOX_ICE_FAILED) {
        fall_back = true;
    } else if (state == VLOX_ICE_CONNECTED || state == VLOX_ICE_COMPLETED) {
        // ICE reports a connection but no valid datagram has come through for dead_ms. The relay
        // is tried unless the selected path is unknown or already a relay.
        if (!s->last_datagram && s->ice_connected && now - s->ice_connected >= t.dead_ms) {
            char path[32] = "";
            vlox_ice_agent_selected_info(a, path, sizeof path, nullptr, 0, nullptr, 0);
            fall_back = path[0] && std::strcmp(path, "relay") != 0;
        }
    } else {
        fall_back = (private_only && elapsed >= early) || elapsed >= t.fallback_ms;
    }
    if (!fall_back) return;
    if (private_only)
        std::fprintf(stderr,
                     "vlox_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides "
                     "can gather typ relay (early=%llums stall=%llums)\n",
                     (unsigned long long)early, (unsigned long long)t.fallback_ms);
    else
        std::fprintf(stderr, "vlox_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                     (unsigned long long)t.fallback_ms);
    // A failed restart leaves the timing and state alone, so the next pump evaluates the same
    // conditions again.
    if (vlox_ice_agent_restart_force_relay(a) != 0) return;
    vlox_transport_bind_ice(&s->transport, ice_send, ice_recv, a);
    s->ice_start = now;
    s->ice_connected = 0;
    // The handshake may already have reached HELLO or beyond on the old path, so it goes back to
    // wait for the new connection.
    s->state = VLOX_HS_WAIT_ICE;
}
