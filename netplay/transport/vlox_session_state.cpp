// State probes and state transfers: the host asks the other seats whether
// they accept an operation, and sends them one blob of up to 8 MiB in
// acknowledged 1,120-byte chunks: on ICE links with go-back, a window and a
// simple congestion control, on UDP by selective repeat paced to the link
// (vlox_session_xfer_udp.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/transport/vlox_session_internal.h"

namespace {

// The highest operation kind the host may probe or send; a larger one is refused with -1 before
// anything is sent.
constexpr uint8_t kMaxKind = 4;
// Sender offsets advance in steps of this size and the receiver finds a chunk's bit as offset /
// kChunk, so both sides must use the same value. The largest blob, 8,388,608 bytes, needs 7,490
// such chunks, which is what kVLoxChunkBits holds.
constexpr uint32_t kChunk = kVLoxMaxChunk;
constexpr uint64_t kProbeEveryMs = 8;
// A refusal waits this long for the owner's transfer, then is forgotten: an
// owner that gave its exchange up (a rollback episode that ended) sends none,
// and the refusal kept this side busy, sending no inputs, for good. A
// transfer that begins later still is taken (it needs no probe).
constexpr uint64_t kRefusalHoldMs = 3000;
constexpr uint32_t kUdpBurst = 128, kUdpBeginEveryMs = 40;
// Minimum and maximum bound the window a transfer starts with; the floor is lower and is reached
// only by halving after time-outs. Each acknowledgement that makes progress adds one step, up to
// the maximum.
constexpr uint32_t kIceMinWindow = 32768, kIceMaxWindow = 262144, kIceFloorWindow = 8192, kIceWindowStep = 8192;
constexpr uint32_t kIceMinBurst = 16, kIceMaxBurst = 64, kIceFloorBurst = 4, kIceBurstStep = 2;
// The go-back time-out starts at 80 ms, grows by 20 with each time-out up to 180 and shrinks by 5
// with each progress down to 40. The 80 ms also space the repeated STATE_BEGINs on ICE.
constexpr uint32_t kIceTimeoutMs = 80, kIceMaxTimeoutMs = 180, kIceMinTimeoutMs = 40;
// Spaces the receiver's progress acknowledgements on UDP, and on either transport the repeated
// acknowledgements of a transfer it already has whole.
constexpr uint64_t kUdpAckEveryMs = 3;
constexpr uint64_t kProgressLogMs = 500;

bool on_ice(const VLoxSession *s) { return s->transport.kind == VLOX_TRANSPORT_ICE; }

// Messages from the local seat are ignored, and with a filter of 0 or more, those from every seat
// but that one. A negative filter lets all other seats through.
bool filtered(const VLoxSession *s, uint8_t seat) {
    return seat == s->config.local_seat || (s->rb_peer_filter >= 0 && seat != s->rb_peer_filter);
}

uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The seats that answer the host's probes and receive its transfers: every
// other occupied seat, or only the rollback peer when the filter is set.
uint8_t answering_seats(const VLoxSession *s) {
    // One bit per seat: with four occupied seats and local seat 0 the result is 0b1110; a filter
    // of 2 leaves 0b0100.
    uint8_t seats = 0;
    for (int k = 0; k < s->config.seats; k++) {
        const bool answers = s->rb_peer_filter < 0 || k == s->rb_peer_filter;
        if (k != s->config.local_seat && vlox_session_occupied(s, k) && answers) seats |= uint8_t(1u << k);
    }
    return seats;
}

void send_probe(VLoxSession *s, uint64_t now) {
    uint8_t buf[kVLoxShortDatagram];
    const VLoxProbeRecord &p = s->probe;
    const int n = vlox_proto_encode_state_probe(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                s->config.local_seat, p.kind, p.slot, p.size, p.checksum);
    vlox_session_send_raw(s, buf, n);
    s->probe.last_sent = now;
}

// The reply repeats the probe's kind, slot, size and checksum from the record, and the host
// matches on them. The record must therefore still be filled when this runs: send first, clear
// afterwards.
void send_probe_reply(VLoxSession *s) {
    uint8_t buf[kVLoxShortDatagram];
    const VLoxProbeRecord &p = s->probe;
    const int n =
        vlox_proto_encode_state_probe_reply(buf, sizeof buf, s->config.magic, s->config.session_id,
                                            s->config.local_seat, p.kind, p.slot, int(p.accept), p.size, p.checksum);
    vlox_session_send_raw(s, buf, n);
}

// The acknowledgement names the chunks held past the first missing one too,
// so that the sender sends again only what is missing.
void send_ack(VLoxSession *s, uint32_t id, uint32_t bytes) {
    uint8_t buf[kVLoxShortDatagram + kVLoxSackBytes], bits[kVLoxSackBytes];
    // The chunk bits describe the current record, so they go out only when the acknowledgement
    // names that transfer at its present in-order count. An acknowledgement for an earlier,
    // finished transfer carries none.
    const int used = s->xfer.id == id && bytes == s->xfer.in_order ? vlox_xfer_ack_bits(s->xfer, bits) : 0;
    const int n = vlox_proto_encode_state_ack_sack(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                   s->config.local_seat, id, bytes, bits, used);
    vlox_session_send_raw(s, buf, n);
    // On the receiver this time measures the spacing between acknowledgements; on the sender the
    // same field holds the last progress or go-back, from which the time-out runs.
    s->xfer.last_ack_time = vlox_session_now(s);
}

void send_begin(VLoxSession *s, uint64_t now) {
    uint8_t buf[kVLoxShortDatagram];
    const VLoxTransferRecord &x = s->xfer;
    const int n = vlox_proto_encode_state_begin(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                s->config.local_seat, x.kind, x.slot, x.id, x.size, x.checksum);
    vlox_session_send_raw(s, buf, n);
    s->xfer.last_begin_time = now;
    if (s->xfer.begin_sends < 0xFF) s->xfer.begin_sends++;
}

void clear_probe(VLoxSession *s) { s->probe = VLoxProbeRecord{}; }

// On ICE a transfer starts from what earlier ones learned, brought into the starting range: a
// learned window of 0 or 8192 starts at 32768, one of 100000 starts as it is.
void start_rates(VLoxSession *s) {
    VLoxTransferRecord &x = s->xfer;
    if (on_ice(s)) {
        x.window = clamp(s->learned_window, kIceMinWindow, kIceMaxWindow);
        x.burst = clamp(s->learned_burst, kIceMinBurst, kIceMaxBurst);
        x.timeout_ms = kIceTimeoutMs;
    } else {
        x.window = vlox_xfer_udp_window_bytes();
        x.burst = kUdpBurst;
        x.timeout_ms = vlox_xfer_udp_timeout_ms(x);
    }
}

// The sender is done when every receiver acknowledged the full size. The receiver also needs the
// checksum over the whole blob to match, and acknowledges here in either case, regardless of the
// UDP spacing.
void completion_test(VLoxSession *s) {
    VLoxTransferRecord &x = s->xfer;
    if (x.complete) return;
    if (x.sending) {
        if (x.acked < x.size) return;
        x.complete = 1;
        if (on_ice(s)) {
            // A completed transfer can only raise the learned rates; go_back lowers them. The next
            // transfer thus starts near what the link last carried.
            if (x.window > s->learned_window) s->learned_window = x.window;
            if (x.burst > s->learned_burst) s->learned_burst = x.burst;
        }
        return;
    }
    if (x.in_order < x.size) return;
    if (vlox_checksum(x.blob, x.size) == x.checksum) {
        x.complete = 1;
    } else {
        x.in_order = 0;  // never completes: the owner gives up and finishes it
    }
    send_ack(s, x.id, x.in_order);
}

// Go back to the last acknowledged offset after a time-out; on ICE the link
// is also taken to be congested.
void go_back(VLoxSession *s, uint64_t now) {
    VLoxTransferRecord &x = s->xfer;
    x.next_offset = x.acked;
    // Restarts the time-out. Without this the next drive would find it expired still and go back
    // again before an acknowledgement could arrive.
    x.last_ack_time = now;
    if (!on_ice(s)) return;
    x.timeout_ms = x.timeout_ms + 20 > kIceMaxTimeoutMs ? kIceMaxTimeoutMs : x.timeout_ms + 20;
    // Halves down to the floor: 32768 becomes 16384, then 8192, and stays there. Testing against
    // twice the floor first keeps the division from going below it.
    x.window = x.window < 2 * kIceFloorWindow ? kIceFloorWindow : x.window / 2;
    x.burst = x.burst < 2 * kIceFloorBurst ? kIceFloorBurst : x.burst / 2;
    if (s->learned_window > x.window) s->learned_window = x.window;
    if (s->learned_burst > x.burst) s->learned_burst = x.burst;
}

void log_progress(VLoxSession *s, uint64_t now) {
    VLoxTransferRecord &x = s->xfer;
    // Logs at once when the acknowledged count moved, otherwise twice a second at most, so a
    // stalled transfer still shows up.
    if (x.acked == x.last_log_acked && now - x.last_log_time < kProgressLogMs) return;
    // The product is taken in 64 bits because 8 MiB times 1000 does not fit in 32. For example,
    // 1,048,576 bytes after 2,000 ms give 512 KiB/s. With no time elapsed the rate is 0, which
    // avoids a division by zero.
    const uint64_t rate = x.start_time < now ? uint64_t(x.acked) * 1000 / (now - x.start_time) / 1024 : 0;
    std::fprintf(stderr, "vlox_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s\n", x.id,
                 unsigned(x.kind), x.acked, x.size, unsigned(rate), x.window, x.burst, x.timeout_ms,
                 on_ice(s) ? " (ice)" : "");
    x.last_log_acked = x.acked;
    x.last_log_time = now;
}

// Runs on a seat that is not the host and has no transfer active. It only records the question;
// the owner reads it through vlox_session_state_probe_pending and answers with
// vlox_session_state_probe_reply. A repeat that arrives before the decision rebuilds the same
// pending record.
void on_probe(VLoxSession *s, const VLoxMessage &m) {
    if (s->is_host || filtered(s, m.seat) || s->xfer.active) return;
    VLoxProbeRecord &p = s->probe;
    if (p.active && !p.ours && p.decided && p.kind == m.kind && p.slot == m.slot && p.size == m.size &&
        p.checksum == m.checksum) {
        send_probe_reply(s);  // the same refusal, without asking the owner again
        return;
    }
    p = VLoxProbeRecord{};
    p.active = 1;
    p.decision_pending = 1;
    p.kind = m.kind;
    p.slot = m.slot;
    p.size = m.size;
    p.checksum = m.checksum;
    // A probe of size 0 announces no data, so it does not make this side busy.
    s->busy = m.size != 0;
}

void on_probe_reply(VLoxSession *s, const VLoxMessage &m) {
    VLoxProbeRecord &p = s->probe;
    if (!p.active || !p.ours || m.seat >= kVLoxMaxSeats || filtered(s, m.seat)) return;
    // A late answer to an earlier probe differs in one of these values and is not counted for the
    // present one.
    if (p.kind != m.kind || p.slot != m.slot || p.size != m.size || p.checksum != m.checksum) return;
    // With several other seats the probe is answered when every one did, and
    // accepted only when every one accepted (one that refused needs the data).
    p.replied_seats |= uint8_t(1u << m.seat);
    // A refusal stays for the life of the probe, even if the same seat later accepts.
    if (!m.accept) p.refused_seats |= uint8_t(1u << m.seat);
    const uint8_t all = answering_seats(s);
    // With seats 1 and 2 answering, the mask is 6. An acceptance from seat 1 gives 2, not yet
    // complete; a refusal from seat 2 then gives 6 replied and 4 refused, so the probe is answered
    // and not accepted.
    p.reply_received = (p.replied_seats & all) == all;
    p.accept = p.reply_received && !(p.refused_seats & all);
}

// The order of the tests matters: a transfer already finished is acknowledged whole, a running one
// with its progress, and only a new id replaces the record. The size is checked before it decides
// an allocation.
void on_begin(VLoxSession *s, const VLoxMessage &m) {
    if (s->is_host || filtered(s, m.seat) || m.size < 1 || m.size > kVLoxMaxBlob) return;
    VLoxTransferRecord &x = s->xfer;
    if (m.xfer_id == s->last_completed_id) {
        send_ack(s, m.xfer_id, m.size);
        return;
    }
    // The sender repeats STATE_BEGIN while its count is 0. Starting over here would throw away
    // chunks that already arrived.
    if (x.active && x.id == m.xfer_id && x.blob) {
        send_ack(s, x.id, x.in_order);
        return;
    }
    clear_probe(s);
    vlox_session_free_transfer(s);
    auto *blob = static_cast<uint8_t *>(std::calloc(1, m.size));
    // Without memory nothing is acknowledged, so the sender's count stays 0 and its next
    // STATE_BEGIN gives this side another try.
    if (!blob) return;
    x.blob = blob;
    x.active = 1;
    s->busy = 1;
    x.kind = m.kind;
    x.slot = m.slot;
    x.size = m.size;
    x.checksum = m.checksum;
    x.id = m.xfer_id;
    x.start_time = vlox_session_now(s);
    send_ack(s, x.id, 0);
}

// A chunk of a transfer this side already has whole: its last
// acknowledgement was lost, and the sender goes back and sends the end again
// for good (busy, sending no inputs) until one arrives.
void ack_whole_again(VLoxSession *s, uint32_t id, uint32_t size) {
    const uint64_t now = vlox_session_now(s);
    // A whole burst of repeated chunks may arrive at once; one acknowledgement per 3 ms is enough
    // to answer it.
    if (now - s->last_completed_ack_time < kUdpAckEveryMs) return;
    s->last_completed_ack_time = now;
    uint8_t buf[kVLoxShortDatagram];
    const int n = vlox_proto_encode_state_ack(buf, sizeof buf, s->config.magic, s->config.session_id,
                                              s->config.local_seat, id, size);
    vlox_session_send_raw(s, buf, n);
}

void on_chunk(VLoxSession *s, const VLoxMessage &m) {
    VLoxTransferRecord &x = s->xfer;
    if (filtered(s, m.seat)) return;
    // After vlox_session_state_finish the record is empty and only the id and size are remembered.
    // The test for a nonzero id keeps an unset last_completed_id from matching.
    if (!x.active && m.xfer_id && m.xfer_id == s->last_completed_id)
        return ack_whole_again(s, m.xfer_id, s->last_completed_size);
    if (!x.active || x.sending || !x.blob || m.xfer_id != x.id) return;
    // The blob is whole but the owner has not finished it yet. It must not be written any more,
    // because the owner may be reading it through the pointer from vlox_session_state_take_ready.
    if (x.complete) return ack_whole_again(s, x.id, x.size);
    // The sum is taken in 64 bits so that a large offset cannot wrap round and pass the test.
    if (m.offset > x.size || m.chunk_length < 1 || uint64_t(m.offset) + m.chunk_length > x.size) return;
    // Each chunk goes straight to its place, so order does not matter and a duplicate just
    // rewrites the same range.
    std::memcpy(x.blob + m.offset, m.chunk, m.chunk_length);
    const uint32_t c = m.offset / kChunk;
    if (c < kVLoxChunkBits) x.chunks[c / 8] |= uint8_t(1u << (c % 8));
    const uint32_t count = (x.size + kChunk - 1) / kChunk;
    // Advances over every chunk held without a gap. With 3,000 bytes (three chunks), holding
    // chunks 0 and 2 gives 1120; when chunk 1 arrives the count runs to 2240 and then to 3000, cut
    // from 3360 by the blob's size.
    for (uint32_t k = x.in_order / kChunk; k < kVLoxChunkBits && k < count && (x.chunks[k / 8] >> (k % 8) & 1); k++)
        x.in_order = (k + 1) * kChunk < x.size ? (k + 1) * kChunk : x.size;
    const uint64_t now = vlox_session_now(s);
    if (x.in_order >= x.size) {
        completion_test(s);  // acknowledges
        return;
    }
    if (on_ice(s) || now - x.last_ack_time > kUdpAckEveryMs) {
        send_ack(s, x.id, x.in_order);
        x.ack_owed = 0;
    } else {
        // Remembers the progress not reported; vlox_session_flush_owed_ack sends it later.
        // Otherwise the last chunks before a pause would go unacknowledged until another one came.
        x.ack_owed = 1;
    }
}

void on_ack(VLoxSession *s, const VLoxMessage &m) {
    VLoxTransferRecord &x = s->xfer;
    if (!x.active || !x.sending || m.xfer_id != x.id || m.seat >= kVLoxMaxSeats || filtered(s, m.seat)) return;
    uint32_t &mine = x.seat_acked[m.seat];
    // A seat's count only grows, so a delayed older acknowledgement changes nothing, and it is
    // capped at the blob's size.
    if (m.acked_bytes > mine) mine = m.acked_bytes < x.size ? m.acked_bytes : x.size;
    // The transfer moves on with the slowest receiver: the go-back resends
    // from what every one holds.
    uint32_t every = x.size;
    // With seats 1 and 2 at 4480 and 2240 bytes the transfer stands at 2240.
    const uint8_t all = answering_seats(s);
    for (int k = 0; k < kVLoxMaxSeats; k++)
        if ((all >> k & 1) && x.seat_acked[k] < every) every = x.seat_acked[k];
    const uint32_t before = x.acked;
    if (every > x.acked) {
        x.acked = every;
        x.last_ack_time = vlox_session_now(s);
        if (on_ice(s)) {
            // Growth is by fixed steps and shrinking in go_back by halves, so the window climbs
            // slowly and gives way quickly.
            x.window = x.window + kIceWindowStep > kIceMaxWindow ? kIceMaxWindow : x.window + kIceWindowStep;
            x.burst = x.burst + kIceBurstStep > kIceMaxBurst ? kIceMaxBurst : x.burst + kIceBurstStep;
            x.timeout_ms = x.timeout_ms < kIceMinTimeoutMs + 5 ? kIceMinTimeoutMs : x.timeout_ms - 5;
        }
    }
    // Called even when the common count did not move, since the message may still name chunks held
    // past a gap; `before` tells the two cases apart.
    if (!on_ice(s)) vlox_xfer_udp_on_ack(s, m, before, vlox_session_now(s));
    completion_test(s);
}

}  // namespace

