#pragma once
// Value rules shared by the manifest reader, the selection edits and the
// resolver: ids, hashes, hex byte strings, versions, canonical integers,
// option values and value encodings. None of them throws.
#include <cstdint>
#include <string>

#include "mods/packages/mod_package.h"

namespace PSXTovrelV4 {

constexpr size_t MOD_ID_MAX_BYTES = 96;

// 1 to 96 bytes of a-z, 0-9, '-', '.', '_', not starting or ending with '.'.
bool valid_id(const std::string &text);
// Exactly 64 lower-case hex digits.
bool valid_sha256(const std::string &text);
// Drops '_' and white space anywhere, then reads pairs of hex digits (either
// case). Odd counts and other bytes fail; the empty text is zero bytes.
bool parse_hex_bytes(const std::string &text, ModBytes &out);

struct ModSemver {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;  // everything after the first '-'
    bool valid = false;
};
// "N.N.N" with an optional "-prerelease"; no build metadata, no sign, no 'v'.
ModSemver parse_semver(const std::string &text);
// <0, 0, >0. Two versions compare by number, then an empty prerelease after a
// non-empty one, then prereleases byte-wise; if either text is no version the
// texts compare byte-wise.
int compare_semver(const std::string &a, const std::string &b);

// True only for the exact text a signed 64-bit to decimal conversion makes.
bool parse_canonical_int64(const std::string &text, int64_t &out);

// Whether `text` is an allowed value of `option` (by its kind).
bool valid_option_value(const ModOption &option, const std::string &text);
// The largest value an encoding can store.
uint64_t mod_encoding_max(ModValueEncoding encoding);
// Guard bytes an encoding covers (u8 1, u16le 2, u32le 4, LUI/ORI pair 8).
uint32_t mod_encoding_size(ModValueEncoding encoding);
// Whether every value of the integer option plus `addend` fits the encoding.
bool option_range_fits_encoding(const ModOption &option, ModValueEncoding encoding, int64_t addend);

// Whether two little-endian words form "lui rt,hi; ori rt,rt,lo" with rt != 0.
bool mips_lui_ori_linked(uint32_t w0, uint32_t w1);
// The immediates of such a pair rewritten to load `value`.
void mips_lui_ori_store(uint32_t &w0, uint32_t &w1, uint32_t value);

}  // namespace PSXTovrelV4
