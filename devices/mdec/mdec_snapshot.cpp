// MDEC snapshot: a fixed 340-byte little-endian record, then the parameter
// halfwords received so far and the output bytes (read ones included).
// The fixed part is one field list run by the shared codec's visitors.
#include <cstring>

#include "devices/mdec/mdec.h"
#include "devices/mdec/mdec_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/snapshot_codec.h"

namespace {

constexpr uint32_t kVersion = 1;
constexpr size_t kFixedBytes = 340;
constexpr uint32_t kMaxParams = 4194304;       // halfwords
constexpr uint32_t kMaxOutput = 8388608;       // bytes
constexpr uint32_t kMaxExpected = 2 * 0xFFFF;  // the largest command asks for this many halfwords
constexpr uint64_t kMaxAge = 1ull << 40;
constexpr uint64_t kAgeUnknown = 1000;  // recorded cycle ahead of now, or never

// The fixed part of the record beside the decoder's own fields.
struct FixedExtras {
    uint32_t version = kVersion;
    uint8_t unused[8] = {};  // zero when written, ignored when read
    uint64_t age = 0;        // cycles since the last colour decode
};

template <class V>
void fixed_fields(V &v, MdecState &s, FixedExtras &x) {
    v.field("version", x.version);
    v.field("command", s.command);
    v.field("param_expected", s.param_expected);
    v.field("last_status", s.last_status);
    v.field("units_done", s.units_done);
    v.field("blocks_started", s.blocks_started);
    v.field("decode_result", s.decode_result);
    v.field("halfwords_consumed", s.halfwords_consumed);
    v.field("halfwords_at_start", s.halfwords_at_start);
    v.field("dma_in_words", s.dma_in_words);
    v.field("out_words_read", s.out_words_read);
    v.field("out_underflows", s.out_underflows);
    v.field("out_pos", s.out_pos);
    v.bytes("unused", x.unused, sizeof x.unused);
    v.field("out_bit15", s.out_bit15);
    v.field("out_signed", s.out_signed);
    v.field("out_depth", s.out_depth);
    v.field("current_block", s.current_block);
    v.field("busy", s.busy);
    v.field("reserved", s.reserved);
    v.field("dma_in_enable", s.dma_in_enable);
    v.field("dma_out_enable", s.dma_out_enable);
    v.bytes("quant_luma", s.quant_luma, 64);
    v.bytes("quant_chroma", s.quant_chroma, 64);
    for (int i = 0; i < 64; ++i) v.field("scale", i, s.scale[i]);
    v.field("param_count", s.param_count);
    v.field("out_len", s.out_len);
    v.field("age", x.age);
}

// Whether a decoded record describes a state the decoder can continue from.
bool consistent(const MdecState &s) {
    if (s.out_bit15 > 1 || s.out_signed > 1 || s.out_depth > 3 || s.current_block > 7 || s.busy > 1 || s.reserved > 1 ||
        s.dma_in_enable > 1 || s.dma_out_enable > 1)
        return false;
    if (s.busy) return s.param_count < s.param_expected && s.param_expected <= kMaxExpected;
    return s.param_count == 0 && s.param_expected == 0;
}

}  // namespace

uint32_t mdec_snapshot_bytes() {
    const uint64_t total = kFixedBytes + 2ull * mdec.param_count + mdec.out_len;
    return total > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(total);
}

uint32_t mdec_snapshot_write(uint8_t *buffer) {
    if (!buffer) return 0;
    FixedExtras x;
    const int64_t now = static_cast<int64_t>(psx_cycle_count);
    const int64_t last = mdec_last_color_decode_cycle;
    x.age = (last > now || last == kMdecNeverDecoded) ? kAgeUnknown : static_cast<uint64_t>(now - last);
    MdecState s = mdec;
    SnapWriter w{buffer};
    fixed_fields(w, s, x);
    for (uint32_t i = 0; i < mdec.param_count; ++i) w.field("param", mdec.params[i]);
    if (mdec.out_len) w.bytes("out", mdec.out_buf, mdec.out_len);
    return mdec_snapshot_bytes();
}

int mdec_snapshot_read(const uint8_t *buffer, size_t length) {
    if (!buffer || length < kFixedBytes) return 0;
    MdecState s = mdec;
    FixedExtras x;
    SnapReader r{buffer, buffer + kFixedBytes};
    fixed_fields(r, s, x);
    if (!r.complete() || x.version != kVersion) return 0;
    if (s.param_count > kMaxParams || s.out_len > kMaxOutput || s.out_len < s.out_pos) return 0;
    if (length - kFixedBytes != 2ull * s.param_count + s.out_len) return 0;
    if (!consistent(s)) return 0;

    // Room first, so a failed allocation leaves the running decoder untouched.
    const uint32_t param_room = s.param_expected > s.param_count ? s.param_expected : s.param_count;
    if (!mdec_grow(reinterpret_cast<void **>(&mdec.params), &mdec.params_alloc, param_room ? param_room : 1,
                   kMdecParamAllocStart, sizeof(uint16_t)) ||
        !mdec_grow(reinterpret_cast<void **>(&mdec.out_buf), &mdec.out_alloc, s.out_len ? s.out_len : 1,
                   kMdecOutAllocStart, 1))
        return 0;
    s.params = mdec.params;
    s.params_alloc = mdec.params_alloc;
    s.out_buf = mdec.out_buf;
    s.out_alloc = mdec.out_alloc;

    SnapReader tail{buffer + kFixedBytes, buffer + length};
    for (uint32_t i = 0; i < s.param_count; ++i) tail.field("param", s.params[i]);
    if (s.out_len) tail.bytes("out", s.out_buf, s.out_len);
    mdec = s;

    // The unknown age is how "never" is written: it reads back as never, so a
    // machine that never decoded colour does not start aging after a load.
    if (x.age == kAgeUnknown) {
        mdec_last_color_decode_cycle = kMdecNeverDecoded;
        return 1;
    }
    const uint64_t age = x.age > kMaxAge ? kMaxAge : x.age;
    const int64_t cycle = static_cast<int64_t>(psx_cycle_count) - static_cast<int64_t>(age);
    mdec_last_color_decode_cycle = cycle < 0 ? 0 : cycle;
    return 1;
}

int mdec_snapshot_dump(char *text, int size) {
    if (!text || size <= 0) return 0;
    text[0] = 0;
    MdecState s = mdec;
    FixedExtras x;
    SnapDumper d{text, size};
    fixed_fields(d, s, x);
    return d.len;
}
