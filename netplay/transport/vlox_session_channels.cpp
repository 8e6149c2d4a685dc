// The session's small fire-and-forget channels: the rollback engine's six,
// the memory-card transfer and the mod set. Sends go out once (the memory
// card's twice); receives queue for the take functions.
#include <cstring>

#include "netplay/transport/vlox_session_internal.h"
#include "state/kyt/kyt_input_row.h"

namespace {

// False for a null session too, so a sender that tests this first returns -1 before it reads
// s->config.
bool can_send(const VLoxSession *s) { return s && vlox_session_running(s); }

// Encodes with fn into a datagram buffer and sends it once; 0 or -1.
template <typename Encode>
int send_one(VLoxSession *s, Encode fn) {
    uint8_t buf[kVLoxMaxDatagram];
    const int n = fn(buf, int(sizeof buf));
    if (n < 0) return -1;
    // Nothing is read back from the send, so the 0 below means that the message was encoded and
    // passed on, not that it reached a peer.
    vlox_session_send_raw(s, buf, n);
    return 0;
}

// True when a message has to be dropped. A negative filter lets every seat through; with the
// filter at 2, a message from seat 1 is dropped and one from seat 2 is kept.
bool rb_filtered(const VLoxSession *s, uint8_t seat) { return s->rb_peer_filter >= 0 && seat != s->rb_peer_filter; }

// Copies as much of src as fits and always terminates it: with cap 4, "abcdef" becomes "abc". Cap
// must be at least 1, because cap 0 would make the copy length -1, which turns into a huge size_t.
void copy_text(char *dst, int cap, const char *src) {
    const int n = int(std::strlen(src));
    const int k = n < cap - 1 ? n : cap - 1;
    std::memcpy(dst, src, size_t(k));
    dst[k] = 0;
}

}  // namespace

// Sorts one decoded message into the queue or slot its take function reads. Nothing is answered or
// acted on here, so a message has no effect until the owner takes it.
void vlox_session_on_channel_message(VLoxSession *s, const VLoxMessage &m) {
    // A message that bears this side's own seat is never queued, so the take functions cannot hand
    // the local seat's data back as a peer's.
    if (m.seat == s->config.local_seat) return;
    switch (m.type) {
        case VLOX_MSG_RB_SYNC:
            // The target tick travels as uint32_t and becomes signed again here: a target of -1 is
            // sent as 0xFFFFFFFF and is -1 again in the entry. The entry has no sender field, so
            // once it is queued only the filter has told the seats apart.
            if (!rb_filtered(s, m.seat))
                s->rb_sync.push(
                    {m.epoch_id, m.mismatch_tick, m.load_tick, int32_t(m.target_tick), m.subject_seat, m.op, m.flags},
                    false);
            break;
        // The peer filter is not applied to seal rows. The entry records the sending seat instead,
        // and the taker has to judge it.
        case VLOX_MSG_RB_SEAL_ROWS: {
            VLoxSealRowsEntry e{m.epoch_id,     m.seal_base_tick, m.target_tick, m.first_row_index,
                                m.subject_seat, m.seat,           m.row_count,   {}};
            // The whole array is copied whatever row_count says; only the first row_count rows are
            // read when the entry is taken.
            std::memcpy(e.rows, m.rows, sizeof e.rows);
            s->rb_seal.push(e, false);
            break;
        }
        case VLOX_MSG_RB_BASELINE:
            if (!rb_filtered(s, m.seat))
                s->rb_baseline.push(
                    {m.epoch_id, m.load_tick, m.core_digest, m.second_digest, m.av_digest, m.ext_digest, m.seat},
                    false);
            break;
        case VLOX_MSG_RB_POST:
            if (!rb_filtered(s, m.seat))
                s->rb_post.push({m.epoch_id, m.tip_tick, m.value_a, m.value_b, m.flag, m.seat}, false);
            break;
        // Commits skip the peer filter as well, so those of every remote seat share this one queue
        // and only the sender field separates them.
        case VLOX_MSG_RB_FRAME_COMMIT: s->rb_commit.push({m.tick, m.digest, m.seat}, true); break;
        // Only the tick is kept: the taker cannot learn which seat resolved it.
        case VLOX_MSG_RB_RESOLVED: s->rb_resolved.push(m.tick, false); break;
        case VLOX_MSG_SIO_MULTI_XFER: s->sio.push({m.sio_a, m.sio_b, m.sio_c, m.sio_d}, true); break;
        // A single slot, not a queue: a second text that arrives before the first is taken
        // replaces it. The acknowledgement below works the same way.
        case VLOX_MSG_MODSET:
            std::memcpy(s->modset_text, m.modset_text, sizeof s->modset_text);
            s->modset_received = 1;
            break;
        case VLOX_MSG_MODSET_ACK:
            s->modset_ack_status = m.status;
            std::memcpy(s->modset_ack_text, m.ack_text, sizeof s->modset_ack_text);
            s->modset_ack_received = 1;
            break;
        default: break;
    }
}

