/*
 * Reads a text file whole, cuts it into lines and trims or lowers the pieces, and hands a finished
 * text to the atomic file writer. The functions keep no state between calls.
 */
#include "launcher/launcher_ini_text.h"

#include <cctype>
#include <cstdio>

#include "platform/psx_atomic_file.h"

bool ini_text_read(const char *path, std::string &out) {
    out.clear();
    FILE *f = path && path[0] ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return false;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // fread returns 0 both at the end and on an error, so the stream is asked which it was before
    // it is closed.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::vector<std::string> ini_text_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        // "a\nb" gives "a" and "b"; "a\n" gives only "a". A CR stays on its line.
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

bool ini_text_write(const char *path, const std::string &text) {
    std::string error;
    if (path && psx_write_file_atomic(path, text, &error))
        return true;
    std::fprintf(stderr, "launcher: %s\n", psx_write_failure(path ? path : "", error).c_str());
    return false;
}

std::string ini_trim(const std::string &s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        b++;
    while (e > b && blank(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

std::string ini_lower(std::string s) {
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
