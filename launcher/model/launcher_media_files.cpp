/*
 * Imports and clears battery saves and applies ROM patches, reading whole files into memory and
 * writing the result out again. A save is copied to a backup before it is replaced or removed. For
 * an ordinary patch, launcher_model_prepare_rom_patch builds a patched copy in the cache folder
 * and records its path and hashes; changing, clearing or toggling the patch drops that path, so it
 * must run again. The MSU-1 patch instead writes a new file beside the ROM and selects it as the
 * game.
 */
#include "launcher/model/launcher_media_files.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/binds/launcher_ini_text.h"
#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_hash.h"
#include "launcher/model/launcher_ops_internal.h"
#include "launcher/model/rom_patch.h"

using namespace launcher_ops;

namespace {

// The extension of the file name (dot included), or "" without one.
std::string extension_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *back = std::strrchr(path, '\\');
    // Takes the later of the two separators, so a dot in a folder name is not mistaken for an
    // extension: \"/a.b/game\" gives \"\", and \"game.tar.gz\" gives \".gz\".
    const char *base = std::max(slash ? slash + 1 : path, back ? back + 1 : path);
    const char *dot = std::strrchr(base, '.');
    return dot ? dot : "";
}

void sha1_text(const std::string &bytes, char (&out)[41]) {
    uint8_t d[20];
    tovrelui_sha1_compute(bytes.data(), bytes.size(), d);
    tovrelui_sha1_hex(d, out);
}

// Keeps the current save as "<save>.bak" when it exists.
void backup_sram(const char *save) {
    std::string bytes;
    // One backup is kept, and each call overwrites it. If the save cannot be read, an existing
    // backup stays as it was.
    if (ini_text_read(save, bytes)) ini_text_write((std::string(save) + ".bak").c_str(), bytes);
}

// Returns 0 so that launcher_model_prepare_rom_patch can set the status and report failure in one
// statement.
int fail(LauncherModel &m, const char *status) {
    launcher_copy_text(m.rom_patch_status, status);
    return 0;
}

}  // namespace

void launcher_model_import_sram(LauncherModel *m, const char *path) {
    if (!m || !m->has_battery_save || !path || !path[0]) return;
    std::string bytes;
    // The new save is read completely before anything is written, so an unreadable file changes
    // neither the save nor its backup.
    if (!ini_text_read(path, bytes)) return;
    backup_sram(m->battery_save_path);
    ini_text_write(m->battery_save_path, bytes);
}

void launcher_model_clear_sram(LauncherModel *m) {
    if (!m || !m->has_battery_save) return;
    // The error_code overloads report trouble without throwing; a failed check counts as no file.
    std::error_code ec;
    if (!std::filesystem::exists(m->battery_save_path, ec)) return;
    // Must come before the removal, or there would be nothing left to back up.
    backup_sram(m->battery_save_path);
    std::filesystem::remove(m->battery_save_path, ec);
}

void launcher_model_set_rom_patch(LauncherModel *m, const char *path) {
    if (!m || !m->rom_patch_offered) return;
    launcher_copy_text(m->settings.rom_patch_path, path);
    // The old result belongs to the previous patch, so it is dropped at once. The patch is enabled
    // exactly when the stored path is not empty.
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_status[0] = '\0';
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
}

void launcher_model_clear_rom_patch(LauncherModel *m) {
    if (!m || !m->rom_patch_offered) return;
    TovrelLauncherCSettings &s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc[0] = '\0';
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel *m) {
    if (!m || !m->rom_patch_offered) return;
    // Without a patch file the switch is forced off rather than flipped, so it cannot be on with
    // nothing to apply.
    if (!m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = 0;
        launcher_copy_text(m->rom_patch_status, "Select a patch file first.");
        return;
    }
    flip(m->settings.rom_patch_enabled);
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
}

// Names the cache file after the SHA-1 of both inputs, so another ROM or another patch gets its
// own file and the same pair reuses one. It returns false when the path does not fit.
bool launcher_patch_cache_path(const char *folder, const char *rom_sha1, const char *patch_sha1, const char *rom_path,
                               char (&out)[512]) {
    std::string ext = extension_of(rom_path);
    // An extension may have at most 12 characters with its dot; a missing or longer one becomes
    // \".rom\".
    if (ext.empty() || ext.size() >= 13) ext = ".rom";
    const std::string f = folder ? folder : "";
    const bool sep = !f.empty() && (f.back() == '/' || f.back() == '\\');
    const std::string path = f + (sep ? "" : "/") + rom_sha1 + "-" + patch_sha1 + ext;
    // Leaves room for the NUL in 512 bytes. Two hashes, the dash and \".sfc\" make 85 characters,
    // so with the added slash a folder of 425 characters just fits.
    if (path.size() > 511) return false;
    launcher_copy_text(out, path.c_str());
    return true;
}