// Does not check the range: the caller must keep offset + length within the blob and length within
// one chunk.
void vlox_session_send_chunk(VLoxSession *s, uint32_t offset, uint32_t length) {
    uint8_t buf[kVLoxMaxDatagram];
    const VLoxTransferRecord &x = s->xfer;
    const int n = vlox_proto_encode_state_chunk(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                s->config.local_seat, x.id, offset, x.blob + offset, int(length));
    vlox_session_send_raw(s, buf, n);
}

bool vlox_xfer_single_receiver(const VLoxSession *s) {
    const uint8_t seats = answering_seats(s);
    // Clearing the lowest set bit leaves 0 only for a single seat: 4 & 3 is 0, while 6 & 5 is 4.
    // An empty mask gives false.
    return seats && !(seats & (seats - 1));
}

void vlox_session_on_state_message(VLoxSession *s, const VLoxMessage &m) {
    switch (m.type) {
        case VLOX_MSG_STATE_PROBE: on_probe(s, m); break;
        case VLOX_MSG_STATE_PROBE_REPLY: on_probe_reply(s, m); break;
        case VLOX_MSG_STATE_BEGIN: on_begin(s, m); break;
        case VLOX_MSG_STATE_CHUNK: on_chunk(s, m); break;
        case VLOX_MSG_STATE_ACK: on_ack(s, m); break;
        default: break;
    }
}

