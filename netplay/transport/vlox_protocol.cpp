/*
 * Turns messages into UDP datagrams and back. Each datagram is a 10-byte header (magic, type,
 * session id), a payload laid out by type and a 4-byte checksum of all that precedes it, with
 * numbers little-endian. An encoder checks the total length against the buffer and lets Writer
 * append the bytes in order; it returns the length, or -1 with nothing written. Decoding checks
 * magic, checksum and least length before decode_fields reads the payload at fixed offsets. Those
 * offsets mirror the encoders by hand, so a layout change has to touch the encoder, fixed_size and
 * decode_fields together.
 */
#include "netplay/transport/vlox_protocol.h"

#include <cstring>

namespace {

constexpr int kTrailer = 4;

// Numbers go byte by byte, low byte first, so neither the host's byte order nor the alignment of p
// matters: 0x1234 is stored as 34 12.
void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes one datagram of a known total length: the header at construction,
// the payload field by field from offset 10, the trailer at finish.
struct Writer {
    uint8_t *buf;
    int total;
    int at = kVLoxHeaderBytes;
    // Writes the header at once and checks no bounds, here or in the append methods, so fits must
    // have passed for this length before a Writer is made.
    Writer(uint8_t *b, int length, uint32_t magic, uint16_t type, uint32_t sid) : buf(b), total(length) {
        put32(buf, magic);
        put16(buf + 4, type);
        put32(buf + 6, sid);
    }
    Writer &u8(uint8_t v) {
        buf[at++] = v;
        return *this;
    }
    Writer &u16(uint16_t v) {
        put16(buf + at, v);
        at += 2;
        return *this;
    }
    Writer &u32(uint32_t v) {
        put32(buf + at, v);
        at += 4;
        return *this;
    }
    Writer &bytes(const void *p, int n) {
        // A length of 0 may come with a null pointer, as from encode_text without text, and memcpy
        // must not be given one.
        if (n > 0) std::memcpy(buf + at, p, size_t(n));
        at += n;
        return *this;
    }
    Writer &zeros(int n) {
        if (n > 0) std::memset(buf + at, 0, size_t(n));
        at += n;
        return *this;
    }
    int finish() {
        // The trailer is placed by total, not by at. Were total larger than the bytes appended,
        // the checksum would cover leftovers of the buffer; were it smaller, the trailer would
        // land on payload.
        put32(buf + total - kTrailer, vlox_proto_checksum(buf, size_t(total - kTrailer)));
        return total;
    }
};

bool fits(const uint8_t *buf, int cap, int total) { return buf && cap >= total; }

// Size of a fixed-size type, or of the variable types with nothing variable
// (INPUT with its header only); 0 for an invalid type.
int fixed_size(uint16_t type) {
    // These are least lengths, counted with header and trailer; a longer datagram also passes.
    // INPUT has 10 bytes of header, 1 of seat, 1 of count, 2 of epoch, 4 of ack tick and 4 of
    // trailer, so 22.
    switch (type) {
        case VLOX_MSG_HELLO:
        case VLOX_MSG_READY:
        case VLOX_MSG_START:
        case VLOX_MSG_BYE: return 18;
        case VLOX_MSG_INPUT: return 22;
        case VLOX_MSG_DELAY_SYNC: return 22;
        case VLOX_MSG_INPUT_CONFIRM:
        case VLOX_MSG_STATE_ACK:
        case VLOX_MSG_STATE_PROBE:
        case VLOX_MSG_STATE_PROBE_REPLY: return 26;
        case VLOX_MSG_STATE_BEGIN:
        case VLOX_MSG_STATE_CHUNK: return 30;
        case VLOX_MSG_SIO_MULTI_XFER:
        case VLOX_MSG_RB_FRAME_COMMIT: return 24;
        case VLOX_MSG_RB_SYNC:
        case VLOX_MSG_RB_SEAL_ROWS: return 34;
        case VLOX_MSG_RB_BASELINE: return 40;
        case VLOX_MSG_RB_POST: return 32;
        case VLOX_MSG_RB_RESOLVED: return 20;
        case VLOX_MSG_MODSET:
        case VLOX_MSG_MODSET_ACK: return 18;
        default: return 0;
    }
}

int text_length(const char *text, int limit) {
    if (!text) return 0;
    int n = 0;
    while (n < limit && text[n]) n++;
    return n;
}

// Serves MODSET and MODSET_ACK, which share one layout: seat, status, 16-bit length, then the text
// without a terminator. The text "abc" makes 18 + 3 = 21 bytes. Text longer than limit is cut, not
// refused.
int encode_text(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint16_t type, uint8_t seat, uint8_t status,
                const char *text, int limit) {
    const int len = text_length(text, limit);
    const int total = 18 + len;
    if (!fits(buf, cap, total)) return -1;
    return Writer(buf, total, magic, type, sid).u8(seat).u8(status).u16(uint16_t(len)).bytes(text, len).finish();
}

// Reads the INPUT entries; false when they run out before n or break a limit.
bool decode_input(const uint8_t *d, int length, VLoxMessage *m) {
    const uint8_t count = d[11];
    if (count < 1 || count > kVLoxMaxInputEntries) return false;
    m->entry_count = count;
    m->input_epoch = get16(d + 12);
    m->ack_tick = get32(d + 14);
    // Entries may not reach into the trailer. One entry of 8 data bytes makes 36 bytes in all: end
    // is 32, at goes from 18 to 24 past the entry's tick and length, 8 bytes remain, and at
    // finishes on 32.
    const int end = length - kTrailer;
    int at = 18;
    for (int i = 0; i < count; i++) {
        if (end - at < 6) return false;
        VLoxInputFrame &f = m->frames[i];
        f.tick = get32(d + at);
        f.length = get16(d + at + 4);
        at += 6;
        if (f.length > kVLoxInputBytes || f.length > end - at) return false;
        std::memcpy(f.data, d + at, f.length);
        f.valid = 1;
        at += f.length;
    }
    return true;
}

// Reads fixed offsets without checking length, as vlox_proto_decode has already compared it with
// fixed_size; only types with a variable part test further. On false, the fields set so far remain
// in m.
bool decode_fields(const uint8_t *d, int length, VLoxMessage *m) {
    const uint16_t type = m->type;
    // START and DELAY_SYNC have no seat: byte 10 is the start tick's low byte in one and the delay
    // in the other.
    if (type != VLOX_MSG_START && type != VLOX_MSG_DELAY_SYNC) m->seat = d[10];
    switch (type) {
        case VLOX_MSG_HELLO:
            m->seat_count = d[11];
            m->input_delay = d[12];
            return true;
        case VLOX_MSG_READY:
        case VLOX_MSG_BYE: return true;
        case VLOX_MSG_START: m->start_tick = get32(d + 10); return true;
        case VLOX_MSG_INPUT: return decode_input(d, length, m);
        case VLOX_MSG_DELAY_SYNC:
            m->input_delay = d[10];
            m->effective_tick = get32(d + 14);
            return true;
        case VLOX_MSG_INPUT_CONFIRM:
            m->input_epoch = get16(d + 11);
            m->tick = get32(d + 14);
            m->confirm_value = get32(d + 18);
            return true;
        case VLOX_MSG_STATE_BEGIN:
            m->kind = d[11];
            m->slot = d[12];
            m->xfer_id = get32(d + 14);
            m->size = get32(d + 18);
            m->checksum = get32(d + 22);
            return true;
        case VLOX_MSG_STATE_CHUNK: {
            m->xfer_id = get32(d + 14);
            m->offset = get32(d + 18);
            const uint16_t len = get16(d + 22);
            // length - 30 is the room between the data at offset 26 and the trailer, so a chunk of
            // 100 bytes needs a datagram of at least 130. An empty chunk is refused, as the
            // encoder refuses it.
            if (len < 1 || len > kVLoxMaxChunk || len > length - 30) return false;
            m->chunk_length = len;
            std::memcpy(m->chunk, d + 26, len);
            return true;
        }
        case VLOX_MSG_STATE_ACK: {
            m->xfer_id = get32(d + 14);
            m->acked_bytes = get32(d + 18);
            // The chunks named beyond the count, when they are there whole;
            // anything else before the trailer is ignored.
            const int n = length >= 28 ? get16(d + 22) : 0;
            // A plain 26-byte ACK has its checksum at offset 22, where the longer form has its
            // count; the length test above keeps it from being read as one. With n = 2 the encoder
            // sends 30 bytes, and 24 + 2 = 26 just fits before the trailer. When the test fails
            // the ACK is still accepted and sack_length stays 0.
            if (n >= 1 && n <= kVLoxSackBytes && 24 + n <= length - kTrailer) {
                m->sack_length = uint16_t(n);
                std::memcpy(m->sack, d + 24, size_t(n));
            }
            return true;
        }
        case VLOX_MSG_STATE_PROBE:
        case VLOX_MSG_STATE_PROBE_REPLY:
            m->kind = d[11];
            m->slot = d[12];
            // In a plain probe byte 13 is padding, so accept stays 0 from the clearing in
            // vlox_proto_decode.
            if (type == VLOX_MSG_STATE_PROBE_REPLY) m->accept = d[13];
            m->size = get32(d + 14);
            m->checksum = get32(d + 18);
            return true;
        case VLOX_MSG_SIO_MULTI_XFER:
            m->sio_a = d[11];
            m->sio_b = get32(d + 12);
            m->sio_c = get16(d + 16);
            m->sio_d = get16(d + 18);
            return true;
        case VLOX_MSG_RB_SYNC:
            m->subject_seat = d[11];
            m->op = d[12];
            m->flags = d[13];
            m->epoch_id = get32(d + 14);
            m->mismatch_tick = get32(d + 18);
            m->load_tick = get32(d + 22);
            m->target_tick = get32(d + 26);
            return true;
        case VLOX_MSG_RB_SEAL_ROWS: {
            const uint16_t n = get16(d + 12);
            // The row limit protects m->rows, the length test the read: 3 rows need 34 + 21 = 55
            // bytes.
            if (n > kVLoxMaxSealRows || length < 34 + 7 * n) return false;
            m->subject_seat = d[11];
            m->row_count = n;
            m->epoch_id = get32(d + 14);
            m->seal_base_tick = get32(d + 18);
            m->target_tick = get32(d + 22);
            m->first_row_index = get32(d + 26);
            for (int i = 0; i < n; i++) {
                // A row takes 7 bytes: buttons in 2, then one each for stick_x, stick_y, analog,
                // predicted and valid. The sticks go out as raw bytes and regain their sign here,
                // so -1 travels as 255.
                const uint8_t *r = d + 30 + 7 * i;
                m->rows[i] = VLoxSealRow{get16(r), int8_t(r[2]), int8_t(r[3]), r[4], r[5], r[6]};
            }
            return true;
        }
        case VLOX_MSG_RB_BASELINE:
            m->epoch_id = get32(d + 12);
            m->load_tick = get32(d + 16);
            m->core_digest = get32(d + 20);
            m->second_digest = get32(d + 24);
            m->av_digest = get32(d + 28);
            m->ext_digest = get32(d + 32);
            return true;
        case VLOX_MSG_RB_POST:
            m->flag = d[11];
            m->epoch_id = get32(d + 12);
            m->tip_tick = get32(d + 16);
            m->value_a = get32(d + 20);
            m->value_b = get32(d + 24);
            return true;
        case VLOX_MSG_RB_FRAME_COMMIT:
            m->tick = get32(d + 12);
            m->digest = get32(d + 16);
            return true;
        case VLOX_MSG_RB_RESOLVED: m->tick = get32(d + 12); return true;
        case VLOX_MSG_MODSET:
        case VLOX_MSG_MODSET_ACK: {
            const int limit = type == VLOX_MSG_MODSET ? kVLoxModsetText : kVLoxModsetAckText;
            const uint16_t len = get16(d + 12);
            // len must stay below limit because the terminator added after the copy needs a byte
            // of its own.
            if (len >= limit || len > length - 18) return false;
            if (type == VLOX_MSG_MODSET_ACK) m->status = d[11];
            char *text = type == VLOX_MSG_MODSET ? m->modset_text : m->ack_text;
            std::memcpy(text, d + 14, len);
            text[len] = 0;
            m->text_length = len;
            return true;
        }
        default: return false;
    }
}

}  // namespace

