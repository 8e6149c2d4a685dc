#include "tools/psx_mkdisc/wav_file.h"

#include <cstring>
#include <fstream>

#include "platform/psx_atomic_file.h"
#include "platform/psx_wav.h"

namespace {

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

bool wav_read(const std::filesystem::path &path, PcmAudio &out, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    uint8_t riff[12];
    if (!in.read(reinterpret_cast<char *>(riff), 12) || std::memcmp(riff, "RIFF", 4) || std::memcmp(riff + 8, "WAVE", 4)) {
        error = path.string() + ": not a RIFF WAVE file";
        return false;
    }
    bool have_format = false;
    uint8_t chunk[8];
    while (in.read(reinterpret_cast<char *>(chunk), 8)) {
        uint32_t size = le32(chunk + 4);
        if (!std::memcmp(chunk, "fmt ", 4) && size >= 16 && size <= 64) {
            uint8_t fmt[64];
            in.read(reinterpret_cast<char *>(fmt), size + (size & 1));
            uint16_t tag = le16(fmt);
            // 0xFFFE (extensible) carries plain PCM in what sox writes for >2 channels.
            if ((tag != 1 && tag != 0xFFFE) || le16(fmt + 14) != 16) {
                error = path.string() + ": only 16-bit PCM is supported";
                return false;
            }
            out.channels = le16(fmt + 2);
            out.rate = le32(fmt + 4);
            have_format = out.channels > 0;
        } else if (!std::memcmp(chunk, "data", 4) && have_format) {
            std::streampos here = in.tellg();
            in.seekg(0, std::ios::end);
            uint64_t available = uint64_t(in.tellg() - here);
            in.seekg(here);
            uint64_t bytes = std::min<uint64_t>(size, available) & ~uint64_t(1);
            out.samples.resize(bytes / 2);
            in.read(reinterpret_cast<char *>(out.samples.data()), std::streamsize(bytes));
            out.samples.resize(out.samples.size() - out.samples.size() % size_t(out.channels));
            return true;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    error = path.string() + ": no PCM data chunk";
    return false;
}

bool wav_write(const std::filesystem::path &path, const PcmAudio &audio, std::string &error) {
    const uint64_t data_bytes = uint64_t(audio.samples.size()) * 2;
    if (!psx_wav_fits(data_bytes)) {
        error = path.string() + ": more sound than a WAV file can hold (4 GiB)";
        return false;
    }
    std::string bytes = psx_wav_header(audio.rate, uint16_t(audio.channels), uint32_t(data_bytes));
    bytes.append(reinterpret_cast<const char *>(audio.samples.data()), size_t(data_bytes));
    return psx_write_file_atomic(path, bytes, &error);
}