void vlox_session_flush_owed_ack(VLoxSession *s) {
    VLoxTransferRecord &x = s->xfer;
    // The same 3 ms limit as in on_chunk, measured from the last acknowledgement sent.
    if (!x.active || x.sending || !x.ack_owed || vlox_session_now(s) - x.last_ack_time <= kUdpAckEveryMs) return;
    x.ack_owed = 0;
    send_ack(s, x.id, x.in_order);
}

void vlox_session_probe_resend(VLoxSession *s) {
    const VLoxProbeRecord &p = s->probe;
    if (!p.active || !p.ours || p.reply_received) return;
    const uint64_t now = vlox_session_now(s);
    if (now - p.last_sent >= kProbeEveryMs) send_probe(s, now);
}

void vlox_session_probe_expire(VLoxSession *s) {
    const VLoxProbeRecord &p = s->probe;
    if (!p.active || p.ours || !p.decided || p.accept || s->xfer.active) return;
    if (vlox_session_now(s) - p.decided_at < kRefusalHoldMs) return;
    clear_probe(s);
    s->busy = 0;
}

// Each call sends at most one burst on ICE, so the caller has to keep calling until it returns
// false. It still returns true on the call that finds the transfer complete.
bool vlox_session_drive_sender(VLoxSession *s) {
    VLoxTransferRecord &x = s->xfer;
    if (!x.active || !x.sending || x.complete || !x.blob) return false;
    if (!x.window || !x.burst || !x.timeout_ms) start_rates(s);
    const uint64_t now = vlox_session_now(s);
    // The count is that of the slowest receiver, so STATE_BEGIN is repeated until every one has
    // acknowledged some data and thus has a record for the transfer.
    if (x.acked == 0 &&
        (!x.last_begin_time || now - x.last_begin_time >= (on_ice(s) ? kIceTimeoutMs : kUdpBeginEveryMs)))
        send_begin(s, now);
    if (!on_ice(s)) {
        vlox_xfer_udp_drive(s, now);
        if (x.acked < x.size) log_progress(s, now);
    } else if (x.acked < x.size) {
        // After a go-back the receiver may already hold later chunks. If sending resumed at 1120
        // and the next acknowledgement says 6720, the branch below skips ahead instead of sending
        // what it has.
        if (x.last_ack_time && now - x.last_ack_time >= x.timeout_ms)
            go_back(s, now);
        else if (x.next_offset < x.acked)
            x.next_offset = x.acked;
        const uint32_t limit = uint64_t(x.acked) + x.window < x.size ? x.acked + x.window : x.size;
        // The window is tested before each chunk, so the last one may reach past it by less than a
        // chunk. With a window of 32768 and a burst of 16, and no acknowledgement in between, the
        // first drive sends 16 chunks and the second 14, ending at 33600.
        for (uint32_t sent = 0; x.next_offset < limit && sent < x.burst; sent++) {
            const uint32_t len = x.size - x.next_offset < kChunk ? x.size - x.next_offset : kChunk;
            vlox_session_send_chunk(s, x.next_offset, len);
            x.next_offset += len;
        }
        log_progress(s, now);
    }
    completion_test(s);
    return true;
}