// 32-bit FNV-1a: each byte is XORed in first, and the product then wraps modulo 2^32. Both ends
// must compute it alike, or they refuse each other's datagrams. Empty input gives the starting
// value.
uint32_t vlox_proto_checksum(const void *data, size_t length) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < length; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

uint32_t vlox_checksum(const void *data, size_t length) { return vlox_proto_checksum(data, length); }

// Three payload bytes and one zero of padding make 10 + 4 + 4 = 18. The padding is written out, so
// no old buffer contents are sent.
int vlox_proto_encode_hello(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t seats,
                            uint8_t delay) {
    if (!fits(buf, cap, 18)) return -1;
    return Writer(buf, 18, magic, VLOX_MSG_HELLO, sid).u8(seat).u8(seats).u8(delay).zeros(1).finish();
}

int vlox_proto_encode_ready(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat) {
    if (!fits(buf, cap, 18)) return -1;
    return Writer(buf, 18, magic, VLOX_MSG_READY, sid).u8(seat).zeros(3).finish();
}

int vlox_proto_encode_start(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint32_t start_tick) {
    if (!fits(buf, cap, 18)) return -1;
    return Writer(buf, 18, magic, VLOX_MSG_START, sid).u32(start_tick).finish();
}

int vlox_proto_encode_input(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                            uint32_t ack_tick, const VLoxInputFrame *frames, int n) {
    if (!frames || n < 1 || n > kVLoxMaxInputEntries) return -1;
    // A first pass adds up the length and rejects oversized entries, so nothing is written before
    // the whole datagram is known to fit. Two entries of 8 bytes give 22 + 2 * 14 = 50.
    int total = 18 + kTrailer;
    for (int i = 0; i < n; i++) {
        if (frames[i].length > kVLoxInputBytes) return -1;
        total += 6 + frames[i].length;
    }
    if (!fits(buf, cap, total)) return -1;
    Writer w(buf, total, magic, VLOX_MSG_INPUT, sid);
    w.u8(seat).u8(uint8_t(n)).u16(epoch).u32(ack_tick);
    for (int i = 0; i < n; i++) w.u32(frames[i].tick).u16(frames[i].length).bytes(frames[i].data, frames[i].length);
    return w.finish();
}

