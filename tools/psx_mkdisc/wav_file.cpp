#include "tools/psx_mkdisc/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"
#include "platform/psx_wav.h"

namespace {

struct SndfileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// A growing in-memory file for libsndfile to write into; the bytes then go to
// disk in one atomic replace.
struct MemoryFile {
    std::string bytes;
    sf_count_t pos = 0;
};

sf_count_t mem_length(void *user) { return sf_count_t(static_cast<MemoryFile *>(user)->bytes.size()); }

sf_count_t mem_seek(sf_count_t offset, int whence, void *user) {
    auto *f = static_cast<MemoryFile *>(user);
    const sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? sf_count_t(f->bytes.size()) : 0;
    if (base + offset < 0) return -1;
    f->pos = base + offset;
    return f->pos;
}

sf_count_t mem_read(void *ptr, sf_count_t count, void *user) {
    auto *f = static_cast<MemoryFile *>(user);
    const sf_count_t n = std::clamp<sf_count_t>(sf_count_t(f->bytes.size()) - f->pos, 0, count);
    std::memcpy(ptr, f->bytes.data() + f->pos, size_t(n));
    f->pos += n;
    return n;
}

sf_count_t mem_write(const void *ptr, sf_count_t count, void *user) {
    auto *f = static_cast<MemoryFile *>(user);
    if (size_t(f->pos + count) > f->bytes.size()) f->bytes.resize(size_t(f->pos + count));
    std::memcpy(f->bytes.data() + f->pos, ptr, size_t(count));
    f->pos += count;
    return count;
}

sf_count_t mem_tell(void *user) { return static_cast<MemoryFile *>(user)->pos; }

}  // namespace

bool wav_read(const std::filesystem::path &path, PcmAudio &out, std::string &error) {
    if (!psx_file_check_regular(path, &error)) return false;  // a FIFO would hold the open
    SF_INFO info{};
    SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        error = path.string() + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        error = path.string() + ": no sound in the file";
        return false;
    }
    out.rate = uint32_t(info.samplerate);
    out.channels = info.channels;
    out.samples.clear();
    out.samples.reserve(size_t(info.frames) * size_t(info.channels));
    // Read as floats in [-1, 1), the one form every sample format converts to
    // without loss at 16 bits (libsndfile's short reads of float files truncate).
    std::vector<float> chunk(4096 * size_t(info.channels));
    sf_count_t got;
    while ((got = sf_readf_float(file.get(), chunk.data(), 4096)) > 0)
        for (size_t i = 0; i < size_t(got) * size_t(info.channels); ++i)
            out.samples.push_back(int16_t(std::clamp(std::lround(chunk[i] * 32768.0f), -32768L, 32767L)));
    return true;  // a file shorter than its header says keeps what it has
}

bool wav_write(const std::filesystem::path &path, const PcmAudio &audio, std::string &error) {
    MemoryFile memory;
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    info.samplerate = int(audio.rate);
    info.channels = audio.channels;
    // A plain WAV file unless the sound needs RF64's 64-bit sizes.
    const bool fits_wav = psx_wav_fits(uint64_t(audio.samples.size()) * 2);
    info.format = (fits_wav ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_PCM_16;
    SndfileHandle file(sf_open_virtual(&io, SFM_WRITE, &info, &memory));
    if (!file) {
        error = path.string() + ": " + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t frames = sf_count_t(audio.frames());
    if (sf_writef_short(file.get(), audio.samples.data(), frames) != frames) {
        error = path.string() + ": " + sf_strerror(file.get());
        return false;
    }
    file.reset();  // writes the final sizes into the header
    return psx_write_file_atomic(path, memory.bytes, &error);
}
