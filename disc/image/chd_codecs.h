#pragma once
// Hunk codecs of CHD v5 (internal to the CHD reader). Each decoder fills exactly
// `out_size` bytes or fails; the decoder objects are reused between hunks.
#include <cstddef>
#include <cstdint>
#include <memory>

class ChdCodecs {
public:
    ChdCodecs();
    ~ChdCodecs();
    ChdCodecs(const ChdCodecs &) = delete;
    ChdCodecs &operator=(const ChdCodecs &) = delete;

    // The codec (FourCC) can be decoded here.
    static bool known(uint32_t fourcc);
    // Decodes one compressed hunk into `hunk_bytes` bytes of `out`.
    bool decode_hunk(uint32_t fourcc, const uint8_t *in, size_t in_size, uint8_t *out, uint32_t hunk_bytes);

    // The base codecs, exposed for tests: exactly `out_size` bytes or false.
    bool inflate_raw(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size);
    bool lzma_raw(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size);
    bool zstd(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size);

private:
    bool decode_cd(uint32_t fourcc, const uint8_t *in, size_t in_size, uint8_t *out, uint32_t hunk_bytes);
    bool decode_cd_flac(const uint8_t *in, size_t in_size, uint8_t *out, uint32_t hunk_bytes);
    struct State;
    std::unique_ptr<State> s_;
};

constexpr uint32_t chd_fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
