// The archive installer's DEFLATE decoder against zlib: every level and
// strategy, hand-made edge streams, and a fixed set of mutated streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

#include "mods/packages/mod_inflate.h"
#include "tests/mods/zip_builder.h"

using namespace PSXTovrelV4;
using mod_test::Bytes;

namespace {

struct ZlibResult {
    bool ok = false;
    Bytes out;
    std::string message;
};

// zlib's reading of a raw stream that must give exactly `expected` bytes.
ZlibResult zlib_inflate(const Bytes &in, size_t expected) {
    ZlibResult r;
    z_stream z{};
    inflateInit2(&z, -15);
    r.out.resize(expected + 1);
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = r.out.data();
    z.avail_out = static_cast<uInt>(r.out.size());
    const int rc = inflate(&z, Z_FINISH);
    r.ok = rc == Z_STREAM_END && z.total_out == expected;
    r.message = z.msg ? z.msg : "";
    r.out.resize(z.total_out);
    inflateEnd(&z);
    return r;
}

std::vector<Bytes> sample_inputs() {
    std::mt19937 rng(1234);
    Bytes text, random(70000), runs, small = {'A'};
    const char *words[] = {"mod ", "package ", "disc ", "sector ", "patch ", "\n"};
    while (text.size() < 100000) {
        const char *w = words[rng() % 6];
        text.insert(text.end(), w, w + strlen(w));
    }
    for (uint8_t &b : random) b = static_cast<uint8_t>(rng());
    for (int i = 0; i < 300; i++) runs.insert(runs.end(), 1 + rng() % 700, static_cast<uint8_t>(rng() % 3));
    Bytes binary;
    for (int i = 0; i < 40000; i++) binary.push_back(static_cast<uint8_t>(i * 7 ^ (i >> 5)));
    return {text, random, runs, binary, small, Bytes()};
}

TEST(ModInflate, MatchesZlibAtEveryLevelAndStrategy) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const Bytes &input : sample_inputs()) {
        for (int level = 0; level <= 9; level++) {
            for (int strategy : strategies) {
                const Bytes stream = mod_test::raw_deflate(input, level, strategy);
                Bytes out;
                ASSERT_TRUE(inflate_deflate(stream.data(), stream.size(), input.size(), out))
                    << input.size() << " bytes, level " << level << " strategy " << strategy;
                ASSERT_EQ(out, input);
                // One byte more or less than the stream holds is refused.
                EXPECT_FALSE(inflate_deflate(stream.data(), stream.size(), input.size() + 1, out));
                if (!input.empty()) {
                    EXPECT_FALSE(inflate_deflate(stream.data(), stream.size(), input.size() - 1, out));
                }
                // Running out of input anywhere fails.
                EXPECT_FALSE(inflate_deflate(stream.data(), stream.size() / 2, input.size(), out));
            }
        }
    }
}

