#pragma once
// Where the shard cache lives and how its files are named:
//   <root>/<game id>/<gcc|tcc>/linux-x64/cg10_01fb86e9_gc<config hash>_f0/
// holds shards "XXXXXXXX_XXXXXXXX.so", each beside its ".ranges" manifest and,
// for shards loaded at start-up, a ".resident" marker; ".abi_00000016.ok"
// marks a folder whose shards all passed the ABI sweep.
#include <cstdint>
#include <string>

inline constexpr const char *OVERLAY_ARCH = "linux-x64";
inline constexpr int OVERLAY_CODEGEN_VERSION = 10;
inline constexpr uint32_t OVERLAY_CODEGEN_FINGERPRINT = 0x01FB86E9u;
inline constexpr unsigned OVERLAY_FEATURES = 0;

// Flavour codes: the gcc folder's shards win over the tcc folder's.
enum : int { OVERLAY_FLAVOUR_NONE = 0, OVERLAY_FLAVOUR_TCC = 1, OVERLAY_FLAVOUR_GCC = 2 };

// "cg10_01fb86e9_gc%08x_f0" for the configuration hash.
std::string overlay_cache_tag(uint32_t config_hash);
// The flavour folder ("gcc" or "tcc") of a game under the cache root.
std::string overlay_flavour_dir(const std::string &root, const std::string &game_id, const char *flavour,
                                uint32_t config_hash);
// The folder that holds the flavour's cache tags.
std::string overlay_tag_parent_dir(const std::string &root, const std::string &game_id, const char *flavour);
// The shard path with its ".so" replaced; empty when it does not end in ".so".
std::string overlay_manifest_path(const std::string &shard);
std::string overlay_resident_path(const std::string &shard);
std::string overlay_abi_marker_path(const std::string &dir);
// 1 when the shard's ".resident" marker holds "psxtovrel bios resident shard v1"
// in its first 255 bytes.
int cache_path_is_bios_resident(const char *shard);
// Loader paths compare byte for byte (they are canonical where it matters).
bool cache_path_equal(const char *a, const char *b);
