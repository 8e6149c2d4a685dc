/*
 * Turns one compressed hunk into its raw bytes. decode_hunk picks the codec by FourCC: the generic
 * ones write straight into the caller's buffer, while the CD ones unpack sector data and subcode
 * as two separate streams into scratch vectors and then interleave them into 2448-byte frames. The
 * CD paths reuse the base decoders, which fail unless the output is filled exactly. Library
 * contexts and scratch vectors live in State and are overwritten by the next call, so one object
 * can serve only one call at a time.
 */
#include "disc/image/chd_codecs.h"

#include "disc/cdrom/cd_sector.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFrameBytes = 2448;
constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubcodeBytes = 96;

constexpr uint32_t kCdlz = chd_fourcc("cdlz"), kCdzl = chd_fourcc("cdzl"), kCdfl = chd_fourcc("cdfl"),
                   kCdzs = chd_fourcc("cdzs"), kZlib = chd_fourcc("zlib"), kLzma = chd_fourcc("lzma"),
                   kZstd = chd_fourcc("zstd");

// libFLAC reads frames straight from the hunk bytes; the samples go out as
// big-endian 16-bit pairs, the container's byte order for CD audio.
struct FlacSource {
    const uint8_t *in;
    size_t size;
    size_t pos;
    uint8_t *out;
    size_t out_samples;  // stereo samples wanted
    // Stereo samples written so far; at 4 bytes each, the next one goes to out + got * 4.
    size_t got;
    bool bad;
};

// libFLAC reads ahead into its own buffer, so pos can run past the FLAC frames into the deflate
// data behind them; it does not mark where the audio ends.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes, void *data) {
    auto *src = static_cast<FlacSource *>(data);
    size_t n = std::min(*bytes, src->size - src->pos);
    std::memcpy(buffer, src->in + src->pos, n);
    src->pos += n;
    *bytes = n;
    return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// Without a tell callback libFLAC cannot report a decode position, and decode_cd_flac needs that
// to find the subcode.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *data) {
    *offset = static_cast<FlacSource *>(data)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                          const FLAC__int32 *const buffer[], void *data) {
    auto *src = static_cast<FlacSource *>(data);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        src->got + frame->header.blocksize > src->out_samples) {
        src->bad = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t *p = src->out + src->got * 4;
    for (uint32_t i = 0; i < frame->header.blocksize; i++) {
        for (int c = 0; c < 2; c++) {
            uint16_t v = uint16_t(buffer[c][i]);
            *p++ = uint8_t(v >> 8);
            *p++ = uint8_t(v);
        }
    }
    src->got += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// After an error libFLAC would look for the next frame and carry on. This callback cannot stop it,
// so it leaves a flag for the decode loop to test.
void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *data) {
    static_cast<FlacSource *>(data)->bad = true;
}

}  // namespace

struct ChdCodecs::State {
    z_stream z{};
    // Set once inflateInit2 has succeeded; it decides between init and reset, and whether
    // inflateEnd is due.
    bool z_ready = false;
    lzma_stream lz = LZMA_STREAM_INIT;
    ZSTD_DCtx *zstd = nullptr;
    FLAC__StreamDecoder *flac = nullptr;
    std::vector<uint8_t> sectors, subcode;
};

ChdCodecs::ChdCodecs() : s_(std::make_unique<State>()) {}

ChdCodecs::~ChdCodecs() {
    if (s_->z_ready) inflateEnd(&s_->z);
    lzma_end(&s_->lz);
    if (s_->zstd) ZSTD_freeDCtx(s_->zstd);
    if (s_->flac) FLAC__stream_decoder_delete(s_->flac);
}

// A codec listed here needs a branch in decode_hunk too, which answers false for a FourCC it does
// not handle.
bool ChdCodecs::known(uint32_t f) {
    return f == kCdlz || f == kCdzl || f == kCdfl || f == kCdzs || f == kZlib || f == kLzma || f == kZstd;
}