// Asks the question once; vlox_session_probe_resend repeats it until all answers are in. An own
// probe still unanswered blocks a new one, while an answered one is replaced.
int vlox_session_state_probe(VLoxSession *s, uint8_t kind, uint8_t slot, uint32_t size, uint32_t checksum) {
    if (!s || !s->is_host || !vlox_session_running(s) || s->xfer.active) return -1;
    if ((s->probe.active && s->probe.ours && !s->probe.reply_received) || size > kVLoxMaxBlob || kind > kMaxKind)
        return -1;
    VLoxProbeRecord &p = s->probe;
    p = VLoxProbeRecord{};
    p.active = 1;
    p.ours = 1;
    p.kind = kind;
    p.slot = slot;
    p.size = size;
    p.checksum = checksum;
    s->busy = size != 0;
    send_probe(s, vlox_session_now(s));
    return 0;
}

// Reading the answer does not consume it: it stays available until the probe is finished or
// dropped, or a new probe or transfer replaces it.
int vlox_session_state_probe_take_reply(VLoxSession *s, uint32_t *accept) {
    if (!s || !s->probe.active || !s->probe.ours || !s->probe.reply_received) return 0;
    if (accept) *accept = s->probe.accept;
    return 1;
}

int vlox_session_state_probe_pending(const VLoxSession *s, uint8_t *kind, uint8_t *slot, uint32_t *size,
                                     uint32_t *checksum) {
    if (!s || !s->probe.active || s->probe.ours || !s->probe.decision_pending) return 0;
    if (kind) *kind = s->probe.kind;
    if (slot) *slot = s->probe.slot;
    if (size) *size = s->probe.size;
    if (checksum) *checksum = s->probe.checksum;
    return 1;
}

