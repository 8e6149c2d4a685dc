/*
 * Checks and converts the texts that manifests and selections carry, and patches numbers into MIPS
 * code words. The parsers report failure through their return value or, for versions, through the
 * valid flag, and work without shared state. Option values build on the canonical integer parser,
 * and the range check builds on the encoding limits, so a changed limit reaches both the range
 * check and its callers.
 */
#include "mods/packages/mod_value_rules.h"

#include <charconv>
#include <limits>

namespace PSXTovrelV4 {

namespace {

bool is_id_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// A fixed list, so the result does not depend on the locale as isspace would.
bool is_blank_byte(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One version part: digits only (leading zeros allowed), within int64.
bool parse_version_part(const std::string &text, size_t begin, size_t end, int64_t &out) {
    if (begin == end) return false;
    // std::from_chars alone would accept a leading minus sign, so digits are checked first. It
    // still catches overflow: 9223372036854775807 passes and 9223372036854775808 fails.
    for (size_t i = begin; i < end; i++)
        if (text[i] < '0' || text[i] > '9') return false;
    const auto result = std::from_chars(text.data() + begin, text.data() + end, out);
    return result.ec == std::errc() && result.ptr == text.data() + end;
}

int compare_bytes(const std::string &a, const std::string &b) {
    const int c = a.compare(b);  // char_traits<char>::compare is unsigned byte order
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares instead of subtracting, since a difference of two int64 values can overflow.
template <typename T>
int compare_numbers(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

bool valid_id(const std::string &text) {
    if (text.empty() || text.size() > MOD_ID_MAX_BYTES) return false;
    if (text.front() == '.' || text.back() == '.') return false;
    for (unsigned char c : text)
        if (!is_id_byte(c)) return false;
    return true;
}

bool valid_sha256(const std::string &text) {
    if (text.size() != 64) return false;
    for (unsigned char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool parse_hex_bytes(const std::string &text, ModBytes &out) {
    std::string digits;
    digits.reserve(text.size());
    // Separators go before pairing, so they may even split a pair: "0A_f f" becomes "0Aff" and
    // gives the bytes 0A FF.
    for (unsigned char c : text)
        if (c != '_' && !is_blank_byte(c)) digits.push_back(static_cast<char>(c));
    if (digits.size() % 2 != 0) return false;
    ModBytes bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_digit(static_cast<unsigned char>(digits[i]));
        const int lo = hex_digit(static_cast<unsigned char>(digits[i + 1]));
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // Assigned only after every pair was read, so a failed call leaves the caller's bytes as they
    // were.
    out = std::move(bytes);
    return true;
}

// For "1.2.3-rc.1" the core ends at index 5 and the dots are at 1 and 3, giving 1, 2, 3 and
// prerelease "rc.1". A dot past the core, or none at all (npos), fails the core_end tests. After a
// failure some fields may already be filled, so check valid first.
ModSemver parse_semver(const std::string &text) {
    ModSemver v;
    const size_t hyphen = text.find('-');
    const size_t core_end = hyphen == std::string::npos ? text.size() : hyphen;
    if (hyphen != std::string::npos) v.prerelease = text.substr(hyphen + 1);
    const size_t dot1 = text.find('.');
    if (dot1 >= core_end) return v;
    const size_t dot2 = text.find('.', dot1 + 1);
    if (dot2 >= core_end) return v;
    if (!parse_version_part(text, 0, dot1, v.major)) return v;
    if (!parse_version_part(text, dot1 + 1, dot2, v.minor)) return v;
    // A third full stop makes the last part non-numeric, so it fails here.
    if (!parse_version_part(text, dot2 + 1, core_end, v.patch)) return v;
    v.valid = true;
    return v;
}

// So 1.10.0 is above 1.9.0, and 1.0.0 is above 1.0.0-rc1, but rc10 sorts below rc9 because
// prereleases compare by bytes. A result of 0 does not mean equal texts: "01.2.3" equals "1.2.3".
int compare_semver(const std::string &a, const std::string &b) {
    const ModSemver va = parse_semver(a);
    const ModSemver vb = parse_semver(b);
    if (!va.valid || !vb.valid) return compare_bytes(a, b);
    if (int c = compare_numbers(va.major, vb.major)) return c;
    if (int c = compare_numbers(va.minor, vb.minor)) return c;
    if (int c = compare_numbers(va.patch, vb.patch)) return c;
    const bool a_release = va.prerelease.empty();
    const bool b_release = vb.prerelease.empty();
    if (a_release != b_release) return a_release ? 1 : -1;
    return compare_bytes(va.prerelease, vb.prerelease);
}

bool parse_canonical_int64(const std::string &text, int64_t &out) {
    if (text.empty() || text[0] == '+') return false;
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
    if (std::to_string(value) != text) return false;  // leading zeros, "-0"
    out = value;
    return true;
}

bool valid_option_value(const ModOption &option, const std::string &text) {
    switch (option.kind) {
        case MOD_OPTION_BOOLEAN: return text == "true" || text == "false";
        case MOD_OPTION_CHOICE:
            for (const ModChoice &choice : option.choices)
                if (choice.value == text) return true;
            return false;
        case MOD_OPTION_INTEGER: {
            int64_t value = 0;
            if (!parse_canonical_int64(text, value)) return false;
            if (value < option.min || value > option.max || option.step < 1) return false;
            // Steps count from min, not from zero: with min -10 and step 5, "-5" is 5 away and
            // passes, while "3" is 13 away and fails. Unsigned subtraction stays correct even when
            // the range spans all of int64.
            const uint64_t distance = static_cast<uint64_t>(value) - static_cast<uint64_t>(option.min);
            return distance % static_cast<uint64_t>(option.step) == 0;
        }
        default: return false;
    }
}

uint64_t mod_encoding_max(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u8: return 0xFF;
        case ModValueEncoding::u16le: return 0xFFFF;
        case ModValueEncoding::u32le:
        case ModValueEncoding::mips_lui_ori_u32: return 0xFFFFFFFFu;
    }
    return 0;
}

uint32_t mod_encoding_size(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u8: return 1;
        case ModValueEncoding::u16le: return 2;
        case ModValueEncoding::u32le: return 4;
        case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 0;
}

bool option_range_fits_encoding(const ModOption &option, ModValueEncoding encoding, int64_t addend) {
    constexpr int64_t hi = std::numeric_limits<int64_t>::max();
    constexpr int64_t lo = std::numeric_limits<int64_t>::min();
    // Both bounds are tested before adding, because signed overflow is undefined. The subtraction
    // itself cannot overflow, as the sign of addend is known.
    if (addend > 0 && (option.min > hi - addend || option.max > hi - addend)) return false;
    if (addend < 0 && (option.min < lo - addend || option.max < lo - addend)) return false;
    if (option.min + addend < 0) return false;
    // With min not above max, checking the two ends covers all values between. A range of 0 to 255
    // with addend 1 reaches 256 and does not fit u8.
    const int64_t top = option.max + addend;
    return top >= 0 && static_cast<uint64_t>(top) <= mod_encoding_max(encoding);
}

bool mips_lui_ori_linked(uint32_t w0, uint32_t w1) {
    constexpr uint32_t OP_LUI = 15, OP_ORI = 13;
    const uint32_t rt = (w0 >> 16) & 31;
    // Register 0 is hard-wired to zero on MIPS, so a pair that targets it could not load a value.
    if ((w0 >> 26) != OP_LUI || ((w0 >> 21) & 31) != 0 || rt == 0) return false;
    return (w1 >> 26) == OP_ORI && ((w1 >> 21) & 31) == rt && ((w1 >> 16) & 31) == rt;
}

// Call it only on a pair that mips_lui_ori_linked accepts, as nothing is checked here. ORI
// zero-extends its immediate, so the upper half needs no carry: 0x8001FFF0 splits into 0x8001 and
// 0xFFF0.
void mips_lui_ori_store(uint32_t &w0, uint32_t &w1, uint32_t value) {
    w0 = (w0 & 0xFFFF0000u) | (value >> 16);
    w1 = (w1 & 0xFFFF0000u) | (value & 0xFFFFu);
}

}  // namespace PSXTovrelV4