void vlox_session_set_rb_peer_slot(VLoxSession *s, int seat) {
    // Every negative seat is stored as -1, which turns the filter off. The seat is not checked
    // against the session's seats; one that no peer uses would drop all sync, baseline and post
    // messages. The filter acts on arrival, so entries already queued stay.
    if (s) s->rb_peer_filter = seat < 0 ? -1 : seat;
}

int vlox_session_send_rb_sync(VLoxSession *s, uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t target,
                              uint8_t subject_seat, uint8_t op, uint8_t flags) {
    if (!can_send(s)) return -1;
    return send_one(s, [&](uint8_t *b, int cap) {
        return vlox_proto_encode_rb_sync(b, cap, s->config.magic, s->config.session_id, s->config.local_seat, epoch,
                                         mismatch, load, uint32_t(target), subject_seat, op, flags);
    });
}

// The pattern of the queue takes here: a return of 0 leaves the outputs untouched, and a null
// output is skipped. The entry is gone after the pop, so a field not asked for is lost. The
// running state is not tested, so what was queued can still be taken after the session stops
// running.
int vlox_session_take_rb_sync(VLoxSession *s, uint32_t *epoch, uint32_t *mismatch, uint32_t *load, int32_t *target,
                              uint8_t *subject_seat, uint8_t *op, uint8_t *flags) {
    VLoxRbSyncEntry e;
    if (!s || !s->rb_sync.pop(&e)) return 0;
    if (epoch) *epoch = e.epoch;
    if (mismatch) *mismatch = e.mismatch;
    if (load) *load = e.load;
    if (target) *target = e.target;
    if (subject_seat) *subject_seat = e.subject;
    if (op) *op = e.op;
    if (flags) *flags = e.flags;
    return 1;
}

int vlox_session_send_rb_seal_rows(VLoxSession *s, uint32_t epoch, uint32_t seal_base, uint32_t target,
                                   uint8_t subject_seat, uint32_t first_row, const KytInputRow *rows, int n) {
    if (!can_send(s) || !rows || n < 0) return -1;
    // Rows past the limit are cut off and the call can still return 0. A caller with more rows has
    // to send the rest in another call with a higher first_row.
    if (n > kVLoxMaxSealRows) n = kVLoxMaxSealRows;
    VLoxSealRow wire[kVLoxMaxSealRows];
    for (int i = 0; i < n; i++)
        wire[i] = VLoxSealRow{rows[i].buttons,   rows[i].stick_x, rows[i].stick_y, uint8_t(rows[i].analog ? 1 : 0),
                              rows[i].predicted, rows[i].valid};
    return send_one(s, [&](uint8_t *b, int cap) {
        return vlox_proto_encode_rb_seal_rows(b, cap, s->config.magic, s->config.session_id, s->config.local_seat,
                                              epoch, seal_base, target, subject_seat, first_row, wire, n);
    });
}