// Accepting means this seat does not need the data; refusing means the transfer should follow.
// Returns -1 when no question is waiting.
int vlox_session_state_probe_reply(VLoxSession *s, int accept) {
    if (!s || !s->probe.active || s->probe.ours || !s->probe.decision_pending) return -1;
    VLoxProbeRecord &p = s->probe;
    p.accept = accept ? 1 : 0;
    p.decision_pending = 0;
    p.decided = 1;
    // Starts the 3-second hold after which vlox_session_probe_expire forgets a refusal.
    p.decided_at = vlox_session_now(s);
    send_probe_reply(s);
    // No transfer follows a probe of size 0, so this side is free at once. For kinds other than 1
    // and 4 the decided record stays, and on_probe repeats the same answer if the host asks again.
    if (p.size == 0) {
        s->busy = 0;
        if (p.kind == 1 || p.kind == 4) clear_probe(s);
    } else if (p.accept) {
        clear_probe(s);
        s->busy = s->xfer.active;
    }
    return 0;
}

// The per-chunk records are freed first, while the record still holds their pointers. The clearing
// leaves null pointers and id 0, so a second call frees nothing twice.
void vlox_session_free_transfer(VLoxSession *s) {
    vlox_xfer_udp_free(s->xfer);
    std::free(s->xfer.blob);
    std::memset(&s->xfer, 0, sizeof s->xfer);
}

