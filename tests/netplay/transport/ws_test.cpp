// WebSocket framing pieces: SHA-1 (FIPS 180-4 vectors), Base64 (RFC 4648
// vectors), the accept key (RFC 6455 section 1.3), the text frame writer's
// header forms and the single-frame reader over a socket pair.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "netplay/transport/vlox_sha1.h"
#include "netplay/transport/vlox_ws.h"

namespace {

// Lowercase hex, two digits a byte; the third character of the buffer is the NUL.
std::string hex(const uint8_t *p, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

std::string sha1_hex(const std::string &text) {
    uint8_t d[20];
    vlox_sha1(text.data(), text.size(), d);
    return hex(d, 20);
}

// The 56-character text is a useful length: with the 0x80 byte and the 8-byte bit count it needs
// 65 bytes, so the padding spills into a second 64-byte block.
TEST(Sha1, Fips180Vectors) {
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", sha1_hex("abc"));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", sha1_hex(""));
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
              sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", sha1_hex(std::string(1000000, 'a')));
    // Fed in uneven pieces, the digest is the same.
    VLoxSha1State s;
    vlox_sha1_init(&s);
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The position moves on by the step just used before the step grows, so the pieces are 1, 4,
    // 7, 10, 13 and 16 bytes, and then the 5 that remain of the 56. The minimum matters only for
    // that last piece.
    for (size_t at = 0, step = 1; at < text.size(); at += step, step += 3)
        vlox_sha1_update(&s, text.data() + at, std::min(step, text.size() - at));
    uint8_t d[20];
    vlox_sha1_final(&s, d);
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1", hex(d, 20));
    // A null pointer with length 0 counts as the empty message.
    vlox_sha1(nullptr, 0, d);
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", hex(d, 20));
}

// The inputs cover two, one and no padding characters. The returned length leaves out the NUL.
TEST(Base64, Rfc4648Vectors) {
    const char *cases[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    for (auto &c : cases) {
        char out[16];
        const int n = vlox_base64_encode(reinterpret_cast<const uint8_t *>(c[0]), std::strlen(c[0]), out, sizeof out);
        EXPECT_EQ(int(std::strlen(c[1])), n) << c[0];
        EXPECT_STREQ(c[1], out) << c[0];
    }
    // "foobar" encodes to 8 characters and needs a ninth byte for the NUL, so a buffer of 8 is
    // refused.
    char small[8];
    EXPECT_EQ(-1, vlox_base64_encode(reinterpret_cast<const uint8_t *>("foobar"), 6, small, sizeof small));
}

TEST(WsAcceptKey, Rfc6455ExampleAndLimits) {
    char out[kVLoxWsAcceptKeySize];
    ASSERT_EQ(0, vlox_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out));
    EXPECT_STREQ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", out);
    // The GUID has 36 characters: a key of 91 makes exactly 127, and 92 makes one too many.
    EXPECT_EQ(0, vlox_ws_accept_key(std::string(91, 'k').c_str(), out));
    EXPECT_EQ(-1, vlox_ws_accept_key(std::string(92, 'k').c_str(), out)) << "key and GUID over 127 characters";
    EXPECT_EQ(0, vlox_ws_accept_key("", out)) << "the GUID alone is not empty";
    EXPECT_EQ(-1, vlox_ws_accept_key(nullptr, out));
    EXPECT_EQ(-1, vlox_ws_accept_key("k", nullptr));
}

// Unmasks a frame built by the writer: its payload, or "?" when malformed.
std::string unmask(const std::string &f, size_t header) {
    // The key is the last four header bytes in both forms, at offset 2 of a 6-byte header and
    // offset 4 of an 8-byte one. XOR undoes itself, so applying the key again restores the text.
    const uint8_t *key = reinterpret_cast<const uint8_t *>(f.data()) + header - 4;
    std::string out = f.substr(header);
    for (size_t i = 0; i < out.size(); i++) out[i] = char(out[i] ^ char(key[i % 4]));
    return out;
}

TEST(WsFrame, HeaderFormsAndMasking) {
    // The lengths sit on the edges of the header forms. Up to 125 the length fits in the second
    // byte (2 + 4 key bytes = 6); from 126 two more bytes carry it (8). 65536 no longer fits in 16
    // bits, and the writer refuses it.
    struct Case {
        size_t length;
        int result;
        size_t header;
    } cases[] = {{0, 0, 6}, {125, 0, 6}, {126, 0, 8}, {65535, 0, 8}, {65536, -1, 0}};
    for (const Case &c : cases) {
        const std::string text(c.length, 'x');
        std::string f;
        ASSERT_EQ(c.result, vlox_ws_build_text_frame(text.c_str(), 1, &f)) << c.length;
        if (c.result) {
            EXPECT_TRUE(f.empty());
            continue;
        }
        ASSERT_EQ(c.header + c.length, f.size()) << c.length;
        // The final-fragment bit plus the text opcode.
        EXPECT_EQ(0x81, uint8_t(f[0]));
        EXPECT_EQ(0x80, uint8_t(f[1]) & 0x80) << "client frames are masked";
        if (c.header == 8) {
            EXPECT_EQ(126, uint8_t(f[1]) & 127);
            // The extended length is big-endian: 126 is stored as 0x00 0x7E.
            EXPECT_EQ(c.length, size_t(uint8_t(f[2])) << 8 | uint8_t(f[3]));
        } else {
            EXPECT_EQ(c.length, size_t(uint8_t(f[1]) & 127));
        }
        EXPECT_EQ(text, unmask(f, c.header));
    }
    // A fresh key per frame; without the flag no mask bit and no key.
    std::string a, b, plain;
    ASSERT_EQ(0, vlox_ws_build_text_frame("same text here", 1, &a));
    ASSERT_EQ(0, vlox_ws_build_text_frame("same text here", 1, &b));
    // Both texts are short, so the key is in bytes 2 to 5.
    EXPECT_NE(a.substr(2, 4), b.substr(2, 4));
    ASSERT_EQ(0, vlox_ws_build_text_frame("hi", 0, &plain));
    EXPECT_EQ(std::string("\x81\x02hi", 4), plain);
    EXPECT_EQ(-1, vlox_ws_build_text_frame(nullptr, 1, &plain));
}

TEST(WsFrame, WriteAndReadOverASocketPair) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    const VLoxSocket a = VLoxSocket(sv[0]), b = VLoxSocket(sv[1]);
    char buf[300];
    // A value the reader would not set, so the 0 checked below must have been written by it.
    int closed = 7;
    // 200 characters take the longer header, so this reads back a masked frame with an extended
    // length.
    ASSERT_EQ(0, vlox_ws_write_text(a, std::string(200, 'm').c_str(), 1));
    EXPECT_EQ(200, vlox_ws_read_text(b, buf, sizeof buf, &closed));
    EXPECT_EQ(std::string(200, 'm'), buf);
    EXPECT_EQ(0, closed);
    ASSERT_EQ(0, vlox_ws_write_text(a, "", 0));
    EXPECT_EQ(0, vlox_ws_read_text(b, buf, sizeof buf, &closed));
    EXPECT_STREQ("", buf);
    ASSERT_EQ(0, vlox_ws_write_text(a, std::string(300, 'x').c_str(), 0));
    EXPECT_EQ(-1, vlox_ws_read_text(b, buf, sizeof buf, &closed)) << "no room for the text and its NUL";
    // The second byte is a zero length, so these frames are written with an explicit size of 2 and
    // not as C strings.
    const char ping[] = "\x89\x00";
    const char close_frame[] = "\x88\x00";
    char rest[300];
    // The refused read took the header but not the 300 payload bytes. They are drained here so
    // that the next read starts on a frame boundary.
    ASSERT_EQ(300, read(sv[1], rest, 300));  // what the refused read left behind
    ASSERT_EQ(2, write(sv[0], ping, 2));
    EXPECT_EQ(0, vlox_ws_read_text(b, buf, sizeof buf, &closed)) << "a ping";
    ASSERT_EQ(2, write(sv[0], close_frame, 2));
    // A close frame returns -1 like the refused text above; the closed flag tells the two apart.
    EXPECT_EQ(-1, vlox_ws_read_text(b, buf, sizeof buf, &closed));
    EXPECT_EQ(1, closed);
    close(sv[0]);
    // Reset so that the 1 below must come from the end of the stream and not from the close frame
    // before.
    closed = 0;
    EXPECT_EQ(-1, vlox_ws_read_text(b, buf, sizeof buf, &closed));
    EXPECT_EQ(1, closed) << "an orderly shutdown";
    close(sv[1]);
}

}  // namespace
