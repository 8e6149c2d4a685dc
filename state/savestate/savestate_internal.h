#pragma once
// Shared between the savestate units: the configuration, the request and
// status record and the slot paths.
#include <cstddef>
#include <cstdint>
#include <string>

struct SavestateConfig {
    int configured = 0;
    std::string root;        // trailing separators removed
    std::string bios_token;  // "openbios" / "scph1001"
    std::string dir;         // folder of the slot files; empty = working directory
    std::string disc_token;  // "_disc<N>" or empty
    uint32_t bios_checksum = 0;
    uint32_t entry_pc = 0;
    uint32_t openbios_wordsum = 0;
};

// Plain data only: the poll that reads it may be left by a long jump.
struct SavestateRequests {
    int save_pending = -1;
    int load_pending = -1;
    int save_defer_slot = -1;
    int status_last_slot = -1;
    double save_defer_t0 = 0;
    uint8_t *load_blob = nullptr;
    size_t load_blob_len = 0;
    uint32_t last_save_pc = 0;
    int save_failed = 0;
    int load_failed = 0;
    int load_completed = 0;
    uint32_t status_generation = 0;
    int status_pending = 0;
    int status_last_ok = 0;
    int status_last_load = 0;
};

extern SavestateConfig s_savestate;
extern SavestateRequests s_ss_req;

// A little-endian 32-bit word of a file header.
inline uint32_t savestate_get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

inline bool savestate_slot_valid(int slot) { return slot >= 0 && slot < 12; }
// The slot's file name with `suffix` (".pst" or ".thumb"); empty when not
// configured or the slot is out of range.
std::string savestate_slot_file(int slot, const char *suffix);
// Creates every folder of the path (errors such as "already exists" ignored).
void savestate_make_dirs(const std::string &path);
// Trailing "/" and "\" go; the first character always stays.
std::string savestate_trim_separators(std::string path);
// Moves files of the root into the BIOS folders once per root.
void savestate_migrate_legacy(const std::string &root, uint32_t openbios_wordsum);
// Notes states of this game saved before per-disc naming.
void savestate_report_unscoped(const SavestateConfig &config);
// Milliseconds of the host clock, with fractions.
double savestate_now_ms();
