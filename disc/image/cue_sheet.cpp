/*
 * Turns the text of a cue file into a CueSheet. parse_cue_sheet goes line by line and carries one
 * pending TrackState across lines: FILE appends a file and clears it, TRACK fills it, INDEX 00
 * adds the pregap position, and INDEX 01 moves it into the sheet, tied to the latest file. A track
 * therefore needs its FILE, TRACK and INDEX 01 in that order. A malformed line is skipped, while
 * breaking a size or count limit drops the whole sheet.
 */
#include "disc/image/cue_sheet.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace PSXTovrelV4 {

namespace {

// Limits far above any real cue sheet (a CD holds at most 99 tracks, numbered
// 1 to 99: the drive reports them as two BCD digits).
constexpr uintmax_t kCueMaxBytes = 1u << 20;
constexpr size_t kCueMaxLineBytes = 4096;
constexpr size_t kCueMaxFiles = 99;
constexpr size_t kCueMaxTracks = 99;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Bytes outside a to z pass through, so the copy keeps the length and a position found in it also
// holds in the original line. parse_cue_sheet relies on this when it hands first.pos to
// read_file_line.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

bool equal_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && upper_ascii(a) == upper_ascii(b);
}

// A small scanner over one line with the white-space rules of the cue format.
struct Scanner {
    std::string_view s;
    size_t pos = 0;

    void skip_space() {
        while (pos < s.size() && is_space(s[pos])) pos++;
    }
    std::string_view word() {
        skip_space();
        size_t start = pos;
        while (pos < s.size() && !is_space(s[pos])) pos++;
        return s.substr(start, pos - start);
    }
    // Skips no white space and moves only on a match: "02 :00" fails at the colon, while "02: 00"
    // passes because number() skips the space.
    bool literal(std::string_view lit) {
        if (s.substr(pos, lit.size()) != lit) return false;
        pos += lit.size();
        return true;
    }
    // A decimal number after optional white space; out-of-range numbers fail.
    std::optional<int32_t> number() {
        skip_space();
        int32_t value = 0;
        // Parsing stops at the first character that is not part of the number: "02:10" gives 2 and
        // leaves pos on the colon. A minus sign is accepted, so range checks are left to the
        // callers.
        auto [end, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), value);
        if (ec != std::errc() || end == s.data() + pos) return std::nullopt;
        pos = size_t(end - s.data());
        return value;
    }
};

struct TrackState {
    int32_t number = -1;
    bool is_audio = false;
    int32_t index0 = 0;
    bool has_index0 = false;
};

void read_file_line(const std::string &line, size_t after_keyword, const std::filesystem::path &base, CueSheet &sheet) {
    std::string name;
    size_t rest;
    // Quotes let a name hold spaces: FILE "A B.BIN" BINARY gives A B.BIN and leaves rest just
    // behind the closing quote, where the type word is looked for. Unclosed or empty quotes add no
    // file.
    size_t quote = line.find('"', after_keyword);
    if (quote != std::string::npos) {
        size_t close = line.find('"', quote + 1);
        if (close == std::string::npos || close == quote + 1) return;
        name = line.substr(quote + 1, close - quote - 1);
        rest = close + 1;
    } else {
        Scanner sc{line, after_keyword};
        std::string_view w = sc.word();
        if (w.empty()) return;
        name = std::string(w);
        rest = sc.pos;
    }
    Scanner type_scan{line, rest};
    std::string_view type = type_scan.word();
    CueFileRef ref;
    ref.name = name;
    ref.path = resolve_cue_relative_file(base, name);
    ref.is_binary = equal_ci(type, "BINARY");
    // Only a regular file counts: opening a FIFO or a device would block or
    // never end.
    std::error_code ec;
    ref.exists = std::filesystem::is_regular_file(ref.path, ec);
    sheet.files.push_back(std::move(ref));
}

void read_track_line(const std::string &upper, TrackState &track) {
    Scanner sc{upper};
    if (sc.word() != "TRACK") return;
    auto number = sc.number();
    std::string_view type = sc.word();
    if (!number || type.empty()) return;
    type = type.substr(0, 31);  // the type word is read to at most 31 characters
    // Replaces the whole state, so a track still waiting for its INDEX 01 is dropped and its INDEX
    // 00 does not pass to the next.
    track = TrackState{*number, type.find("AUDIO") != std::string_view::npos, 0, false};
}

