#pragma once
// The netplay datagram format: a 10-byte header (magic, type, session id), a
// type-specific payload and an FNV-1a-32 trailer over everything before it.
// All integers little-endian. One encoder per type, one decoder; no state.
#include <cstddef>
#include <cstdint>

#include "netplay/transport/vlox_input_frame.h"

// "VLOX" read as a big-endian number: stored little-endian, every datagram
// begins with the bytes X, O, L, V.
constexpr uint32_t kVLoxMagic = 0x564C4F58u;

constexpr int kVLoxMaxDatagram = 1200;
constexpr int kVLoxShortDatagram = 64;
constexpr int kVLoxHeaderBytes = 10;
constexpr int kVLoxMaxInputEntries = 21;
constexpr int kVLoxMaxChunk = 1120;
constexpr int kVLoxMaxSealRows = 24;
constexpr int kVLoxModsetText = 1024;   // with the terminating zero
constexpr int kVLoxModsetAckText = 96;  // with the terminating zero
// A STATE_ACK may name, after its fields, the chunks received beyond the
// acknowledged count (a bit per chunk from the one after the first missing
// one, 2,048 chunks at most): a u16 byte count, then that many bytes.
// Decoders that do not know it skip it as bytes before the trailer.
constexpr int kVLoxSackBytes = 256;

enum VLoxMessageType : uint16_t {
    VLOX_MSG_HELLO = 1,
    VLOX_MSG_READY = 2,
    VLOX_MSG_START = 3,
    VLOX_MSG_INPUT = 4,
    VLOX_MSG_DELAY_SYNC = 5,
    VLOX_MSG_INPUT_CONFIRM = 6,
    VLOX_MSG_BYE = 7,
    VLOX_MSG_STATE_BEGIN = 8,
    VLOX_MSG_STATE_CHUNK = 9,
    VLOX_MSG_STATE_ACK = 10,
    VLOX_MSG_STATE_PROBE = 11,
    VLOX_MSG_STATE_PROBE_REPLY = 12,
    VLOX_MSG_SIO_MULTI_XFER = 13,
    VLOX_MSG_RB_SYNC = 20,
    VLOX_MSG_RB_SEAL_ROWS = 21,
    VLOX_MSG_RB_BASELINE = 22,
    VLOX_MSG_RB_POST = 23,
    VLOX_MSG_RB_FRAME_COMMIT = 24,
    VLOX_MSG_RB_RESOLVED = 25,
    VLOX_MSG_MODSET = 26,
    VLOX_MSG_MODSET_ACK = 27,
};

// A sealed input row as it travels (7 bytes on the wire; its tick follows
// from the first row index).
struct VLoxSealRow {
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
    uint8_t analog;
    uint8_t predicted;
    uint8_t valid;
};

// A decoded datagram: zero-filled before every decode, then the header and
// the fields of its type.
struct VLoxMessage {
    uint16_t type;
    uint32_t session_id;
    uint8_t seat;  // the sender, for every type but START and DELAY_SYNC

    uint8_t seat_count;       // HELLO
    uint8_t input_delay;      // HELLO; DELAY_SYNC: the new delay
    uint32_t start_tick;      // START
    uint32_t effective_tick;  // DELAY_SYNC

    uint32_t entry_count;  // INPUT
    uint16_t input_epoch;  // INPUT, INPUT_CONFIRM
    uint32_t ack_tick;     // INPUT
    VLoxInputFrame frames[kVLoxMaxInputEntries];
    uint32_t tick;           // INPUT_CONFIRM, RB_FRAME_COMMIT, RB_RESOLVED
    uint32_t confirm_value;  // INPUT_CONFIRM

    uint8_t kind;  // STATE_BEGIN, STATE_PROBE(_REPLY)
    uint8_t slot;
    uint8_t accept;     // STATE_PROBE_REPLY
    uint32_t xfer_id;   // STATE_BEGIN, STATE_CHUNK, STATE_ACK
    uint32_t size;      // STATE_BEGIN total; STATE_PROBE(_REPLY)
    uint32_t checksum;  // STATE_BEGIN, STATE_PROBE(_REPLY)
    uint32_t offset;    // STATE_CHUNK
    uint16_t chunk_length;
    uint8_t chunk[kVLoxMaxChunk];
    uint32_t acked_bytes;  // STATE_ACK
    // STATE_ACK: bit i of the sack bytes set: chunk acked_bytes / 1,120 + 1 + i
    // arrived (0 bytes: none named).
    uint16_t sack_length;
    uint8_t sack[kVLoxSackBytes];

    uint8_t sio_a;  // SIO_MULTI_XFER
    uint32_t sio_b;
    uint16_t sio_c, sio_d;

