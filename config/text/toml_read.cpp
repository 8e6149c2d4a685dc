/*
 * Turns TOML text or files into parsed values and failures into short messages. All parsing goes
 * through parse_toml_text, which tests the encoding, then runs the pre-scan, and only then calls
 * the library. The file readers differ in how they report: read_toml_file returns false with a
 * one-line error, while parse_toml_file and parse_config_file throw. The small accessors at the
 * end convert strings of an already parsed table.
 */
#include "config/text/toml_read.h"

#include <sstream>
#include <system_error>

#include "config/game/game_config.h"
#include "config/text/config_text.h"
#include "config/text/toml_prescan.h"

namespace PSXTovrelV4 {

toml::value parse_toml_text(const std::string &text, const std::string &name) {
    // The library reads past its buffer on some malformed UTF-8, so it only
    // ever sees text that is well formed.
    size_t line = 0, column = 0;
    if (find_invalid_utf8(text, line, column))
        throw ConfigTextError(name, fmt::format("invalid UTF-8 at line {}, column {}", line, column));
    // Nor text it would recurse through until the stack runs out.
    if (std::string fault = toml_prescan(text); !fault.empty()) throw ConfigTextError(name, std::move(fault));
    std::istringstream in(text, std::ios::binary);
    return toml::parse(in, name);
}

namespace {

// The library's message: "[error] toml::<function>: <what>", then excerpts
// " L | text" with a caret line "   |   ^--- note" below each.
std::string message_head(const std::string &text) {
    // Without a newline, find gives npos and the whole text is kept.
    std::string head = text.substr(0, text.find('\n'));
    if (head.rfind("[error] ", 0) == 0) head.erase(0, 8);
    if (head.rfind("toml::", 0) == 0) {
        // "[error] toml::f: bad value" has lost its tag by now and ends up as "bad value"; with no
        // ": " the text stays as it is.
        const size_t colon = head.find(": ");
        if (colon != std::string::npos) head.erase(0, colon + 2);
    }
    return head;
}

// The caret's column under the excerpt of line `line`, or 0.
size_t caret_column(const std::string &text, size_t line) {
    std::istringstream in(text);
    std::string row;
    const std::string mark = " " + std::to_string(line) + " | ";
    while (std::getline(in, row)) {
        if (row.rfind(mark, 0) != 0) continue;
        std::string below;
        if (!std::getline(in, below)) return 0;
        const size_t bar = below.find('|'), caret = below.find('^');
        // One space separates the bar from the excerpt, so the difference is already 1-based: bar
        // at 3 and caret at 5 give column 1.
        return bar != std::string::npos && caret != std::string::npos && caret > bar + 1 ? caret - bar - 1 : 0;
    }
    return 0;
}

}  // namespace

std::string toml_syntax_error_line(const toml::exception &error) {
    const std::string text = error.what();
    const size_t line = error.location().line();
    size_t column = caret_column(text, line);
    // No caret was found under that line, so the library's own column stands in.
    if (column == 0) column = error.location().column();
    return fmt::format("line {}, column {}: {}", line, column, message_head(text));
}

std::string toml_failure_reason(const std::exception &error) {
    if (const auto *text = dynamic_cast<const ConfigTextError *>(&error)) return text->reason;
    if (const auto *toml = dynamic_cast<const toml::exception *>(&error)) return toml_syntax_error_line(*toml);
    return message_head(error.what());
}

// `out` is assigned only after a successful parse, so a failure leaves its old value.
bool read_toml_file(const std::filesystem::path &path, toml::value &out, std::string &error) {
    std::string text;
    if (!read_text_file(path, text, &error)) return false;
    try {
        out = parse_toml_text(text, path.string());
        return true;
    } catch (const std::exception &e) {
        error = path.string() + ": " + toml_failure_reason(e);
        return false;
    }
}

toml::value parse_toml_file(const std::filesystem::path &path) {
    // Read the bytes ourselves: the library's own file reader mishandles a
    // directory or an unreadable file (it sizes its buffer from a failed seek).
    std::error_code ec;
    // The size is tested before any byte is read; a folder skips this test and is left to
    // read_text_file.
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > CONFIG_FILE_MAX_BYTES)
        config_fail("{}: file too large (over {} MiB)", path.string(), CONFIG_FILE_MAX_BYTES >> 20);
    std::string text;
    if (!read_text_file(path, text)) throw std::runtime_error("toml::parse: file open error -> " + path.string());
    return parse_toml_text(text, path.string());
}

toml::value parse_config_file(std::filesystem::path &path, const char *not_found_prefix) {
    path = std::filesystem::absolute(path);
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling one counts as present and fails later
    // as unreadable, not as missing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        config_fail("{}{}", not_found_prefix, path.string());
    try {
        return parse_toml_file(path);
    } catch (const toml::syntax_error &e) {
        config_fail("TOML syntax error in {}: {}", path.string(), e.what());
    } catch (const ConfigTextError &e) {
        // Uses reason because what() already starts with the path, which would then appear twice.
        config_fail("TOML syntax error in {}: {}", path.string(), e.reason);
    }
}

void append_hex_list(const toml::value &table, const std::string &key, const std::string &field,
                     std::vector<uint32_t> &out) {
    std::vector<std::string> texts;
    // All strings are read before the first append, so a wrong element type leaves `out`
    // untouched.
    if (!read_opt(table, key, texts)) return;
    for (const std::string &text : texts) out.push_back(parse_hex(text, field));
}

bool read_opt_hex(const toml::value &table, const std::string &key, const std::string &field, uint32_t &out) {
    std::string text;
    if (!read_opt(table, key, text)) return false;
    out = parse_hex(text, field);
    return true;
}

std::filesystem::path path_under_root(const std::filesystem::path &root, const std::string &text) {
    // Joining with an absolute `text` drops `root`; a relative `root` is resolved against the
    // working directory.
    return std::filesystem::absolute(root / std::filesystem::path(text));
}

}  // namespace PSXTovrelV4