// "INDEX n mm:ss:ff"; the frame count must fit the track fields.
void read_index_line(const std::string &upper, TrackState &track, CueSheet &sheet) {
    Scanner sc{upper};
    if (sc.word() != "INDEX") return;
    auto index = sc.number();
    if (!index) return;
    auto mm = sc.number();
    if (!mm || !sc.literal(":")) return;
    auto ss = sc.number();
    if (!ss || !sc.literal(":")) return;
    auto ff = sc.number();
    if (!ff || track.number <= 0 || sheet.files.empty()) return;
    // A second has 75 frames: 00:02:10 gives (0 * 60 + 2) * 75 + 10 = 160. The 64-bit sum keeps a
    // huge minute count from overflowing before the range test.
    int64_t frames = (int64_t(*mm) * 60 + *ss) * 75 + *ff;
    if (frames < 0 || frames > INT32_MAX) return;
    if (*index == 0) {
        track.index0 = int32_t(frames);
        track.has_index0 = true;
    } else if (*index == 1) {
        sheet.tracks.push_back(CueTrack{track.number, track.is_audio, sheet.files.size() - 1, int32_t(frames),
                                        track.index0, track.has_index0});
        // Nothing is pending now, so a second INDEX 01 before the next TRACK adds no track.
        track.number = -1;
    }
}

bool tracks_fit_a_disc(const CueSheet &sheet) {
    // Looking at the last number is enough: a line adds at most one track, and parse_cue_sheet
    // calls this before each line and again after the loop.
    return sheet.tracks.size() <= kCueMaxTracks && (sheet.tracks.empty() || sheet.tracks.back().number <= 99);
}

}  // namespace

bool CueSheet::usable() const {
    // all_of is true for an empty list, hence the separate test for files.
    if (!parsed || files.empty()) return false;
    return std::all_of(files.begin(), files.end(), [](const CueFileRef &f) { return f.is_binary && f.exists; });
}

bool CueSheet::has_non_binary_file() const {
    return std::any_of(files.begin(), files.end(), [](const CueFileRef &f) { return !f.is_binary; });
}

uint64_t CueSheet::data_file_index() const {
    for (const CueTrack &t : tracks)
        if (!t.is_audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

CueSheet parse_cue_sheet(const std::filesystem::path &path) {
    CueSheet sheet;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return sheet;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kCueMaxBytes) return sheet;
    std::ifstream in(path);
    if (!in) return sheet;
    const std::filesystem::path base = path.parent_path();
    TrackState track;
    std::string line;
    while (std::getline(in, line)) {
        // A line beyond any real cue's, or more files or tracks than a disc
        // has tracks: not a cue sheet.
        if (line.size() > kCueMaxLineBytes || sheet.files.size() > kCueMaxFiles || !tracks_fit_a_disc(sheet))
            return CueSheet{};
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string upper = upper_ascii(line);
        // FILE counts only as a line's first keyword, so a TITLE or REM text
        // that happens to contain those letters is not taken for a file.
        Scanner first{upper};
        if (first.word() == "FILE") {
            read_file_line(line, first.pos, base, sheet);
            // INDEX times count from the start of their file, so a pending track must not carry
            // its INDEX 00 into the next one.
            track = TrackState{};
        } else {
            read_track_line(upper, track);
            read_index_line(upper, track, sheet);
        }
    }
    // The test in the loop runs before a line is handled, so this one covers what the last line
    // added. bad() reports a read error, not the plain end of the file.
    if (in.bad() || sheet.files.size() > kCueMaxFiles || !tracks_fit_a_disc(sheet)) return CueSheet{};
    sheet.parsed = true;
    return sheet;
}

bool path_has_extension_ci(const std::filesystem::path &path, const char *ext) {
    return equal_ci(path.extension().string(), ext);
}

std::filesystem::path resolve_cue_relative_file(const std::filesystem::path &base_dir, const std::string &name) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::filesystem::path rel(slashed);
    // On POSIX an absolute name has no root name and takes the second branch, where operator/ lets
    // it replace base_dir all the same.
    std::filesystem::path candidate = rel.has_root_name() && rel.has_root_directory() ? rel : base_dir / rel;
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
    std::filesystem::path parent = candidate.parent_path();
    // A bare file name has no parent; "." lets the current directory be searched, while the path
    // returned below keeps the empty parent.
    if (parent.empty()) parent = ".";
    if (!std::filesystem::is_directory(parent, ec)) return candidate;
    const std::string wanted = candidate.filename().string();
    std::filesystem::directory_iterator it(parent, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (equal_ci(it->path().filename().string(), wanted)) return candidate.parent_path() / it->path().filename();
    }
    return candidate;
}

}  // namespace PSXTovrelV4
