/*
 * Reads an INI file into memory, splits it into lines, hands the meaningful ones to a callback and
 * writes a whole text back. A reader passes the text from ini_text_read to ini_walk, which builds
 * on the line splitter and the trimming. The functions share no state, and failure is reported
 * through the bool results of the read and the write.
 */
#include "launcher/binds/launcher_ini_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/psx_atomic_file.h"

bool ini_text_read(const char *path, std::string &out) {
    out.clear();
    FILE *f = path && path[0] ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // fread returns 0 both at the end and on an error, so ferror tells them apart; after an error
    // `out` may hold part of the file.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::vector<std::string> ini_text_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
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
    if (path && psx_write_file_atomic(path, text, &error)) return true;
    std::fprintf(stderr, "launcher: %s\n", psx_write_failure(path ? path : "", error).c_str());
    return false;
}

std::string ini_trim_chars(const std::string &s, const char *chars) {
    const size_t b = s.find_first_not_of(chars);
    // Text made up wholly of `chars` has no first character to keep.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string ini_trim(const std::string &s) { return ini_trim_chars(s, " \t\r\n"); }

void ini_walk(const std::string &text, size_t max_line, const char *comments,
              const std::function<bool(const IniLine &)> &visit) {
    for (const std::string &raw : ini_text_lines(text)) {
        // The cut comes before the trim, so bytes beyond max_line are lost even when the line
        // starts with blanks.
        const std::string line = ini_trim(raw.substr(0, max_line));
        if (line.empty() || std::strchr(comments, line[0])) continue;
        IniLine l{};
        if (line[0] == '[') {
            l.header = true;
            l.name = line.substr(1, line.find(']') - 1);
        } else {
            // Splits at the first "=", so a value may itself contain "=".
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            l.key = ini_trim(line.substr(0, eq));
            l.value = ini_trim(line.substr(eq + 1));
        }
        if (!visit(l)) return;
    }
}

std::string ini_lower(std::string s) {
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
