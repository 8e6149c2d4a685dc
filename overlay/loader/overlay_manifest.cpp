/*
 * Turns manifest text into entries and decides whether guest RAM still holds the bytes an entry
 * was compiled from. The file reader loads everything into memory and passes it to the text
 * parser, which feeds a LineParser line by line and then applies the whole-manifest checks in
 * accepted(). Failing either stage empties the result, so callers get no partial manifest. The RAM
 * side runs in a fixed order: bounds, then CRC, then the scan of instruction shapes. Nothing is
 * kept between calls.
 */
#include "overlay/loader/overlay_manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc/hash/crc32.h"

namespace {

constexpr uint32_t kManifestRamSize = 0x200000;
constexpr size_t kLineKeep = 159;      // characters of a line the reader keeps
constexpr size_t kLineBeforeCr = 128;  // characters allowed before a line's first CR
constexpr size_t kManifestMaxBytes = 64u << 20;
constexpr const char kHeaderPrefix[] = "# psxtovrel overlay provenance ";  // 31 characters
// The 31-character prefix plus 9 for "hosted-v1" or "orphan-v1".
constexpr size_t kHeaderLength = 40;

// Newline is absent because lines are split on it; '\r' counts, so records in CRLF files parse.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `count` hex fields of 1..max_digits digits each from [p, end), with
// nothing but white space after the last. False when malformed.
bool read_fields(const char *p, const char *end, int count, int max_digits, uint64_t *out) {
    for (int f = 0; f < count; ++f) {
        while (p < end && is_space(*p)) ++p;
        uint64_t v = 0;
        int digits = 0;
        for (int d; p < end && (d = hex_digit(*p)) >= 0; ++p, ++digits) v = (v << 4) | uint64_t(d);
        // Extra digits shift the top ones out of `v`, so the digit count is what refuses an
        // overflowing field. With a limit of 8, the later casts to uint32_t lose nothing.
        if (digits == 0 || digits > max_digits) return false;
        if (p < end && !is_space(*p)) return false;
        out[f] = v;
    }
    while (p < end && is_space(*p)) ++p;
    return p == end;
}

struct LineParser {
    ParsedManifest &m;
    bool malformed = false;
    bool header_seen = false;

    // Only the first header can name a kind: a second one resets it to unknown, even after a valid
    // first. The exact length check also keeps the 9-byte compares inside the line.
    void header(const char *p, size_t len) {
        size_t n = len > 0 && p[len - 1] == '\r' ? len - 1 : len;
        int kind = MANIFEST_KIND_UNKNOWN;
        if (!header_seen && n == kHeaderLength) {
            const char *suffix = p + sizeof kHeaderPrefix - 1;
            if (std::memcmp(suffix, "hosted-v1", 9) == 0) kind = MANIFEST_KIND_HOSTED;
            if (std::memcmp(suffix, "orphan-v1", 9) == 0) kind = MANIFEST_KIND_ORPHAN;
        }
        header_seen = true;
        m.kind = kind;
    }

    void record(char letter, const char *p, const char *end) {
        uint64_t v[2];
        switch (letter) {
            case 'P':
                // A second P record makes the manifest malformed instead of replacing the first
                // id.
                if (m.has_pair || !read_fields(p, end, 1, 16, v)) {
                    malformed = true;
                    return;
                }
                m.pair_id = v[0];
                m.has_pair = 1;
                return;
            case 'F': {
                if (!read_fields(p, end, 2, 8, v)) {
                    malformed = true;
                    return;
                }
                ManifestEntry e{};
                // Folds the address segments together: 0x00012340, 0x80012340 and 0xA0012340 all
                // become 0x80012340.
                e.entry = (uint32_t(v[0]) & 0x1FFFFFFFu) | 0x80000000u;
                e.crc = uint32_t(v[1]);
                e.present = 1;
                m.entries.push_back(e);
                return;
            }
            case 'R': {
                if (m.entries.empty()) return;  // before any F: ignored
                ManifestEntry &e = m.entries.back();
                // read_fields must come first, since it fills `v[1]`. A zero length or a 17th
                // range refuses the whole manifest.
                if (!read_fields(p, end, 2, 8, v) || v[1] == 0 || e.range_count >= OVERLAY_MAX_RANGES) {
                    malformed = true;
                    return;
                }
                e.starts[e.range_count] = uint32_t(v[0]);
                e.lengths[e.range_count] = uint32_t(v[1]);
                e.range_count++;
                return;
            }
            default: return;  // unknown letters are ignored
        }
    }

