// The state transfer's sender on a plain UDP link: selective repeat paced to
// the link. Each chunk is sent again only when the receiver has not named it
// (in order, or in the bits of chunks received past a hole) one time-out
// after its last send, the time-out following the round trip measured from
// chunks sent once; and no more chunks go out in the time one of them takes
// to reach the receiver (half the longest round trip) than the receiving
// side holds on its way in. A go-back to the acknowledged offset resent
// every chunk after a lost one, and a fixed 40 ms time-out, shorter than a
// 40 ms link's round trip, resent them before their acknowledgements could
// come: a link simulator's 256-slot queue overflowed thousands of times per
// keyframe.
#include <cstdlib>
#include <cstring>

#include "netplay/transport/vlox_session_internal.h"

namespace {

constexpr uint32_t kXferChunk = kVLoxMaxChunk;
constexpr uint8_t kChunkSacked = 1;
constexpr uint8_t kSendStep = 2;  // the send count lives above the sacked bit
// Chunks on their way to the receiver at once: the receiving side holds 256
// datagrams (a link simulator's queue, about a 262,144-byte socket buffer),
// and the match's own datagrams need room beside them.
constexpr uint32_t kInFlightChunks = 200;
// How far the next new chunk may run ahead of the acknowledged count: as
// far as an acknowledgement can name chunks (a chunk that arrived unnamed
// would be taken as slow, and its late mark as a long round trip).
constexpr uint32_t kAheadChunks = kVLoxSackBytes * 8;
// Before the first measurement: a round trip this long, and a time-out of
// twice that (no time-out fires before a slow link could answer).
constexpr uint32_t kFirstRttMs = 200;
constexpr uint32_t kMinTimeoutMs = 40, kMaxTimeoutMs = 3000;

uint32_t chunk_count(const VLoxTransferRecord &x) { return (x.size + kXferChunk - 1) / kXferChunk; }

uint32_t since_start(const VLoxTransferRecord &x, uint64_t now) {
    return now > x.start_time ? uint32_t(now - x.start_time) + 1 : 1;
}

uint32_t sends_of(const VLoxTransferRecord &x, uint32_t c) { return x.chunk_state[c] / kSendStep; }

// The time-out: the smoothed round trip and four times its spread.
uint32_t timeout_ms(const VLoxTransferRecord &x) {
    const uint32_t t = x.srtt_ms + 4 * x.rttvar_ms;
    return t < kMinTimeoutMs ? kMinTimeoutMs : t > kMaxTimeoutMs ? kMaxTimeoutMs : t;
}

// Datagrams sent within the time one takes to reach the receiver: the
// longest round trip seen, halved (a link delays both ways alike).
uint32_t on_their_way(const VLoxTransferRecord &x, uint64_t now) {
    const uint64_t window = x.max_rtt_ms / 2 + 2;
    uint32_t n = 0;
    for (uint32_t k = 0; k < 256; k++) {
        const uint64_t t = x.recent_sends[(x.recent_head + 255 - k) % 256];
        if (!t || now - t > window) break;
        n++;
    }
    return n;
}

void note_rtt(VLoxTransferRecord &x, uint32_t sample) {
    if (!x.srtt_ms) {
        x.srtt_ms = x.max_rtt_ms = sample;
        x.rttvar_ms = sample / 2;
        return;
    }
    const uint32_t diff = sample > x.srtt_ms ? sample - x.srtt_ms : x.srtt_ms - sample;
    x.rttvar_ms = (3 * x.rttvar_ms + diff) / 4;
    x.srtt_ms = (7 * x.srtt_ms + sample) / 8;
    // The longest round trip fades towards the smoothed one, so that one slow
    // sample does not slow the sender for good.
    if (sample >= x.max_rtt_ms)
        x.max_rtt_ms = sample;
    else if (x.max_rtt_ms > x.srtt_ms)
        x.max_rtt_ms -= (x.max_rtt_ms - x.srtt_ms) / 16;
}

void send_chunk(VLoxSession *s, uint32_t c, uint64_t now) {
    VLoxTransferRecord &x = s->xfer;
    const uint32_t offset = c * kXferChunk;
    const uint32_t len = x.size - offset < kXferChunk ? x.size - offset : kXferChunk;
    vlox_session_send_chunk(s, offset, len);
    x.sent_ms[c] = since_start(x, now);
    if (x.chunk_state[c] < 0xFF - kSendStep + 1) x.chunk_state[c] = uint8_t(x.chunk_state[c] + kSendStep);
    x.recent_sends[x.recent_head] = now;
    x.recent_head = (x.recent_head + 1) % 256;
}

// Marks chunk c as arrived; its send time, when it was sent once, is a
// round-trip sample (the newest one of an acknowledgement counts).
void arrived(VLoxTransferRecord &x, uint32_t c, uint32_t *newest_once) {
    if (x.chunk_state[c] & kChunkSacked) return;
    x.chunk_state[c] |= kChunkSacked;
    if (sends_of(x, c) == 1 && x.sent_ms[c] > *newest_once) *newest_once = x.sent_ms[c];
}

}  // namespace

