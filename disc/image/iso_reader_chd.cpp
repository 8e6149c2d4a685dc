// CHD branch of the disc image reader: the CD track metadata becomes a map of
// LBA spans onto container frames (pregaps the container does not store read as
// zeros), and sectors come from one decompressed hunk held in memory.
#include "disc/image/chd.h"
#include "disc/image/chd_read_ahead.h"
#include "disc/image/iso_reader.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace PS1 {

namespace {

// A container frame is a 2352-byte sector followed by 96 bytes of subcode; the reads below copy
// the sector part.
constexpr uint32_t kFrameBytes = 2448;
constexpr uint32_t kSectorBytes = 2352;
constexpr int kMaxTracks = 99;

// mode_from_name casts the index in this list to CHDTrackMode, so the order must follow that
// enum's values.
const char *const kModeNames[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                  "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

struct TrackMeta {
    int32_t track = 0, frames = 0, pregap = 0, postgap = 0;
    std::string type, subtype, pgtype, pgsub;
};

// "KEY:value" fields separated by white space, in the order given; numbers must
// be decimal and fit 32 bits, words are cut to 63 characters.
class FieldScanner {
public:
    explicit FieldScanner(std::string_view text) : s_(text) {}
    bool word(std::string_view key, std::string &out) {
        std::string_view v;
        // A key with nothing after its colon counts as a failed field.
        if (!value(key, v) || v.empty()) return false;
        out = std::string(v.substr(0, 63));
        return true;
    }
    bool number(std::string_view key, int32_t &out) {
        std::string_view v;
        if (!value(key, v)) return false;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
        // The whole value must be consumed, so "12x" fails, and so do an empty value and one that
        // overflows.
        return ec == std::errc() && end == v.data() + v.size();
    }

private:
    bool value(std::string_view key, std::string_view &out) {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n')) pos_++;
        // The key must stand exactly at the current position, which makes the order of calls
        // matter. The first test also proves that pos_ + key.size() lies within the text; without
        // it the second substr could throw.
        if (s_.substr(pos_, key.size()) != key || s_.substr(pos_ + key.size(), 1) != ":") return false;
        pos_ += key.size() + 1;
        size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\t' && s_[pos_] != '\n' && s_[pos_] != '\0') pos_++;
        out = s_.substr(start, pos_ - start);
        return true;
    }
    std::string_view s_;
    size_t pos_ = 0;
};

// Asks for CHT2, then CHTR. nullopt with `end` set: no entry (the list ends).
std::optional<TrackMeta> read_track_meta(chd_file *chd, uint32_t index, bool &end) {
    char text[256] = {};
    uint32_t length = 0;
    TrackMeta m;
    if (chd_get_metadata(chd, CHD_CDROM_TRACK_METADATA2_TAG, index, text, 255, &length, nullptr, nullptr) ==
        CHDERR_NONE) {
        // Clamped so that the terminator stays inside the buffer whatever length is reported.
        text[std::min<uint32_t>(length, 255)] = '\0';
        FieldScanner f(text);
        if (f.number("TRACK", m.track) && f.word("TYPE", m.type) && f.word("SUBTYPE", m.subtype) &&
            f.number("FRAMES", m.frames) && f.number("PREGAP", m.pregap) && f.word("PGTYPE", m.pgtype) &&
            f.word("PGSUB", m.pgsub) && f.number("POSTGAP", m.postgap))
            return m;
        // A malformed CHT2 entry does not fall back to CHTR. As `end` stays false, OpenCHD rejects
        // the image instead of taking this for the end of the list.
        return std::nullopt;
    }
    chd_error e = chd_get_metadata(chd, CHD_CDROM_TRACK_METADATA_TAG, index, text, 255, &length, nullptr, nullptr);
    if (e == CHDERR_METADATA_NOT_FOUND) {
        end = true;
        return std::nullopt;
    }
    if (e != CHDERR_NONE) return std::nullopt;
    text[std::min<uint32_t>(length, 255)] = '\0';
    FieldScanner f(text);
    // This form is read without pregap fields, so pregap stays 0 and OpenCHD adds no pregap for
    // the track.
    m = TrackMeta{};
    if (f.number("TRACK", m.track) && f.word("TYPE", m.type) && f.word("SUBTYPE", m.subtype) &&
        f.number("FRAMES", m.frames))
        return m;
    return std::nullopt;
}

std::optional<CHDTrackMode> mode_from_name(const std::string &name) {
    for (int i = 0; i < 8; i++)
        if (name == kModeNames[i]) return CHDTrackMode(i);
    return std::nullopt;
}

}  // namespace

CHDState::~CHDState() {
    read_ahead.reset();  // its workers read the container
    if (handle) chd_close(handle);
}

// Where the user data begins in a stored sector: 16 skips the 12 sync and 4 header bytes, 24 also
// the 8-byte subheader, and 8 skips a subheader stored without sync and header.
uint32_t chd_user_data_offset(CHDTrackMode mode) {
    switch (mode) {
        case CHDTrackMode::Mode1:
        case CHDTrackMode::Mode2Form1:
        case CHDTrackMode::Mode2Form2: return 0;
        case CHDTrackMode::Mode2:
        case CHDTrackMode::Mode2FormMix: return 8;
        case CHDTrackMode::Mode1Raw: return 16;
        case CHDTrackMode::Mode2Raw:
        case CHDTrackMode::Audio: return 24;
    }
    return 24;
}

bool chd_mode_is_raw(CHDTrackMode mode) {
    return mode == CHDTrackMode::Mode1Raw || mode == CHDTrackMode::Mode2Raw || mode == CHDTrackMode::Audio;
}

bool ISOReader::OpenCHD(const std::string &path) {
    auto state = std::make_unique<CHDState>();
    // The state owns the handle from here on, so every early return below closes it through the
    // destructor.
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &state->handle) != CHDERR_NONE) return false;
    const chd_header *h = chd_get_header(state->handle);
    // A hunk must hold whole frames, because read_chd_raw finds a frame by its index inside one
    // hunk. For example, 19584 bytes make 8 frames.
    if (!h || h->hunkbytes == 0 || h->hunkbytes % kFrameBytes != 0 || h->hunkbytes > CHD_MAX_HUNK_BYTES) return false;
    state->hunk_bytes = h->hunkbytes;
    state->frames_per_hunk = h->hunkbytes / kFrameBytes;
    state->hunk_buffer.assign(h->hunkbytes, 0);
    state->read_ahead = std::make_unique<ChdReadAhead>(state->handle, h->hunkbytes, chd_read_ahead_workers());

    std::vector<CDTrack> table;
    // `lba` counts disc positions, `frame` counts stored frames. They drift apart through pregaps
    // that are not stored and through padding between tracks.
    uint64_t lba = 0, frame = 0;
    for (int i = 0; i < kMaxTracks; i++) {
        bool end = false;
        std::optional<TrackMeta> m = read_track_meta(state->handle, uint32_t(i), end);
        if (end) break;
        // Tracks must be numbered 1, 2, 3 and so on without gaps, and each needs at least one
        // frame.
        if (!m || m->track != i + 1 || m->frames < 1) return false;
        std::optional<CHDTrackMode> mode = mode_from_name(m->type);
        if (!mode) return false;
        const uint64_t pregap_start = lba;
        uint64_t start = lba;
        const uint32_t frames = uint32_t(m->frames);
        // A PGTYPE starting with V means the pregap is stored and already counted in FRAMES. With
        // lba 5000, pregap 150 and 1000 frames, one span covers 5000 to 5999 and the track starts
        // at 5150. The minimum keeps the start from passing the end of the track's frames.
        if (m->pregap > 0 && (m->pgtype[0] == 'V' || m->pgtype[0] == 'v')) {
            state->spans.push_back(CHDSpan{uint32_t(lba), frames, frame, *mode, true});
            start = lba + std::min<uint32_t>(uint32_t(m->pregap), frames);
        } else if (m->pregap > 0) {
            // A pregap that is not stored takes up LBAs but no container frames. With lba 5000,
            // pregap 150 and 1000 frames, 5000 to 5149 read as zeros, data runs from 5150 to 6149,
            // and `frame` advances for the data alone.
            state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(m->pregap), 0, *mode, false});
            lba += uint32_t(m->pregap);
            start = lba;
            state->spans.push_back(CHDSpan{uint32_t(lba), frames, frame, *mode, true});
        } else {
            state->spans.push_back(CHDSpan{uint32_t(lba), frames, frame, *mode, true});
        }
        table.push_back(CDTrack{m->track, *mode == CHDTrackMode::Audio, uint32_t(start), uint32_t(pregap_start)});
        lba += frames;
        // Each track starts on a multiple of 4 frames in the container: after 1001 frames from
        // frame 0, the next one starts at 1004.
        frame = (frame + frames + 3) / 4 * 4;
        if (lba > 0xFFFFFFFFu) return false;  // beyond any addressable LBA
    }
    if (table.empty()) return false;
    state->sector_count = uint32_t(lba);
    // The reader's members are set once the whole table has been accepted, so a rejected container
    // leaves them as they were. They must be in place before ParseVolumeDescriptor, which reads
    // through this reader.
    tracks = std::move(table);
    bin_path = path;
    chd = std::move(state);
    is_open = true;
    // A disc without an ISO 9660 volume still opens. The zero root extent makes ListFilesByLBA
    // return an empty list.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_record = {0, 0};
    }
    return true;
}

