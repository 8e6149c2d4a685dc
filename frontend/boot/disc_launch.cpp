/*
 * Settles which disc image a boot uses and mounts it to check it. Each candidate goes through
 * validate_disc_for_launch, which either refuses it with a notice or accepts it, perhaps with a
 * warning, and moves the mounted disc into the caller's record. resolve_disc_for_runtime tries its
 * sources in order and reaches the picker loop only when the configured and the cached path both
 * fail. The small helpers above them build the notice texts and look up the per-disc tables.
 */
#include "frontend/boot/disc_launch.h"

#include <system_error>
#include <utility>

#include "disc/cdrom/cd_sector.h"
#include "disc/identity/disc_identity.h"
#include "disc/image/cue_sheet.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/game_apply.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/sidecar_cache.h"

namespace fs = std::filesystem;

namespace {

// The error_code overload does not throw: a path that cannot be queried reads as absent.
bool path_exists(const fs::path &p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// A disc missing from the table and one listed with an empty value both give an empty string, so
// callers cannot tell them apart.
std::string table_lookup(const std::map<std::string, std::string> &table, const fs::path &path) {
    const auto it = table.find(disc_table_key(path.string()));
    return it == table.end() ? std::string() : it->second;
}

// Whether the path names a file too short to hold one 2048-byte sector: the
// drive has nothing to read. A cue sheet is text of any length: its track
// files decide.
bool shorter_than_a_sector(const fs::path &path, uintmax_t &size) {
    // `size` is written only for a regular file that is not a cue sheet. A file whose size cannot
    // be read counts as not short, which leaves the decision to the mount result. 2047 bytes are
    // too short, 2048 are enough.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || PSXTovrelV4::path_has_extension_ci(path, ".cue")) return false;
    size = fs::file_size(path, ec);
    return !ec && size < kCdForm1UserBytes;
}

// One line that names what is at the path, so a notice says what was found
// instead of only what was not. Empty when the identity's text already says it.
std::string found_line(const fs::path &path, const PSXTovrelV4::DiscIdentity &id) {
    // The checks run from the file system inwards: what kind of entry it is, its size, then what
    // the mount found. The size test comes before `id.opened` because a file of a few bytes can
    // still open.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return "Nothing exists at this path.";
    if (fs::is_directory(st)) return "This path is a folder, not a disc image file.";
    if (!fs::is_regular_file(st)) return "This path is not a regular file (a device, a socket or a pipe).";
    if (uintmax_t size = 0; shorter_than_a_sector(path, size))
        return size == 0 ? "The file is empty (0 bytes)."
                         : "The file holds only " + std::to_string(size) + " bytes, less than one 2048-byte sector.";
    if (!id.opened) return {};  // a cue sheet whose track files are missing: its note names them
    if (!id.iso_found)
        return "The file holds " + std::to_string(fs::file_size(path, ec)) +
               " bytes without a CD001 header: it is not a PlayStation disc image.";
    if (!id.serial.empty()) return "The disc found is game ID " + id.serial + ".";
    return "The disc found names no game ID in its early metadata.";
}

std::string with_line(const std::string &message, const std::string &line) {
    if (line.empty()) return message;
    return message.empty() ? line : message + "\n" + line;
}

// A path that exists and whose image opens.
bool usable(const fs::path &path, const std::string &hint, PSXTovrelV4::MountedDisc *record) {
    // The existence test comes before validation, so a configured or cached path that is gone is
    // passed over without a notice. One that exists but does not open shows the notice first, and
    // then the next source is tried.
    return !path.empty() && path_exists(path) && validate_disc_for_launch(path, hint, record);
}

DiscPath pick_disc(const std::string &hint, const char *argv0, PSXTovrelV4::MountedDisc *record) {
    const std::string &n = s_picker_game_name;
    const std::string s = hint.empty() ? std::string() : " (" + hint + ")";
    launcher_info(n + " \u2014 game disc image needed",
                  "Step 2 of 2 \u2014 game disc image\n\nIn the next window, select your " + n + s +
                      " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin "
                      "next to it), .bin, .img, .iso, .car (Steam), or .chd.\n\n(This is NOT the BIOS \u2014 the "
                      "BIOS was already chosen.)");
    const std::vector<FileFilter> filters = {
        {"PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)", "*.cue;*.bin;*.img;*.iso;*.car;*.chd"},
        {"All Files (*.*)", "*.*"},
    };
    const std::string title =
        n + " \u2014 Step 2 of 2: select " + n + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // Repeats until an image is accepted or the picker yields no file, which returns an empty
    // path. A refused image has already shown its notice when the picker opens again.
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(title, filters, chosen, "--disc")) return {};
        const DiscPath disc(chosen);
        if (validate_disc_for_launch(disc, hint, record)) {
            // Written only after validation, so a refused image never replaces the remembered one.
            // An image accepted with a warning is remembered too.
            write_cached_path(argv0, "disc.cfg", disc);
            return disc;
        }
    }
}

}  // namespace