// There is no capacity parameter: rows needs room for a full message, which the sending side
// limits to kVLoxMaxSealRows. With rows null the entry is still consumed and its rows are lost.
int vlox_session_take_rb_seal_rows(VLoxSession *s, uint32_t *epoch, uint32_t *seal_base, uint32_t *target,
                                   uint8_t *subject_seat, uint32_t *first_row, KytInputRow *rows, uint32_t *count,
                                   uint8_t *sender_seat) {
    VLoxSealRowsEntry e;
    if (!s || !s->rb_seal.pop(&e)) return 0;
    if (epoch) *epoch = e.epoch;
    if (seal_base) *seal_base = e.seal_base;
    if (target) *target = e.target;
    if (subject_seat) *subject_seat = e.subject;
    if (first_row) *first_row = e.first_row;
    if (sender_seat) *sender_seat = e.sender;
    if (rows)
        for (int i = 0; i < e.count; i++) {
            const VLoxSealRow &w = e.rows[i];
            // Restores the row numbers left out on the wire: with first_row 100 and a count of 3
            // the rows become 100, 101 and 102.
            rows[i] = KytInputRow{e.first_row + uint32_t(i), w.buttons, w.stick_x, w.stick_y, w.predicted, w.valid,
                                  uint8_t(w.analog ? 1 : 0), 0};
        }
    if (count) *count = e.count;
    return 1;
}

int vlox_session_send_rb_baseline(VLoxSession *s, uint32_t epoch, uint32_t load, uint32_t core, uint32_t second,
                                  uint32_t av, uint32_t ext) {
    if (!can_send(s)) return -1;
    return send_one(s, [&](uint8_t *b, int cap) {
        return vlox_proto_encode_rb_baseline(b, cap, s->config.magic, s->config.session_id, s->config.local_seat, epoch,
                                             load, core, second, av, ext);
    });
}

int vlox_session_take_rb_baseline(VLoxSession *s, uint32_t *epoch, uint32_t *load, uint32_t *core, uint32_t *second,
                                  uint32_t *av, uint32_t *ext) {
    // Takes from the same queue as the variant with the sender, so an entry taken through one is
    // not seen by the other. The post and frame commit pairs share their queues in the same way.
    return vlox_session_take_rb_baseline_from(s, nullptr, epoch, load, core, second, av, ext);
}

int vlox_session_take_rb_baseline_from(VLoxSession *s, uint8_t *sender_seat, uint32_t *epoch, uint32_t *load,
                                       uint32_t *core, uint32_t *second, uint32_t *av, uint32_t *ext) {
    VLoxBaselineEntry e;
    if (!s || !s->rb_baseline.pop(&e)) return 0;
    if (sender_seat) *sender_seat = e.sender;
    if (epoch) *epoch = e.epoch;
    if (load) *load = e.load;
    if (core) *core = e.core;
    if (second) *second = e.second;
    if (av) *av = e.av;
    if (ext) *ext = e.ext;
    return 1;
}

int vlox_session_send_rb_post(VLoxSession *s, uint32_t epoch, uint32_t tip, uint32_t a, uint32_t b, int flag) {
    if (!can_send(s)) return -1;
    // The buffer is named buf here because b is already one of the message's values.
    return send_one(s, [&](uint8_t *buf, int cap) {
        return vlox_proto_encode_rb_post(buf, cap, s->config.magic, s->config.session_id, s->config.local_seat, epoch,
                                         tip, a, b, flag);
    });
}

int vlox_session_take_rb_post(VLoxSession *s, uint32_t *epoch, uint32_t *tip, uint32_t *a, uint32_t *b, uint8_t *flag) {
    return vlox_session_take_rb_post_from(s, nullptr, epoch, tip, a, b, flag);
}

int vlox_session_take_rb_post_from(VLoxSession *s, uint8_t *sender_seat, uint32_t *epoch, uint32_t *tip, uint32_t *a,
                                   uint32_t *b, uint8_t *flag) {
    VLoxPostEntry e;
    if (!s || !s->rb_post.pop(&e)) return 0;
    if (sender_seat) *sender_seat = e.sender;
    if (epoch) *epoch = e.epoch;
    if (tip) *tip = e.tip;
    if (a) *a = e.a;
    if (b) *b = e.b;
    if (flag) *flag = e.flag;
    return 1;
}

int vlox_session_send_rb_frame_commit(VLoxSession *s, uint32_t tick, uint32_t digest) {
    if (!can_send(s)) return -1;
    return send_one(s, [&](uint8_t *b, int cap) {
        return vlox_proto_encode_rb_frame_commit(b, cap, s->config.magic, s->config.session_id, s->config.local_seat,
                                                 tick, digest);
    });
}

int vlox_session_take_rb_frame_commit(VLoxSession *s, uint32_t *tick, uint32_t *digest) {
    return vlox_session_take_rb_frame_commit_from(s, nullptr, tick, digest);
}