bool vlox_xfer_udp_start(VLoxSession *s) {
    VLoxTransferRecord &x = s->xfer;
    const uint32_t count = chunk_count(x);
    x.sent_ms = static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t)));
    x.chunk_state = static_cast<uint8_t *>(std::calloc(count, 1));
    if (!x.sent_ms || !x.chunk_state) {
        vlox_xfer_udp_free(x);
        return false;
    }
    x.srtt_ms = s->learned_srtt_ms;
    x.rttvar_ms = s->learned_srtt_ms ? s->learned_rttvar_ms : kFirstRttMs / 2;
    x.max_rtt_ms = s->learned_srtt_ms ? s->learned_max_rtt_ms : kFirstRttMs;
    return true;
}

void vlox_xfer_udp_free(VLoxTransferRecord &x) {
    std::free(x.sent_ms);
    std::free(x.chunk_state);
    x.sent_ms = nullptr;
    x.chunk_state = nullptr;
}

uint32_t vlox_xfer_udp_timeout_ms(const VLoxTransferRecord &x) { return x.srtt_ms ? timeout_ms(x) : 2 * kFirstRttMs; }

uint32_t vlox_xfer_udp_window_bytes() { return kInFlightChunks * kXferChunk; }

void vlox_xfer_udp_drive(VLoxSession *s, uint64_t now) {
    VLoxTransferRecord &x = s->xfer;
    if (!x.sent_ms || x.acked >= x.size) return;
    const uint32_t count = chunk_count(x), first = x.acked / kXferChunk;
    const uint32_t timeout = vlox_xfer_udp_timeout_ms(x), at = since_start(x, now);
    uint32_t budget = x.burst, room = kInFlightChunks;
    const uint32_t busy = on_their_way(x, now);
    room = busy >= room ? 0 : room - busy;
    uint32_t next = (x.next_offset + kXferChunk - 1) / kXferChunk;
    if (next < first) next = first;
    // Chunks not named since their last send one time-out ago go again; so
    // does the one at the acknowledged count, named or not: the receiver
    // answers it with its count (the acknowledgement of the end may have
    // been lost after it had every chunk).
    for (uint32_t c = first; c < next && budget && room; c++) {
        if ((c != first && (x.chunk_state[c] & kChunkSacked)) || at - x.sent_ms[c] < timeout) continue;
        send_chunk(s, c, now);
        budget--, room--;
    }
    // Then new chunks, as far as the room and the run-ahead allow.
    while (next < count && next - first < kAheadChunks && budget && room) {
        send_chunk(s, next++, now);
        budget--, room--;
    }
    const uint64_t end = uint64_t(next) * kXferChunk;
    x.next_offset = end < x.size ? uint32_t(end) : x.size;
    x.window = vlox_xfer_udp_window_bytes();
    x.timeout_ms = timeout;
}

void vlox_xfer_udp_on_ack(VLoxSession *s, const VLoxMessage &m, uint32_t before, uint64_t now) {
    VLoxTransferRecord &x = s->xfer;
    if (!x.sent_ms) return;
    const uint32_t count = chunk_count(x);
    uint32_t newest_once = 0;
    // Chunks acknowledged in order: every one below the count (the last one
    // may be short).
    const uint32_t upto = x.acked >= x.size ? count : x.acked / kXferChunk;
    for (uint32_t c = before / kXferChunk; c < upto; c++) arrived(x, c, &newest_once);
    // Chunks named past the first missing one; with several receivers only
    // the acknowledged count is common to all.
    if (m.sack_length && vlox_xfer_single_receiver(s)) {
        const uint32_t base = m.acked_bytes / kXferChunk + 1;
        for (uint32_t i = 0; i < uint32_t(m.sack_length) * 8; i++)
            if ((m.sack[i / 8] >> (i % 8) & 1) && base + i < count) arrived(x, base + i, &newest_once);
    }
    // Any answer before the first measurement: the STATE_BEGIN, when it left
    // once (at the start), has arrived.
    if (!newest_once && !x.srtt_ms && x.begin_sends == 1) newest_once = 1;
    if (!newest_once) return;
    const uint32_t at = since_start(x, now);
    note_rtt(x, at > newest_once ? at - newest_once : 1);
    s->learned_srtt_ms = x.srtt_ms;
    s->learned_rttvar_ms = x.rttvar_ms;
    s->learned_max_rtt_ms = x.max_rtt_ms;
}

int vlox_xfer_ack_bits(const VLoxTransferRecord &x, uint8_t *bits) {
    std::memset(bits, 0, kVLoxSackBytes);
    if (x.sending || !x.blob || x.in_order >= x.size) return 0;
    const uint32_t count = chunk_count(x), base = x.in_order / kXferChunk + 1;
    int used = 0;
    for (uint32_t i = 0; i < uint32_t(kVLoxSackBytes) * 8; i++) {
        const uint32_t c = base + i;
        if (c >= count || c >= kVLoxChunkBits) break;
        if (x.chunks[c / 8] >> (c % 8) & 1) {
            bits[i / 8] |= uint8_t(1u << (i % 8));
            used = int(i / 8) + 1;
        }
    }
    return used;
}
