/*
 * Presents a disc image as one run of sectors numbered by LBA. Opening first closes what was open,
 * then either hands a CHD to OpenCHD or lays the image files end to end as segments and places the
 * cue sheet's tracks on them. Sector reads go to the CHD when there is one, otherwise through
 * FindSegment to the stream of the file holding that LBA. Subchannel Q is not read from the image
 * but computed from the track list.
 */
#include "disc/image/iso_reader.h"

#include "disc/image/cue_sheet.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace PS1 {

namespace {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserBytes = 2048;
constexpr uint32_t kRawUserOffset = 24;  // sync 12 + header 4 + subheader 8 (Mode 2 Form 1)

uint8_t bcd(uint32_t n) { return uint8_t(((n / 10) << 4) | (n % 10)); }

// CRC-16/XMODEM-style (polynomial 0x1021, initial 0, MSB first) of the Q block.
uint16_t crc16_q(const uint8_t *p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= uint16_t(p[i]) << 8;
        for (int bit = 0; bit < 8; bit++) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// 4500 frames make a minute: position 5000 gives 1 minute, 66 % 60 = 6 seconds and 50 frames,
// stored as 0x01 0x06 0x50.
void put_msf(uint8_t *out, uint32_t position) {
    out[0] = bcd(position / 4500);
    out[1] = bcd((position / 75) % 60);
    out[2] = bcd(position % 75);
}

}  // namespace

ISOReader::~ISOReader() { Close(); }

// Clearing the segments closes their streams, so pointers got from FileStream or SegmentForLBA are
// invalid afterwards.
void ISOReader::Close() {
    chd.reset();
    segments.clear();
    tracks.clear();
    tracks_past_image.clear();
    bin_path.clear();
    volume_id.clear();
    root_record = {0, 0};
    is_open = false;
}

bool ISOReader::Open(const std::string &path) {
    Close();
    // Only regular files: a FIFO or a device would block the open or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) return false;
    if (PSXTovrelV4::path_has_extension_ci(path, ".chd")) return OpenCHD(path);
    if (PSXTovrelV4::path_has_extension_ci(path, ".cue")) return OpenCue(PSXTovrelV4::parse_cue_sheet(path));
    return OpenFiles({path}, nullptr);
}

bool ISOReader::OpenCue(const PSXTovrelV4::CueSheet &cue) {
    Close();
    if (!cue.parsed || cue.files.empty() || cue.has_non_binary_file()) return false;
    std::vector<std::string> files;
    // Sheet order must be kept: OpenFiles uses a track's file_index to index the segments built
    // from this list.
    for (const auto &f : cue.files) files.push_back(f.path.string());
    return OpenFiles(files, &cue);
}

// The image's files one after the other, with the sheet's tracks (one data
// track without a sheet).
bool ISOReader::OpenFiles(const std::vector<std::string> &files, const PSXTovrelV4::CueSheet *cue) {
    std::error_code ec;
    uint64_t next_lba = 0;
    for (const std::string &file : files) {
        BinSegment seg;
        seg.path = file;
        if (!std::filesystem::is_regular_file(std::filesystem::path(file), ec)) return Close(), false;
        seg.stream.open(file, std::ios::binary);
        if (!seg.stream) return Close(), false;
        seg.stream.seekg(0, std::ios::end);
        std::streamoff length = seg.stream.tellg();
        // Also catches tellg's -1 on failure. Close() on these exits discards the segments already
        // built.
        if (length < 1) return Close(), false;
        // The length alone decides the layout: 4704 bytes are two raw sectors, 4096 bytes two of
        // user data. Bytes after the last whole sector are left out of the count.
        seg.raw = length % kRawSectorBytes == 0;
        uint64_t count = uint64_t(length) / (seg.raw ? kRawSectorBytes : kUserBytes);
        if (count == 0) return Close(), false;                      // shorter than one whole sector: nothing to read
        if (next_lba + count > 0xFFFFFFFFu) return Close(), false;  // beyond any LBA we can address
        seg.first_lba = uint32_t(next_lba);
        seg.sector_count = uint32_t(count);
        next_lba += count;
        segments.push_back(std::move(seg));
    }

    if (cue) {
        for (const auto &t : cue->tracks) {
            const BinSegment &seg = segments[t.file_index];
            CDTrack track;
            track.number = t.number;
            track.is_audio = t.is_audio;
            // Index times are relative to their own file: INDEX 01 at frame 150 of a file whose
            // first LBA is 1000 starts the track at 1150.
            track.start_lba = seg.first_lba + uint32_t(t.index1);
            track.pregap_lba = t.has_index0 ? seg.first_lba + uint32_t(t.index0) : track.start_lba;
            tracks.push_back(track);
            // Sectors count from 0, so an index equal to the sector count is already past the end.
            // The track stays listed all the same.
            if (uint64_t(t.index1) >= seg.sector_count) tracks_past_image.push_back({t.number, seg.path});
        }
    }
    if (tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});
    bin_path = segments.front().path;
    // Must come before anything reads through ReadSector, which refuses while this is false. A
    // failed volume descriptor leaves the image open for reading by sector.
    is_open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_record = {0, 0};
    }
    return true;
}

