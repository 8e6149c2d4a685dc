#pragma once
// 16-bit PCM WAV files (what sox writes), read whole.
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

bool wav_read(const std::filesystem::path &path, PcmAudio &out, std::string &error);
bool wav_write(const std::filesystem::path &path, const PcmAudio &audio, std::string &error);