int vlox_proto_encode_delay_sync(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t delay,
                                 uint32_t effective_tick) {
    if (!fits(buf, cap, 22)) return -1;
    return Writer(buf, 22, magic, VLOX_MSG_DELAY_SYNC, sid).u8(delay).zeros(3).u32(effective_tick).finish();
}

int vlox_proto_encode_input_confirm(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                                    uint32_t tick, uint32_t value) {
    if (!fits(buf, cap, 26)) return -1;
    return Writer(buf, 26, magic, VLOX_MSG_INPUT_CONFIRM, sid)
        .u8(seat)
        .u16(epoch)
        .zeros(1)
        .u32(tick)
        .u32(value)
        .finish();
}

int vlox_proto_encode_bye(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat) {
    if (!fits(buf, cap, 18)) return -1;
    return Writer(buf, 18, magic, VLOX_MSG_BYE, sid).u8(seat).zeros(3).finish();
}

// xfer_id lands at offset 14, as it does in STATE_CHUNK and STATE_ACK.
int vlox_proto_encode_state_begin(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t kind,
                                  uint8_t slot, uint32_t xfer_id, uint32_t size, uint32_t checksum) {
    if (!fits(buf, cap, 30)) return -1;
    return Writer(buf, 30, magic, VLOX_MSG_STATE_BEGIN, sid)
        .u8(seat)
        .u8(kind)
        .u8(slot)
        .zeros(1)
        .u32(xfer_id)
        .u32(size)
        .u32(checksum)
        .finish();
}

