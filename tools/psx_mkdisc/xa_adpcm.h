#pragma once
// CD-ROM XA ADPCM (4-bit) sectors: an encoder from 16-bit PCM and a decoder that
// follows the drive's decoding, so tests can compare the round trip.
#include <cstddef>
#include <cstdint>

constexpr size_t kXaStereoFramesPerSector = 2016;  // 18 groups x 4 unit pairs x 28
constexpr size_t kXaMonoSamplesPerSector = 4032;   // 18 groups x 8 units x 28
constexpr size_t kXaSectorDataBytes = 2324;        // Form 2 user data

struct XaHistory {
    int32_t old = 0;
    int32_t older = 0;
};

// Encodes one sector's worth of PCM into the 2324-byte Form 2 user data.
// Stereo: `pcm` holds interleaved frames; mono: plain samples. Missing input
// beyond `count` (frames or samples) is silence. Histories carry between sectors.
void xa_encode_sector(const int16_t *pcm, size_t count, bool stereo, XaHistory &left, XaHistory &right,
                      uint8_t *out2324);

// Decodes one sector (2324 bytes from byte 24 of the raw sector) into
// interleaved stereo frames (mono samples go to both channels). Returns the
// frame count: 2016 stereo or 4032 mono.
size_t xa_decode_sector(const uint8_t *data, bool stereo, XaHistory &left, XaHistory &right, int16_t *out_frames);

// XA coding byte: bit 0 stereo, bits 2-3 rate (0 = 37,800 Hz, 1 = 18,900 Hz), 4-bit samples.
uint8_t xa_coding_byte(bool stereo, uint32_t rate);