void vlox_session_state_probe_finish(VLoxSession *s) {
    if (!s) return;
    clear_probe(s);
    s->busy = s->xfer.active;
}

void vlox_session_state_probe_drop(VLoxSession *s, uint8_t kind) {
    if (s && s->probe.active && s->probe.kind == kind) vlox_session_state_probe_finish(s);
}

int vlox_session_state_begin(VLoxSession *s, uint8_t kind, uint8_t slot, const uint8_t *data, uint32_t size) {
    if (!s || !s->is_host || !vlox_session_running(s) || s->xfer.active || kind > kMaxKind || !data || size < 1 ||
        size > kVLoxMaxBlob)
        return -1;
    clear_probe(s);
    s->busy = 0;
    // The session works on its own copy, so the caller may release or change its data as soon as
    // this returns.
    auto *blob = static_cast<uint8_t *>(std::malloc(size));
    if (!blob) return -1;
    std::memcpy(blob, data, size);
    VLoxTransferRecord &x = s->xfer;
    vlox_session_free_transfer(s);
    x.blob = blob;
    x.active = 1;
    x.sending = 1;
    s->busy = 1;
    x.kind = kind;
    x.slot = slot;
    // Ids run from 1 and skip 0 when they wrap, because a cleared record has id 0.
    x.id = s->last_used_id == 0xFFFFFFFFu ? 1 : s->last_used_id + 1;
    s->last_used_id = x.id;
    x.size = size;
    x.checksum = vlox_checksum(blob, size);
    const uint64_t now = vlox_session_now(s);
    x.start_time = now;
    // If the UDP sender cannot get its per-chunk records, the blob is released again and the
    // session is left without a transfer.
    if (!on_ice(s) && !vlox_xfer_udp_start(s)) {
        vlox_session_free_transfer(s);
        s->busy = s->probe.active;
        return -1;
    }
    start_rates(s);
    send_begin(s, now);
    // Recovery of a lost first window on ICE: the go-back time-out runs from
    // the start, so without an acknowledgement that makes progress the
    // sender goes back to the receiver's in-order count (0, or what it
    // answers to a repeated STATE_BEGIN) and sends that window again. (On
    // UDP every chunk has a time-out of its own.)
    x.last_ack_time = now;
    vlox_session_drive_sender(s);
    return 0;
}