// Finds the span holding `lba`, turns the LBA into a container frame and copies that frame's 2352
// bytes out of the cached hunk. An LBA outside all spans fails; `mode` may be null and is also set
// for zero-filled pregaps.
bool read_chd_raw(CHDState &state, uint32_t lba, uint8_t *out, CHDTrackMode *mode) {
    const CHDSpan *span = nullptr;
    for (const CHDSpan &s : state.spans)
        if (lba >= s.first_lba && lba - s.first_lba < s.frame_count) {
            span = &s;
            break;
        }
    if (!span) return false;
    if (mode) *mode = span->track_mode;
    if (!span->has_data) {
        std::memset(out, 0, kSectorBytes);
        return true;
    }
    // With 8 frames per hunk, frame 1004 is in hunk 125 at index 4, which is byte 9792 of the
    // buffer.
    const uint64_t frame = span->chd_frame + (lba - span->first_lba);
    const uint64_t hunk = frame / state.frames_per_hunk;
    // 0xFFFFFFFF marks an empty cache, so it can't serve as a hunk number.
    if (hunk > 0xFFFFFFFEu) return false;
    const uint64_t index = frame % state.frames_per_hunk;
    if (state.hunk_buffer.size() < index * kFrameBytes + kSectorBytes) return false;
    if (hunk != state.cached_hunk) {
        if (state.read_ahead->read(uint32_t(hunk), state.hunk_buffer.data()) != CHDERR_NONE) {
            // The failed read may have overwritten the buffer, so the old hunk number must not
            // match again.
            state.cached_hunk = 0xFFFFFFFFu;
            return false;
        }
        state.cached_hunk = uint32_t(hunk);
    }
    std::memcpy(out, &state.hunk_buffer[index * kFrameBytes], kSectorBytes);
    if (span->track_mode == CHDTrackMode::Audio)  // the container keeps CD audio big-endian
        for (uint32_t i = 0; i < kSectorBytes; i += 2) std::swap(out[i], out[i + 1]);
    return true;
}

}  // namespace PS1