    void line(const char *p, size_t len) {
        if (len > kLineKeep) {
            malformed = true;  // the reader would cut it
            return;
        }
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', len));
        // Without a CR the whole line counts, so 140 plain characters are refused, while 140 with
        // a CR at offset 100 pass both length checks.
        if (size_t(cr ? cr - p : len) > kLineBeforeCr) {
            malformed = true;
            return;
        }
        for (size_t i = 0; i < len; ++i) {
            if (p[i] == '\0' || static_cast<unsigned char>(p[i]) >= 0x80) {
                malformed = true;
                return;
            }
        }
        if (len >= sizeof kHeaderPrefix - 1 && std::memcmp(p, kHeaderPrefix, sizeof kHeaderPrefix - 1) == 0) {
            header(p, len);
            return;
        }
        const char *end = p + len;
        while (p < end && is_space(*p)) ++p;
        // Blank lines and '#' comments end here, after the length and character checks, which can
        // still reject them.
        if (p == end || !((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) return;
        // "Foo 1 2" is skipped, but a lone "F" goes on to record() and fails there for want of
        // fields.
        if (p + 1 < end && !is_space(p[1])) return;  // a word, not a record
        record(*p, p + 1, end);
    }
};

uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// Compares physical addresses with the range end exclusive; the 64-bit start keeps the sum from
// wrapping.
bool entry_in_own_ranges(const ManifestEntry &e) {
    for (int i = 0; i < e.range_count; ++i) {
        uint64_t s = phys(e.starts[i]);
        if (phys(e.entry) >= s && phys(e.entry) < s + e.lengths[i]) return true;
    }
    return false;
}

bool ranges_in_ram(const ManifestEntry &e) {
    for (int i = 0; i < e.range_count; ++i) {
        // Tests only bits 21 to 28, so a start in any segment passes as long as its physical
        // address is below 2 MB.
        if (e.starts[i] & 0x1FE00000u) return false;
        if (uint64_t(phys(e.starts[i])) + e.lengths[i] > kManifestRamSize) return false;
    }
    return true;
}

// The strict structural check covers the last F only; the others need just ranges in RAM that hold
// their entry. Sorting the physical entries puts duplicates side by side for adjacent_find.
bool accepted(const ParsedManifest &m) {
    if (m.entries.empty() || !man_structurally_valid(m.entries.back())) return false;
    std::vector<uint32_t> seen;
    seen.reserve(m.entries.size());
    for (const ManifestEntry &e : m.entries) {
        if (e.range_count < 1 || !ranges_in_ram(e) || !entry_in_own_ranges(e)) return false;
        seen.push_back(phys(e.entry));
    }
    std::sort(seen.begin(), seen.end());
    return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

uint32_t word_at(const uint8_t *ram, uint32_t address) {
    uint32_t w;
    std::memcpy(&w, ram + address, 4);
    return w;
}

// Coprocessor opcodes 16 to 19 with 8 in the rs field, the encoding of branches on a coprocessor
// condition.
bool is_cop_branch(uint32_t w) {
    uint32_t op = w >> 26;
    return op >= 16 && op <= 19 && ((w >> 21) & 31) == 8;
}
bool is_branch_likely(uint32_t w) { return (w >> 26) >= 20 && (w >> 26) <= 23; }
// JR and JALR sit under opcode 0 as functions 8 and 9; opcodes 1 to 7 are REGIMM, J, JAL, BEQ,
// BNE, BLEZ and BGTZ.
bool is_branch_or_jump(uint32_t w) {
    uint32_t op = w >> 26, funct = w & 63;
    return (op == 0 && (funct == 8 || funct == 9)) || (op >= 1 && op <= 7);
}

// Guards the functions that read RAM without checks of their own. Word alignment also lets the
// scan step by 4 and stop exactly at a range's end.
bool bounds_ok(const uint32_t *starts, const uint32_t *lengths, int count) {
    if (count < 1 || count > OVERLAY_MAX_RANGES) return false;
    for (int i = 0; i < count; ++i) {
        if ((starts[i] | lengths[i]) & 3 || lengths[i] < 4 || (starts[i] & 0x1FE00000u)) return false;
        if (uint64_t(phys(starts[i])) + lengths[i] > kManifestRamSize) return false;
    }
    return true;
}

// Searches all the ranges, so a branch ending one range may have its delay slot at the start of
// another.
bool slot_inside(uint32_t slot, const uint32_t *starts, const uint32_t *lengths, int count) {
    for (int i = 0; i < count; ++i) {
        uint64_t s = phys(starts[i]);
        if (slot >= s && uint64_t(slot) + 4 <= s + lengths[i]) return true;
    }
    return false;
}

}  // namespace

int parse_manifest_text(const char *text, size_t size, ParsedManifest *out) {
    *out = ParsedManifest{};
    out->entries.reserve(1024);
    LineParser parser{*out};
    for (size_t pos = 0; pos < size && !parser.malformed;) {
        const char *lf = static_cast<const char *>(std::memchr(text + pos, '\n', size - pos));
        size_t len = lf ? size_t(lf - (text + pos)) : size - pos;
        parser.line(text + pos, len);
        // Steps over the newline; after an unterminated last line this passes `size` and ends the
        // loop.
        pos += len + 1;
    }
    if (parser.malformed || !accepted(*out)) {
        *out = ParsedManifest{};
        return 0;
    }
    return 1;
}

int parse_manifest(const char *path, ParsedManifest *out) {
    *out = ParsedManifest{};
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    std::vector<char> text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= kManifestMaxBytes)
        text.insert(text.end(), buf, buf + n);
    // The read loop stops soon after passing the limit, and an oversized file is refused here
    // rather than parsed cut short.
    bool failed = std::ferror(f) != 0 || text.size() > kManifestMaxBytes;
    std::fclose(f);
    if (failed) return 0;
    return parse_manifest_text(text.data(), text.size(), out);
}

bool man_structurally_valid(const ManifestEntry &e) {
    if (e.present != 1 || e.range_count < 1 || e.range_count > OVERLAY_MAX_RANGES) return false;
    if ((e.entry & 0xFFE00000u) != 0x80000000u || (e.entry & 3)) return false;
    bool entry_inside = false;
    for (int i = 0; i < e.range_count; ++i) {
        uint32_t s = e.starts[i], l = e.lengths[i];
        if ((s & 0xFFE00000u) != 0x80000000u || ((s | l) & 3) || l < 4) return false;
        if (uint64_t(phys(s)) + l > kManifestRamSize) return false;
        for (int j = 0; j < i; ++j) {
            uint64_t a = phys(s), b = phys(e.starts[j]);
            // Half-open overlap test: 0x1000 with length 0x10 and a range starting at 0x1010 only
            // touch, so both are accepted.
            if (a < b + e.lengths[j] && b < a + l) return false;
        }
        // Plain comparison is enough because entry and start have both been checked to be KSEG0
        // addresses.
        if (e.entry >= s && uint64_t(e.entry) + 4 <= uint64_t(s) + l) entry_inside = true;
    }
    return entry_inside;
}

bool ranges_delay_slots_hashed(const uint8_t *ram, const uint32_t *starts, const uint32_t *lengths, int count) {
    if (!bounds_ok(starts, lengths, count)) return false;
    for (int i = 0; i < count; ++i) {
        uint32_t begin = phys(starts[i]), end = begin + lengths[i];
        for (uint32_t a = begin; a < end; a += 4) {
            uint32_t w = word_at(ram, a);
            uint32_t op = w >> 26, rt = (w >> 16) & 31;
            if (is_cop_branch(w) || is_branch_likely(w)) return false;
            // REGIMM may only be BLTZ, BGEZ, BLTZAL or BGEZAL, which are rt 0, 1, 16 and 17.
            if (op == 1 && rt != 0 && rt != 1 && rt != 16 && rt != 17) return false;
            if (!is_branch_or_jump(w)) continue;
            uint32_t slot = a + 4;
            // A branch in the last word, 0x1FFFFC, has its slot at 0x200000, past RAM; this must
            // be refused before the slot is read.
            if (slot > 0x1FFFFCu || !slot_inside(slot, starts, lengths, count)) return false;
            uint32_t d = word_at(ram, slot);
            if (is_branch_or_jump(d) || is_cop_branch(d) || is_branch_likely(d)) return false;
        }
    }
    return true;
}

// One running CRC spans all ranges, inverted only at the end, so the same ranges in another order
// give another value.
uint32_t overlay_ranges_crc(const uint8_t *ram, const uint32_t *starts, const uint32_t *lengths, int count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < count; ++i) crc = crc32_update(crc, ram + phys(starts[i]), lengths[i]);
    return ~crc;
}

bool overlay_entry_matches_ram(const uint8_t *ram, const uint32_t *starts, const uint32_t *lengths, int count,
                               uint32_t crc, uint32_t *crc_out) {
    // Must precede the CRC, which reads RAM unchecked. On this refusal `crc_out` is left
    // unwritten, whereas a CRC mismatch still reports the value found.
    if (!bounds_ok(starts, lengths, count)) return false;
    uint32_t now = overlay_ranges_crc(ram, starts, lengths, count);
    if (crc_out) *crc_out = now;
    return now == crc && ranges_delay_slots_hashed(ram, starts, lengths, count);
}
