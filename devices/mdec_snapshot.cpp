// MDEC snapshot: a fixed 340-byte little-endian record, then the parameter
// halfwords received so far and the output bytes (read ones included).
#include <cstdlib>
#include <cstring>

#include "devices/mdec.h"
#include "devices/mdec_state.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kVersion = 1;
constexpr size_t kFixedBytes = 340;
constexpr uint32_t kMaxParams = 4194304;      // halfwords
constexpr uint32_t kMaxOutput = 8388608;      // bytes
constexpr uint32_t kMaxExpected = 2 * 0xFFFF;  // the largest command asks for this many halfwords
// Ages above 2^40 cycles are cut to this on reading, so the cast to int64_t cannot turn negative
// and the subtraction from the cycle counter stays in range.
constexpr uint64_t kMaxAge = 1ull << 40;
constexpr uint64_t kAgeUnknown = 1000;  // recorded cycle ahead of now, or never

// Shifting instead of copying memory gives the same bytes on any host: 0x11223344 is stored as 44
// 33 22 11.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}
// The upper bytes are widened before the shift, because a byte promoted to plain int and shifted
// left by 24 could run into the sign bit.
uint32_t get32(const uint8_t *p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint64_t get64(const uint8_t *p) { return get32(p) | uint64_t{get32(p + 4)} << 32; }

// The 32-bit fields at offsets 4..48, in record order.
uint32_t *counter_fields(MdecState &s, int i) {
    // Writer and reader both go through this table, so they cannot disagree on the order. Entry i
    // sits at byte 4 + 4 * i, which puts out_pos (i = 11) at 48. Reordering it changes the record
    // format.
    uint32_t *fields[] = {&s.command,    &s.param_expected,     &s.last_status,        &s.units_done,
                          &s.blocks_started, &s.decode_result,  &s.halfwords_consumed, &s.halfwords_at_start,
                          &s.dma_in_words, &s.out_words_read,   &s.out_underflows,     &s.out_pos};
    return fields[i];
}
constexpr int kCounterFields = 12;

// The single-byte fields, at offsets 60 to 67 in this order. The pointer leads into s and lives
// only as long as s does.
uint8_t *flag_fields(MdecState &s, int i) {
    uint8_t *fields[] = {&s.out_bit15, &s.out_signed, &s.out_depth, &s.current_block,
                         &s.busy,      &s.reserved,   &s.dma_in_enable, &s.dma_out_enable};
    return fields[i];
}

// Whether a decoded record describes a state the decoder can continue from.
bool consistent(const MdecState &s) {
    if (s.out_bit15 > 1 || s.out_signed > 1 || s.out_depth > 3 || s.current_block > 7 || s.busy > 1 ||
        s.reserved > 1 || s.dma_in_enable > 1 || s.dma_out_enable > 1)
        return false;
    // Busy means halfwords are still outstanding, so a record with 64 expected and 64 received is
    // refused. An idle record must hold no parameters at all.
    if (s.busy) return s.param_count < s.param_expected && s.param_expected <= kMaxExpected;
    return s.param_count == 0 && s.param_expected == 0;
}

}  // namespace

size_t mdec_snapshot_bytes() {
    // Summed in 64 bits so that large counts cannot wrap; 0 reports a total that does not fit in
    // 32 bits. With 32 halfwords and 100 output bytes it gives 340 + 64 + 100 = 504.
    const uint64_t total = kFixedBytes + 2ull * mdec.param_count + mdec.out_len;
    return total > 0xFFFFFFFFull ? 0 : static_cast<size_t>(total);
}