    uint8_t subject_seat;                            // RB_SYNC, RB_SEAL_ROWS
    uint8_t op;                                      // RB_SYNC
    uint8_t flags;                                   // RB_SYNC
    uint32_t epoch_id;                               // RB_*
    uint32_t mismatch_tick, load_tick, target_tick;  // RB_SYNC; load: RB_BASELINE; target: RB_SEAL_ROWS
    uint16_t row_count;                              // RB_SEAL_ROWS
    uint32_t seal_base_tick, first_row_index;
    VLoxSealRow rows[kVLoxMaxSealRows];
    uint32_t core_digest, second_digest, av_digest, ext_digest;  // RB_BASELINE
    uint8_t flag;                                                // RB_POST
    uint32_t tip_tick, value_a, value_b;                         // RB_POST
    uint32_t digest;                                             // RB_FRAME_COMMIT

    uint8_t status;  // MODSET_ACK
    uint16_t text_length;
    char modset_text[kVLoxModsetText];
    char ack_text[kVLoxModsetAckText];
};

// FNV-1a-32 (offset basis 0x811C9DC5, prime 16777619).
uint32_t vlox_proto_checksum(const void *data, size_t length);
uint32_t vlox_checksum(const void *data, size_t length);

// Encoders return the datagram length, or -1 when an argument is out of
// range or the datagram does not fit cap (checked before anything is written).
int vlox_proto_encode_hello(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t seats,
                            uint8_t delay);
int vlox_proto_encode_ready(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat);
int vlox_proto_encode_start(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint32_t start_tick);
// n: 1..21 frames of at most 32 bytes each, written in array order.
int vlox_proto_encode_input(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                            uint32_t ack_tick, const VLoxInputFrame *frames, int n);
int vlox_proto_encode_delay_sync(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t delay,
                                 uint32_t effective_tick);
int vlox_proto_encode_input_confirm(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint16_t epoch,
                                    uint32_t tick, uint32_t value);
int vlox_proto_encode_bye(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat);
int vlox_proto_encode_state_begin(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t kind,
                                  uint8_t slot, uint32_t xfer_id, uint32_t size, uint32_t checksum);
// length 1..1120 with data present.
int vlox_proto_encode_state_chunk(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t xfer_id,
                                  uint32_t offset, const uint8_t *data, int length);
int vlox_proto_encode_state_ack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t xfer_id,
                                uint32_t acked_bytes);
// STATE_ACK naming the chunks received beyond the acknowledged count: `n`
// bytes of `bits` (1..256; 0 or absent bits encode the plain STATE_ACK).
int vlox_proto_encode_state_ack_sack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat,
                                     uint32_t xfer_id, uint32_t acked_bytes, const uint8_t *bits, int n);
int vlox_proto_encode_state_probe(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t kind,
                                  uint8_t slot, uint32_t size, uint32_t checksum);
int vlox_proto_encode_state_probe_reply(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t kind,
                                        uint8_t slot, int accept, uint32_t size, uint32_t checksum);
int vlox_proto_encode_sio_multi_xfer(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t a,
                                     uint32_t b, uint16_t c, uint16_t d);
int vlox_proto_encode_rb_sync(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch_id,
                              uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick, uint8_t subject_seat,
                              uint8_t op, uint8_t flags);
// More than 24 rows are cut to 24; rows absent with n above 0 is refused.
int vlox_proto_encode_rb_seal_rows(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch_id,
                                   uint32_t seal_base_tick, uint32_t target_tick, uint8_t subject_seat,
                                   uint32_t first_row_index, const VLoxSealRow *rows, int n);
int vlox_proto_encode_rb_baseline(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch_id,
                                  uint32_t load_tick, uint32_t core, uint32_t second, uint32_t av, uint32_t ext);
int vlox_proto_encode_rb_post(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t epoch_id,
                              uint32_t tip_tick, uint32_t value_a, uint32_t value_b, int flag);
int vlox_proto_encode_rb_frame_commit(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t tick,
                                      uint32_t digest);
int vlox_proto_encode_rb_resolved(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint32_t tick);
// Zero-terminated text cut to 1,023 (MODSET) or 95 (MODSET_ACK) bytes; null
// is sent as length 0.
int vlox_proto_encode_modset(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, const char *text);
int vlox_proto_encode_modset_ack(uint8_t *buf, int cap, uint32_t magic, uint32_t sid, uint8_t seat, uint8_t status,
                                 const char *text);

// 0 with the record filled for a valid datagram, else -1. The session id and
// seat are not checked here.
int vlox_proto_decode(const uint8_t *datagram, int length, uint32_t magic, VLoxMessage *out);
