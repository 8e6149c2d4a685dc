#pragma once
// The 44-byte header of a 16-bit PCM WAV file (RIFF, little-endian).
#include <cstdint>
#include <string>

std::string psx_wav_header(uint32_t rate, uint16_t channels, uint32_t data_bytes);

// The most sound data one WAV file can describe: its RIFF size field is 32
// bits and counts the 36 header bytes after it. Writers refuse more rather
// than let the sizes wrap into a file that claims to be short.
constexpr uint64_t kPsxWavMaxDataBytes = 0xFFFFFFFFull - 36;
inline bool psx_wav_fits(uint64_t data_bytes) { return data_bytes <= kPsxWavMaxDataBytes; }