int vlox_proto_encode_state_chunk(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t xfer_id,
                                  uint32_t offset, const uint8_t *data, int length) {
    if (!data || length < 1 || length > kVLoxMaxChunk) return -1;
    const int total = 30 + length;
    if (!fits(buf, cap, total)) return -1;
    return Writer(buf, total, magic, VLOX_MSG_STATE_CHUNK, sid)
        .u8(seat)
        .zeros(3)
        .u32(xfer_id)
        .u32(offset)
        .u16(uint16_t(length))
        .zeros(2)
        .bytes(data, length)
        .finish();
}

int vlox_proto_encode_state_ack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t xfer_id,
                                uint32_t acked_bytes) {
    if (!fits(buf, cap, 26)) return -1;
    return Writer(buf, 26, magic, VLOX_MSG_STATE_ACK, sid).u8(seat).zeros(3).u32(xfer_id).u32(acked_bytes).finish();
}

// Without bits this falls back to the plain ACK. With them the same first 22 bytes are followed by
// a 16-bit count and the bits, 28 + n bytes in all, and the decoder tells the two forms apart by
// length and count. Too large an n is refused, not cut.
int vlox_proto_encode_state_ack_sack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat,
                                     uint32_t xfer_id, uint32_t acked_bytes, const uint8_t *bits, int n) {
    if (!bits || n <= 0) return vlox_proto_encode_state_ack(buf, cap, magic, sid, seat, xfer_id, acked_bytes);
    if (n > kVLoxSackBytes || !fits(buf, cap, 28 + n)) return -1;
    return Writer(buf, 28 + n, magic, VLOX_MSG_STATE_ACK, sid)
        .u8(seat)
        .zeros(3)
        .u32(xfer_id)
        .u32(acked_bytes)
        .u16(uint16_t(n))
        .bytes(bits, n)
        .finish();
}

