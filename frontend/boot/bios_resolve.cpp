/*
 * Turns a BIOS argument, a cached path or a user's pick into a file whose bytes match a registered
 * backend, and activates that backend. A candidate path is resolved first, then read whole, hashed
 * and compared with each backend's image, and only then activated. The bytes that were checked can
 * be handed to the caller, so the boot need not read the file again. When no candidate fits, the
 * bundled BIOS is used if the build allows it; otherwise the user gets a notice or a file picker.
 */
#include "frontend/boot/bios_resolve.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "config/game/bios_rom.h"
#include "frontend/boot/bios_image_fields.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/sidecar_cache.h"
#include "platform/psx_file_read.h"
#include "platform/psx_path_absolute.h"
#include "runtime/psx_bios_backend.h"

namespace fs = std::filesystem;

namespace {

// SCPH-1001, the retail dump looked for when no backend says what to accept.
constexpr uint64_t kRetailSize = 524288;
constexpr uint32_t kRetailCrc = 0x37157331;

// The empty entry stands for the searched directory itself. Folders are tried in this order, with
// every name tried in one folder before the next, so the first match wins.
constexpr const char *kDiscoveryFolders[] = {"bios", "", "system", "firmware", "psxtovrel/bios", "psxtovrel-v4/bios"};
// The spellings differ in case because some file systems tell them apart.
constexpr const char *kDiscoveryNames[] = {"SCPH1001.BIN",  "scph1001.bin", "SCPH-1001.BIN",
                                           "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};

bool path_exists(const fs::path &p) {
    // With an error code the check does not throw on a file system error; an unreachable path just
    // counts as absent.
    std::error_code ec;
    return fs::exists(p, ec);
}

// No BIOS image comes near this; a larger file (a disc image picked by
// mistake) is not read into memory, it simply does not match.
constexpr uint64_t kMaxBiosFileSize = 64ull << 20;

// The whole file, or false when it cannot be read, is empty or too large.
// Only regular files: a folder opens for reading but reports a bogus size.
bool read_whole(const fs::path &path, std::vector<char> &bytes, uint64_t *out_size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    // Opening at the end makes the first tellg the file size; the seek back to 0 below is needed
    // before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff end = in.tellg();
    if (end < 0) return false;
    // The size is stored before the limits are checked, so the mismatch notice can give the real
    // size of a file that was too large to read.
    if (out_size) *out_size = static_cast<uint64_t>(end);
    if (end < 1 || static_cast<uint64_t>(end) > kMaxBiosFileSize) return false;
    bytes.resize(static_cast<size_t>(end));
    in.seekg(0);
    return static_cast<bool>(in.read(bytes.data(), end));
}

// The identity of the bytes, for the backend lookup and the word sum.
const PsxBiosBackend *identify_bytes(const std::vector<char> &bytes, BiosFileIdentity &id) {
    // The identity is filled in before the search, so the caller has the CRC-32 even when no
    // backend matches.
    id = bios_identity_of_bytes(bytes.data(), bytes.size());
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend *backend = psx_bios_registry[i];
        if (backend && backend->image && bios_image_matches(*backend->image, id)) return backend;
    }
    return nullptr;
}

// The identity of the file; its bytes stay in `bytes`.
const PsxBiosBackend *identify(const fs::path &path, BiosFileIdentity &id, uint32_t *out_crc, uint64_t *out_size,
                               std::vector<char> &bytes) {
    // On a failed read the CRC output is left untouched, so callers that print it start it at 0.
    if (!read_whole(path, bytes, out_size)) return nullptr;
    const PsxBiosBackend *backend = identify_bytes(bytes, id);
    if (out_crc) *out_crc = id.crc32;
    return backend;
}

// `bytes`, read from `path`, into `read` when one is asked for.
void keep_read(BiosFile *read, const fs::path &path, std::vector<char> &bytes) {
    if (!read) return;
    read->path = path;
    // The bytes are moved, so the caller's vector must not be used for its contents afterwards.
    // With no receiver they stay where they are.
    read->bytes = std::move(bytes);
}

bool activate(const PsxBiosBackend *backend, const BiosFileIdentity &id) {
    // Activation comes first: if it fails, neither the image fields nor the stored bundled word
    // sum change.
    if (!psx_bios_activate(backend)) return false;
    psx_bios_image.crc32 = id.crc32;  // the identified file's, whatever ROM is loaded now
    psx_bios_image.word_sum = id.word_sum;
    if (bios_image_bundled(*backend->image)) bios_set_bundled_word_sum(id.word_sum);
    return true;
}

bool is_retail_image(const fs::path &path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    // With backends registered, only a selectable image counts, so a copy of the bundled BIOS is
    // passed over. With an empty registry the fixed size and CRC-32 decide.
    if (psx_bios_registry_count > 0) {
        const PsxBiosBackend *backend = bios_backend_for_file(path);
        return backend && !bios_image_bundled(*backend->image);
    }
    std::vector<char> bytes;
    uint64_t size = 0;
    // The size is compared before the CRC-32, so a file of another length is not hashed.
    return read_whole(path, bytes, &size) && size == kRetailSize &&
           bios_identity_of_bytes(bytes.data(), bytes.size()).crc32 == kRetailCrc;
}

fs::path bundled_bios(const char *argv0, BiosFile *read) {
    // Callers must have checked that a bundled backend exists, since the warning below reads its
    // image name.
    const PsxBiosBackend *bundled = psx_bios_bundled();
    const fs::path path = resolve_bios_path(s_bundled_bios_rel, argv0);
    BiosFileIdentity id;
    std::vector<char> bytes;
    // The conditions run left to right: the file must exist and match the bundled backend itself,
    // not just any registered one, before anything is activated.
    if (!path.empty() && path_exists(path) && identify(path, id, nullptr, nullptr, bytes) == bundled &&
        activate(bundled, id)) {
        keep_read(read, path, bytes);
        return path;
    }
    // Something there that is no file (a FIFO, a folder) is not "missing":
    // the box says what stands in its place.
    std::string refused;
    const bool unreadable = !path.empty() && path_exists(path) && !psx_file_check_regular(path, &refused);
    launcher_warning(unreadable ? "Bundled BIOS Unreadable" : "Bundled BIOS Missing",
                     "This build ships its own BIOS (" + bios_image_id(*bundled->image) + "), but " +
                         (unreadable ? refused : std::string("the bundled image is missing or does not match")) +
                         ".\n\nExpected next to the executable:\n" +
                         (s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel) +
                         "\n\nReinstall or rebuild.");
    return {};
}

fs::path first_run_prompt(const char *argv0, BiosFile *read) {
    const std::string name = s_picker_game_name;
    const std::string accepted = bios_accepted_images();
    launcher_info(name + " \u2014 PlayStation BIOS needed",
                  name +
                      " requires a PlayStation BIOS.\n\nStep 1 of 2 \u2014 PlayStation BIOS\n\nIn the next window, "
                      "select your PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
                      accepted +
                      ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise "
                      "legally obtain it.\n\n(This is NOT the game disc \u2014 that is asked for next.)");
    const std::string title = name + " \u2014 Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
    const std::vector<FileFilter> filters = {{"PlayStation BIOS (*.bin)", "*.bin"}, {"All Files (*.*)", "*.*"}};
    // A rejected file brings the picker back after its notice; the loop ends with a valid pick or
    // when the picker yields none. Only a validated path is cached, so a wrong pick is not
    // remembered for the next start.
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(title, filters, chosen, "--bios")) return {};
        if (validate_bios_for_launch(chosen, read)) {
            write_cached_path(argv0, "bios.cfg", chosen);
            return chosen;
        }
    }
}

}  // namespace

