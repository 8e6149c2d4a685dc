#pragma once
// Shift-JIS text as the game keeps it in guest RAM: reading a string where the
// game points, deciding whether it looks like Japanese text worth recording,
// its table key, and the two encoders from the tables' UTF-8 text.
// Pure functions; only sj_transcode's byte-order switch is read once.
#include <cstdint>
#include <string>
#include <vector>

// How a string ends: nothing, one 0x00 byte, or the two bytes 0xFF 0xFF.
enum class Term : uint32_t { none = 0, nul = 1, ffff = 2 };

// A guest address is in the RAM window when it lies in the first 8 MiB of its
// 512 MiB segment; its byte is then main RAM's byte at (address & 0x1FFFFF).
inline bool sj_in_ram_window(uint32_t address) { return (address & 0x1F800000u) == 0; }

inline bool sj_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sj_trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

constexpr uint32_t SJ_RECORD_MAX = 512;  // bytes of the reader's output buffer
constexpr uint16_t SJ_FULLWIDTH_SPACE = 0x8140;

// Printable ASCII, half-width katakana or a lead byte.
bool sj_first_byte_textish(uint8_t b);
// Reads the string at `address` (at most 511 bytes before its terminator) into
// `out` without its terminator. False unless it holds at least 2 two-byte
// characters or at least 3 characters of text.
bool sj_read_record(const uint8_t *ram, uint32_t address, uint8_t out[SJ_RECORD_MAX], uint32_t &length, Term &term);
// Whether a string with no translation looks like Japanese text.
bool sj_capture_worthy(const uint8_t *bytes, uint32_t length);
// 64-bit FNV-1a of the bytes: the key of a string in every translation table.
uint64_t text_key_hash(const uint8_t *bytes, size_t length);
// The Shift-JIS code of one Unicode code point (0x8140 when it has none here).
uint16_t sj_char_code(uint32_t code_point);
// Appends the text's Shift-JIS form, lead byte first (trail first when
// PSX_XLATE_LE starts with '1'); line feed, form feed and carriage return stay single bytes.
void sj_transcode(const std::string &utf8, std::vector<uint8_t> &out);

// Which in-place field a text is written over.
enum class SjInplace { label, message };
// The text's Shift-JIS form written over the game's own bytes: low byte first;
// a message turns line feed, form feed and carriage return into the game's
// two-byte control codes.
std::vector<uint8_t> sj_encode_inplace(const std::string &utf8, SjInplace variant);
