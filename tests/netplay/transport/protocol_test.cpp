// The datagram format against golden datagrams made by an independent Python
// reading of the layout, both ways, and the decoder's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/transport/vlox_protocol.h"

namespace {

// Checks the wire format in both directions. The name of a golden datagram selects the encoder
// call in encode_case and the record in expected, so a new golden case needs a branch in both. The
// refusal tests build their datagrams by hand with make, which adds the header and a matching
// trailer to a payload that may lie about its own counts. The last test drives the encoders to
// their size limits and decodes several of the results again.
struct GoldenDatagram {
    const char *name;
    const uint8_t *bytes;
    size_t size;
};
#include "golden_datagrams.inc"

// The four bytes all differ, so a wrong byte order shows; on the wire they are 78 56 34 12, as
// make writes them.
constexpr uint32_t kSid = 0x12345678;

using Bytes = std::vector<uint8_t>;

// The frame starts zeroed and is marked valid, so it can be compared byte for byte with a decoded
// one. Data bytes climb from first by step: first 0xA0 and length 32 give 0xA0 to 0xBF. The length
// is not checked against the array, so callers must keep it within data.
VLoxInputFrame input_frame(uint32_t tick, int length, uint8_t first, uint8_t step = 1) {
    VLoxInputFrame f{};
    f.tick = tick;
    f.length = uint16_t(length);
    for (int i = 0; i < length; i++) f.data[i] = uint8_t(first + i * step);
    f.valid = 1;
    return f;
}

// The rows hold the ends of the signed byte range and of the 16-bit field, so a lost sign or a
// narrowed field changes the datagram.
const VLoxSealRow kRows[3] = {{0xFFFF, 0, 0, 0, 0, 1}, {0xFFEF, -128, 127, 1, 1, 1}, {0x0000, 5, -5, 1, 0, 0}};

// Encodes the golden case of that name with the same field values.
int encode_case(const std::string &n, uint8_t *b, int cap) {
    const uint32_t M = kVLoxMagic;
    if (n == "hello") return vlox_proto_encode_hello(b, cap, M, kSid, 1, 3, 4);
    if (n == "ready") return vlox_proto_encode_ready(b, cap, M, kSid, 2);
    if (n == "start") return vlox_proto_encode_start(b, cap, M, kSid, 100);
    if (n == "input") {
        // The middle entry is empty, so the third is found only if the decoder steps by each
        // entry's own length and not by a fixed 32 bytes.
        const VLoxInputFrame f[3] = {input_frame(100, 8, 0), input_frame(101, 0, 0), input_frame(102, 32, 0xA0)};
        return vlox_proto_encode_input(b, cap, M, kSid, 1, 7, 99, f, 3);
    }
    if (n == "delay_sync") return vlox_proto_encode_delay_sync(b, cap, M, kSid, 6, 300);
    if (n == "input_confirm") return vlox_proto_encode_input_confirm(b, cap, M, kSid, 1, 7, 200, 0xDEADBEEF);
    if (n == "bye") return vlox_proto_encode_bye(b, cap, M, kSid, 3);
    if (n == "state_begin")
        return vlox_proto_encode_state_begin(b, cap, M, kSid, 0, 2, 5, 0x01020304, 70000, 0xCAFEBABE);
    if (n == "state_chunk") {
        // The frame serves only as a source of 16 bytes here: 0, 7, 14 and so on up to 105.
        const VLoxInputFrame data = input_frame(0, 16, 0, 7);
        return vlox_proto_encode_state_chunk(b, cap, M, kSid, 0, 0x01020304, 1120, data.data, 16);
    }
    if (n == "state_ack") return vlox_proto_encode_state_ack(b, cap, M, kSid, 1, 0x01020304, 2240);
    if (n == "state_probe") return vlox_proto_encode_state_probe(b, cap, M, kSid, 0, 3, 1, 4096, 0x11223344);
    // The 7 is the accept argument. The expected record has accept 1, so a nonzero answer must
    // come back as exactly 1.
    if (n == "state_probe_reply")
        return vlox_proto_encode_state_probe_reply(b, cap, M, kSid, 1, 3, 1, 7, 4096, 0x11223344);
    if (n == "sio_multi_xfer")
        return vlox_proto_encode_sio_multi_xfer(b, cap, M, kSid, 1, 0x42, 0x89ABCDEF, 0x1234, 0xFEDC);
    if (n == "rb_sync") return vlox_proto_encode_rb_sync(b, cap, M, kSid, 1, 0x29, 500, 498, 503, 1, 1, 5);
    if (n == "rb_seal_rows") return vlox_proto_encode_rb_seal_rows(b, cap, M, kSid, 0, 0x29, 499, 503, 0, 2, kRows, 3);
    if (n == "rb_baseline")
        return vlox_proto_encode_rb_baseline(b, cap, M, kSid, 1, 0x29, 498, 0x0A0B0C0D, 0x1A1B1C1D, 0x2A2B2C2D,
                                             0x3A3B3C3D);
    // The last argument, 9, must likewise be decoded as flag 1.
    if (n == "rb_post") return vlox_proto_encode_rb_post(b, cap, M, kSid, 0, 0x29, 503, 0x55, 0x66, 9);
    if (n == "rb_frame_commit") return vlox_proto_encode_rb_frame_commit(b, cap, M, kSid, 1, 777, 0x9ABCDEF0);
    if (n == "rb_resolved") return vlox_proto_encode_rb_resolved(b, cap, M, kSid, 0, 888);
    if (n == "modset") return vlox_proto_encode_modset(b, cap, M, kSid, 1, "widescreen=1;speed=2");
    if (n == "modset_ack") return vlox_proto_encode_modset_ack(b, cap, M, kSid, 0, 1, "ok");
    // A golden name without a branch fails here, and the -1 then fails the size check in the
    // caller.
    ADD_FAILURE() << "no encoder case for " << n;
    return -1;
}

// The record the decoder must produce from the golden case of that name.
void expected(const std::string &n, VLoxMessage &w) {
    // The caller compares whole records with memcmp, so every byte is cleared first, padding
    // included. A field that a branch below leaves alone is thereby expected to be zero in the
    // decoded record too.
    std::memset(&w, 0, sizeof w);
    w.session_id = kSid;
    if (n == "hello") {
        w.type = VLOX_MSG_HELLO, w.seat = 1, w.seat_count = 3, w.input_delay = 4;
    } else if (n == "ready") {
        w.type = VLOX_MSG_READY, w.seat = 2;
    } else if (n == "start") {
        w.type = VLOX_MSG_START, w.start_tick = 100;
    } else if (n == "input") {
        w.type = VLOX_MSG_INPUT, w.seat = 1, w.entry_count = 3, w.input_epoch = 7, w.ack_tick = 99;
        w.frames[0] = input_frame(100, 8, 0), w.frames[1] = input_frame(101, 0, 0),
        w.frames[2] = input_frame(102, 32, 0xA0);
    } else if (n == "delay_sync") {
        w.type = VLOX_MSG_DELAY_SYNC, w.input_delay = 6, w.effective_tick = 300;
    } else if (n == "input_confirm") {
        w.type = VLOX_MSG_INPUT_CONFIRM, w.seat = 1, w.input_epoch = 7, w.tick = 200, w.confirm_value = 0xDEADBEEF;
    } else if (n == "bye") {
        w.type = VLOX_MSG_BYE, w.seat = 3;
    } else if (n == "state_begin") {
        // No seat is set because the encoder was given seat 0, which the cleared record already
        // holds.
        w.type = VLOX_MSG_STATE_BEGIN, w.kind = 2, w.slot = 5, w.xfer_id = 0x01020304, w.size = 70000,
        w.checksum = 0xCAFEBABE;
    } else if (n == "state_chunk") {
        w.type = VLOX_MSG_STATE_CHUNK, w.xfer_id = 0x01020304, w.offset = 1120, w.chunk_length = 16;
        // The same bytes that encode_case takes from input_frame with a step of 7.
        for (int i = 0; i < 16; i++) w.chunk[i] = uint8_t(i * 7);
    } else if (n == "state_ack") {
        w.type = VLOX_MSG_STATE_ACK, w.seat = 1, w.xfer_id = 0x01020304, w.acked_bytes = 2240;
    } else if (n == "state_probe") {
        w.type = VLOX_MSG_STATE_PROBE, w.kind = 3, w.slot = 1, w.size = 4096, w.checksum = 0x11223344;
    } else if (n == "state_probe_reply") {
        // accept is 1 although the encoder was passed 7.
        w.type = VLOX_MSG_STATE_PROBE_REPLY, w.seat = 1, w.kind = 3, w.slot = 1, w.accept = 1, w.size = 4096,
        w.checksum = 0x11223344;
    } else if (n == "sio_multi_xfer") {
        w.type = VLOX_MSG_SIO_MULTI_XFER, w.seat = 1, w.sio_a = 0x42, w.sio_b = 0x89ABCDEF, w.sio_c = 0x1234,
        w.sio_d = 0xFEDC;
    } else if (n == "rb_sync") {
        w.type = VLOX_MSG_RB_SYNC, w.seat = 1, w.subject_seat = 1, w.op = 1, w.flags = 5, w.epoch_id = 0x29,
        w.mismatch_tick = 500, w.load_tick = 498, w.target_tick = 503;
    } else if (n == "rb_seal_rows") {
        w.type = VLOX_MSG_RB_SEAL_ROWS, w.epoch_id = 0x29, w.seal_base_tick = 499, w.target_tick = 503,
        w.first_row_index = 2, w.row_count = 3;
        for (int i = 0; i < 3; i++) w.rows[i] = kRows[i];
    } else if (n == "rb_baseline") {
        w.type = VLOX_MSG_RB_BASELINE, w.seat = 1, w.epoch_id = 0x29, w.load_tick = 498, w.core_digest = 0x0A0B0C0D,
        w.second_digest = 0x1A1B1C1D, w.av_digest = 0x2A2B2C2D, w.ext_digest = 0x3A3B3C3D;
    } else if (n == "rb_post") {
        w.type = VLOX_MSG_RB_POST, w.flag = 1, w.epoch_id = 0x29, w.tip_tick = 503, w.value_a = 0x55, w.value_b = 0x66;
    } else if (n == "rb_frame_commit") {
        w.type = VLOX_MSG_RB_FRAME_COMMIT, w.seat = 1, w.tick = 777, w.digest = 0x9ABCDEF0;
    } else if (n == "rb_resolved") {
        w.type = VLOX_MSG_RB_RESOLVED, w.tick = 888;
    } else if (n == "modset") {
        // The length counts the 20 characters without the closing zero; the rest of the text
        // buffer has to be zero as well.
        w.type = VLOX_MSG_MODSET, w.seat = 1, w.text_length = 20;
        std::strcpy(w.modset_text, "widescreen=1;speed=2");
    } else if (n == "modset_ack") {
        w.type = VLOX_MSG_MODSET_ACK, w.status = 1, w.text_length = 2;
        std::strcpy(w.ack_text, "ok");
    } else {
        ADD_FAILURE() << "no expected record for " << n;
    }
}

TEST(Protocol, GoldenDatagramsBothWays) {
    // One record is reused for all cases, so a field left over from the previous message would
    // show up as a difference in the next comparison.
    static VLoxMessage m, want;
    for (const GoldenDatagram &g : kGoldenDatagrams) {
        SCOPED_TRACE(g.name);
        uint8_t buf[kVLoxMaxDatagram];
        const int n = encode_case(g.name, buf, sizeof buf);
        // A wrong size has to end the test here: the comparison below reads g.size bytes of buf,
        // which are written only if the encoder produced that many.
        ASSERT_EQ(int(g.size), n);
        EXPECT_EQ(0, std::memcmp(g.bytes, buf, g.size));
        EXPECT_EQ(-1, encode_case(g.name, buf, n - 1)) << "one byte short of the capacity";
        ASSERT_EQ(0, vlox_proto_decode(g.bytes, int(g.size), kVLoxMagic, &m));
        expected(g.name, want);
        EXPECT_EQ(0, std::memcmp(&want, &m, sizeof m)) << "decoded record differs";
        // The trailer is still correct here, so the refusal comes from the magic alone, which
        // differs in its lowest bit.
        EXPECT_EQ(-1, vlox_proto_decode(g.bytes, int(g.size), kVLoxMagic ^ 1, &m));
    }
    // The magic travels low byte first, so the datagram opens with X, O, L, V, the bytes 58 4F 4C
    // 56 that make writes.
    EXPECT_EQ('X', kGoldenDatagrams[0].bytes[0]);
    EXPECT_EQ('V', kGoldenDatagrams[0].bytes[3]);
}

TEST(Protocol, ChecksumVectors) {
    // These are the published values of 32-bit FNV-1a. No input leaves the starting value, and "a"
    // gives (0x811C9DC5 xor 0x61) times 0x01000193, cut to 32 bits, which is 0xE40C292C. The third
    // vector goes through the protocol's own entry point and must follow the same function.
    EXPECT_EQ(0x811C9DC5u, vlox_checksum("", 0));
    EXPECT_EQ(0xE40C292Cu, vlox_checksum("a", 1));
    EXPECT_EQ(0xBF9CF968u, vlox_proto_checksum("foobar", 6));
}

// A datagram of the given type and payload with a correct trailer.
Bytes make(uint16_t type, const Bytes &payload) {
    // Ten header bytes: the magic, the type with its low byte first, and kSid. With the four
    // trailer bytes, a payload of n bytes makes a datagram of n + 14, so a 4-byte HELLO payload
    // gives 18.
    Bytes d = {0x58, 0x4F, 0x4C, 0x56, uint8_t(type), uint8_t(type >> 8), 0x78, 0x56, 0x34, 0x12};
    d.insert(d.end(), payload.begin(), payload.end());
    // The sum covers header and payload, so a change made to the result afterwards leaves the
    // trailer stale.
    const uint32_t c = vlox_checksum(d.data(), d.size());
    for (int i = 0; i < 4; i++) d.push_back(uint8_t(c >> (8 * i)));
    return d;
}

// count is what the payload claims and entries is what it really holds, so the two can disagree.
// Each entry claims 32 bytes, and only the last may carry another number: (2, 2, 31) makes 8 + 38
// + 37 = 83 bytes where 84 are needed.
Bytes input_payload(int count, int entries, int last_carries) {
    Bytes p = {1, uint8_t(count), 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < entries; i++) {
        const int carried = i == entries - 1 ? last_carries : 32;
        const Bytes head = {uint8_t(i), 0, 0, 0, 32, 0};
        p.insert(p.end(), head.begin(), head.end());
        p.insert(p.end(), size_t(carried), uint8_t(i));
    }
    return p;
}

// Twenty fixed bytes with the row count in the third, then row_bytes of filler. A row takes 7
// bytes, so 24 rows need 168, and the whole datagram is 34 + 168 = 202 bytes.
Bytes seal_payload(int claimed, int row_bytes) {
    Bytes p(20, 0);
    p[2] = uint8_t(claimed);
    p.insert(p.end(), size_t(row_bytes), 1);
    return p;
}

// length is the claimed size, low byte first, and carried the number of characters that follow. A
// length of 1024 is written as 00 04.
Bytes text_payload(int length, int carried) {
    Bytes p = {1, 0, uint8_t(length), uint8_t(length >> 8)};
    p.insert(p.end(), size_t(carried), 'x');
    return p;
}

TEST(Protocol, DecoderRefusals) {
    static VLoxMessage m;
    Bytes flipped = make(VLOX_MSG_HELLO, {1, 2, 3, 0});
    // The third payload byte goes from 3 to 0x13 while the trailer keeps the sum of the old bytes,
    // so only the checksum can notice.
    flipped[12] ^= 0x10;
    Bytes foreign = make(VLOX_MSG_HELLO, {1, 2, 3, 0});
    foreign[0] = 'Y';
    Bytes chunk_1121 = make(VLOX_MSG_STATE_CHUNK, Bytes(16, 0));
    chunk_1121[22] = 0x61, chunk_1121[23] = 0x04;
    struct Case {
        const char *name;
        Bytes datagram;
        int result;
    } cases[] = {
        {"9 bytes", Bytes(9, 0x58), -1},
        {"a flipped bit", flipped, -1},
        {"a foreign magic", foreign, -1},
        {"type 0", make(0, Bytes(4, 0)), -1},
        {"type 14", make(14, Bytes(20, 0)), -1},
        {"type 28", make(28, Bytes(20, 0)), -1},
        {"HELLO one byte short", make(VLOX_MSG_HELLO, {1, 2, 3}), -1},
        {"HELLO with two extra bytes", make(VLOX_MSG_HELLO, {1, 2, 3, 0, 0xEE, 0xEE}), 0},
        {"INPUT with 0 entries", make(VLOX_MSG_INPUT, input_payload(0, 1, 32)), -1},
        {"INPUT with 22 entries", make(VLOX_MSG_INPUT, input_payload(22, 22, 32)), -1},
        {"INPUT whose last entry is a byte short", make(VLOX_MSG_INPUT, input_payload(2, 2, 31)), -1},
        {"INPUT with fewer entries than claimed", make(VLOX_MSG_INPUT, input_payload(3, 2, 32)), -1},
        {"STATE_CHUNK of length 0", make(VLOX_MSG_STATE_CHUNK, Bytes(16, 0)), -1},
        {"STATE_CHUNK of length 1121", chunk_1121, -1},
        {"24 seal rows in 202 bytes", make(VLOX_MSG_RB_SEAL_ROWS, seal_payload(24, 7 * 24)), 0},
        {"24 seal rows in 201 bytes", make(VLOX_MSG_RB_SEAL_ROWS, seal_payload(24, 7 * 24 - 1)), -1},
        {"25 seal rows", make(VLOX_MSG_RB_SEAL_ROWS, seal_payload(25, 7 * 25)), -1},
        {"MODSET of 1024 bytes", make(VLOX_MSG_MODSET, text_payload(1024, 1024)), -1},
        {"MODSET longer than carried", make(VLOX_MSG_MODSET, text_payload(10, 9)), -1},
        {"MODSET_ACK of 96 bytes", make(VLOX_MSG_MODSET_ACK, text_payload(96, 96)), -1},
        {"MODSET_ACK of 95 bytes", make(VLOX_MSG_MODSET_ACK, text_payload(95, 95)), 0},
    };
    // Guards the arithmetic of seal_payload: 14 + 20 + 167 bytes. It addresses the case by
    // position, as the last check of this test does with case 7, so inserting a case earlier in
    // the table means adjusting both indexes.
    ASSERT_EQ(201u, cases[15].datagram.size());
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, vlox_proto_decode(c.datagram.data(), int(c.datagram.size()), kVLoxMagic, &m)) << c.name;
    }
    EXPECT_EQ(-1, vlox_proto_decode(nullptr, 18, kVLoxMagic, &m));
    // Case 7 is the 20-byte HELLO that decodes in the loop above, so the missing output record is
    // the only reason left for the refusal.
    EXPECT_EQ(-1, vlox_proto_decode(cases[7].datagram.data(), 20, kVLoxMagic, nullptr));
}

