#pragma once
// The session record and what its units share. Included only by the
// vlox_session_* units.
#include <cstdint>

#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_rings.h"
#include "netplay/transport/vlox_session.h"
#include "netplay/transport/vlox_transport.h"

struct VLoxIceAgent;

constexpr int kVLoxMaxSeats = 8;
constexpr uint32_t kVLoxMaxBlob = 8388608;
constexpr uint32_t kVLoxChunkBits = 7490;  // 8 MiB in 1,120-byte chunks

// A first-in, first-out queue of fixed capacity inside the session.
template <typename T, int N>
struct VLoxQueue {
    T items[N];
    int head, count;
    // When full: drops the new entry, or overwrites the oldest.
    void push(const T &item, bool overwrite_oldest) {
        if (count == N) {
            if (!overwrite_oldest) return;
            head = (head + 1) % N;
            count--;
        }
        items[(head + count) % N] = item;
        count++;
    }
    bool pop(T *out) {
        if (count == 0) return false;
        *out = items[head];
        head = (head + 1) % N;
        count--;
        return true;
    }
};

struct VLoxRbSyncEntry {
    uint32_t epoch, mismatch, load;
    int32_t target;
    uint8_t subject, op, flags;
};
struct VLoxSealRowsEntry {
    uint32_t epoch, seal_base, target, first_row;
    uint8_t subject, sender;
    uint16_t count;
    VLoxSealRow rows[kVLoxMaxSealRows];
};
struct VLoxBaselineEntry {
    uint32_t epoch, load, core, second, av, ext;
    uint8_t sender;
};
struct VLoxPostEntry {
    uint32_t epoch, tip, a, b;
    uint8_t flag;
    uint8_t sender;
};
struct VLoxCommitEntry {
    uint32_t tick, digest;
    uint8_t sender;
};
struct VLoxSioEntry {
    uint8_t a;
    uint32_t b;
    uint16_t c, d;
};

struct VLoxConfirm {
    uint32_t tick, value;
    uint8_t valid;
};

struct VLoxProbeRecord {
    uint8_t active, ours, reply_received, decision_pending, decided;
    uint32_t accept;
    uint8_t replied_seats, refused_seats;  // own probe: the answers so far, one bit per seat
    uint8_t kind, slot;
    uint32_t size, checksum;
    uint64_t last_sent;
    uint64_t decided_at;  // a peer's probe: when this side answered it
};

struct VLoxTransferRecord {
    uint8_t active, sending, complete;
    uint8_t kind, slot;
    uint32_t id, size, checksum;
    uint32_t in_order;                   // receiver
    uint32_t acked;                      // sender: what every receiver acknowledged
    uint32_t next_offset;                // sender
    uint32_t seat_acked[kVLoxMaxSeats];  // sender: each receiver's own acknowledgement
    uint8_t *blob;
    uint8_t chunks[(kVLoxChunkBits + 7) / 8];
    uint64_t last_ack_time, last_begin_time, last_log_time;
    uint32_t last_log_acked;
    uint8_t ack_owed;  // receiver: progress not acknowledged because of the 3 ms spacing
    uint32_t window, burst, timeout_ms;
    uint64_t start_time;
    // Sender on UDP: each chunk's last send (ms after the start, 0: never)
    // and its state (kChunkSacked, and the sends in the bits above it); the
    // round trip measured from chunks sent once; the send times of the last
    // datagrams, for what may still be on its way to the receiver.
    uint32_t *sent_ms;
    uint8_t *chunk_state;
    uint32_t srtt_ms, rttvar_ms, max_rtt_ms;
    uint64_t recent_sends[256];
    uint32_t recent_head;
    uint8_t begin_sends;  // STATE_BEGINs sent (saturating)
};

struct VLoxSession {
    VLoxSessionConfig config;
    VLoxSessionCallbacks cb;
    VLoxTransport transport;
    VLoxIceAgent *ice;

    int state;
    uint8_t is_host;
    VLoxRing local_ring;
    VLoxRing seat_rings[kVLoxMaxSeats];
    uint8_t ready[kVLoxMaxSeats];
    uint8_t start_sent;

    uint8_t committed_delay;
    uint8_t delay_pending;
    uint8_t pending_delay;
    uint32_t pending_effective_tick;
    uint64_t last_delay_sync;
    uint8_t delay_sync_sent;

    uint32_t sim_tick;
    uint64_t last_hello, last_ready;
    uint64_t last_datagram;  // 0: never
    uint64_t created;
    uint8_t bye_received;
    uint32_t datagrams_received;
    uint64_t ice_start, ice_connected;
    int32_t rb_peer_filter;

    // Input exchange and admission.
    uint16_t input_epoch;
    uint32_t seat_ack_tick[kVLoxMaxSeats];  // the highest acknowledgement each seat sent
    uint32_t peer_ack_tick;                 // the lowest of the other occupied seats'
    uint32_t bundle_end;
    uint8_t bundle_sent;
    uint8_t bundle_held_end;  // the last bundle carried the local frame of bundle_end
    uint64_t bundle_time;
    VLoxConfirm local_confirm[kVLoxRingSlots];
    VLoxConfirm peer_confirm[kVLoxRingSlots][kVLoxMaxSeats];
    uint64_t confirm_sent[kVLoxRingSlots];
    uint8_t desync;
    uint32_t desync_tick, desync_local, desync_peer;
    uint32_t arrival_tick[kVLoxMaxSeats][kVLoxRingSlots];
    uint64_t arrival_time[kVLoxMaxSeats][kVLoxRingSlots];
    uint32_t stall_code, consecutive_stalls, admitted_ticks, stall_episodes;
    uint64_t stall_start;
    uint32_t current_stall_ms, longest_stall_ms;
    uint8_t suppress_input;
    uint32_t bundles_sent;
    uint8_t refused_logged;  // a bit per kind of wire value refused (one line each)