int vlox_session_take_rb_frame_commit_from(VLoxSession *s, uint8_t *sender_seat, uint32_t *tick, uint32_t *digest) {
    VLoxCommitEntry e;
    if (!s || !s->rb_commit.pop(&e)) return 0;
    if (sender_seat) *sender_seat = e.sender;
    if (tick) *tick = e.tick;
    if (digest) *digest = e.digest;
    return 1;
}

int vlox_session_send_rb_resolved(VLoxSession *s, uint32_t tick) {
    if (!can_send(s)) return -1;
    return send_one(s, [&](uint8_t *b, int cap) {
        return vlox_proto_encode_rb_resolved(b, cap, s->config.magic, s->config.session_id, s->config.local_seat, tick);
    });
}

int vlox_session_take_rb_resolved(VLoxSession *s, uint32_t *tick) {
    uint32_t t;
    // t has a value only after a successful pop, so the early return has to stay ahead of its use.
    if (!s || !s->rb_resolved.pop(&t)) return 0;
    if (tick) *tick = t;
    return 1;
}

int vlox_session_send_sio_multi_xfer(VLoxSession *s, uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
    // Does not use can_send: this message may go out as soon as the handshake reaches
    // VLOX_HS_PEER_SEEN, before the session runs. The transport is therefore tested here directly.
    if (!s || s->transport.kind == VLOX_TRANSPORT_NONE ||
        (s->state != VLOX_HS_PEER_SEEN && s->state != VLOX_HS_RUNNING))
        return -1;
    auto encode = [&](uint8_t *buf, int cap) {
        return vlox_proto_encode_sio_multi_xfer(buf, cap, s->config.magic, s->config.session_id, s->config.local_seat,
                                                a, b, c, d);
    };
    // Both copies are encoded from the same arguments, so losing one datagram does not lose the
    // transfer. If the first cannot be encoded, the second is not tried.
    if (send_one(s, encode) != 0) return -1;
    return send_one(s, encode);
}

int vlox_session_poll_sio_multi_xfer(VLoxSession *s, uint8_t *a, uint32_t *b, uint16_t *c, uint16_t *d) {
    VLoxSioEntry e;
    if (!s || !s->sio.pop(&e)) return 0;
    if (a) *a = e.a;
    if (b) *b = e.b;
    if (c) *c = e.c;
    if (d) *d = e.d;
    return 1;
}

int vlox_session_send_modset(VLoxSession *s, const char *text) {
    if (!can_send(s) || !text) return -1;
    return send_one(s, [&](uint8_t *b, int cap) {
        return vlox_proto_encode_modset(b, cap, s->config.magic, s->config.session_id, s->config.local_seat, text);
    });
}

int vlox_session_take_modset(VLoxSession *s, char *buf, int cap) {
    if (!s || !s->modset_received) return 0;
    // Cleared before the buffer is checked, so each text gets one attempt. A null or short buffer
    // uses it up and returns 0, the same result as when no text had arrived.
    s->modset_received = 0;
    const size_t n = std::strlen(s->modset_text);
    // The terminator needs a place too: a text of 9 characters requires a cap of at least 10. A
    // text is delivered whole or not at all, never shortened.
    if (!buf || cap <= 0 || n >= size_t(cap)) return 0;  // does not fit: dropped
    std::memcpy(buf, s->modset_text, n + 1);
    return 1;
}

int vlox_session_send_modset_ack(VLoxSession *s, uint8_t status, const char *text) {
    if (!can_send(s)) return -1;
    return send_one(s, [&](uint8_t *b, int cap) {
        return vlox_proto_encode_modset_ack(b, cap, s->config.magic, s->config.session_id, s->config.local_seat, status,
                                            text);
    });
}

int vlox_session_take_modset_ack(VLoxSession *s, uint8_t *status, char *buf, int cap) {
    if (!s || !s->modset_ack_received) return 0;
    s->modset_ack_received = 0;
    if (status) *status = s->modset_ack_status;
    // Unlike the mod set itself, a text too long for buf is shortened, and the call returns 1 even
    // without a buffer, so the status gets through in either case.
    if (buf && cap > 0) copy_text(buf, cap, s->modset_ack_text);
    return 1;
}
