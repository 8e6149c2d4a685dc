/*
 * Works out which file to mount for a requested disc path and which file holds its data track. The
 * path is made absolute and first stands for both; then the extension decides: a cue sheet goes
 * through `resolve_cue`, a raw image through `resolve_image`, and a CHD, an empty path or an
 * unlisted extension stays as it is. Both branches fill the same `DiscPathResolution` in place and
 * change its defaults only once they have found something better. File system queries take an
 * `error_code`, so a failed query counts as "no".
 */
#include "disc/identity/disc_path.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "disc/image/cue_sheet.h"
#include "platform/psx_path_absolute.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

// A status that cannot be determined counts as absent. Directories count as present, so a caller
// that needs a file has to test for that itself.
bool present(const fs::path &p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return fs::status_known(st) && st.type() != fs::file_type::not_found;
}

// Two existing paths are compared by identity on disk, so a symlink matches its target. If that
// does not match, the normalised text decides: "a/./x.bin" equals "a/x.bin".
bool same_file_path(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    if (present(a) && present(b) && fs::equivalent(a, b, ec) && !ec) return true;
    return a.lexically_normal() == b.lexically_normal();
}

bool has_image_extension(const fs::path &p) {
    return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                       [&](const char *ext) { return path_has_extension_ci(p, ext); });
}

// The folder's entries in name order, so the first match does not depend on
// how the file system happens to list them. A listing error ends the list.
std::vector<fs::path> folder_entries(const fs::path &folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // An empty path, which `parent_path()` gives for a bare file name, is not a directory and
    // yields no entries.
    if (!fs::is_directory(folder, ec)) return out;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// An unusable sheet claims nothing, even when it names the image.
bool sheet_claims(const CueSheet &sheet, const fs::path &image) {
    return sheet.usable() && std::any_of(sheet.files.begin(), sheet.files.end(),
                                         [&](const CueFileRef &f) { return same_file_path(f.path, image); });
}

// The cue sheet beside `image` that names it, read into `sheet`; empty when none.
fs::path find_owning_cue(const fs::path &image, CueSheet &sheet) {
    // The cue with the image's own name is tried first. For "Game (Track 1).bin" that is "Game
    // (Track 1).cue"; a "Game.cue" is found by the folder scan below, through the files it names.
    fs::path candidate = image;
    candidate.replace_extension(".cue");
    if (present(candidate) && sheet_claims(sheet = parse_cue_sheet(candidate), image)) return candidate;
    for (const fs::path &entry : folder_entries(image.parent_path())) {
        if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, candidate)) continue;
        if (sheet_claims(sheet = parse_cue_sheet(entry), image)) return entry;
    }
    // `sheet` may still hold the last rejected cue; clearing it keeps the caller's record free of
    // a sheet that is not mounted.
    sheet = {};
    return {};
}

fs::path find_sibling_image(const fs::path &cue) {
    for (const char *ext : kImageExtensions) {
        fs::path candidate = cue;
        candidate.replace_extension(ext);
        std::error_code ec;
        if (present(candidate) && !fs::is_directory(candidate, ec)) return candidate;
    }
    // The first pass tries only lower-case extensions; this one ignores their case, so "Game.BIN"
    // is found for "Game.cue" on a case-sensitive file system.
    for (const fs::path &entry : folder_entries(cue.parent_path()))
        if (entry.stem() == cue.stem() && has_image_extension(entry)) return entry;
    return {};
}

std::string quoted_name(const fs::path &p) { return "\"" + p.filename().string() + "\""; }

fs::path file_at(const CueSheet &sheet, uint64_t index, const fs::path &otherwise) {
    return index < sheet.files.size() ? sheet.files[index].path : otherwise;
}

// Without an owning cue the record keeps its defaults and the image itself is mounted.
void resolve_image(DiscPathResolution &r) {
    const fs::path cue = find_owning_cue(r.requested, r.sheet);
    if (cue.empty()) return;
    const CueSheet &sheet = r.sheet;
    r.mount_path = psx_absolute_or_given(cue);
    r.data_path = file_at(sheet, sheet.data_file_index(), r.requested);
    r.via_cue = r.redirected_to_cue = true;
    // A sheet with one track is mounted as well, but leaves the note empty.
    if (sheet.tracks.size() >= 2)
        r.note = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.requested) +
                 " so the disc's " + std::to_string(sheet.tracks.size()) +
                 " tracks (including CD audio) are available.";
}

// A BINARY file of the sheet that exists: its data file first, then any.
fs::path fallback_track_file(const CueSheet &sheet) {
    const uint64_t data = sheet.data_file_index();
    if (data < sheet.files.size() && sheet.files[data].is_binary && sheet.files[data].exists)
        return sheet.files[data].path;
    for (const CueFileRef &f : sheet.files)
        if (f.is_binary && f.exists) return f.path;
    return {};
}

// Each test relies on the ones before it: the list of missing files is reached only for a sheet
// that was parsed, has no non-BINARY file and names at least one file.
std::string unusable_cue_ending(const CueSheet &sheet) {
    if (!sheet.parsed) return " could not be read.";
    if (sheet.has_non_binary_file())
        return " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot "
               "be mounted.";
    if (sheet.files.empty()) return " names no FILE.";
    std::string list;
    for (const CueFileRef &f : sheet.files)
        if (!f.exists) list += (list.empty() ? "\"" : ", \"") + f.name + "\"";
    return " references files that are not next to it: " + list + ".";
}

void resolve_cue(DiscPathResolution &r) {
    CueSheet sheet = parse_cue_sheet(r.requested);
    if (sheet.usable()) {
        r.via_cue = true;
        // Must come before the move below, which empties `sheet`.
        r.data_path = file_at(sheet, sheet.data_file_index(), r.requested);
        r.sheet = std::move(sheet);
        return;
    }
    // A track file the sheet itself names wins over an image that merely shares the cue's name.
    fs::path fallback = fallback_track_file(sheet);
    if (fallback.empty()) fallback = find_sibling_image(r.requested);
    if (fallback.empty()) {
        // `mount_path` stays on the cue and `via_cue` stays false; the note is the only sign of
        // the problem.
        r.note = "The cue sheet " + quoted_name(r.requested) + unusable_cue_ending(sheet);
        return;
    }
    r.mount_path = r.data_path = psx_absolute_or_given(fallback);
    // With `require_cue` set, this flag makes `apply_netplay_disc_expect` refuse the disc.
    r.cue_fallback = true;
    r.note = "The cue sheet " + quoted_name(r.requested) +
             " does not resolve to a usable BINARY payload; falling back to " + quoted_name(r.mount_path) +
             ". CD audio tracks described by the cue will not be available.";
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path &path) {
    DiscPathResolution r;
    r.requested = psx_absolute_or_given(path);
    r.mount_path = r.data_path = r.requested;
    if (r.requested.empty() || path_has_extension_ci(r.requested, ".chd"))
        return r;  // a CHD carries its own track layout
    if (path_has_extension_ci(r.requested, ".cue"))
        resolve_cue(r);
    else if (has_image_extension(r.requested))
        resolve_image(r);
    return r;
}

}  // namespace PSXTovrelV4
