/*
 * Checks the hunk decompressors on data packed here with zstd, liblzma and zlib, so no CHD file is
 * involved. sample_hunk builds plain CD frames, make_cdzs strips them and packs them through
 * zstd_pack, and a ChdCodecs object must turn the result back into the plain bytes. Each format is
 * also tried with a stream cut short or an output size that does not match, which the decoder has
 * to refuse.
 */
#include "chd_fixtures.h"
#include "disc/image/chd.h"
#include "disc/image/chd_codecs.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

using namespace chd_test;

namespace {

std::vector<uint8_t> zstd_pack(const std::vector<uint8_t> &in) {
    // ZSTD_compressBound gives the worst-case size, so a single call has room; the buffer is then
    // cut to the bytes really written.
    std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
    size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
    out.resize(n);
    return out;
}

// A hunk of `frames` frames: Form 1 sectors, one audio frame, non-zero subcode.
std::vector<uint8_t> sample_hunk(uint32_t frames) {
    std::vector<uint8_t> hunk;
    for (uint32_t f = 0; f < frames; f++) {
        // Frame 2 is the audio frame, so a hunk needs at least three frames to hold one. A frame
        // is 2352 sector bytes plus 96 subcode bytes: 8 frames make 19584 bytes, 27 make 66096.
        std::vector<uint8_t> sector = f == 2 ? audio_sectors(1, f) : form1_sector(100 + f);
        append(hunk, sector);
        for (int i = 0; i < 96; i++) hunk.push_back(uint8_t(f + i));
    }
    return hunk;
}

// Lays a hunk out as cdzs: ECC bitmap, base length, zstd sectors, zstd subcode.
// Form 1 frames lose their sync and parity, as a CHD writer strips them.
std::vector<uint8_t> make_cdzs(const std::vector<uint8_t> &hunk, uint32_t frames) {
    std::vector<uint8_t> sectors, subcode, bitmap((frames + 7) / 8, 0);
    for (uint32_t f = 0; f < frames; f++) {
        std::vector<uint8_t> s(hunk.begin() + f * 2448, hunk.begin() + f * 2448 + 2352);
        // The audio frame has no parity to rebuild, so its bit stays 0 and its bytes are kept
        // whole. Bits fill from the low end: 8 frames give the bitmap byte 0xFB.
        if (f != 2) {
            bitmap[f / 8] |= uint8_t(1 << (f % 8));
            std::fill(s.begin(), s.begin() + 12, 0);
            std::fill(s.begin() + 2076, s.end(), 0);
        }
        append(sectors, s);
        subcode.insert(subcode.end(), hunk.begin() + f * 2448 + 2352, hunk.begin() + (f + 1) * 2448);
    }
    auto zs = zstd_pack(sectors), zsub = zstd_pack(subcode);
    std::vector<uint8_t> out = bitmap;
    // The base length is big-endian and gains a third byte once the hunk reaches 65536 bytes:
    // 19584 takes two, 66096 takes three. A decoder with another limit would start the zstd data
    // one byte off.
    if (hunk.size() >= 65536) out.push_back(uint8_t(zs.size() >> 16));
    out.push_back(uint8_t(zs.size() >> 8));
    out.push_back(uint8_t(zs.size()));
    append(out, zs);
    append(out, zsub);
    return out;
}

}  // namespace

TEST(ChdCodecs, CdzsHunksRebuildSyncAndEcc) {
    ChdCodecs codecs;
    for (uint32_t frames : {8u, 27u}) {  // 2- and 3-byte base length
        auto hunk = sample_hunk(frames);
        auto packed = make_cdzs(hunk, frames);
        std::vector<uint8_t> out(hunk.size());
        ASSERT_TRUE(
            codecs.decode_hunk(chd_fourcc("cdzs"), packed.data(), packed.size(), out.data(), uint32_t(hunk.size())));
        EXPECT_EQ(out, hunk) << frames;
        // Bitmap bit cleared: the stripped frame keeps its zeroed sync and parity.
        packed[0] &= 0xFE;
        ASSERT_TRUE(
            codecs.decode_hunk(chd_fourcc("cdzs"), packed.data(), packed.size(), out.data(), uint32_t(hunk.size())));
        EXPECT_NE(out, hunk);
        // Cut into the subcode stream: refused.
        EXPECT_FALSE(codecs.decode_hunk(chd_fourcc("cdzs"), packed.data(), packed.size() - 3, out.data(),
                                        uint32_t(hunk.size())));
    }
    // Generic zstd: the whole hunk as one frame.
    auto hunk = sample_hunk(8);
    auto packed = zstd_pack(hunk);
    std::vector<uint8_t> out(hunk.size());
    ASSERT_TRUE(
        codecs.decode_hunk(chd_fourcc("zstd"), packed.data(), packed.size(), out.data(), uint32_t(hunk.size())));
    EXPECT_EQ(out, hunk);
    EXPECT_FALSE(codecs.decode_hunk(chd_fourcc("zstd"), packed.data(), packed.size(), out.data(),
                                    uint32_t(hunk.size() - 2448)));  // wrong size is refused
    EXPECT_FALSE(ChdCodecs::known(chd_fourcc("huff")));
}

TEST(ChdCodecs, LzmaWithoutEndMarkerGivesExactlyTheExpectedBytes) {
    std::vector<uint8_t> plain = sample_hunk(8);
    plain.resize(18816);
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 6);
    // lzma_raw is given only buffers and sizes, so lc, lp and pb must be the values the decoder
    // assumes. The 64 KiB dictionary is larger than the 18816 input bytes.
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.dict_size = 1 << 16;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> packed(plain.size() * 2 + 1024);
    size_t pos = 0;
    ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), packed.data(), &pos, packed.size()),
              LZMA_OK);
    packed.resize(pos);
    ChdCodecs codecs;
    std::vector<uint8_t> out(plain.size() + 100, 0xCC);
    ASSERT_TRUE(codecs.lzma_raw(packed.data(), packed.size(), out.data(), plain.size()));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_EQ(out[plain.size()], 0xCC);  // nothing written past the expected size
    EXPECT_FALSE(codecs.lzma_raw(packed.data(), packed.size() / 2, out.data(), plain.size()));

    // Raw deflate the same way.
    z_stream z{};
    // Window bits of -15 select raw deflate, without zlib header or checksum. deflateBound comes
    // after the init because it sizes the buffer for these settings, so that one Z_FINISH call can
    // complete.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> d(deflateBound(&z, uLong(plain.size())));
    z.next_in = plain.data();
    z.avail_in = uInt(plain.size());
    z.next_out = d.data();
    z.avail_out = uInt(d.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    d.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_TRUE(codecs.inflate_raw(d.data(), d.size(), out.data(), plain.size()));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    // The buffer has 100 spare bytes, so 18817 would fit; the call must fail because the stream
    // ends after 18816.
    EXPECT_FALSE(codecs.inflate_raw(d.data(), d.size(), out.data(), plain.size() + 1));
}
