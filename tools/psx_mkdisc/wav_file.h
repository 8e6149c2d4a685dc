#pragma once
// 16-bit PCM sound files, read and written whole through libsndfile. Reading
// takes any file libsndfile knows (WAV, RF64, W64, AIFF, FLAC, ...) and any
// sample format, converted to 16 bits; writing makes a WAV file, or an RF64
// file when the sound is too large for WAV's 4 GiB.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct PcmAudio {
    uint32_t rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

// Errors name the file.
bool wav_read(const std::filesystem::path &path, PcmAudio &out, std::string &error);
// The file is replaced as a whole or not at all (a read-only file is kept).
bool wav_write(const std::filesystem::path &path, const PcmAudio &audio, std::string &error);