std::string ISOReader::ShortImageNote() const {
    if (tracks_past_image.empty()) return "";
    // File by file: "F does not hold track 2" or "F does not hold tracks 2, 3".
    std::vector<std::pair<std::string, std::vector<int32_t>>> by_file;
    // Starts a new group when the file changes, so it relies on a file's tracks standing next to
    // each other, as sheet order puts them.
    for (const TrackPastImage &t : tracks_past_image) {
        if (by_file.empty() || by_file.back().first != t.file) by_file.push_back({t.file, {}});
        by_file.back().second.push_back(t.number);
    }
    std::string note;
    for (const auto &[file, numbers] : by_file) {
        note += (note.empty() ? "" : "; ") + file + " does not hold track" + (numbers.size() > 1 ? "s " : " ");
        for (size_t i = 0; i < numbers.size(); i++) note += (i ? ", " : "") + std::to_string(numbers[i]);
    }
    // This counts the tracks of all files: two files lacking one track each still end in "them".
    return "the disc image is shorter than its cue sheet: " + note + "; the game plays on without " +
           (tracks_past_image.size() > 1 ? "them" : "it");
}

std::istream *ISOReader::FileStream(const std::string &path) {
    for (BinSegment &seg : segments)
        if (seg.path == path) return &seg.stream;
    return nullptr;
}

BinSegment *ISOReader::FindSegment(uint32_t lba) {
    for (BinSegment &seg : segments)
        if (lba >= seg.first_lba && lba - seg.first_lba < seg.sector_count) return &seg;
    return nullptr;
}

const BinSegment *ISOReader::SegmentForLBA(uint32_t lba) const {
    return const_cast<ISOReader *>(this)->FindSegment(lba);
}

// One seek and one read; the stream's error state is cleared either way so a
// failed read never blocks the next.
bool ISOReader::ReadFromSegment(uint32_t lba, uint8_t *out, bool raw) {
    BinSegment *seg = FindSegment(lba);
    if (!seg || (raw && !seg->raw)) return false;
    uint64_t index = lba - seg->first_lba;
    // For index 10, user data starts at 10 * 2352 + 24 = 23544 in a raw file and at 20480 in a
    // 2048-byte one. The 64-bit index keeps offsets beyond 4 GiB from wrapping.
    uint64_t offset = seg->raw ? index * kRawSectorBytes + (raw ? 0 : kRawUserOffset) : index * kUserBytes;
    std::streamsize want = raw ? kRawSectorBytes : kUserBytes;
    // FileStream lends this stream out, and a fail state left on it would make the seek do
    // nothing.
    seg->stream.clear();
    seg->stream.seekg(std::streamoff(offset));
    if (!seg->stream) {
        seg->stream.clear();
        return false;
    }
    seg->stream.read(reinterpret_cast<char *>(out), want);
    // A short read fails, though part of `out` may already be overwritten.
    bool ok = seg->stream.gcount() == want;
    seg->stream.clear();
    return ok;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t *out) {
    if (!is_open || !out) return false;
    if (chd) {
        uint8_t frame[kRawSectorBytes];
        CHDTrackMode mode;
        if (!read_chd_raw(*chd, lba, frame, &mode)) return false;
        std::memcpy(out, frame + chd_user_data_offset(mode), kUserBytes);
        return true;
    }
    return ReadFromSegment(lba, out, false);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t *out) {
    if (!is_open || !out) return false;
    if (chd) {
        CHDTrackMode mode;
        uint8_t frame[kRawSectorBytes];
        // A frame is also returned for cooked modes, so the mode is checked before copying; `out`
        // stays untouched on failure.
        if (!read_chd_raw(*chd, lba, frame, &mode) || !chd_mode_is_raw(mode)) return false;
        std::memcpy(out, frame, kRawSectorBytes);
        return true;
    }
    return ReadFromSegment(lba, out, true);
}

uint32_t ISOReader::GetSectorCount() const {
    if (!is_open) return 0;
    if (chd) return chd->sector_count;
    if (segments.empty()) return 0;
    // Segments follow each other without gaps, so the end of the last one is the total.
    return segments.back().first_lba + segments.back().sector_count;
}

const CDTrack *ISOReader::FirstTrack(int32_t number) const {
    for (const CDTrack &t : tracks)
        if (t.number == number) return &t;
    return nullptr;
}

uint32_t ISOReader::TrackStartLBA(int32_t number) const {
    const CDTrack *t = FirstTrack(number);
    // An unknown track gives 0, which is also a valid start, so the result alone does not tell
    // them apart.
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int32_t number) const {
    const CDTrack *t = FirstTrack(number);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int32_t number) const {
    const CDTrack *t = FirstTrack(number);
    return t && t->is_audio;
}

// Fills 12 bytes: control, track, index, time within the track, a zero, absolute time and CRC. On
// failure neither `out` nor `valid` is written.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t *out, bool *valid) {
    if (!out || !valid || !is_open) return false;
    int32_t track_no = 1;
    uint32_t relative = lba;
    if (!tracks.empty()) {
        for (const CDTrack &t : tracks) {
            // Picks the last track starting at or before the LBA, which needs the tracks in
            // ascending order. Before the first start, track 1 is kept and the relative time is 0
            // if that track starts later.
            if (lba < t.start_lba) break;
            track_no = t.number;
        }
        if (const CDTrack *t = FirstTrack(track_no)) relative = lba >= t->start_lba ? lba - t->start_lba : 0;
    }
    const CDTrack *current = FirstTrack(track_no);
    out[0] = current && current->is_audio ? 0x01 : 0x41;
    out[1] = bcd(uint32_t(track_no));
    out[2] = 0x01;
    put_msf(out + 3, relative);
    // Absolute time runs 150 frames, or two seconds, ahead of the LBA: LBA 0 is 00:02:00. With a
    // track start of 1150, LBA 1225 gives 00:01:00 relative and 00:18:25 absolute.
    put_msf(out + 6, lba + 150);
    out[9] = 0x00;
    // Covers bytes 0 to 9, so they must all be filled in first; Q carries the CRC inverted.
    uint16_t crc = uint16_t(~crc16_q(out, 10));
    out[10] = uint8_t(crc);
    out[11] = uint8_t(crc >> 8);
    *valid = true;
    return true;
}

}  // namespace PS1
