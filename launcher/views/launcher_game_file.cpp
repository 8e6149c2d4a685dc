// The selected game file and its checks, and the disc set.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_hash.h"
#include "launcher/model/launcher_ops_internal.h"

using namespace launcher_ops;

namespace {

// Longest path that the two setters accept. A longer one is refused with a job_error before the
// path or the disc set changes, since a cut path would name another file.
constexpr size_t kPathChars = 511;

// Null and empty paths count as unreadable, so callers may pass the path of a disc that has none.
bool opens_for_reading(const char *path) {
    if (!path || !path[0]) return false;
    FILE *f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// The later of the two separators wins, so "C:\games/a.bin" gives "a.bin". The result points into
// `path` and lives no longer than it does.
const char *file_name_part(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *back = std::strrchr(path, '\\');
    const char *cut = slash > back ? slash : back;
    return cut ? cut + 1 : path;
}

// The file name without its extension, lower case, at most 127 characters.
std::string stem_lower(const char *path) {
    std::string name = file_name_part(path);
    // The last dot is the one that counts: "Game.v1.CUE" becomes "game.v1". Dots in folder names
    // play no part, as the folders are already cut off.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    name.resize(std::min(name.size(), size_t(127)));
    for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

bool valid_disc(const LauncherModel *m, int index) { return m && m->discs && index >= 0 && index < m->disc_count; }

bool same_hex_ignoring_case(const char *a, const char *b) {
    // 40 hex digits are the 20 bytes of a SHA-1. The length test keeps the fixed loop below in
    // bounds, and an expected value of another length never matches.
    if (!a || !b || std::strlen(a) != 40 || std::strlen(b) != 40) return false;
    for (int i = 0; i < 40; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A file that cannot be opened gives the same empty result as an empty file, so callers that must
// tell them apart check beforehand, as measure_rom does.
std::vector<uint8_t> read_whole(const char *path) {
    std::vector<uint8_t> data;
    FILE *f = std::fopen(path, "rb");
    if (!f) return data;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

// The file's identity against every kind of expected value the game gives.
void check_rom_hashes(LauncherModel &m) {
    // Relies on launcher_model_set_rom having cleared the three result flags: the list loops below
    // stop at the first true and never set a flag back from true to false.
    const std::vector<uint8_t> data = read_whole(m.rom_path);
    size_t skip = 0;
    // The hashes cover the bytes after the header. A file of 524800 bytes leaves 512 when divided
    // by 1024, so its first 512 bytes are skipped and 524288 are hashed. The skip cannot pass the
    // end: the first case needs more than 16 bytes, and a remainder of 512 needs at least 512.
    if (data.size() > 16 && std::memcmp(data.data(), "NES\x1A", 4) == 0)
        skip = 16;  // an iNES header
    else if (data.size() % 1024 == 512)
        skip = 512;  // a copier header
    const uint8_t *p = data.data() + skip;
    const size_t n = data.size() - skip;
    if (m.has_expected_crc32) m.rom_crc_ok = tovrelui_crc32_compute(p, n) == m.expected_crc32;
    if (m.expected_sha256 && m.expected_sha256_count > 0) {
        uint8_t digest[32];
        tovrelui_sha256_compute(p, n, digest);
        // One matching digest from the list is enough.
        for (int64_t i = 0; i < m.expected_sha256_count && !m.rom_sha256_ok; i++)
            m.rom_sha256_ok = std::memcmp(digest, m.expected_sha256[i], 32) == 0;
    }
    // The hex text is filled in here alone, so without expected SHA-1 values it stays empty as
    // launcher_model_set_rom left it.
    if (m.expected_sha1 && m.expected_sha1_count > 0) {
        uint8_t digest[20];
        tovrelui_sha1_compute(p, n, digest);
        tovrelui_sha1_hex(digest, m.rom_sha1_hex);
        for (int64_t i = 0; i < m.expected_sha1_count && !m.rom_sha1_ok; i++)
            m.rom_sha1_ok = same_hex_ignoring_case(m.rom_sha1_hex, m.expected_sha1[i]);
    }
}

void measure_rom(LauncherModel &m) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(m.rom_path, ec);
    // Leaving here keeps the size text empty, which launcher_model_set_rom turns into "--", and
    // the check flags stay false.
    if (ec || size == 0 || !opens_for_reading(m.rom_path)) return;
    // 131072 bytes are one Mbit, and the division rounds down: 4194304 bytes read "4.00 MB (32
    // Mbit)".
    format_into(m.rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0, long(size / 131072));
    // In mode 1 the file is not read and hashed; launcher_model_set_rom calls identify_disc for it
    // instead.
    if (!m.profile || m.profile->disc_verify_mode != 1) check_rom_hashes(m);
}

// The disc the selected file belongs to: the same path or the same stem.
void match_disc(LauncherModel &m) {
    if (!m.discs || m.disc_count <= 0) {
        m.disc_selected = -1;
        return;
    }
    if (m.disc_selected < 0 || m.disc_selected >= m.disc_count) m.disc_selected = 0;
    if (m.rom_selected) {
        const std::string stem = stem_lower(m.rom_path);
        int found = -1;
        // The first disc that matches in either way wins. The test for an empty path keeps a disc
        // without one from matching a file whose stem is empty, such as ".bin".
        for (int i = 0; i < m.disc_count && found < 0; i++) {
            const char *path = launcher_model_disc_path(&m, i);
            if (std::strcmp(path, m.rom_path) == 0 || (path[0] && stem_lower(path) == stem)) found = i;
        }
        // A file that matches no disc becomes the located path of the selected disc, and from then
        // on launcher_model_disc_path returns it in place of the expected path.
        if (found >= 0)
            m.disc_selected = found;
        else
            launcher_copy_text(m.disc_paths[m.disc_selected], m.rom_path);
    }
    // Reached without a selected file too, so the number in the settings follows disc_selected
    // whenever there is a disc set.
    m.settings.disc_number = launcher_model_disc_number(&m, m.disc_selected);
}

// What the host's disc check says, or the built-in identity without one.
void identify_disc(LauncherModel &m) {
    std::memset(&m.disc_verify, 0, sizeof m.disc_verify);
    if (!m.rom_selected) return;
    // Zeroed so that fields the callback leaves alone are copied as zero or empty text.
    TovrelLauncherCDiscVerify r{};
    if (m.disc_verify_cb && m.disc_verify_cb(m.rom_path, &r)) {
        launcher_copy_text(m.disc_verify.serial, r.serial);
        launcher_copy_text(m.disc_verify.region, r.region);
        m.disc_verify.header_readable = r.header_readable;
        m.disc_verify.status = r.status;
        m.disc_verify.track_count = r.track_count;
        m.disc_verify.netplay_ok = r.netplay_ok;
        launcher_copy_text(m.disc_verify.toc_fingerprint, r.toc_fingerprint);
        launcher_copy_text(m.disc_verify.message, r.message);
        return;
    }
    launcher_copy_text(m.disc_verify.serial, "QKTV-52817");
    launcher_copy_text(m.disc_verify.region, m.region_label && m.region_label[0] ? m.region_label : "NTSC-U");
    m.disc_verify.header_readable = 1;
    m.disc_verify.status = 1;
}

// Every occurrence of word + separator + `from` (the word in any case, not
// followed by a further digit) with the number `to`; how many it replaced.
int replace_disc_number(const std::string &path, const char *word, const char *sep, int from, int to,
                        std::string &out) {
    // With "disc", " ", 1 and 2, "Game (Disc 1).cue" becomes "Game (Disc 2).cue" and the count is
    // 1. Folder names are searched as well, so a folder "Disc 1" changes along with the file name.
    const std::string tail = std::string(sep) + std::to_string(from);
    const size_t wl = std::strlen(word);
    int count = 0;
    out.clear();
    for (size_t i = 0; i < path.size();) {
        bool hit = i + wl + tail.size() <= path.size() && path.compare(i + wl, tail.size(), tail) == 0;
        // Only the path's character is lowered, so `word` must be given in lower case.
        for (size_t k = 0; hit && k < wl; k++) hit = std::tolower(static_cast<unsigned char>(path[i + k])) == word[k];
        const size_t end = i + wl + tail.size();
        // Keeps a search for disc 1 from turning "Disc 12" into "Disc 22".
        if (hit && end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) hit = false;
        if (!hit) {
            out.push_back(path[i++]);
            continue;
        }
        // The word is copied from the path, which keeps its spelling: "DISC 1" becomes "DISC 2".
        out.append(path, i, wl).append(sep).append(std::to_string(to));
        i = end;
        count++;
    }
    return count;
}

// Selects the disc's path (located, else expected) as the game file.
void select_disc_path(LauncherModel &m, int index) {
    // Held as a copy because the returned pointer may lie inside the model, whose disc paths
    // match_disc can rewrite during the call.
    const std::string path = launcher_model_disc_path(&m, index);
    launcher_model_set_rom(&m, path.c_str());
}

}  // namespace

// The order matters: results of the former file are cleared, then the new one is measured, matched
// to a disc and identified, and the patch offer comes last because it needs the fresh CRC result.
// An overlong path leaves the selection alone and returns the offer as it stood.
bool launcher_model_set_rom(LauncherModel *m, const char *path) {
    if (!m) return false;
    if (path && std::strlen(path) > kPathChars) {
        format_into(m->job_error, "That path is too long (at most %zu characters).", kPathChars);
        return m->msu1_patch_offer;
    }
    launcher_copy_text(m->rom_path, path);
    m->rom_selected = m->rom_path[0] != '\0';
    // The patched file was made from the former selection; clearing it makes
    // launcher_model_effective_rom_path return the new file.
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
    launcher_copy_text(m->rom_display_name, m->rom_selected ? file_name_part(m->rom_path) : "(none)");
    m->rom_size_text[0] = m->rom_sha1_hex[0] = '\0';
    m->rom_crc_ok = m->rom_sha256_ok = m->rom_sha1_ok = false;
    if (m->rom_selected) measure_rom(*m);
    if (!m->rom_size_text[0]) launcher_copy_text(m->rom_size_text, "--");
    match_disc(*m);
    if (m->profile && m->profile->disc_verify_mode == 1) identify_disc(*m);
    // Needs a CRC match, so there is no offer for a game without an expected CRC, nor in mode 1,
    // where no hash is computed.
    m->msu1_patch_offer = m->msu1_offered && m->msu1_patch_path && m->msu1_patch_path[0] && m->rom_selected &&
                          m->rom_crc_ok && !m->msu1_patch_done;
    return m->msu1_patch_offer;
}

const char *launcher_model_rom_path(const LauncherModel *m) { return m ? m->rom_path : ""; }

const char *launcher_model_effective_rom_path(const LauncherModel *m) {
    if (!m) return "";
    return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}

// At least one kind of expected value must be given, and those given must all match: a good CRC
// with a failed SHA-256 list is not verified.
bool launcher_model_rom_verified(const LauncherModel *m) {
    if (!m || !m->rom_selected) return false;
    const bool crc = m->has_expected_crc32 != 0;
    const bool sha256 = m->expected_sha256 && m->expected_sha256_count > 0;
    const bool sha1 = m->expected_sha1 && m->expected_sha1_count > 0;
    return (crc || sha256 || sha1) && (!crc || m->rom_crc_ok) && (!sha256 || m->rom_sha256_ok) &&
           (!sha1 || m->rom_sha1_ok);
}

int launcher_model_disc_count(const LauncherModel *m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel *m) {
    if (!m || !m->discs || m->disc_count <= 0) return -1;
    // A stored index outside the set is reported as the nearest valid one, so -1 reads as 0 once
    // there are discs.
    return clamp(m->disc_selected, 0, m->disc_count - 1);
}

// Discs without a positive number count from their place: index 2 gives 3. The result 0 marks an
// invalid index.
int launcher_model_disc_number(const LauncherModel *m, int index) {
    if (!valid_disc(m, index)) return 0;
    return m->discs[index].number > 0 ? m->discs[index].number : index + 1;
}

// A missing label is formatted into a buffer in the model, which is why the model is not const
// here.
const char *launcher_model_disc_label(LauncherModel *m, int index) {
    if (!valid_disc(m, index)) return "";
    const char *label = m->discs[index].label;
    if (label && label[0]) return label;
    return format_into(m->disc_labels[index], "Disc %d", launcher_model_disc_number(m, index));
}

// A located path takes precedence over the expected one. The result is never null, so callers
// compare it without a check.
const char *launcher_model_disc_path(const LauncherModel *m, int index) {
    if (!valid_disc(m, index)) return "";
    if (m->disc_paths[index][0]) return m->disc_paths[index];
    return m->discs[index].path ? m->discs[index].path : "";
}

const char *launcher_model_disc_suggested_name(const LauncherModel *m, int index) {
    if (!valid_disc(m, index) || !m->discs[index].path) return "";
    return file_name_part(m->discs[index].path);
}

// Opens the file on each call, so the answer follows the disk and is not remembered.
bool launcher_model_disc_ready(const LauncherModel *m, int index) {
    return valid_disc(m, index) && opens_for_reading(launcher_model_disc_path(m, index));
}

int launcher_model_discs_ready_count(const LauncherModel *m) {
    int n = 0;
    for (int i = 0; i < launcher_model_disc_count(m); i++) n += launcher_model_disc_ready(m, i) ? 1 : 0;
    return n;
}

void launcher_model_select_disc(LauncherModel *m, int index) {
    if (!valid_disc(m, index) || index == m->disc_selected) return;
    // Set before the path is selected, so that match_disc starts from the new disc if the file
    // matches none.
    m->disc_selected = index;
    select_disc_path(*m, index);
}

void launcher_model_set_disc_path(LauncherModel *m, int index, const char *path) {
    if (!valid_disc(m, index)) return;
    if (path && std::strlen(path) > kPathChars) {
        format_into(m->job_error, "That path is too long (at most %zu characters).", kPathChars);
        return;
    }
    // Stored first, because select_disc_path reads the path back from the model. For a disc that
    // is not selected, the game file stays as it is.
    launcher_copy_text(m->disc_paths[index], path);
    if (index == m->disc_selected) select_disc_path(*m, index);
}

// Takes the first readable disc as the pattern and derives the others' names from it: with "Game
// (Disc 1).cue" readable, disc 2 is looked for as "Game (Disc 2).cue". Returns how many were
// found.
int launcher_model_autofill_sibling_discs(LauncherModel *m) {
    if (!m || !m->discs || m->disc_count < 2) return 0;
    int base = -1;
    for (int i = 0; i < m->disc_count && base < 0; i++)
        if (launcher_model_disc_ready(m, i)) base = i;
    if (base < 0) return 0;
    const std::string base_path = launcher_model_disc_path(m, base);
    const int base_number = launcher_model_disc_number(m, base);
    static const char *const kWords[] = {"disc", "cd"};
    int found = 0;
    for (int i = 0; i < m->disc_count; i++) {
        const int number = launcher_model_disc_number(m, i);
        // A disc with the same number as the base would only lead back to the base's own file.
        if (i == base || number == base_number || launcher_model_disc_ready(m, i)) continue;
        bool taken = false;
        for (const char *word : kWords) {
            for (const char *sep : {" ", ""}) {
                std::string candidate;
                // Spellings are tried in the order "disc 1", "disc1", "cd 1", "cd1", and the first
                // readable file wins. A count of 0 must be refused, because the candidate is then
                // the base path itself, which does open.
                if (taken || replace_disc_number(base_path, word, sep, base_number, number, candidate) == 0 ||
                    candidate.size() > kPathChars || !opens_for_reading(candidate.c_str()))
                    continue;
                taken = true;
                launcher_copy_text(m->disc_paths[i], candidate.c_str());
                found++;
                if (i == m->disc_selected) select_disc_path(*m, i);
            }
        }
    }
    return found;
}
