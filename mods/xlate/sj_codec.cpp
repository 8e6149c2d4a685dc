// Shift-JIS codec of the text translator.
#include "mods/xlate/sj_codec.h"
#include "platform/env/psx_env.h"

#include <cstdlib>

namespace {

bool printable_ascii(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
// Disjoint from both ranges of sj_lead_byte (0x81..0x9F and 0xE0..0xFC), so no byte can be both a
// single katakana and the start of a pair.
bool halfwidth_katakana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// The full-width forms of the ASCII punctuation 0x21..0x5F that are not
// digits or letters, as the game's font has them. '#', '\' and '^' become the
// full-width space on purpose (the common code page maps them elsewhere).
uint16_t punctuation_code(uint32_t c) {
    switch (c) {
        case '!': return 0x8149;
        case '"': return 0x8168;  // closing double quotation mark
        case '$': return 0x8190;
        case '%': return 0x8193;
        case '&': return 0x8195;
        case '\'': return 0x8166;  // closing single quotation mark
        case '(': return 0x8169;
        case ')': return 0x816A;
        case '*': return 0x8196;
        case '+': return 0x817B;
        case ',': return 0x8143;
        case '-': return 0x817C;
        case '.': return 0x8144;
        case '/': return 0x815E;
        case ':': return 0x8146;
        case ';': return 0x8147;
        case '<': return 0x8183;
        case '=': return 0x8181;
        case '>': return 0x8184;
        case '?': return 0x8148;
        case '@': return 0x8197;
        case '[': return 0x816D;
        case ']': return 0x816E;
        case '_': return 0x8151;
        default: return SJ_FULLWIDTH_SPACE;  // '#', '\', '^'
    }
}

// Decodes the character at `i` (one to three bytes; anything else is one
// byte that reads as the full-width space) and advances `i`.
constexpr uint32_t kUndecodable = 0xFFFFFFFFu;
// `i` must be below s.size(), or `left` would wrap around. For example, E3 81 82 gives (3 << 12) |
// (1 << 6) | 2 = 0x3042 and advances `i` by 3.
uint32_t next_code_point(const std::string &s, size_t &i) {
    const uint8_t b = (uint8_t)s[i];
    const size_t left = s.size() - i - 1;
    if (b < 0x80) {
        i += 1;
        return b;
    }
    if ((b & 0xE0) == 0xC0 && left >= 1) {
        const uint32_t c = ((b & 0x1Fu) << 6) | ((uint8_t)s[i + 1] & 0x3Fu);
        i += 2;
        return c;
    }
    if ((b & 0xF0) == 0xE0 && left >= 2) {
        const uint32_t c = ((b & 0x0Fu) << 12) | (((uint8_t)s[i + 1] & 0x3Fu) << 6) | ((uint8_t)s[i + 2] & 0x3Fu);
        i += 3;
        return c;
    }
    // A four-byte sequence comes through here once per byte, so F0 9F 98 80 ends up as four
    // full-width spaces.
    i += 1;
    return kUndecodable;
}

uint16_t code_of(uint32_t c) { return c == kUndecodable ? SJ_FULLWIDTH_SPACE : sj_char_code(c); }

bool little_endian_switch() { return psx_env_flag(PsxEnv::PSX_XLATE_LE) != 0; }

}  // namespace

bool sj_first_byte_textish(uint8_t b) { return printable_ascii(b) || halfwidth_katakana(b) || sj_lead_byte(b); }

// `length` and `term` are set only on success, while `out` may already hold some bytes when the
// result is false.
bool sj_read_record(const uint8_t *ram, uint32_t address, uint8_t out[SJ_RECORD_MAX], uint32_t &length, Term &term) {
    if (!sj_in_ram_window(address)) return false;
    const auto at = [ram](uint32_t a) { return ram[a & 0x1FFFFFu]; };
    const uint8_t first = at(address);
    // The same set as sj_first_byte_textish, with A1..DF and E0..FC merged into A1..FC. A
    // terminator in first place fails here, so an empty string is never a record.
    if (!(printable_ascii(first) || (first >= 0x81 && first <= 0x9F) || (first >= 0xA1 && first <= 0xFC))) return false;
    uint32_t pairs = 0, chars = 0, n = 0, k = 0;
    Term kind = Term::nul;
    for (;;) {
        const uint32_t a = address + k;
        // Running out of the window ends the string as a 0x00 byte does, so `kind` stays
        // Term::nul.
        if (!sj_in_ram_window(a)) break;
        const uint8_t b = at(a);
        if (b == 0x00) break;
        const bool next_in = sj_in_ram_window(a + 1);
        const uint8_t next = next_in ? at(a + 1) : 0;
        // Both bytes are needed: a lone 0xFF is no lead byte, so it is copied below as a single
        // byte that counts as no character.
        if (b == 0xFF && next_in && next == 0xFF) {
            kind = Term::ffff;
            break;
        }
        const bool pair = sj_lead_byte(b) && next_in && sj_trail_byte(next);
        // At most 511 bytes precede the terminator. A character that would
        // pass them fails the string before it is copied (a pair at offset
        // 511 would have written out[512]).
        if (k + (pair ? 2 : 1) > SJ_RECORD_MAX - 1) return false;
        if (pair) {
            out[n++] = b;
            out[n++] = next;
            pairs++;
            chars++;
            k += 2;
        } else {
            out[n++] = b;
            if (halfwidth_katakana(b) || printable_ascii(b)) chars++;
            k += 1;
        }
    }
    // One pair plus "A" is 1 pair and 2 characters and fails; one pair plus "AB" reaches 3
    // characters and passes.
    if (pairs < 2 && chars < 3) return false;
    length = n;
    term = kind;
    return true;
}

bool sj_capture_worthy(const uint8_t *bytes, uint32_t length) {
    if (length <= 3) return false;
    uint32_t pairs = 0, japanese = 0, kana = 0;
    for (uint32_t i = 0; i + 1 < length;) {
        const uint8_t lead = bytes[i], trail = bytes[i + 1];
        if (!(sj_lead_byte(lead) && sj_trail_byte(trail))) {
            // Moving on by one byte, not two, lets a pair that starts at the very next byte still
            // be found.
            i += 1;
            continue;
        }
        pairs++;
        if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
            japanese++;
        if (lead == 0x83 || (lead == 0x82 && trail > 0x4E)) kana++;
        i += 2;
    }
    // At least 80% of the pairs must have an accepted lead, and those pairs must fill at least
    // half of the bytes. With 3 such pairs and 4 ASCII bytes, 12 >= 10 passes; with 2 pairs and 6
    // ASCII bytes, 8 < 10 fails.
    return kana >= 2 && pairs >= 1 && 5 * japanese >= 4 * pairs && 4 * japanese >= length;
}

uint64_t text_key_hash(const uint8_t *bytes, size_t length) {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a 64 offset basis
    // The xor comes before the multiply and the product wraps at 64 bits; changing either would
    // change the keys, and table lookups would miss.
    for (size_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

uint16_t sj_char_code(uint32_t c) {
    // Folding comes first so that both forms share the branches below: U+FF21 becomes 0x41, 'A',
    // and then 0x8260.
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;  // full-width ASCII forms
    if (c > 0x7E) return SJ_FULLWIDTH_SPACE;
    if (c >= 'A' && c <= 'Z') return (uint16_t)(0x8260 + (c - 'A'));
    // Capitals end at 0x8279 and small letters begin at 0x8281, so the two need separate bases.
    if (c >= 'a' && c <= 'z') return (uint16_t)(0x8281 + (c - 'a'));
    if (c >= '0' && c <= '9') return (uint16_t)(0x824F + (c - '0'));
    if (c >= 0x21 && c <= 0x5F) return punctuation_code(c);
    return SJ_FULLWIDTH_SPACE;
}

void sj_transcode(const std::string &utf8, std::vector<uint8_t> &out) {
    const bool swap = little_endian_switch();
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t c = next_code_point(utf8, i);
        // build_copy in the dispatch code looks for these three values byte by byte. The codes
        // made here have no byte below 0x40, so half of a character cannot be mistaken for one of
        // them.
        if (c == 0x0A || c == 0x0C || c == 0x0D) {
            out.push_back((uint8_t)c);
            continue;
        }
        const uint16_t code = code_of(c);
        const uint8_t lead = (uint8_t)(code >> 8), trail = (uint8_t)code;
        out.push_back(swap ? trail : lead);
        out.push_back(swap ? lead : trail);
    }
}

// Each code point yields exactly two bytes, so the result is always even in length and callers can
// trim or pad it in whole characters. 'A' becomes 60 82, whatever PSX_XLATE_LE says. In a label a
// line feed has no control code and becomes the full-width space, 40 81.
std::vector<uint8_t> sj_encode_inplace(const std::string &utf8, SjInplace variant) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t c = next_code_point(utf8, i);
        uint16_t code = 0;
        if (variant == SjInplace::message && c == 0x0A)
            code = 0xFFFE;  // bytes FE FF
        else if (variant == SjInplace::message && c == 0x0C)
            code = 0xFC30;  // bytes 30 FC
        else if (variant == SjInplace::message && c == 0x0D)
            code = 0xFC10;  // bytes 10 FC
        else
            code = code_of(c);
        out.push_back((uint8_t)code);
        out.push_back((uint8_t)(code >> 8));
    }
    return out;
}