bool ChdCodecs::inflate_raw(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size) {
    z_stream &z = s_->z;
    if (!s_->z_ready) {
        // Negative window bits mean raw deflate, with no zlib header or checksum, and a 32 KiB
        // window.
        if (inflateInit2(&z, -15) != Z_OK) return false;
        s_->z_ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return false;
    }
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = uInt(in_size);
    z.next_out = out;
    z.avail_out = uInt(out_size);
    int rc = inflate(&z, Z_FINISH);
    // A full output buffer may stop inflate before it sees the end of the stream, giving
    // Z_BUF_ERROR, so the byte count decides. The reset has put total_out back to 0, so it counts
    // this call alone.
    return (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) && z.total_out == out_size;
}

// Raw LZMA1 (lc 3, lp 0, pb 2) without an end marker: the output buffer is
// exactly the expected size, so the decoder cannot run on past it.
bool ChdCodecs::lzma_raw(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size) {
    lzma_options_lzma opt{};
    // A dictionary as large as the output lets a match reach back to its first byte; 4096 is
    // liblzma's minimum.
    opt.dict_size = std::max<uint32_t>(4096, uint32_t(out_size));
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream &lz = s_->lz;
    if (lzma_raw_decoder(&lz, filters) != LZMA_OK) return false;
    lz.next_in = in;
    lz.avail_in = in_size;
    lz.next_out = out;
    lz.avail_out = out_size;
    while (lz.avail_out > 0) {
        lzma_ret rc = lzma_code(&lz, LZMA_RUN);
        if (rc == LZMA_STREAM_END) break;
        if (rc != LZMA_OK) return false;
        // With the input used up, one LZMA_FINISH call lets the decoder hand over what it still
        // holds; if the output is short even then, the final check fails.
        if (lz.avail_in == 0 && lz.avail_out > 0) {
            rc = lzma_code(&lz, LZMA_FINISH);
            if (rc != LZMA_OK && rc != LZMA_STREAM_END) return false;
            break;
        }
    }
    return lz.avail_out == 0;
}

bool ChdCodecs::zstd(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size) {
    if (!s_->zstd && !(s_->zstd = ZSTD_createDCtx())) return false;
    size_t n = ZSTD_decompressDCtx(s_->zstd, out, out_size, in, in_size);
    return !ZSTD_isError(n) && n == out_size;
}

bool ChdCodecs::decode_hunk(uint32_t fourcc, const uint8_t *in, size_t in_size, uint8_t *out, uint32_t hunk_bytes) {
    if (fourcc == kZlib) return inflate_raw(in, in_size, out, hunk_bytes);
    if (fourcc == kLzma) return lzma_raw(in, in_size, out, hunk_bytes);
    if (fourcc == kZstd) return zstd(in, in_size, out, hunk_bytes);
    if (hunk_bytes % kFrameBytes != 0) return false;
    if (fourcc == kCdfl) return decode_cd_flac(in, in_size, out, hunk_bytes);
    if (fourcc == kCdlz || fourcc == kCdzl || fourcc == kCdzs) return decode_cd(fourcc, in, in_size, out, hunk_bytes);
    return false;
}

