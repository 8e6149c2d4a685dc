/*
 * Packs 16-bit PCM into 4-bit ADPCM sectors and unpacks them again. A sector has 18 groups of 128
 * bytes, each with eight units of 28 samples; the encoder tries its filters and ranges on a unit
 * and keeps the pair that decodes closest to the input. Both directions predict from the last two
 * decoded samples in XaHistory, so units must be handled in order and the histories carried on to
 * the next sector.
 */
#include "tools/psx_mkdisc/xa_adpcm.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int K0[4] = {0, 60, 115, 98};
constexpr int K1[4] = {0, 0, -52, -55};
constexpr int kGroups = 18;
constexpr int kSamplesPerUnit = 28;

int32_t clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

// The weights are 64ths and the 32 rounds: filter 1 with old = 640 gives (640 * 60 + 32) >> 6 =
// 600.
int32_t predict(const XaHistory &h, int filter) { return (h.old * K0[filter] + h.older * K1[filter] + 32) >> 6; }

// Best filter and range for 28 samples: the one whose decoded output is closest
// (squared error), given the decoder's history. Writes nibbles and updates `h`.
uint8_t encode_unit(const int16_t *in, XaHistory &h, uint8_t *nibbles) {
    int64_t best_err = std::numeric_limits<int64_t>::max();
    int best_filter = 0, best_range = 0;
    for (int filter = 0; filter < 4; filter++) {
        for (int range = 0; range <= 12; range++) {
            const int shift = 12 - range;
            // Each trial runs on a copy, so a losing pair leaves no trace in the real history.
            XaHistory t = h;
            int64_t err = 0;
            // The error never shrinks, so a pair no better than the best so far is given up
            // midway. On a tie the earlier pair stays.
            for (int i = 0; i < kSamplesPerUnit && err < best_err; i++) {
                int32_t pred = predict(t, filter);
                // Half a step is added to round to the nearest: at shift 4 a difference of 40
                // gives (40 + 8) >> 4 = 3, which decodes to 48.
                int32_t n = std::clamp((in[i] - pred + ((1 << shift) >> 1)) >> shift, -8, 7);
                int32_t dec = clamp16(n * (1 << shift) + pred);
                err += int64_t(in[i] - dec) * (in[i] - dec);
                t.older = t.old;
                t.old = dec;
            }
            if (err < best_err) best_err = err, best_filter = filter, best_range = range;
        }
    }
    const int shift = 12 - best_range;
    // The winning pair runs once more on the real history. That takes the decoded value, not the
    // input, so it stays in step with the decoder's.
    for (int i = 0; i < kSamplesPerUnit; i++) {
        int32_t pred = predict(h, best_filter);
        int32_t n = std::clamp((in[i] - pred + ((1 << shift) >> 1)) >> shift, -8, 7);
        nibbles[i] = uint8_t(n & 0x0F);
        h.older = h.old;
        h.old = clamp16(n * (1 << shift) + pred);
    }
    return uint8_t(best_filter << 4 | best_range);
}

void decode_unit(const uint8_t *group, int unit, XaHistory &h, int16_t *out, size_t stride) {
    const uint8_t header = group[4 + unit];
    const int range = header & 0x0F, filter = (header >> 4) & 3;
    const int shift = range <= 12 ? 12 - range : 0;
    for (int k = 0; k < kSamplesPerUnit; k++) {
        // Sample k of all eight units sits in one 4-byte row, two units to a byte with the even
        // one in the low nibble. Sample 2 of unit 5 is the high nibble of byte 16 + 8 + 2 = 26.
        uint8_t byte = group[16 + 4 * k + unit / 2];
        int32_t nibble = (unit & 1) ? byte >> 4 : byte & 0x0F;
        nibble = nibble >= 8 ? nibble - 16 : nibble;
        int32_t s = clamp16(nibble * (1 << shift) + predict(h, filter));
        h.older = h.old;
        h.old = s;
        out[size_t(k) * stride] = int16_t(s);
    }
}

}  // namespace

uint8_t xa_coding_byte(bool stereo, uint32_t rate) {
    return uint8_t((stereo ? 0x01 : 0x00) | (rate == 18900 ? 0x04 : 0x00));
}

void xa_encode_sector(const int16_t *pcm, size_t count, bool stereo, XaHistory &left, XaHistory &right, uint8_t *out) {
    // Nibbles are ORed in below, so the buffer must start at zero. The bytes after the groups,
    // from 18 * 128 = 2304 on, stay zero.
    std::memset(out, 0, kXaSectorDataBytes);
    for (int g = 0; g < kGroups; g++) {
        uint8_t *group = out + 128 * g;
        for (int unit = 0; unit < 8; unit++) {
            int16_t in[kSamplesPerUnit];
            for (int i = 0; i < kSamplesPerUnit; i++) {
                size_t index;
                if (stereo) {
                    // Two neighbouring units cover the same 28 frames, left then right: unit 5 of
                    // group 1 starts at frame 112 + 56 = 168, which is pcm[337].
                    size_t frame = size_t(g) * 112 + size_t(unit / 2) * 28 + size_t(i);
                    index = frame < count ? frame * 2 + size_t(unit & 1) : SIZE_MAX;
                } else {
                    size_t sample = size_t(g) * 224 + size_t(unit) * 28 + size_t(i);
                    index = sample < count ? sample : SIZE_MAX;
                }
                in[i] = index == SIZE_MAX ? 0 : pcm[index];
            }
            XaHistory &h = stereo && (unit & 1) ? right : left;
            uint8_t nibbles[kSamplesPerUnit];
            uint8_t header = encode_unit(in, h, nibbles);
            group[4 + unit] = header;
            // The header area holds units 0-3, 0-7, 4-7 (two spare copies).
            if (unit < 4)
                group[unit] = header;
            else
                group[8 + unit] = header;
            for (int k = 0; k < kSamplesPerUnit; k++)
                group[16 + 4 * k + unit / 2] |= uint8_t(nibbles[k] << ((unit & 1) * 4));
        }
    }
}

size_t xa_decode_sector(const uint8_t *data, bool stereo, XaHistory &left, XaHistory &right, int16_t *out) {
    for (int g = 0; g < kGroups; g++) {
        const uint8_t *group = data + 128 * g;
        if (stereo) {
            for (int pair = 0; pair < 4; pair++) {
                int16_t *frames = out + (size_t(g) * 112 + size_t(pair) * 28) * 2;
                decode_unit(group, 2 * pair, left, frames, 2);
                decode_unit(group, 2 * pair + 1, right, frames + 1, 2);
            }
        } else {
            for (int unit = 0; unit < 8; unit++) {
                int16_t mono[kSamplesPerUnit];
                decode_unit(group, unit, left, mono, 1);
                int16_t *frames = out + (size_t(g) * 224 + size_t(unit) * 28) * 2;
                for (int k = 0; k < kSamplesPerUnit; k++) frames[2 * k] = frames[2 * k + 1] = mono[k];
            }
        }
    }
    // Mono runs on the left history alone; the copy gives a stereo sector that follows the same
    // start on both sides.
    if (!stereo) right = left;
    return stereo ? kXaStereoFramesPerSector : kXaMonoSamplesPerSector;
}