// A STATE_ACK may name the chunks received past the acknowledged count after
// its fields: a u16 byte count and the bits. A plain 26-byte one names none;
// a count that claims more bytes than the datagram carries, or more than
// 256, is ignored with the rest before the trailer, as any such bytes are.
TEST(Protocol, AStateAckNamesTheChunksPastAHole) {
    static VLoxMessage m;
    uint8_t buf[kVLoxMaxDatagram];
    const uint8_t bits[3] = {0x05, 0x00, 0x80};
    // 31 is the plain 26 bytes, the two of the count and three of bits. The 26 are 10 of header,
    // 12 of fields and 4 of trailer.
    ASSERT_EQ(31, vlox_proto_encode_state_ack_sack(buf, sizeof buf, kVLoxMagic, 1, 1, 7, 2240, bits, 3));
    ASSERT_EQ(0, vlox_proto_decode(buf, 31, kVLoxMagic, &m));
    EXPECT_EQ(2240u, m.acked_bytes);
    ASSERT_EQ(3, m.sack_length);
    EXPECT_EQ(0, std::memcmp(bits, m.sack, 3));
    // With no bits even the count is left out, so the result has the same size as the plain form.
    EXPECT_EQ(26, vlox_proto_encode_state_ack_sack(buf, sizeof buf, kVLoxMagic, 1, 1, 7, 2240, bits, 0))
        << "no bits: the plain acknowledgement";
    ASSERT_EQ(0, vlox_proto_decode(buf, 26, kVLoxMagic, &m));
    EXPECT_EQ(0, m.sack_length);
    static uint8_t many[257];
    // The largest list, 26 + 2 + 256 bytes. One byte more is refused by the encoder instead of
    // being shortened.
    EXPECT_EQ(284, vlox_proto_encode_state_ack_sack(buf, sizeof buf, kVLoxMagic, 1, 1, 7, 0, many, 256));
    EXPECT_EQ(-1, vlox_proto_encode_state_ack_sack(buf, sizeof buf, kVLoxMagic, 1, 1, 7, 0, many, 257));
    struct Case {
        const char *name;
        Bytes tail;  // the bytes after the acknowledged count
        int named;
    } cases[] = {
        {"two bytes named", {2, 0, 0xFF, 0x01}, 2},
        {"a count of three over two bytes", {3, 0, 0xFF, 0x01}, 0},
        {"a count of 257",
         [] {
             // Two count bytes and 257 bytes of bits. The count is 0x0101, which is 257, and the
             // datagram really carries that many, so only the upper limit can rule it out.
             Bytes b(259, 0);
             b[0] = 1, b[1] = 1;
             return b;
         }(),
         0},
        {"a single odd byte", {0xEE}, 0},
    };
    for (const Case &c : cases) {
        // Seat 1, transfer 7 and the acknowledged count C0 08 00 00, which is 0x08C0 or 2240, two
        // full chunks of 1120.
        Bytes payload = {1, 0, 0, 0, 7, 0, 0, 0, 0xC0, 0x08, 0, 0};
        payload.insert(payload.end(), c.tail.begin(), c.tail.end());
        const Bytes d = make(VLOX_MSG_STATE_ACK, payload);
        // A bad tail does not spoil the datagram: decoding succeeds and the acknowledged count
        // still stands.
        ASSERT_EQ(0, vlox_proto_decode(d.data(), int(d.size()), kVLoxMagic, &m)) << c.name;
        EXPECT_EQ(2240u, m.acked_bytes) << c.name;
        // The record is reused, so after the first case has left 2 here, the zeros of the later
        // cases prove that the length is reset.
        EXPECT_EQ(c.named, m.sack_length) << c.name;
    }
}

