#pragma once
// Disc image reader: cue sheets with BINARY files, single image files and CHD
// containers, served by LBA as user data, raw sectors and a synthesized
// subchannel Q, plus ISO 9660 file access by name. Reads return false on
// failure and never print or throw. Not safe for concurrent use: each user owns
// its own reader.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct chd_file;
class ChdReadAhead;

namespace PSXTovrelV4 {
struct CueSheet;
}

namespace PS1 {

struct CDTrack {
    int32_t number = 0;
    bool is_audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // where the pregap begins; start_lba without one
};

struct BinSegment {
    std::string path;
    std::ifstream stream;
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;  // 2352-byte sectors; otherwise 2048-byte user data
};

struct ISOFileEntry {
    std::string name;  // identifier without its ";1" version suffix
    uint32_t extent_lba = 0;
    uint32_t data_length = 0;
    bool is_directory = false;
};

// Numbered from the CHD track metadata TYPE word.
enum class CHDTrackMode : uint8_t {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
};

struct CHDSpan {
    uint32_t first_lba = 0;
    uint32_t frame_count = 0;
    uint64_t chd_frame = 0;  // container frame holding first_lba
    CHDTrackMode track_mode = CHDTrackMode::Mode1;
    bool has_data = true;  // false: a pregap the container does not store (zeros)
};

struct CHDState {
    chd_file *handle = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    uint32_t cached_hunk = 0xFFFFFFFFu;
    uint32_t sector_count = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDSpan> spans;
    std::unique_ptr<ChdReadAhead> read_ahead;  // decodes the next hunks while sectors are read in order

    CHDState() = default;
    CHDState(const CHDState &) = delete;
    CHDState &operator=(const CHDState &) = delete;
    ~CHDState();
};

// Where the 2048 user bytes start in a CHD frame of that track mode.
uint32_t chd_user_data_offset(CHDTrackMode mode);
// The track mode stores whole 2352-byte sectors (cooked modes hold user data only).
bool chd_mode_is_raw(CHDTrackMode mode);

// One raw 2352-byte frame of a CHD image; `mode` receives the track's mode.
bool read_chd_raw(CHDState &state, uint32_t lba, uint8_t *out, CHDTrackMode *mode);

class ISOReader {
public:
    ISOReader() = default;
    ~ISOReader();
    ISOReader(const ISOReader &) = delete;
    ISOReader &operator=(const ISOReader &) = delete;

    bool Open(const std::string &path);
    // A cue sheet already read: its BINARY files, as Open does for the sheet's path.
    bool OpenCue(const PSXTovrelV4::CueSheet &cue);
    void Close();

    bool ReadSector(uint32_t lba, uint8_t *out2048);
    bool ReadRawSector(uint32_t lba, uint8_t *out2352);
    bool ReadSubChannelQ(uint32_t lba, uint8_t *out12, bool *valid);

    uint32_t GetSectorCount() const;
    size_t TrackCount() const { return tracks.size(); }
    uint32_t TrackStartLBA(int32_t number) const;
    uint32_t TrackPregapLBA(int32_t number) const;
    bool TrackIsAudio(int32_t number) const;

    // The tracks the cue sheet names that its files do not hold (a file cut
    // short): each starts past the end of its file. Their sectors read as
    // missing; the rest of the disc reads as it is.
    struct TrackPastImage {
        int32_t number;
        std::string file;  // the file the sheet puts it in
    };
    const std::vector<TrackPastImage> &TracksPastTheImage() const { return tracks_past_image; }
    // "" or one line for the player: each short file with the tracks it lacks.
    std::string ShortImageNote() const;

    bool IsOpen() const { return is_open; }
    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    uint64_t GetRootDirectory() const { return uint64_t(root_record.second) << 32 | root_record.first; }
    const BinSegment *SegmentForLBA(uint32_t lba) const;
    // The open stream of one of the image's files (as named when opened), for
    // reading it as stored; null for a CHD or a file the image does not hold.
    // Sector reads seek it before each read, so the caller may move it.
    std::istream *FileStream(const std::string &path);

    // ISO 9660 file access; paths have at most two levels ("DIR/FILE").
    bool ParseDirectoryRecord(const uint8_t *record, ISOFileEntry &out) const;
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t extent_lba, uint32_t length);
    std::vector<ISOFileEntry> ListFiles(const std::string &path);
    bool FindFile(const std::string &path, ISOFileEntry &out);
    uint64_t ReadFile(const std::string &path, uint8_t *out, uint64_t max_bytes);
    uint32_t GetFileSize(const std::string &path);
    static uint32_t Read733(const uint8_t *field);

private:
    bool ParseVolumeDescriptor();
    bool OpenCHD(const std::string &path);
    bool OpenFiles(const std::vector<std::string> &files, const PSXTovrelV4::CueSheet *cue);
    BinSegment *FindSegment(uint32_t lba);
    const CDTrack *FirstTrack(int32_t number) const;
    bool ReadFromSegment(uint32_t lba, uint8_t *out, bool raw);

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    std::pair<uint32_t, uint32_t> root_record{0, 0};  // extent LBA, data length
    std::vector<CDTrack> tracks;
    std::vector<TrackPastImage> tracks_past_image;
    std::vector<BinSegment> segments;
    std::unique_ptr<CHDState> chd;
};

}  // namespace PS1
