#pragma once
// CD images for the CHD tests: raw sectors built here, cue sheets, and CHDs
// made from them by chdman (run with an argument vector).
#include "disc/cdrom/cd_sector.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/run_program.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace chd_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> form1_sector(uint32_t lba, bool last = false) {
    std::vector<uint8_t> s(2352);
    std::vector<uint8_t> user(2048);
    for (size_t i = 0; i < 2048; i++) user[i] = uint8_t(lba * 7 + i);
    const uint8_t sub[4] = {0, 0, uint8_t(last ? 0x89 : 0x08), 0};
    cd_sector_make_mode2_form1(s.data(), lba, sub, user.data());
    return s;
}

inline std::vector<uint8_t> mode1_sector(uint32_t lba) {
    std::vector<uint8_t> s(2352, 0);
    cd_sector_write_header(s.data(), lba, 1);
    for (size_t i = 0; i < 2048; i++) s[16 + i] = uint8_t(lba * 3 + i * 5);
    uint32_t edc = cd_sector_edc(s.data(), 2064);
    std::memcpy(&s[2064], &edc, 4);
    cd_sector_generate_ecc(s.data());
    return s;
}

// Sawtooth CD audio, little-endian stereo as in a BIN.
inline std::vector<uint8_t> audio_sectors(size_t count, uint32_t seed = 0) {
    std::vector<uint8_t> v;
    for (size_t n = 0; n < count * 588; n++) {
        uint16_t l = uint16_t(((n + seed) * 64) & 0xFFFF) - 32768, r = uint16_t(32767 - (((n + seed) * 64) & 0xFFFF));
        v.insert(v.end(), {uint8_t(l), uint8_t(l >> 8), uint8_t(r), uint8_t(r >> 8)});
    }
    return v;
}

inline void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The worked example of the CHD notes: 64 Form 1 sectors, then an audio track
// with a 32-frame stored pregap and 64 frames of sawtooth.
inline fs::path write_tiny(const fs::path &dir) {
    std::vector<uint8_t> bin;
    for (uint32_t lba = 0; lba < 64; lba++) append(bin, form1_sector(lba, lba == 63));
    bin.resize(bin.size() + 32 * 2352, 0);
    append(bin, audio_sectors(64));
    psx_test::write_file(dir / "tiny.bin", bin);
    psx_test::write_text(dir / "tiny.cue",
                         "FILE \"tiny.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "  TRACK 02 AUDIO\n    INDEX 00 00:00:64\n    INDEX 01 00:01:21\n");
    return dir / "tiny.cue";
}

// chdman createcd; extra arguments such as {"-c", "cdzl", "-hs", "2448"}.
inline bool make_chd(const fs::path &cue, const fs::path &chd, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> argv = {"chdman", "createcd", "-f", "-i", cue.string(), "-o", chd.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_program(argv, {}) == 0;
}

}  // namespace chd_test