TEST(ModInflate, EdgeStreams) {
    Bytes out;
    const struct {
        const char *name;
        Bytes stream;
        size_t expected;
        bool ok;
    } cases[] = {
        {"empty input", {}, 0, false},
        {"block type 3", {0x07}, 0, false},
        {"stored, NLEN wrong", {0x01, 0x01, 0x00, 0xFF, 0xFF, 'x'}, 1, false},
        {"stored, one byte", {0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'}, 1, true},
        {"stored, past expected", {0x01, 0x02, 0x00, 0xFD, 0xFF, 'x', 'y'}, 1, false},
        {"stored, short data", {0x01, 0x02, 0x00, 0xFD, 0xFF, 'x'}, 2, false},
        {"stored, then bytes after the end", {0x01, 0x00, 0x00, 0xFF, 0xFF, 0xAA, 0xBB}, 0, true},
        {"fixed, end of block only", {0x03, 0x00}, 0, true},
        // A dynamic block of literals only may give every distance code length
        // zero (RFC 1951 3.2.7; zlib writes "AAA" so); a length symbol then
        // has no distance code and fails, as in zlib.
        {"dynamic, all distance lengths zero",
         {0x05, 0xc0, 0x21, 0x09, 0x00, 0x00, 0x00, 0x00, 0xa0, 0x6d, 0xfe, 0x3f, 0x25, 0x08},
         3,
         true},
        {"dynamic, no distance code, literals",
         {0x0d, 0xc0, 0x31, 0x09, 0x00, 0x00, 0x00, 0xc0, 0xa0, 0x6c, 0xf6, 0x2f, 0xb5, 0x81, 0x00},
         3,
         true},
        {"dynamic, no distance code, then a match",
         {0x0d, 0xc0, 0x31, 0x09, 0x00, 0x00, 0x00, 0xc0, 0xa0, 0x6c, 0xf6, 0x2f, 0xb5, 0xe1, 0x00},
         4,
         false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(inflate_deflate(c.stream.data(), c.stream.size(), c.expected, out), c.ok) << c.name;
    const Bytes aaa = {0x05, 0xc0, 0x21, 0x09, 0x00, 0x00, 0x00, 0x00, 0xa0, 0x6d, 0xfe, 0x3f, 0x25, 0x08};
    EXPECT_EQ(zlib_inflate(aaa, 3).out, (Bytes{'A', 'A', 'A'}));
    ASSERT_TRUE(inflate_deflate(aaa.data(), aaa.size(), 3, out));
    EXPECT_EQ(out, (Bytes{'A', 'A', 'A'}));

    // A distance before the start of the output: a fixed block whose first
    // symbol is a match (length 3, distance 1).
    Bytes lit = mod_test::raw_deflate(Bytes(10, 'z'), 9, Z_FIXED);
    EXPECT_TRUE(inflate_deflate(lit.data(), lit.size(), 10, out));
    const Bytes far = {0x03, 0x02, 0x00};  // BFINAL 1, fixed, symbol 257, distance 0
    EXPECT_FALSE(inflate_deflate(far.data(), far.size(), 3, out));
}

TEST(ModInflate, HuffmanCodes) {
    DeflateHuffman code;
    EXPECT_FALSE(build_huffman({0, 0, 0}, code));       // no code at all
    EXPECT_FALSE(build_huffman({1, 1, 1}, code));       // over-subscribed
    EXPECT_FALSE(build_huffman({16, 1}, code));         // too long
    EXPECT_TRUE(build_huffman({1}, code));              // incomplete is fine
    ASSERT_TRUE(build_huffman({2, 1, 3, 3, 0}, code));  // canonical: B=0, A=10, C=110, D=111
    EXPECT_EQ(code.symbols, (std::vector<uint16_t>{1, 0, 2, 3}));
    // Codes are packed most significant bit first: "110" is C, then "0" is B.
    const uint8_t byte = 0b0011;  // bits read LSB first: 1,1,0,0
    DeflateBits bits{&byte, &byte + 1, 0, 0};
    uint16_t symbol = 0;
    ASSERT_TRUE(decode_symbol(bits, code, symbol));
    EXPECT_EQ(symbol, 2);
    ASSERT_TRUE(decode_symbol(bits, code, symbol));
    EXPECT_EQ(symbol, 1);
    // The code {1}: "1" has no symbol; the input runs out after 15 tries.
    ASSERT_TRUE(build_huffman({1}, code));
    const uint8_t ones[2] = {0xFF, 0xFF};
    DeflateBits none{ones, ones + 2, 0, 0};
    EXPECT_FALSE(decode_symbol(none, code, symbol));
}

// Mutated zlib streams: when both decoders succeed their outputs agree, and
// where only one succeeds zlib's reason is one the two are known to differ on
// (the installer accepts incomplete codes and more header lengths than zlib).
TEST(ModInflate, MutatedStreamsAgreeWithZlib) {
    std::mt19937 rng(99);
    const auto inputs = sample_inputs();
    const auto start = std::chrono::steady_clock::now();
    int both_ok = 0;
    for (int round = 0; round < 4000; round++) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
        const Bytes &input = inputs[round % 4];
        const Bytes clean(input.begin(), input.begin() + std::min<size_t>(input.size(), 2000 + rng() % 3000));
        Bytes stream =
            mod_test::raw_deflate(clean, static_cast<int>(rng() % 10), rng() % 2 ? Z_FIXED : Z_DEFAULT_STRATEGY);
        for (int flips = 1 + rng() % 3; flips > 0; flips--)
            stream[rng() % stream.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
        Bytes ours;
        const bool ours_ok = inflate_deflate(stream.data(), stream.size(), clean.size(), ours);
        const ZlibResult theirs = zlib_inflate(stream, clean.size());
        if (ours_ok && theirs.ok) {
            both_ok++;
            EXPECT_EQ(ours, theirs.out) << "round " << round;
        } else if (ours_ok != theirs.ok) {
            EXPECT_TRUE(ours_ok) << "round " << round << ": only zlib decoded it";
            EXPECT_TRUE(theirs.message == "invalid code lengths set" ||
                        theirs.message == "invalid literal/lengths set" || theirs.message == "invalid distances set" ||
                        theirs.message == "too many length or distance symbols")
                << "round " << round << ": zlib says " << theirs.message;
        }
    }
    EXPECT_GT(both_ok, 0);
}

}  // namespace
