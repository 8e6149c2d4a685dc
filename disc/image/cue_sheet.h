#pragma once
// Cue sheets: the FILE entries (resolved beside the cue) and the tracks with
// their INDEX 00/01 positions. Only FILE, TRACK and INDEX lines are read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXTovrelV4 {

struct CueFileRef {
    std::string name;            // as written in the cue, without quotes
    std::filesystem::path path;  // resolved location
    bool is_binary = false;      // type word is BINARY (any case)
    bool exists = false;         // path names an existing regular file
};

struct CueTrack {
    int32_t number = 0;
    bool is_audio = false;
    uint64_t file_index = 0;  // index into CueSheet::files
    int32_t index1 = 0;       // INDEX 01 in frames from the start of its file
    int32_t index0 = 0;       // INDEX 00 in frames; 0 without one
    bool has_index0 = false;
};

struct CueSheet {
    bool parsed = false;  // the cue file could be read
    std::vector<CueFileRef> files;
    std::vector<CueTrack> tracks;  // tracks whose INDEX 01 was seen

    bool usable() const;
    bool has_non_binary_file() const;
    uint64_t data_file_index() const;
};

// A path that is not a regular file, a file over 1 MiB, a line over 4 KiB or
// more than 99 FILE entries gives `parsed` false and empty lists.
CueSheet parse_cue_sheet(const std::filesystem::path &path);

// The path's extension (dot included) equals `ext` after ASCII upper-casing.
bool path_has_extension_ci(const std::filesystem::path &path, const char *ext);

// `name` beside `base_dir`, with backslashes as separators; when it does not
// exist, a same-named entry that differs only in ASCII case is taken instead.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path &base_dir, const std::string &name);

}  // namespace PSXTovrelV4