// ECC bitmap, base length, sector stream, subcode stream; frames whose bit is
// set get their sync and P/Q parity rebuilt.
bool ChdCodecs::decode_cd(uint32_t fourcc, const uint8_t *in, size_t in_size, uint8_t *out, uint32_t hunk_bytes) {
    const uint32_t frames = hunk_bytes / kFrameBytes;
    const size_t bitmap_bytes = (frames + 7) / 8;
    // A 19584-byte hunk has 8 frames, so 1 bitmap byte and 2 length bytes come before the sector
    // stream; 27 frames make 66096 bytes and take 4 and 3.
    const size_t length_bytes = hunk_bytes < 65536 ? 2 : 3;
    if (in_size < bitmap_bytes + length_bytes) return false;
    size_t base = 0;
    for (size_t i = 0; i < length_bytes; i++) base = base << 8 | in[bitmap_bytes + i];
    const size_t header = bitmap_bytes + length_bytes;
    if (base > in_size - header) return false;
    const uint8_t *sector_stream = in + header, *sub_stream = sector_stream + base;
    const size_t sub_size = in_size - header - base;

    std::vector<uint8_t> &sectors = s_->sectors, &subcode = s_->subcode;
    sectors.resize(size_t(frames) * kSectorBytes);
    subcode.resize(size_t(frames) * kSubcodeBytes);
    bool ok;
    if (fourcc == kCdlz)
        ok = lzma_raw(sector_stream, base, sectors.data(), sectors.size()) &&
             inflate_raw(sub_stream, sub_size, subcode.data(), subcode.size());
    else if (fourcc == kCdzl)
        ok = inflate_raw(sector_stream, base, sectors.data(), sectors.size()) &&
             inflate_raw(sub_stream, sub_size, subcode.data(), subcode.size());
    else
        ok = zstd(sector_stream, base, sectors.data(), sectors.size()) &&
             zstd(sub_stream, sub_size, subcode.data(), subcode.size());
    if (!ok) return false;

    // Reached only with both buffers completely filled, so no bytes of an earlier hunk can get
    // into out.
    for (uint32_t f = 0; f < frames; f++) {
        uint8_t *frame = out + size_t(f) * kFrameBytes;
        std::memcpy(frame, &sectors[size_t(f) * kSectorBytes], kSectorBytes);
        std::memcpy(frame + kSectorBytes, &subcode[size_t(f) * kSubcodeBytes], kSubcodeBytes);
        // The lowest bit comes first: frame 10 is bit 2 of byte 1. The rebuild works on the frame
        // in out and must follow the copy, which would overwrite it.
        if (in[f / 8] & (1u << (f % 8))) {
            std::memcpy(frame, kCdSync, sizeof kCdSync);
            cd_sector_generate_ecc(frame);
        }
    }
    return true;
}

// FLAC frames of the sector bytes (big-endian stereo samples), then raw deflate
// of the subcode, starting where the FLAC data ended.
bool ChdCodecs::decode_cd_flac(const uint8_t *in, size_t in_size, uint8_t *out, uint32_t hunk_bytes) {
    const uint32_t frames = hunk_bytes / kFrameBytes;
    std::vector<uint8_t> &sectors = s_->sectors, &subcode = s_->subcode;
    sectors.resize(size_t(frames) * kSectorBytes);
    subcode.resize(size_t(frames) * kSubcodeBytes);
    if (!s_->flac && !(s_->flac = FLAC__stream_decoder_new())) return false;
    FLAC__StreamDecoder *dec = s_->flac;
    // 588 stereo samples of 4 bytes make one 2352-byte sector; 8 frames want 4704 samples.
    FlacSource src{in, in_size, 0, sectors.data(), size_t(frames) * 588, 0, false};
    if (FLAC__stream_decoder_init_stream(dec, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                         flac_error, &src) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    bool ok = true;
    // Every step consumes input or fails, so the input size bounds the steps.
    for (size_t step = 0; src.got < src.out_samples; step++) {
        if (step > in_size + 16) {
            ok = false;
            break;
        }
        // process_single can return true at the end of the input, so the state is tested too; the
        // values from END_OF_STREAM upwards are the end and the states that cannot go on.
        if (!FLAC__stream_decoder_process_single(dec) || src.bad ||
            FLAC__stream_decoder_get_state(dec) >= FLAC__STREAM_DECODER_END_OF_STREAM) {
            ok = false;
            break;
        }
    }
    FLAC__uint64 position = 0;
    // The position leaves out bytes libFLAC has buffered but not decoded. It has to be read before
    // finish, which drops that buffer and makes the decoder ready for the next init.
    if (ok && !FLAC__stream_decoder_get_decode_position(dec, &position)) ok = false;
    FLAC__stream_decoder_finish(dec);
    if (!ok || position > in_size) return false;
    if (!inflate_raw(in + position, in_size - size_t(position), subcode.data(), subcode.size())) return false;
    for (uint32_t f = 0; f < frames; f++) {
        std::memcpy(out + size_t(f) * kFrameBytes, &sectors[size_t(f) * kSectorBytes], kSectorBytes);
        std::memcpy(out + size_t(f) * kFrameBytes + kSectorBytes, &subcode[size_t(f) * kSubcodeBytes], kSubcodeBytes);
    }
    return true;
}
