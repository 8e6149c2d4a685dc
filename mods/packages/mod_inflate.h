#pragma once
// A raw DEFLATE decoder (RFC 1951, no zlib or gzip wrapper) for mod archives:
// output never grows past the size the archive declares, and running out of
// input anywhere is a failure. Symbols are decoded bit by bit, without tables.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace PSXTovrelV4 {

// The input cursor: bits are consumed least significant first.
struct DeflateBits {
    const uint8_t *next = nullptr;
    const uint8_t *end = nullptr;
    uint64_t buffer = 0;
    int count = 0;
};

// One canonical Huffman code.
struct DeflateHuffman {
    uint16_t counts[16] = {};       // codes of each length 0 to 15
    std::vector<uint16_t> symbols;  // by code length, then by symbol value
};

// Fails on a length above 15, on all lengths zero and on an over-subscribed
// set; incomplete codes are accepted.
bool build_huffman(const std::vector<uint8_t> &lengths, DeflateHuffman &out);
bool decode_symbol(DeflateBits &bits, const DeflateHuffman &code, uint16_t &symbol);
// Decodes exactly `expected_size` bytes; bytes after the final block are ignored.
bool inflate_deflate(const uint8_t *data, size_t size, size_t expected_size, std::vector<uint8_t> &out);

}  // namespace PSXTovrelV4