    // State probes and transfers.
    VLoxProbeRecord probe;
    VLoxTransferRecord xfer;
    uint8_t busy;
    uint32_t last_used_id, last_completed_id;
    uint32_t last_completed_size;  // its size, acknowledged again to a sender that missed the last ack
    uint64_t last_completed_ack_time;
    uint32_t learned_window, learned_burst;
    uint32_t learned_srtt_ms, learned_rttvar_ms, learned_max_rtt_ms;  // UDP transfers: the last round trip measured

    // Channels.
    VLoxQueue<VLoxRbSyncEntry, 8> rb_sync;
    VLoxQueue<VLoxSealRowsEntry, 8> rb_seal;
    VLoxQueue<VLoxBaselineEntry, 8> rb_baseline;
    VLoxQueue<VLoxPostEntry, 8> rb_post;
    VLoxQueue<VLoxCommitEntry, 64> rb_commit;
    VLoxQueue<uint32_t, 8> rb_resolved;
    VLoxQueue<VLoxSioEntry, 32> sio;
    uint8_t modset_received;
    char modset_text[kVLoxModsetText];
    uint8_t modset_ack_received;
    uint8_t modset_ack_status;
    char modset_ack_text[kVLoxModsetAckText];
};

uint64_t vlox_session_now(const VLoxSession *s);

// The wire values a peer sends that this side refuses, one log line per kind
// and session.
enum VLoxRefusedKind : int {
    VLOX_REFUSED_START = 0,
    VLOX_REFUSED_INPUT_TICK,
    VLOX_REFUSED_ACK_TICK,
    VLOX_REFUSED_CONFIRM_TICK,
    VLOX_REFUSED_DELAY_TICK,
    VLOX_REFUSED_DELAY_VALUE,
};
// The highest tick a peer can plausibly name: the sim tick, the delay, the
// redundancy window and the 64 ticks a bundle reaches back (no 32-bit wrap).
uint64_t vlox_session_wire_limit(const VLoxSession *s);
// Whether tick lies within that limit; a refusal is logged once per kind.
bool vlox_session_wire_tick_ok(VLoxSession *s, uint32_t tick, VLoxRefusedKind kind, const char *what);
// Logs a refused wire value once per kind and session.
void vlox_session_log_refused(VLoxSession *s, VLoxRefusedKind kind, const char *line);
// Frees whatever a state transfer holds and clears its record.
void vlox_session_free_transfer(VLoxSession *s);
bool vlox_session_occupied(const VLoxSession *s, int seat);
bool vlox_session_running(const VLoxSession *s);
int vlox_session_send_raw(VLoxSession *s, const uint8_t *data, int length);
// Receives up to 64 datagrams (512 during a transfer) and handles them.
void vlox_session_receive(VLoxSession *s);
// Stores a neutral local frame for every tick 0..count-1 that holds nothing.
void vlox_session_prefill_local(VLoxSession *s, uint32_t count);

// Handlers of the other units, called by the receive pass.
void vlox_session_on_input(VLoxSession *s, const VLoxMessage &m);
void vlox_session_on_input_confirm(VLoxSession *s, const VLoxMessage &m);
void vlox_session_on_state_message(VLoxSession *s, const VLoxMessage &m);
void vlox_session_on_channel_message(VLoxSession *s, const VLoxMessage &m);
void vlox_session_send_bundle(VLoxSession *s, bool even_busy);
void vlox_session_resend_confirms(VLoxSession *s);
void vlox_session_probe_resend(VLoxSession *s);
// Forgets a refusal whose transfer never began (the owner gave the exchange up).
void vlox_session_probe_expire(VLoxSession *s);
// Receiver: sends the acknowledgement the 3 ms spacing held back, once the
// spacing allows it.
void vlox_session_flush_owed_ack(VLoxSession *s);
// Drives the sender once; false when no transfer is sending.
bool vlox_session_drive_sender(VLoxSession *s);
// Sends one STATE_CHUNK of the transfer being sent.
void vlox_session_send_chunk(VLoxSession *s, uint32_t offset, uint32_t length);
// Exactly one other seat receives the transfers.
bool vlox_xfer_single_receiver(const VLoxSession *s);

// The transfer's sender on plain UDP (selective repeat paced to the link):
// its per-chunk records (false when they cannot be allocated), one drive,
// an acknowledgement after the acknowledged count moved from `before`, and
// its time-out now.
bool vlox_xfer_udp_start(VLoxSession *s);
void vlox_xfer_udp_free(VLoxTransferRecord &x);
void vlox_xfer_udp_drive(VLoxSession *s, uint64_t now);
void vlox_xfer_udp_on_ack(VLoxSession *s, const VLoxMessage &m, uint32_t before, uint64_t now);
uint32_t vlox_xfer_udp_timeout_ms(const VLoxTransferRecord &x);
uint32_t vlox_xfer_udp_window_bytes();
// Receiver: the bits of the chunks it holds past the first missing one
// (kVLoxSackBytes bytes written); the bytes that name any, 0 when none does.
int vlox_xfer_ack_bits(const VLoxTransferRecord &x, uint8_t *bits);

// TURN fallback thresholds as the environment sets them now.
struct VLoxRelayFallbackTimes {
    uint64_t fallback_ms, private_ms, dead_ms;
};
VLoxRelayFallbackTimes vlox_session_relay_fallback_times();
void vlox_session_relay_fallback_check(VLoxSession *s, uint64_t now);
