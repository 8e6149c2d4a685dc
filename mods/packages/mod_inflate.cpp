/*
 * Unpacks a raw DEFLATE stream whose unpacked size is known beforehand. Each block either copies
 * stored bytes or gets a literal and a distance code, built from code lengths, which then drive
 * the decoding loop. One bit reader is passed through all steps and carries its position from
 * block to block, so the fields must be read in stream order. The output doubles as the history
 * for back references, and every step that extends it first checks the expected size.
 */
#include "mods/packages/mod_inflate.h"

#include <algorithm>

namespace PSXTovrelV4 {

namespace {

// RFC 1951, 3.2.5: base values and extra bits of the length symbols 257-285
// and of the distance symbols 0-29.
constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Parallel to LENGTH_BASE, indexed by symbol - 257: symbol 266 has base 13 and one extra bit, so
// it means 13 or 14.
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Parallel to DIST_BASE: symbol 8 has base 17 and three extra bits, so an extra value of 5 gives
// distance 22.
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951, 3.2.7: the order of the code length code lengths.
constexpr uint8_t CLEN_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Loads whole bytes above the bits already held, until at least `n` are there. Lower bits are
// older, so the next bit of the stream is always bit 0. Callers here ask for at most 16, far
// within the 64-bit buffer.
bool need(DeflateBits &bits, int n) {
    while (bits.count < n) {
        if (bits.next == bits.end) return false;
        bits.buffer |= static_cast<uint64_t>(*bits.next++) << bits.count;
        bits.count += 8;
    }
    return true;
}

inline bool next_bit(DeflateBits &bits, int &bit) {
    if (bits.count == 0) {
        if (bits.next == bits.end) return false;
        // Plain assignment is enough, as a count of zero means that no held bit is lost.
        bits.buffer = *bits.next++;
        bits.count = 8;
    }
    bit = static_cast<int>(bits.buffer & 1);
    bits.buffer >>= 1;
    bits.count--;
    return true;
}

// Takes `n` bits as a number, lowest bit first. For n = 0 it yields 0 without touching the input,
// which the symbols without extra bits rely on.
bool read_bits(DeflateBits &bits, int n, uint32_t &value) {
    if (!need(bits, n)) return false;
    value = static_cast<uint32_t>(bits.buffer & ((1ull << n) - 1));
    bits.buffer >>= n;
    bits.count -= n;
    return true;
}

bool stored_block(DeflateBits &bits, size_t expected, std::vector<uint8_t> &out) {
    // Bytes are loaded whole, so count % 8 is the unread rest of the current byte: with 5 bits
    // held, those 5 are dropped.
    bits.buffer >>= bits.count % 8;  // to the byte boundary
    bits.count -= bits.count % 8;
    uint32_t len = 0, nlen = 0;
    // The second field is the complement of the first: length 5 must come with 0xFFFA.
    if (!read_bits(bits, 16, len) || !read_bits(bits, 16, nlen) || nlen != (len ^ 0xFFFF)) return false;
    if (out.size() + len > expected) return false;
    // Whole bytes still in the bit buffer come first, then the input itself.
    for (; len > 0 && bits.count >= 8; len--) {
        uint32_t byte = 0;
        read_bits(bits, 8, byte);
        out.push_back(static_cast<uint8_t>(byte));
    }
    // Compares against the input left, so the copy cannot run past its end.
    if (static_cast<size_t>(bits.end - bits.next) < len) return false;
    out.insert(out.end(), bits.next, bits.next + len);
    bits.next += len;
    return true;
}

bool fixed_codes(DeflateHuffman &literals, DeflateHuffman &distances) {
    std::vector<uint8_t> lengths(288);
    // Literal symbols 286 and 287 and distances 30 and 31 get codes although they carry no
    // meaning, because the fixed code is numbered over the full sets. block_data refuses them when
    // they turn up.
    for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return build_huffman(lengths, literals) && build_huffman(std::vector<uint8_t>(32, 5), distances);
}

bool dynamic_codes(DeflateBits &bits, DeflateHuffman &literals, DeflateHuffman &distances) {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!read_bits(bits, 5, hlit) || !read_bits(bits, 5, hdist) || !read_bits(bits, 4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    // Only the first `hclen` entries are sent, in CLEN_ORDER; the rest keep length 0, meaning
    // unused.
    std::vector<uint8_t> clen(19, 0);
    for (uint32_t i = 0; i < hclen; i++) {
        uint32_t v = 0;
        if (!read_bits(bits, 3, v)) return false;
        clen[CLEN_ORDER[i]] = static_cast<uint8_t>(v);
    }
    DeflateHuffman clen_code;
    if (!build_huffman(clen, clen_code)) return false;
    std::vector<uint8_t> lengths;
    lengths.reserve(hlit + hdist);
    // Literal and distance lengths form one sequence, and a repeat may run across the border
    // between them, so they are split only after all are read.
    while (lengths.size() < hlit + hdist) {
        uint16_t symbol = 0;
        if (!decode_symbol(bits, clen_code, symbol)) return false;
        if (symbol < 16) {
            lengths.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first. Symbol
            // 17 gives 3 to 10 zeros and symbol 18 gives 11 to 138.
            if (lengths.empty() || !read_bits(bits, 2, repeat)) return false;
            value = lengths.back();
            repeat += 3;
        } else if (symbol == 17) {
            if (!read_bits(bits, 3, repeat)) return false;
            repeat += 3;
        } else {
            if (!read_bits(bits, 7, repeat)) return false;
            repeat += 11;
        }
        if (lengths.size() + repeat > hlit + hdist) return false;
        lengths.insert(lengths.end(), repeat, value);
    }
    const std::vector<uint8_t> lit(lengths.begin(), lengths.begin() + hlit);
    const std::vector<uint8_t> dist(lengths.begin() + hlit, lengths.end());
    // RFC 1951 3.2.7: a block of literals only may give every distance code
    // length zero (zlib writes such blocks); it then has no distance code,
    // and any length symbol fails the stream.
    distances = DeflateHuffman{};
    if (std::all_of(dist.begin(), dist.end(), [](uint8_t len) { return len == 0; }))
        return build_huffman(lit, literals);
    return build_huffman(lit, literals) && build_huffman(dist, distances);
}

// Decodes until the end symbol 256, which is the only successful way out. Running out of input, a
// meaningless symbol or output beyond `expected` fails the stream.
bool block_data(DeflateBits &bits, const DeflateHuffman &literals, const DeflateHuffman &distances, size_t expected,
                std::vector<uint8_t> &out) {
    for (;;) {
        uint16_t symbol = 0;
        if (!decode_symbol(bits, literals, symbol)) return false;
        if (symbol < 256) {
            if (out.size() >= expected) return false;
            out.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == 256) return true;
        // Also keeps the index into the 29-entry length tables in range.
        if (symbol > 285) return false;
        uint32_t extra = 0;
        if (!read_bits(bits, LENGTH_EXTRA[symbol - 257], extra)) return false;
        const size_t length = LENGTH_BASE[symbol - 257] + extra;
        uint16_t dsym = 0;
        if (distances.symbols.empty() || !decode_symbol(bits, distances, dsym) || dsym > 29) return false;
        if (!read_bits(bits, DIST_EXTRA[dsym], extra)) return false;
        const size_t distance = DIST_BASE[dsym] + extra;
        const size_t at = out.size();
        // A distance may reach back into earlier blocks but not before the first output byte.
        if (distance > at || at + length > expected) return false;
        out.resize(at + length);  // within the reserved size: no reallocation
        uint8_t *dst = out.data() + at;
        // Taken after the resize, so both pointers refer to the grown buffer. With "ab" at the
        // end, distance 2 and length 5 append "ababa".
        const uint8_t *src = dst - distance;
        for (size_t i = 0; i < length; i++) dst[i] = src[i];  // byte by byte: overlapping copies repeat
    }
}

}  // namespace

// Builds a canonical code from one length per symbol, 0 meaning unused. `counts` holds how many
// symbols have each length, and `symbols` lists the used ones by length, then by symbol number.
// Lengths above 15 and a set with no used symbol are refused.
bool build_huffman(const std::vector<uint8_t> &lengths, DeflateHuffman &out) {
    out = DeflateHuffman{};
    for (uint8_t len : lengths) {
        if (len > 15) return false;
        out.counts[len]++;
    }
    if (out.counts[0] == lengths.size()) return false;
    int left = 1;
    for (int len = 1; len <= 15; len++) {
        // `left` is the number of codes still free at this length. Three codes of length 1 give 2
        // - 3 = -1 and are refused. Codes left over at the end are accepted, and decode_symbol
        // fails if the stream uses one.
        left = left * 2 - out.counts[len];
        if (left < 0) return false;
    }
    uint16_t offsets[16] = {};
    // Each length's slots start after those of all shorter lengths. Lengths {2, 1, 3, 3} give
    // starts 0, 1 and 2 for lengths 1, 2 and 3, so `symbols` becomes 1, 0, 2, 3.
    for (int len = 1; len < 15; len++) offsets[len + 1] = offsets[len] + out.counts[len];
    out.symbols.assign(lengths.size() - out.counts[0], 0);
    for (size_t symbol = 0; symbol < lengths.size(); symbol++)
        if (lengths[symbol] != 0) out.symbols[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    return true;
}

// Reads a code bit by bit, highest bit first, unlike the numbers from read_bits. `first` is the
// lowest code of the current length and `index` the number of symbols with shorter codes. With
// lengths {2, 1, 3, 3}, bits 1, 0 miss at length 1, then match at length 2 with value 2, first 2
// and index 1, giving symbol 0.
bool decode_symbol(DeflateBits &bits, const DeflateHuffman &code, uint16_t &symbol) {
    int value = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; len++) {
        int bit = 0;
        if (!next_bit(bits, bit)) return false;
        value = value * 2 + bit;
        if (value - first < code.counts[len]) {
            const size_t at = static_cast<size_t>(index + value - first);
            if (at >= code.symbols.size()) return false;
            symbol = code.symbols[at];
            return true;
        }
        index += code.counts[len];
        first = (first + code.counts[len]) * 2;
    }
    return false;
}

// On failure `out` may hold the part unpacked so far. Input after the final block is not looked
// at.
bool inflate_deflate(const uint8_t *data, size_t size, size_t expected_size, std::vector<uint8_t> &out) {
    out.clear();
    out.reserve(expected_size);
    DeflateBits bits{data, data + size, 0, 0};
    uint32_t final_block = 0;
    do {
        uint32_t type = 0;
        if (!read_bits(bits, 1, final_block) || !read_bits(bits, 2, type)) return false;
        if (type == 0) {
            if (!stored_block(bits, expected_size, out)) return false;
            // In a do-while loop this jumps to the condition, so a final stored block still ends
            // the loop.
            continue;
        }
        if (type == 3) return false;
        DeflateHuffman literals, distances;
        const bool built = type == 1 ? fixed_codes(literals, distances) : dynamic_codes(bits, literals, distances);
        if (!built || !block_data(bits, literals, distances, expected_size, out)) return false;
    } while (!final_block);
    // Too much output has already failed inside the blocks; this catches a stream that ends early.
    return out.size() == expected_size;
}

}  // namespace PSXTovrelV4
