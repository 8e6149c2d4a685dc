/*
 * Builds the cache's folder and file names from their parts, and checks whether a shard carries
 * the resident marker. The path builders only join text and never touch the disk; the marker check
 * opens a file.
 */
#include "overlay/loader/overlay_cache_paths.h"

#include <cstdio>
#include <cstring>

#include "overlay/overlay_abi.h"

namespace {

// Swaps the last three characters: "A_B.so" with ".ranges" gives "A_B.ranges". Any other ending
// gives an empty string, which callers must test for.
std::string replace_so(const std::string &shard, const char *suffix) {
    if (shard.size() < 3 || shard.compare(shard.size() - 3, 3, ".so") != 0) return {};
    return shard.substr(0, shard.size() - 3) + suffix;
}

}  // namespace

// The configuration hash is the only part that varies at run time, so another hash leads to
// another folder.
std::string overlay_cache_tag(uint32_t config_hash) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_FINGERPRINT,
                  config_hash, OVERLAY_FEATURES);
    return tag;
}

std::string overlay_tag_parent_dir(const std::string &root, const std::string &game_id, const char *flavour) {
    return root + "/" + game_id + "/" + flavour + "/" + OVERLAY_ARCH;
}

std::string overlay_flavour_dir(const std::string &root, const std::string &game_id, const char *flavour,
                                uint32_t config_hash) {
    return overlay_tag_parent_dir(root, game_id, flavour) + "/" + overlay_cache_tag(config_hash);
}

std::string overlay_manifest_path(const std::string &shard) { return replace_so(shard, ".ranges"); }
std::string overlay_resident_path(const std::string &shard) { return replace_so(shard, ".resident"); }

std::string overlay_abi_marker_path(const std::string &dir) {
    char name[32];
    std::snprintf(name, sizeof name, "/.abi_%08x.ok", PSX_OVERLAY_ABI);
    return dir + name;
}

int cache_path_is_bios_resident(const char *shard) {
    if (!shard) return 0;
    std::string marker = overlay_resident_path(shard);
    if (marker.empty()) return 0;
    FILE *f = std::fopen(marker.c_str(), "rb");
    if (!f) return 0;
    char head[256];
    // The bytes are not terminated, so the search below works on the count read; an empty file
    // simply finds nothing.
    size_t n = std::fread(head, 1, 255, f);
    std::fclose(f);
    static const char kText[] = "psxtovrel bios resident shard v1";
    return memmem(head, n, kText, sizeof kText - 1) != nullptr;
}

bool cache_path_equal(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }
