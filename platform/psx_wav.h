#pragma once
// The 44-byte header of a 16-bit PCM WAV file (RIFF, little-endian).
#include <cstdint>
#include <string>

std::string psx_wav_header(uint32_t rate, uint16_t channels, uint32_t data_bytes);