// Returns 1 when the launch may go on, which includes having no patch enabled, and 0 with a status
// text when a wanted patch could not be prepared.
int launcher_model_prepare_rom_patch(LauncherModel *m) {
    if (!m) return 0;
    TovrelLauncherCSettings &s = m->settings;
    if (!m->rom_patch_offered || !s.rom_patch_enabled) {
        m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
        // Without a patch the plain ROM is recorded as the source and the patch hashes are
        // emptied, so the settings do not describe an earlier patched ROM.
        launcher_copy_text(s.rom_patch_source, m->rom_path);
        s.rom_patch_sha1[0] = s.rom_patch_crc[0] = '\0';
        return 1;
    }
    // The ROM's SHA-1 text is required as well, because it forms the first part of the cache name.
    if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0])
        return fail(*m, "The source ROM must verify before applying a patch.");
    if (!s.rom_patch_path[0] || !m->patch_cache_dir || !m->patch_cache_dir[0])
        return fail(*m, "Patch file or cache directory is unavailable.");
    std::string rom, patch;
    if (!ini_text_read(m->rom_path, rom) || !ini_text_read(s.rom_patch_path, patch))
        return fail(*m, "Could not read the source ROM or patch file.");
    uint8_t *out = nullptr;
    size_t out_size = 0;
    if (!rom_patch_apply(reinterpret_cast<const uint8_t *>(rom.data()), rom.size(),
                         reinterpret_cast<const uint8_t *>(patch.data()), patch.size(), &out, &out_size))
        return fail(*m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    const std::string result(reinterpret_cast<const char *>(out), out_size);
    // The patch routine hands over a buffer that the caller must release with free, so it is
    // copied into a string first.
    std::free(out);
    char patch_sha1[41], result_sha1[41];
    sha1_text(patch, patch_sha1);
    sha1_text(result, result_sha1);
    // Compares the hash of the patched result, not of the patch file. Case is ignored because hex
    // text may use either, and an empty or null release accepts any result.
    if (m->rom_patch_release && m->rom_patch_release[0] && strcasecmp(m->rom_patch_release, result_sha1) != 0)
        return fail(*m, "This executable was built for a different patch release.");
    format_into(s.rom_patch_crc, "%08x", tovrelui_crc32_compute(result.data(), result.size()));
    char cache[512];
    if (!launcher_patch_cache_path(m->patch_cache_dir, m->rom_sha1_hex, patch_sha1, m->rom_path, cache))
        return fail(*m, "The patched-ROM cache path is too long.");
    if (!ini_text_write(cache, result)) return fail(*m, "Could not write the patched-ROM cache.");
    // The patched path and SHA-1 are set only after the cache file was written, so they do not
    // name a file whose write failed.
    launcher_copy_text(m->patched_rom_path, cache);
    launcher_copy_text(m->patched_rom_sha1, result_sha1);
    launcher_copy_text(s.rom_patch_sha1, result_sha1);
    launcher_copy_text(s.rom_patch_source, m->rom_path);
    launcher_copy_text(m->rom_patch_status, "Patch prepared and checksum-verified.");
    return 1;
}

void launcher_model_apply_msu1_patch(LauncherModel *m) {
    if (!m || !m->msu1_patch_offer || !m->rom_selected || !m->msu1_patch_path || !m->msu1_patch_path[0]) return;
    std::string rom, patch;
    if (!ini_text_read(m->rom_path, rom) || !ini_text_read(m->msu1_patch_path, patch)) return;
    uint8_t *out = nullptr;
    size_t out_size = 0;
    if (!ips_apply(reinterpret_cast<const uint8_t *>(rom.data()), rom.size(),
                   reinterpret_cast<const uint8_t *>(patch.data()), patch.size(), &out, &out_size)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    const std::string result(reinterpret_cast<const char *>(out), out_size);
    std::free(out);
    const std::string path = m->rom_path;
    const std::string ext = extension_of(path.c_str());
    // Puts the marker before the extension: \"game.sfc\" becomes \"game.msu1.sfc\", and \"game\"
    // becomes \"game.msu1\". The original ROM is left untouched.
    const std::string target = path.substr(0, path.size() - ext.size()) + ".msu1" + ext;
    if (target.size() > 511) {  // the game file field holds no more
        std::fprintf(stderr, "launcher: cannot write %s\n", target.c_str());
        return;
    }
    if (!ini_text_write(target.c_str(), result)) return;
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target.c_str());
    m->msu1_patch_done = true;
    // Comes last, once the file exists, so a failure on the way keeps the original game selected.
    launcher_model_set_rom(m, target.c_str());
}