std::string bios_accepted_images() {
    std::string out;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosBackend *backend = psx_bios_registry[i];
        // Bundled images are left out because the user cannot supply them; if nothing else is
        // registered, the fallback text is returned.
        if (!backend || !backend->image || bios_image_bundled(*backend->image)) continue;
        if (!out.empty()) out += ", ";
        // The size is shown in whole kilobytes: 524288 / 1024 gives 512 KB.
        out += bios_image_id(*backend->image) + " (" + std::to_string(bios_image_size(*backend->image) / 1024) + " KB)";
    }
    return out.empty() ? "(this build ships its own BIOS)" : out;
}

const PsxBiosBackend *bios_backend_for_file(const fs::path &path, uint32_t *out_crc, uint64_t *out_size) {
    BiosFileIdentity id;
    std::vector<char> bytes;
    return identify(path, id, out_crc, out_size, bytes);
}

bool validate_bios_file(const BiosFile &file) {
    BiosFileIdentity id;
    // The held bytes are hashed again and the disk is not touched, so a change to the file since
    // it was read has no effect.
    const PsxBiosBackend *backend = identify_bytes(file.bytes, id);
    return backend && activate(backend, id);
}

bool validate_bios_for_launch(const fs::path &path, BiosFile *read) {
    uint32_t crc = 0;
    uint64_t size = 0;
    BiosFileIdentity id;
    std::vector<char> bytes;
    if (const PsxBiosBackend *backend = identify(path, id, &crc, &size, bytes)) {
        // A matching file whose backend fails to activate returns false without the mismatch
        // notice, since the file itself was right.
        if (!activate(backend, id)) return false;
        keep_read(read, path, bytes);
        return true;
    }
    char text[512];
    // For a file that could not be read the CRC-32 still shows as 00000000, and the size too is 0
    // unless it was learned before the read was refused.
    snprintf(text, sizeof text,
             "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build accepts: "
             "%s\n\nThe compiled-in code would execute against mismatched data and crash.",
             static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}

fs::path resolve_bios_path(const std::string &text, const char *argv0) {
    if (text.empty()) return {};
    const fs::path given(text);
    // A relative path is first tried against the current directory, before any search around the
    // executable.
    if (path_exists(given)) return psx_absolute_or_given(given);
    const fs::path substitute = PSXTovrelV4::resolve_bios_rom(given);
    // A result that differs from the input is taken as a substitute dump; an equal one means there
    // was none and the search goes on.
    if (substitute != given) return psx_absolute_or_given(substitute);
    if (given.is_absolute()) return given;  // fully qualified: nothing to search for
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    // The search yields the folder in which the relative path was found, so the path is joined on
    // again.
    if (const fs::path found = find_upward(exe_dir, given); !found.empty()) return found / given;
    // The second walk looks for substitutes in the executable's folder and each ancestor. It runs
    // after the exact-name search, so an exact match higher up wins over a substitute close by.
    for (fs::path dir = psx_absolute_or_given(exe_dir);; dir = dir.parent_path()) {
        const fs::path joined = dir / given;
        const fs::path sub = PSXTovrelV4::resolve_bios_rom(joined);
        if (sub != joined && path_exists(sub)) return sub;
        // The parent of a root is the root itself; without this test the walk would not end.
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    }
    const fs::path nested = fs::path("psxtovrel-v4") / given;
    if (const fs::path found = find_upward(exe_dir, nested); !found.empty()) return found / nested;
    // The returned path may not exist, so callers check it before use.
    return given;
}

fs::path discover_retail_bios_near(const char *argv0) {
    // The nearest directory wins: all folder and name pairs are tried here before moving one level
    // up.
    for (fs::path dir = exe_dir_from_argv(argv0);; dir = dir.parent_path()) {
        for (const char *folder : kDiscoveryFolders)
            for (const char *name : kDiscoveryNames) {
                const fs::path candidate = (folder[0] ? dir / folder : dir) / name;
                if (!is_retail_image(candidate)) continue;
                std::error_code ec;
                const fs::path canonical = fs::weakly_canonical(candidate, ec);
                // If the path cannot be made canonical, the absolute form of the candidate is
                // returned, so a dump that was found is not lost over it.
                return ec ? psx_absolute_or_given(candidate) : canonical;
            }
        if (!dir.has_parent_path() || dir == dir.root_path() || dir.parent_path() == dir) return {};
    }
}

namespace {

// A BIOS the user named that the run does not boot is never dropped without a word.
void say_not_used(const char *text, const std::string &why) {
    // This reads the bundled image's name, so it may be called only when a bundled backend exists;
    // the calls below all sit behind fallback_open.
    fprintf(stderr, "psxtovrel: the BIOS file %s is not used (%s); the bundled BIOS %s runs\n", text, why.c_str(),
            bios_image_id(*psx_bios_bundled()->image).c_str());
}

}  // namespace

fs::path resolve_bios_for_runtime(const char *text, const char *argv0, bool chosen, BiosFile *read) {
    // The bundled BIOS is a fallback only when the build has one and the setting permits it.
    const bool fallback_open = psx_bios_bundled() != nullptr && s_openbios_allowed;
    const bool named = chosen && text && text[0];
    // With nothing for the user to select, the cached path and the picker are skipped. A named
    // file is still looked up, only to tell the user when it is not the bundled image.
    if (!psx_bios_has_selectable() && fallback_open) {
        const fs::path given = named ? resolve_bios_path(text, argv0) : fs::path();
        // The existence test comes first, so a missing file is not opened and read.
        if (named && (!path_exists(given) || bios_backend_for_file(given) != psx_bios_bundled()))
            say_not_used(text, "this build runs only its bundled BIOS");
        return bundled_bios(argv0, read);
    }
    fs::path candidate;
    if (named) {
        candidate = resolve_bios_path(text, argv0);
    } else {
        // The cached path is consulted only when the user named nothing. A cached file that has
        // since gone leaves the candidate empty, as if there were no cache.
        const fs::path cached = read_cached_path(argv0, "bios.cfg");
        if (!cached.empty() && path_exists(cached)) candidate = cached;
    }
    if (!candidate.empty() && path_exists(candidate)) {
        if (validate_bios_for_launch(candidate, read)) return candidate;
        // Without a fallback a wrong file ends the search with an empty path: validation has
        // already handled it, and the picker below is not opened.
        if (!fallback_open) return {};
        if (named) say_not_used(text, "not an image this build was compiled from");
        return bundled_bios(argv0, read);
    }
    // Reaching this point means there is no existing candidate, so a named file is reported as
    // missing before the bundled one runs.
    if (fallback_open) {
        if (named) say_not_used(text, "no such file");
        return bundled_bios(argv0, read);
    }
    // With no backend registered no file could ever match, so the picker would loop without end;
    // the user is told how to build the game instead.
    if (psx_bios_registry_count == 0) {
        launcher_warning("Setup host \u2014 finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again \u2014 it starts "
                         "the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    // Backends exist but no file was found and no fallback is open, so the user is asked for one.
    // This also covers a named file that does not exist.
    return first_run_prompt(argv0, read);
}