void mdec_snapshot_write(uint8_t *buffer) {
    // Bytes 52 to 59 are filled by no later line, so this is what makes them zero.
    std::memset(buffer, 0, kFixedBytes);
    put32(buffer, kVersion);
    for (int i = 0; i < kCounterFields; ++i) put32(buffer + 4 + 4 * i, *counter_fields(mdec, i));
    for (int i = 0; i < 8; ++i) buffer[60 + i] = *flag_fields(mdec, i);
    std::memcpy(buffer + 68, mdec.quant_luma, 64);
    std::memcpy(buffer + 132, mdec.quant_chroma, 64);
    for (int i = 0; i < 64; ++i) {
        buffer[196 + 2 * i] = static_cast<uint8_t>(mdec.scale[i]);
        // Going through uint16_t stores the two's complement pattern: -2 becomes FE FF.
        buffer[197 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(mdec.scale[i]) >> 8);
    }
    put32(buffer + 324, mdec.param_count);
    put32(buffer + 328, mdec.out_len);
    const int64_t now = static_cast<int64_t>(psx_cycle_count);
    const int64_t last = mdec_last_color_decode_cycle;
    // An age is stored instead of the cycle itself, so it can be set against whatever the counter
    // holds at load time: last 5000 and now 12000 give 7000.
    put64(buffer + 332, (last > now || last == kMdecNeverDecoded) ? kAgeUnknown : static_cast<uint64_t>(now - last));
    uint8_t *p = buffer + kFixedBytes;
    for (uint32_t i = 0; i < mdec.param_count; ++i, p += 2) {
        p[0] = static_cast<uint8_t>(mdec.params[i]);
        p[1] = static_cast<uint8_t>(mdec.params[i] >> 8);
    }
    if (mdec.out_len) std::memcpy(p, mdec.out_buf, mdec.out_len);
}

int mdec_snapshot_read(const uint8_t *buffer, size_t length) {
    if (!buffer || length < kFixedBytes || get32(buffer) != kVersion) return 0;
    // Fields are decoded into a copy, so a record refused by the checks below leaves mdec as it
    // was. The copy also supplies the buffer pointers, which the record does not carry.
    MdecState s = mdec;
    for (int i = 0; i < kCounterFields; ++i) *counter_fields(s, i) = get32(buffer + 4 + 4 * i);
    for (int i = 0; i < 8; ++i) *flag_fields(s, i) = buffer[60 + i];
    s.param_count = get32(buffer + 324);
    s.out_len = get32(buffer + 328);
    if (s.param_count > kMaxParams || s.out_len > kMaxOutput || s.out_len < s.out_pos) return 0;
    // The subtraction cannot wrap, since length was tested first. Bytes beyond the needed ones are
    // accepted and ignored.
    if (length - kFixedBytes < 2ull * s.param_count + s.out_len) return 0;
    if (!consistent(s)) return 0;

    // Room first, so a failed allocation leaves the running decoder untouched.
    const uint32_t param_room = s.param_expected > s.param_count ? s.param_expected : s.param_count;
    if (!mdec_grow(reinterpret_cast<void **>(&mdec.params), &mdec.params_alloc, param_room ? param_room : 1,
                   kMdecParamAllocStart, sizeof(uint16_t)) ||
        !mdec_grow(reinterpret_cast<void **>(&mdec.out_buf), &mdec.out_alloc, s.out_len ? s.out_len : 1,
                   kMdecOutAllocStart, 1))
        return 0;
    // Growing may have moved the buffers after s was copied, so the pointers are taken again;
    // otherwise the assignment to mdec below would bring the old ones back.
    s.params = mdec.params;
    s.params_alloc = mdec.params_alloc;
    s.out_buf = mdec.out_buf;
    s.out_alloc = mdec.out_alloc;

    std::memcpy(s.quant_luma, buffer + 68, 64);
    std::memcpy(s.quant_chroma, buffer + 132, 64);
    for (int i = 0; i < 64; ++i) s.scale[i] = static_cast<int16_t>(buffer[196 + 2 * i] | buffer[197 + 2 * i] << 8);
    const uint8_t *p = buffer + kFixedBytes;
    for (uint32_t i = 0; i < s.param_count; ++i, p += 2) s.params[i] = static_cast<uint16_t>(p[0] | p[1] << 8);
    if (s.out_len) std::memcpy(s.out_buf, p, s.out_len);
    mdec = s;

    uint64_t age = get64(buffer + 332);
    if (age > kMaxAge) age = kMaxAge;
    const int64_t cycle = static_cast<int64_t>(psx_cycle_count) - static_cast<int64_t>(age);
    // The clamp also keeps a computed cycle from meeting the marker for never: age 3000 loaded at
    // cycle 2000 gives -1000, which is kMdecNeverDecoded.
    mdec_last_color_decode_cycle = cycle < 0 ? 0 : cycle;
    return 1;
}
