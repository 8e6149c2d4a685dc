#pragma once
// The mod runtime's one process-wide record and the helpers that identify
// the game's images. Private to the mod runtime; main thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/packages/mod_package_manager.h"
#include "mods/resolve/mod_resolution.h"

namespace PSXTovrelV4 {

using ModSectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

struct RuntimeMods {
    ModPackageManager manager;
    ModResolution active;   // the plan in force; `ok` gates every run-time use
    ModResolution preview;  // the latest resolution made for the launcher
    ModSectorIndex raw_write_index;
    ModSectorIndex user_write_index;
    ModSectorIndex raw_overlay_index;
    ModSectorIndex user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    ModDiscSha256 disc_sha256;  // hashed when first read (through the fingerprint cache)
    std::filesystem::path disc_path;
    std::filesystem::path derived_disc_path;
    uint32_t entry_pc = 0;  // physical
    bool initialized = false;
    bool exe_writes_done = false;
    bool disc_patches_enabled = false;
    bool disc_patches_disabled = false;
    const ModResolution::Plugin *current_plugin = nullptr;
};

// Built on first use, destroyed at exit.
RuntimeMods &state();
// Arms the dispatch watch of the execution core while the boot-time check
// of the executable writes is still to run, and disarms it otherwise.
void mod_runtime_update_dispatch_watch();

// SHA-256 of an image (a CHD by its decoded raw sectors) or a file, as 64
// lower-case hex digits; an empty path gives true and an empty text.
bool sha256_file(const std::filesystem::path &path, std::string &hex, std::string &error);
// sha256_file of a disc image, remembered in `cache_folder` (the mods root's
// "cache") by the hashed file's device, inode, size and times: a later call
// for the unchanged file reads the text back instead of hashing again.
bool cached_image_sha256(const std::filesystem::path &cache_folder, const std::filesystem::path &image,
                         std::string &hex, std::string &error);
// The image a cue sheet's first FILE line names; any other path itself.
// Empty with the reason in `error` when the cue sheet cannot be used.
std::filesystem::path raw_image_path(const std::filesystem::path &path, std::string &error);
// SHA-256 of `length` stock bytes at `offset` of the target's address space.
bool sha256_disc_range(const std::filesystem::path &disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string &hex, std::string &error);

// Builds (or finds in the cache) the plan's derived disc from the stock disc.
bool materialize_derived_disc(RuntimeMods &mods, const ModResolution &plan, std::filesystem::path &derived,
                              std::string &error);
// One argument quoted as the Windows C runtime splits a command line (for logs).
std::string quote_windows_argument(const std::string &argument);
// How long the decoder may run before it is stopped (milliseconds; tests shorten it).
void mod_runtime_set_decoder_time_limit(uint32_t milliseconds);

}  // namespace PSXTovrelV4