int vlox_proto_encode_state_probe(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t kind,
                                  uint8_t slot, uint32_t size, uint32_t checksum) {
    if (!fits(buf, cap, 26)) return -1;
    return Writer(buf, 26, magic, VLOX_MSG_STATE_PROBE, sid)
        .u8(seat)
        .u8(kind)
        .u8(slot)
        .zeros(1)
        .u32(size)
        .u32(checksum)
        .finish();
}

// Laid out as the probe, with the answer in the byte the probe leaves zero; any non-zero accept is
// sent as 1.
int vlox_proto_encode_state_probe_reply(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t kind,
                                        uint8_t slot, int accept, uint32_t size, uint32_t checksum) {
    if (!fits(buf, cap, 26)) return -1;
    return Writer(buf, 26, magic, VLOX_MSG_STATE_PROBE_REPLY, sid)
        .u8(seat)
        .u8(kind)
        .u8(slot)
        .u8(accept ? 1 : 0)
        .u32(size)
        .u32(checksum)
        .finish();
}

int vlox_proto_encode_sio_multi_xfer(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t a,
                                     uint32_t b, uint16_t c, uint16_t d) {
    if (!fits(buf, cap, 24)) return -1;
    return Writer(buf, 24, magic, VLOX_MSG_SIO_MULTI_XFER, sid).u8(seat).u8(a).u32(b).u16(c).u16(d).finish();
}

// The payload order differs from the parameter order: subject_seat, op and flags go out ahead of
// epoch_id and the ticks. The four 32-bit arguments stand side by side, so the compiler will not
// notice two of them swapped.
int vlox_proto_encode_rb_sync(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch_id,
                              uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick, uint8_t subject_seat,
                              uint8_t op, uint8_t flags) {
    if (!fits(buf, cap, 34)) return -1;
    return Writer(buf, 34, magic, VLOX_MSG_RB_SYNC, sid)
        .u8(seat)
        .u8(subject_seat)
        .u8(op)
        .u8(flags)
        .u32(epoch_id)
        .u32(mismatch_tick)
        .u32(load_tick)
        .u32(target_tick)
        .finish();
}

int vlox_proto_encode_rb_seal_rows(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch_id,
                                   uint32_t seal_base_tick, uint32_t target_tick, uint8_t subject_seat,
                                   uint32_t first_row_index, const VLoxSealRow *rows, int n) {
    if (n < 0 || (n > 0 && !rows)) return -1;
    // Surplus rows are dropped without an error, unlike surplus INPUT entries, which are refused.
    // The returned length shows how many went: (length - 34) / 7. Zero rows are valid and give the
    // bare 34 bytes.
    if (n > kVLoxMaxSealRows) n = kVLoxMaxSealRows;
    const int total = 34 + 7 * n;
    if (!fits(buf, cap, total)) return -1;
    Writer w(buf, total, magic, VLOX_MSG_RB_SEAL_ROWS, sid);
    w.u8(seat)
        .u8(subject_seat)
        .u16(uint16_t(n))
        .u32(epoch_id)
        .u32(seal_base_tick)
        .u32(target_tick)
        .u32(first_row_index);
    for (int i = 0; i < n; i++) {
        const VLoxSealRow &r = rows[i];
        w.u16(r.buttons).u8(uint8_t(r.stick_x)).u8(uint8_t(r.stick_y)).u8(r.analog).u8(r.predicted).u8(r.valid);
    }
    return w.finish();
}