TEST(Protocol, StartCarriesNoSeat) {
    static VLoxMessage m;
    // The payload is the tick alone. Its first byte is 0x64, where a HELLO has its seat, so a
    // decoder that read a seat from every type would report 100.
    const Bytes start = make(VLOX_MSG_START, {0x64, 0, 0, 0});
    ASSERT_EQ(0, vlox_proto_decode(start.data(), int(start.size()), kVLoxMagic, &m));
    EXPECT_EQ(100u, m.start_tick);
    EXPECT_EQ(0, m.seat);
}

TEST(Protocol, LimitsOfTheEncoders) {
    static VLoxMessage m;
    uint8_t buf[kVLoxMaxDatagram];
    // 21 entries of 32 bytes: 820 bytes, decoded back to the same frames.
    VLoxInputFrame frames[22];
    // There are 22 real frames so that the refused call below has valid storage behind its count.
    // Ticks and data differ from frame to frame, which exposes swapped entries.
    for (int i = 0; i < 22; i++) frames[i] = input_frame(1000 + i, 32, uint8_t(i * 3));
    // 10 bytes of header, 8 of fixed fields, 21 entries of 6 + 32 and 4 of trailer make 820.
    ASSERT_EQ(820, vlox_proto_encode_input(buf, sizeof buf, kVLoxMagic, 1, 1, 2, 3, frames, 21));
    ASSERT_EQ(0, vlox_proto_decode(buf, 820, kVLoxMagic, &m));
    // Whole frames are compared, so the decoder must also set valid and zero what it does not
    // fill.
    for (int i = 0; i < 21; i++) EXPECT_EQ(0, std::memcmp(&frames[i], &m.frames[i], sizeof frames[i])) << i;
    EXPECT_EQ(-1, vlox_proto_encode_input(buf, sizeof buf, kVLoxMagic, 1, 1, 2, 3, frames, 22));
    EXPECT_EQ(-1, vlox_proto_encode_input(buf, sizeof buf, kVLoxMagic, 1, 1, 2, 3, frames, 0));
    // Only the first frame is sent next, so its length, one above the 32-byte limit, decides the
    // result.
    frames[0].length = 33;
    EXPECT_EQ(-1, vlox_proto_encode_input(buf, sizeof buf, kVLoxMagic, 1, 1, 2, 3, frames, 1));

    // A full chunk is 1,150 bytes; 0 and 1,121 are refused.
    static uint8_t blob[1121];
    // 10 + 16 + 1120 + 4 bytes.
    EXPECT_EQ(1150, vlox_proto_encode_state_chunk(buf, sizeof buf, kVLoxMagic, 1, 0, 9, 0, blob, 1120));
    EXPECT_EQ(0, vlox_proto_decode(buf, 1150, kVLoxMagic, &m));
    EXPECT_EQ(-1, vlox_proto_encode_state_chunk(buf, sizeof buf, kVLoxMagic, 1, 0, 9, 0, blob, 0));
    EXPECT_EQ(-1, vlox_proto_encode_state_chunk(buf, sizeof buf, kVLoxMagic, 1, 0, 9, 0, blob, 1121));
    EXPECT_EQ(-1, vlox_proto_encode_state_chunk(buf, sizeof buf, kVLoxMagic, 1, 0, 9, 0, nullptr, 4));

    // 30 seal rows are sent as 24 (202 bytes); absent rows are refused.
    VLoxSealRow rows[30] = {};
    // The cut is silent: the return value is an ordinary size, so a caller with more than 24 rows
    // gets no error for those left out.
    EXPECT_EQ(202, vlox_proto_encode_rb_seal_rows(buf, sizeof buf, kVLoxMagic, 1, 0, 1, 2, 3, 0, 0, rows, 30));
    ASSERT_EQ(0, vlox_proto_decode(buf, 202, kVLoxMagic, &m));
    EXPECT_EQ(24, m.row_count);
    // A null pointer is accepted only because the count is 0; what remains is the 34 bytes around
    // the rows.
    EXPECT_EQ(34, vlox_proto_encode_rb_seal_rows(buf, sizeof buf, kVLoxMagic, 1, 0, 1, 2, 3, 0, 0, nullptr, 0));
    EXPECT_EQ(-1, vlox_proto_encode_rb_seal_rows(buf, sizeof buf, kVLoxMagic, 1, 0, 1, 2, 3, 0, 0, nullptr, 2));

    // A MODSET text of 1,500 characters goes as its first 1,023 bytes.
    std::string text(1500, 'm');
    // Index 1022 is the last byte that fits, so a cut made one byte too early would lose the Z.
    text[1022] = 'Z';
    ASSERT_EQ(18 + 1023, vlox_proto_encode_modset(buf, sizeof buf, kVLoxMagic, 1, 0, text.c_str()));
    ASSERT_EQ(0, vlox_proto_decode(buf, 18 + 1023, kVLoxMagic, &m));
    EXPECT_EQ(1023, m.text_length);
    // The comparison reads modset_text up to its zero, so it also requires the decoder to
    // terminate a text of the full length.
    EXPECT_EQ(std::string(text, 0, 1023), m.modset_text);
    // A null text is sent as a text of length 0: 10 + 4 + 4 bytes.
    EXPECT_EQ(18, vlox_proto_encode_modset(buf, sizeof buf, kVLoxMagic, 1, 0, nullptr));
    EXPECT_EQ(18 + 95, vlox_proto_encode_modset_ack(buf, sizeof buf, kVLoxMagic, 1, 0, 2, text.c_str()));

    // Encoders never write beyond the capacity.
    uint8_t guard[64];
    // Even a refused call must leave the buffer alone, so the whole array is checked, including
    // the 39 bytes the encoder was allowed to use.
    std::memset(guard, 0xCC, sizeof guard);
    EXPECT_EQ(-1, vlox_proto_encode_rb_baseline(guard, 39, kVLoxMagic, 1, 0, 1, 2, 3, 4, 5, 6));
    for (uint8_t b : guard) ASSERT_EQ(0xCC, b);
    EXPECT_EQ(-1, vlox_proto_encode_hello(nullptr, 64, kVLoxMagic, 1, 0, 2, 2));
}

}  // namespace