// Narrower than the busy field: a refusal waiting for its transfer does not count, nor does a
// complete transfer the owner has not finished yet.
int vlox_session_state_busy(const VLoxSession *s) {
    if (!s) return 0;
    const VLoxProbeRecord &p = s->probe;
    if (p.active && ((p.ours && !p.reply_received) || (!p.ours && p.decision_pending))) return 1;
    return s->xfer.active && !s->xfer.complete;
}

// Works on both sides, once the blob has arrived whole or every receiver has acknowledged it. The
// session keeps ownership: the pointer is valid until the transfer is finished or replaced.
int vlox_session_state_take_ready(VLoxSession *s, uint8_t *kind, uint8_t *slot, const uint8_t **data, uint32_t *size) {
    if (!s || !s->xfer.active || !s->xfer.complete || !s->xfer.blob) return 0;
    if (kind) *kind = s->xfer.kind;
    if (slot) *slot = s->xfer.slot;
    if (data) *data = s->xfer.blob;
    if (size) *size = s->xfer.size;
    return 1;
}

void vlox_session_state_finish(VLoxSession *s, int reset_inputs) {
    if (!s) return;
    if (reset_inputs) vlox_session_hard_resync(s);
    // Saved before the record is cleared. on_begin and on_chunk use them to answer a sender that
    // missed the last acknowledgement.
    const uint32_t id = s->xfer.id, size = s->xfer.size;
    vlox_session_free_transfer(s);
    s->last_completed_id = id;
    s->last_completed_size = size;
    s->busy = s->probe.active;
}
