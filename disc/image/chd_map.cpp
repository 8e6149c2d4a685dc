/*
 * Unpacks the compressed hunk map into one entry per hunk. chd_decode_map first imports a small
 * Huffman code from the head of the bit stream, then works out each hunk's type with it, and only
 * then reads the fields those types call for, because the stream stores them in that order. File
 * offsets of stored hunks are not in the stream but summed up from the lengths. The finished map
 * is written out again as 12-byte records whose CRC-16 must match the one given, so entries may be
 * used only when CHDERR_NONE comes back.
 */
#include "disc/image/chd_map.h"

#include <array>

namespace {

// MSB-first bit reader. Peeking past the end sees zeros; consuming past it fails.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t size) : data_(data), bits_(uint64_t(size) * 8) {}

    uint32_t peek(int count) const {
        uint32_t v = 0;
        for (int i = 0; i < count; i++) {
            uint64_t at = pos_ + uint64_t(i);
            uint32_t bit = at < bits_ ? (data_[at / 8] >> (7 - at % 8)) & 1 : 0;
            v = v << 1 | bit;
        }
        return v;
    }
    void skip(int count) {
        pos_ += uint64_t(count);
        if (pos_ > bits_) overflow_ = true;
    }
    uint64_t read(int count) {
        uint64_t v = 0;
        for (int i = 0; i < count; i += 16) {
            int n = count - i < 16 ? count - i : 16;
            v = v << n | peek(n);
            skip(n);
        }
        return v;
    }
    bool overflow() const { return overflow_; }

private:
    const uint8_t *data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
    bool overflow_ = false;
};

// Huffman code of the 16 type symbols: lengths up to 8 bits, canonical codes
// assigned from the longest length down; decoded through an 8-bit table.
class TypeCode {
public:
    bool import(BitReader &in) {
        uint8_t length[16] = {};
        for (int sym = 0; sym < 16;) {
            uint32_t v = uint32_t(in.read(4));
            // Lengths are 4-bit values with 1 as an escape: 1, 1 is a single length of 1, and 1,
            // 4, 2 gives length 4 to 2 + 3 = 5 symbols. A length of 0 leaves the symbol unused.
            if (v != 1) {
                length[sym++] = uint8_t(v);
                continue;
            }
            uint32_t w = uint32_t(in.read(4));
            if (w == 1) {
                length[sym++] = 1;
                continue;
            }
            uint32_t count = uint32_t(in.read(4)) + 3;
            if (sym + count > 16) return false;
            while (count--) length[sym++] = uint8_t(w);
        }
        if (in.overflow()) return false;
        int count[9] = {};
        for (uint8_t l : length) {
            if (l > 8) return false;
            count[l]++;
        }
        uint32_t first[9] = {};
        uint32_t start = 0;
        // The longest codes get the lowest values: lengths 1, 2, 2 give first[2] = 0 and first[1]
        // = (0 + 2) >> 1 = 1, so the codes are 1, 00 and 01.
        for (int l = 8; l >= 1; l--) {
            first[l] = start;
            if (l > 1 && ((start + uint32_t(count[l])) & 1)) return false;  // incomplete code
            start = (start + uint32_t(count[l])) >> 1;
        }
        table_.fill(kInvalid);
        bool any = false;
        for (int sym = 0; sym < 16; sym++) {
            int l = length[sym];
            if (!l) continue;
            uint32_t code = first[l]++;
            if (code >= (1u << l)) return false;
            // A code fills each table slot that begins with its bits: 01 of length 2 takes 64 to
            // 127. An entry is at most 0xF8, so it cannot be mistaken for kInvalid.
            uint32_t lo = code << (8 - l), hi = (code + 1) << (8 - l);
            for (uint32_t e = lo; e < hi; e++) {
                if (table_[e] != kInvalid) return false;  // overlapping codes
                table_[e] = uint16_t(sym << 4 | l);
            }
            any = true;
        }
        return any;
    }

    // A symbol, or -1 when the bits name no code.
    int decode(BitReader &in) const {
        // Near the end peek pads with zeros, which may match a code; the overflow test after the
        // skip rejects it if real bits were lacking.
        uint16_t e = table_[in.peek(8)];
        if (e == kInvalid) return -1;
        in.skip(e & 0x0F);
        return in.overflow() ? -1 : e >> 4;
    }

private:
    static constexpr uint16_t kInvalid = 0xFFFF;
    std::array<uint16_t, 256> table_{};
};

// Pseudo-types of the compressed map.
enum : int {
    kRleSmall = 7,
    kRleLarge = 8,
    kSelf0 = 9,
    kSelf1 = 10,
    kParentSelf = 11,
    kParent0 = 12,
    kParent1 = 13,
};

}  // namespace

namespace {

// Table 0 is the byte table; table k advances table k-1 by one more zero
// byte, so eight bytes fold into the register per step (slicing-by-8).
using Crc16Tables = std::array<std::array<uint16_t, 256>, 8>;
constexpr Crc16Tables make_crc16_tables() {
    Crc16Tables t{};
    for (int i = 0; i < 256; i++) {
        uint16_t crc = uint16_t(i << 8);
        for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        t[0][i] = crc;
    }
    for (int k = 1; k < 8; k++)
        for (int i = 0; i < 256; i++) t[k][i] = uint16_t(t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8];
    return t;
}
constexpr Crc16Tables s_crc16 = make_crc16_tables();

}  // namespace

