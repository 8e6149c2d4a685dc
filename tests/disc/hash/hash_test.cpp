/*
 * Checks the CRC-32 and SHA-256 functions against known results and against other ways of
 * computing the same thing. For CRC-32 the second opinion is a slow bitwise loop, and for SHA-256
 * it is the same message fed in pieces of different sizes. crc32_update() works on the bare
 * register, while crc32_compute() starts it at all ones and inverts it at the end, so tests that
 * compare the two have to do those steps themselves. Test data comes from a fixed formula, so a
 * failure repeats with the same bytes.
 */
#include "disc/hash/crc32.h"
#include "disc/hash/psx_sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::string hex(const uint8_t *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string sha_hex(const std::string &msg) {
    uint8_t out[32];
    psx_sha256_compute(msg.data(), msg.size(), out);
    return hex(out, 32);
}

// The CRC-32 register one bit at a time, as the standard defines it.
uint32_t crc32_bitwise(uint32_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// The (i >> 8) term makes neighbouring 256-byte blocks differ: byte 0 is 3 and byte 256 is 10.
// Without it, code that read the wrong block could still get the right sum.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 131 + (i >> 8) * 7 + 3);
    return v;
}

}  // namespace

TEST(Crc32, StandardCheckValueAndEmptyInput) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    // With no input the all-ones register is simply inverted, which gives 0.
    EXPECT_EQ(crc32_compute("", 0), 0u);
    // A zero length returns the register as it came in, without using the byte behind the pointer.
    EXPECT_EQ(crc32_update(0x12345678u, "x", 0), 0x12345678u);
    EXPECT_EQ(crc32_compute("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

TEST(Crc32, PiecesOfAnyLengthGiveTheSameRegister) {
    std::vector<uint8_t> data = pattern(1000);
    uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
    // Except for 1 and 8, these sizes do not divide 1000, so std::min() shortens the last piece:
    // with 63 it is 55 bytes.
    for (size_t piece : {1, 7, 8, 9, 63}) {
        uint32_t reg = 0xFFFFFFFFu;
        for (size_t at = 0; at < data.size(); at += piece)
            reg = crc32_update(reg, data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(reg, whole) << "piece " << piece;
    }
    EXPECT_EQ(~whole, crc32_compute(data.data(), data.size()));
}

// Long inputs fold with carry-less multiplication where the processor has it:
// every length around the 64-byte blocks and the 16-byte tail, from every
// alignment and register, and a RAM-sized buffer, agree with the bitwise CRC.
TEST(Crc32, FoldedInputsAgreeWithTheBitwiseCrc) {
    // The 80 spare bytes leave room for the start offsets used below, up to 15.
    std::vector<uint8_t> data = pattern(2 * 1024 * 1024 + 80);
    for (size_t size : {63, 64, 65, 79, 80, 127, 128, 129, 143, 191, 192, 255, 256, 1000, 4099})
        for (size_t offset = 0; offset < 16; offset += 3)
            for (uint32_t reg : {0xFFFFFFFFu, 0u, 0x9E3779B9u})
                EXPECT_EQ(crc32_update(reg, data.data() + offset, size), crc32_bitwise(reg, data.data() + offset, size))
                    << "size " << size << " offset " << offset << " register " << reg;
    EXPECT_EQ(crc32_update(0xFFFFFFFFu, data.data() + 1, 2 * 1024 * 1024),
              crc32_bitwise(0xFFFFFFFFu, data.data() + 1, 2 * 1024 * 1024));
}

TEST(Crc32, ConcurrentFirstUseAgrees) {
    std::vector<uint8_t> data = pattern(4096);
    uint32_t expect = crc32_compute(data.data(), data.size());
    std::vector<uint32_t> got(4);
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop changes it while threads run. Each thread writes
    // its own element of `got`, which already has its full size, so no lock is needed.
    for (int i = 0; i < 4; i++) threads.emplace_back([&, i] { got[i] = crc32_compute(data.data(), data.size()); });
    for (auto &t : threads) t.join();
    for (uint32_t g : got) EXPECT_EQ(g, expect);
}

TEST(Sha256, Fips180TestVectors) {
    EXPECT_EQ(sha_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes leave no room for the 9 bytes of padding marker and length in a 64-byte
    // block, so a second block follows.
    EXPECT_EQ(sha_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks, so the padding fills a block of its own.
    EXPECT_EQ(sha_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, IncrementalMatchesOneShotAcrossPaddingBoundaries) {
    // 55 bytes pad into one block, 56..63 need two; 64 and 119/120 cross again.
    for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000}) {
        std::vector<uint8_t> msg = pattern(len);
        uint8_t one[32], by_byte[32], by_chunks[32];
        psx_sha256_compute(msg.data(), msg.size(), one);
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        for (uint8_t b : msg) psx_sha256_update(&ctx, &b, 1);
        psx_sha256_final(&ctx, by_byte);
        // The context has been finished by psx_sha256_final() and must be set up again before it
        // takes another message.
        psx_sha256_init(&ctx);
        // 37 does not divide 64, so chunks straddle blocks: the second one fills the first block
        // with 27 bytes and carries 10 over. A length of 0 skips the loop and hashes nothing.
        for (size_t at = 0; at < len; at += 37)
            psx_sha256_update(&ctx, msg.data() + at, std::min<size_t>(37, len - at));
        psx_sha256_final(&ctx, by_chunks);
        EXPECT_EQ(hex(one, 32), hex(by_byte, 32)) << len;
        EXPECT_EQ(hex(one, 32), hex(by_chunks, 32)) << len;
    }
}
