/*
 * Writes values as TOML text, reads and checks configuration text, and takes names out of path
 * texts. The functions share no state and work on bytes, so text beyond ASCII passes through
 * unchanged. The UTF-8 check walks one sequence at a time, and its helper gives either the step to
 * the next character or 0 to stop.
 */
#include "config/text/config_text.h"

#include <fmt/format.h>

namespace PSXTovrelV4 {

std::string lower_ascii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string toml_basic_string(const std::string &text) {
    std::string out = "\"";
    // Unsigned bytes keep UTF-8 text out of the control test below; as a negative char, 0xC3 would
    // count as less than 0x20.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string toml_float_text(double value) {
    std::string s = fmt::format("{:.6g}", value);
    // A bare "1" would read back as a TOML integer, so it becomes "1.0"; the 'n' leaves "inf" and
    // "nan" as they are.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

bool read_text_file(const std::filesystem::path &path, std::string &text, std::string *error) {
    return psx_file_read_whole(path, CONFIG_FILE_MAX_BYTES, text, error);
}

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when it is not one.
size_t utf8_sequence_length(const std::string &text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms, so they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past a sequence cut off by the
    // end of the text.
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

bool find_invalid_utf8(const std::string &text, size_t &line, size_t &column) {
    line = 1;
    column = 1;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence_length(text, at);
        if (length == 0) return true;
        if (text[at] == '\n') {
            ++line;
            column = 1;
        } else {
            // A character counts once whatever its length: "é" moves the column by 1 and the
            // offset by 2.
            ++column;
        }
        at += length;
    }
    return false;
}

std::string path_text_file_name(const std::string &text) {
    size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string derive_out_stem(const std::string &exe_text) {
    std::string name = path_text_file_name(exe_text);
    // Keeps size() - 4 from wrapping on short names.
    if (name.size() > 3) {
        std::string tail = lower_ascii(name.substr(name.size() - 4));
        // Only the lowered copy is compared, so "Game.EXE" gives "Game".
        if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
    }
    return name;
}

}  // namespace PSXTovrelV4