// One zero after the seat puts epoch_id at offset 12, and the four digests follow load_tick at 20,
// 24, 28 and 32. They are plain 32-bit arguments, so a changed order would go unnoticed until the
// decoded values disagree.
int vlox_proto_encode_rb_baseline(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch_id,
                                  uint32_t load_tick, uint32_t core, uint32_t second, uint32_t av, uint32_t ext) {
    if (!fits(buf, cap, 40)) return -1;
    return Writer(buf, 40, magic, VLOX_MSG_RB_BASELINE, sid)
        .u8(seat)
        .zeros(1)
        .u32(epoch_id)
        .u32(load_tick)
        .u32(core)
        .u32(second)
        .u32(av)
        .u32(ext)
        .finish();
}

int vlox_proto_encode_rb_post(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch_id,
                              uint32_t tip_tick, uint32_t value_a, uint32_t value_b, int flag) {
    if (!fits(buf, cap, 32)) return -1;
    return Writer(buf, 32, magic, VLOX_MSG_RB_POST, sid)
        .u8(seat)
        .u8(flag ? 1 : 0)
        .u32(epoch_id)
        .u32(tip_tick)
        .u32(value_a)
        .u32(value_b)
        .finish();
}

int vlox_proto_encode_rb_frame_commit(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t tick,
                                      uint32_t digest) {
    if (!fits(buf, cap, 24)) return -1;
    // The zero after the seat puts tick at offset 12, as in RB_RESOLVED; INPUT_CONFIRM has its
    // tick at 14.
    return Writer(buf, 24, magic, VLOX_MSG_RB_FRAME_COMMIT, sid).u8(seat).zeros(1).u32(tick).u32(digest).finish();
}

int vlox_proto_encode_rb_resolved(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t tick) {
    if (!fits(buf, cap, 20)) return -1;
    return Writer(buf, 20, magic, VLOX_MSG_RB_RESOLVED, sid).u8(seat).zeros(1).u32(tick).finish();
}

int vlox_proto_encode_modset(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, const char *text) {
    // The limit is one less than the decoder's, which needs room for a terminator, so even a text
    // cut to it is accepted. The status is a constant 0 that the decoder does not report for this
    // type.
    return encode_text(buf, cap, magic, sid, VLOX_MSG_MODSET, seat, 0, text, kVLoxModsetText - 1);
}

int vlox_proto_encode_modset_ack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t status,
                                 const char *text) {
    return encode_text(buf, cap, magic, sid, VLOX_MSG_MODSET_ACK, seat, status, text, kVLoxModsetAckText - 1);
}

// Gives 0 only for a datagram that passes every test. On -1 out may be untouched, cleared or
// partly filled, so its fields mean nothing. The session id is handed over unchecked: comparing it
// with the running session is the caller's part.
int vlox_proto_decode(const uint8_t *d, int length, uint32_t magic, VLoxMessage *out) {
    if (!d || !out || length < kVLoxHeaderBytes) return -1;
    // Clearing first gives fields the type does not carry, and optional ones such as sack_length,
    // a defined 0 instead of values from the last message.
    std::memset(out, 0, sizeof *out);
    if (get32(d) != magic) return -1;
    out->type = get16(d + 4);
    out->session_id = get32(d + 6);
    // The tests so far need only the 10 header bytes. With 10 to 13 bytes the trailer would
    // overlap the session id, so those lengths stop here.
    if (length < kVLoxHeaderBytes + kTrailer) return -1;
    if (get32(d + length - kTrailer) != vlox_proto_checksum(d, size_t(length - kTrailer))) return -1;
    const int need = fixed_size(out->type);
    if (need == 0 || length < need) return -1;
    return decode_fields(d, length, out) ? 0 : -1;
}
