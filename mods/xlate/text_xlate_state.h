#pragma once
// The text translator's one set of tables and counters, shared by its loader,
// dispatch hook, in-place passes, VRAM patches and report. Every table, list,
// pending count, the capture map, the language and the folder are guarded by
// g_mtx; the two switches and the counters are atomics read without it.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mods/xlate/sj_codec.h"

namespace xlate {

struct XlateEntry {
    std::string text;  // UTF-8 translation
    Term term = Term::nul;
};

struct GlyphLabel {
    uint32_t addr = 0;
    uint32_t width = 0;  // bytes of the field
    std::vector<uint8_t> src;
    std::string text;
    bool patched = false;
};

struct VramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> src;  // w x h pixels expected, row by row
    std::vector<uint16_t> dst;  // the replacement
    uint64_t applied = 0;
};

struct MsgInplace {
    uint32_t addr = 0;
    std::vector<uint8_t> src;
    std::string text;
    Term term = Term::nul;
    bool patched = false;
};

struct MsgSep {
    uint32_t addr = 0;
    bool done = false;
};

constexpr uint32_t CAPTURE_STORED_MAX = 96;
constexpr size_t CAPTURE_MAP_MAX = 60000;

struct CaptureRecord {
    uint8_t bytes[CAPTURE_STORED_MAX] = {};
    uint8_t stored = 0;
    uint16_t length = 0;
    uint32_t addr = 0, pc = 0, ra = 0;
    uint64_t count = 0;
    Term term = Term::nul;
    bool xl = false;  // g_table holds its key
};

constexpr uint32_t SCRATCH_RING = 32;

extern std::string g_lang;
extern std::string g_dir;
extern std::unordered_map<uint64_t, XlateEntry> g_table;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<MsgSep> g_msg_seps;
extern int32_t g_glyph_pending, g_vram_patch_n, g_msg_inplace_pending, g_msg_sep_pending;
extern std::unordered_map<uint64_t, CaptureRecord> g_inv;
extern std::atomic<bool> g_capture_on;
extern std::atomic<bool> g_apply_armed;
extern std::atomic<uint64_t> g_calls, g_hits;
extern std::array<uint32_t, SCRATCH_RING> g_scratch_ring;
extern std::atomic<uint32_t> g_scratch_pos;
extern std::mutex g_mtx;

// Pairs of hex digits, first digit high ("" on any other character; an odd
// last digit is ignored).
std::vector<uint8_t> hex_to_bytes(const std::string &hex);
// Bytes as above, two by two low byte first ("3412" is 0x1234); an odd count gives nothing.
std::vector<uint16_t> hex_to_halfwords(const std::string &hex);
// Empties and reloads every table from g_dir for g_lang. Holds g_mtx.
void load_tables_locked();
// The in-place passes, run by the dispatch hook (each takes g_mtx itself).
void glyph_labels_pass(uint8_t *ram);
void msg_inplace_pass(uint8_t *ram);
void msg_sep_pass(uint8_t *ram);
// Writes the patches that lie inside the rectangle (every one when `force`)
// and whose pixels are the expected ones; the number written. Holds g_mtx.
int32_t vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force);
// Tells the core's dispatch path whether the hook has anything to do.
void sync_dispatch_flag();

// Guest RAM byte access under the RAM window rule (callers test the window).
inline uint8_t &ram_byte(uint8_t *ram, uint32_t address) { return ram[address & 0x1FFFFFu]; }

}  // namespace xlate
