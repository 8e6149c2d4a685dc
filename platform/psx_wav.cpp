/*
 * Builds the WAV header by appending each field low byte first, so the bytes come out the same on
 * a host of either byte order.
 */
#include "platform/psx_wav.h"

namespace {

void put16(std::string &s, uint16_t v) {
    s += (char)(v & 0xFF);
    s += (char)(v >> 8);
}

void put32(std::string &s, uint32_t v) {
    put16(s, (uint16_t)(v & 0xFFFF));
    put16(s, (uint16_t)(v >> 16));
}

}  // namespace

std::string psx_wav_header(uint32_t rate, uint16_t channels, uint32_t data_bytes) {
    std::string h;
    h.reserve(44);
    h += "RIFF";
    put32(h, 36 + data_bytes);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);  // PCM
    put16(h, channels);
    put32(h, rate);
    // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400.
    put32(h, rate * channels * 2u);
    put16(h, (uint16_t)(channels * 2));
    put16(h, 16);
    h += "data";
    put32(h, data_bytes);
    return h;
}