uint16_t chd_crc16(const uint8_t *data, size_t size) {
    const auto &t = s_crc16;
    uint16_t crc = 0xFFFF;
    // The register's two bytes are mixed into the first two data bytes. data[0] has seven more
    // bytes to pass through and so uses table 7; data[7] has none and uses table 0.
    for (; size >= 8; size -= 8, data += 8)
        crc = t[7][data[0] ^ (crc >> 8)] ^ t[6][data[1] ^ (crc & 0xFF)] ^ t[5][data[2]] ^ t[4][data[3]] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    for (; size > 0; size--, data++) crc = uint16_t(crc << 8) ^ t[0][(crc >> 8) ^ *data];
    return crc;
}

uint64_t chd_map_hunk_limit(size_t map_bytes) {
    // The longest run (a large-run code and two 4-bit symbols, each at least
    // one bit long) repeats the previous type 16 * 15 + 15 + 18 times after it.
    constexpr uint64_t kHunksPerRunBits = 16 * 15 + 15 + 18 + 1;
    // Bounds the hunk count before memory is sized by it: 30 bytes hold at most 240 / 3 = 80 runs,
    // giving 80 * 274 + 274 = 22194 hunks.
    return uint64_t(map_bytes) * 8 / 3 * kHunksPerRunBits + kHunksPerRunBits;
}

chd_error chd_decode_map(const uint8_t *bits, size_t size, const ChdMapParams &p, std::vector<chd_map_entry> &entries) {
    if (p.hunk_count > chd_map_hunk_limit(size)) return CHDERR_INVALID_DATA;
    BitReader in(bits, size);
    TypeCode code;
    if (!code.import(in)) return CHDERR_INVALID_DATA;

    std::vector<uint8_t> types(p.hunk_count);
    int last = 0;
    uint32_t repeat = 0;
    for (uint32_t h = 0; h < p.hunk_count; h++) {
        if (repeat > 0) {
            types[h] = uint8_t(last);
            repeat--;
            continue;
        }
        int s = code.decode(in);
        if (s == kRleSmall) {
            int n = code.decode(in);
            if (n < 0) return CHDERR_INVALID_DATA;
            types[h] = uint8_t(last);
            // A run covers this hunk and the next n + 2, so 3 to 18 in all; a run before any type
            // repeats type 0. Whatever goes past the last hunk is dropped.
            repeat = uint32_t(n) + 2;
        } else if (s == kRleLarge) {
            int a = code.decode(in), b = code.decode(in);
            if (a < 0 || b < 0) return CHDERR_INVALID_DATA;
            types[h] = uint8_t(last);
            repeat = uint32_t(16 * a + b + 18);
        } else if (s >= 0 && s <= kParent1) {
            types[h] = uint8_t(s);
            last = s;
        } else {
            return CHDERR_INVALID_DATA;
        }
    }

    entries.assign(p.hunk_count, chd_map_entry{});
    uint64_t offset_now = p.first_offset, last_self = 0, last_parent = 0;
    const uint64_t units_per_hunk = p.unit_bytes ? p.hunk_bytes / p.unit_bytes : 0;
    std::vector<uint8_t> raw(size_t(p.hunk_count) * 12);
    for (uint32_t h = 0; h < p.hunk_count; h++) {
        chd_map_entry &e = entries[h];
        int t = types[h];
        switch (t) {
            case 0:
            case 1:
            case 2:
            case 3:
                e.length = uint32_t(in.read(p.length_bits));
                e.offset = offset_now;
                // Stored hunks lie one after another, so each starts where the last ended; self
                // and parent hunks leave offset_now alone.
                offset_now += e.length;
                e.crc = uint16_t(in.read(16));
                break;
            case CHD_HUNK_UNCOMPRESSED:
                e.length = p.hunk_bytes;
                e.offset = offset_now;
                offset_now += p.hunk_bytes;
                e.crc = uint16_t(in.read(16));
                break;
            case CHD_HUNK_SELF: e.offset = last_self = in.read(p.self_bits); break;
            case CHD_HUNK_PARENT: e.offset = last_parent = in.read(p.parent_bits); break;
            case kSelf0:
                t = CHD_HUNK_SELF;
                e.offset = last_self;
                break;
            case kSelf1:
                t = CHD_HUNK_SELF;
                // Each hunk in a run of this type moves on by one: after hunk 4 come 5, 6 and 7.
                e.offset = ++last_self;
                break;
            case kParentSelf:
                t = CHD_HUNK_PARENT;
                e.offset = last_parent = uint64_t(h) * units_per_hunk;
                break;
            case kParent0:
                t = CHD_HUNK_PARENT;
                e.offset = last_parent;
                break;
            case kParent1:
                t = CHD_HUNK_PARENT;
                e.offset = last_parent += units_per_hunk;
                break;
            default: return CHDERR_INVALID_DATA;  // a run value used as a type
        }
        e.type = uint8_t(t);
        // The CRC covers the resolved entry, big-endian: type, 3 length bytes, 6 offset bytes, 2
        // CRC bytes. Self and parent hunks keep length and CRC at 0.
        uint8_t *r = &raw[size_t(h) * 12];
        r[0] = e.type;
        for (int i = 0; i < 3; i++) r[1 + i] = uint8_t(e.length >> (16 - 8 * i));
        for (int i = 0; i < 6; i++) r[4 + i] = uint8_t(e.offset >> (40 - 8 * i));
        r[10] = uint8_t(e.crc >> 8);
        r[11] = uint8_t(e.crc);
    }
    // The reads above return zeros past the end, so a stream that is too short for the fields
    // shows up only here.
    if (in.overflow()) return CHDERR_INVALID_DATA;
    if (chd_crc16(raw.data(), raw.size()) != p.crc) return CHDERR_MAP_CRC_MISMATCH;
    return CHDERR_NONE;
}