std::string expected_serial_for_disc(const fs::path &path, const std::string &fallback) {
    // Once the table has entries the fallback is not used at all: a disc the table does not list
    // gets an empty serial, which validation accepts as a match.
    return g_disc_serials.empty() ? fallback : table_lookup(g_disc_serials, path);
}

PSXTovrelV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path &path) {
    PSXTovrelV4::NetplayDiscExpect expect = g_netplay_disc_expect;
    // Works on a copy of the game-wide expectation. A disc without its own fingerprint keeps the
    // game-wide one.
    if (std::string fp = table_lookup(g_disc_netplay_fps, path); !fp.empty()) expect.required_disc_fp = fp;
    return expect;
}

bool validate_disc_for_launch(const fs::path &path, const std::string &serial_hint, PSXTovrelV4::MountedDisc *record) {
    const std::string expected = expected_serial_for_disc(path, serial_hint);
    PSXTovrelV4::MountedDisc disc = PSXTovrelV4::mount_disc(path, expected, 0, false, false, nullptr);
    const PSXTovrelV4::DiscIdentity &id = disc.identity;
    // With no expected serial every disc matches, so only a missing ISO volume can still raise the
    // warning.
    const bool matched = expected.empty() || id.serial_match;
    std::string message = id.error;
    // Written only when the mount left no error text of its own, so the more specific message is
    // kept.
    if (id.opened && id.iso_found && !matched && message.empty())
        message = "The disc header is readable, but it does not contain the expected game ID " +
                  uppercase_ascii(expected) + " in the early disc metadata.";
    // An image shorter than one sector opens as a file but has nothing to
    // mount: refused here, so no later notice calls it found and verified.
    uintmax_t size = 0;
    if (!id.opened || shorter_than_a_sector(path, size)) {
        launcher_warning("Disc Image Not Found",
                         with_line(message, found_line(path, id)) + "\n\nSelected path:\n" + path.string());
        return false;
    }
    if (!id.iso_found || !matched)
        launcher_warning("Disc Image Warning",
                         with_line(message, found_line(path, id)) +
                             "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run "
                             "it anyway.");
    // Must stay after the last use of `id`, which refers into `disc` and is emptied by the move. A
    // refused image returns earlier and leaves the record untouched.
    if (record) *record = std::move(disc);
    return true;
}

DiscPath resolve_disc_for_runtime(const fs::path &configured, const std::optional<DiscPath> &cli,
                                  const std::string &serial_hint, const char *argv0, PSXTovrelV4::MountedDisc *record) {
    // Cleared first, so a resolve that ends without a disc does not leave an earlier disc in the
    // record.
    if (record) *record = {};
    if (cli && !cli->empty()) return validate_disc_for_launch(*cli, serial_hint, record) ? *cli : DiscPath();
    if (!configured.empty()) {
        fs::path path(configured);
        // A relative path that the lookup does not find stays relative here, and DiscPath then
        // takes it from the working folder.
        if (path.is_relative())
            if (fs::path found = resolve_existing_runtime_path(configured.string(), argv0); !found.empty())
                path = found;
        if (const DiscPath disc(path); usable(disc, serial_hint, record)) return disc;
    }
    if (const DiscPath cached(read_cached_path(argv0, "disc.cfg")); usable(cached, serial_hint, record)) return cached;
    return pick_disc(serial_hint, argv0, record);
}

std::string region_label_from_serial(const std::string &serial) {
    if (serial.size() < 3) return {};
    const std::string s = uppercase_ascii(serial);
    // substr stops at the end of the text, so a three-character serial is valid here. "slus-01234"
    // becomes "SLUS" and gives "(USA)"; "LSP" needs the three-letter test because its fourth
    // character varies.
    const std::string p4 = s.substr(0, 4), p3 = s.substr(0, 3);
    if (p4 == "SCUS" || p4 == "SLUS" || p3 == "LSP") return "(USA)";
    if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
    if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
    return {};
}
