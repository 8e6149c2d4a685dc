#pragma once
// Builds a PlayStation-style disc image: an ISO 9660 data track (made by xorriso
// with fixed dates, so the result is repeatable) as raw Mode 2 Form 1 sectors,
// XA-ADPCM files as Mode 2 Form 2 sectors, CD audio tracks, and a cue sheet.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct XaFileSpec {
    std::string iso_path;       // "NAME.XA" or "DIR/NAME.XA"
    std::filesystem::path wav;  // 16-bit PCM at 37,800 or 18,900 Hz, mono or stereo
    uint8_t file_number = 1;
    uint8_t channel = 0;
    // One of this stream's sectors every `interleave` (1..32), the others
    // silent sectors of the next channels: a drive reading at its speed then
    // meets the sound at the pace it plays (8 for 37,800 Hz mono at single
    // speed, 16 for 18,900 Hz mono, and so on).
    uint8_t interleave = 1;
};

struct DiscSpec {
    std::filesystem::path source_dir;  // files of the data track (may be empty)
    std::string volume_id = "PSXTEST";
    std::vector<XaFileSpec> xa_files;
    std::vector<std::filesystem::path> audio_tracks;  // 44,100 Hz stereo 16-bit WAV each
    std::filesystem::path out_dir;
    std::string name = "disc";              // file name of the cue and BINs, without extension
    bool split = false;                     // one BIN per track instead of a single BIN
    int64_t source_date_epoch = 946684800;  // 2000-01-01, the dates written into the ISO
};

struct DiscResult {
    std::filesystem::path cue;
    std::vector<std::filesystem::path> bins;
    uint32_t data_sectors = 0;
    std::vector<uint32_t> track_start_lba;  // per track, INDEX 01
};

// Writes NAME.cue and its BIN files into out_dir, working in a fresh hidden
// folder there that is removed afterwards. Refuses an invalid name. A failure
// leaves no folder behind that was not there before.
bool build_disc(const DiscSpec &spec, DiscResult &result, std::string &error);

// A disc name is one file name: not empty, not "." or "..", without '/' or
// '\' (folders) and without '"' (it is quoted in the cue sheet).
bool disc_name_is_valid(const std::string &name, std::string &error);

// The Form 2 sector count of an XA file made from `frames` PCM frames.
uint32_t xa_sector_count(size_t frames, bool stereo);
