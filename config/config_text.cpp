/*
 * Stateless helpers that work on bytes: the stem is cut from the file name using the lower-casing
 * helper, and file reading leaves line endings untouched.
 */
#include "config/config_text.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace PSXTovrelV4 {

std::string lower_ascii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string crlf_to_lf(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the CR directly before an LF is dropped, so a lone CR stays and CR CR LF becomes CR
        // LF.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

bool read_text_file(const std::filesystem::path &path, std::string &text) {
    std::error_code ec;
    // The error_code overload makes a failed lookup return false instead of throwing; text is then
    // unchanged.
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string path_text_file_name(const std::string &text) {
    size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string derive_out_stem(const std::string &exe_text) {
    std::string name = path_text_file_name(exe_text);
    // Keeps size() - 4 from wrapping below zero; "GAME.EXE" (8) compares its last 4 and yields
    // "GAME".
    if (name.size() > 3) {
        std::string tail = lower_ascii(name.substr(name.size() - 4));
        if (tail == ".bin" || tail == ".exe")
            return name.substr(0, name.size() - 4);
    }
    return name;
}

}  // namespace PSXTovrelV4
