#pragma once
// Text helpers of the INI-style settings readers (pad maps, key bindings).
#include <cctype>
#include <string>
#include <string_view>

// `s` without the white space at either end.
inline std::string ini_trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// `s` in lower case (ASCII).
inline std::string ini_lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
