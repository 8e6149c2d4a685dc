/*
 * Finds and loads the program a disc boots. disc_boot_file_read opens the image, reads SYSTEM.CNF,
 * has disc_boot_path_from_cnf take the path from its BOOT line, then reads that file and parses it
 * as a PS-X EXE. Both files go through read_whole, which bounds their size. Each failure returns
 * false with a message, though out.path may already be set by then.
 */
#include "tools/psxtovrel_run/disc_boot_file.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "disc/image/iso_reader.h"

namespace {

std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char may hold.
    for (char &c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

// SYSTEM.CNF and a boot program are small; anything larger is not one.
constexpr uint32_t kMaxCnfBytes = 64 * 1024;
constexpr uint32_t kMaxExeBytes = 2 * 1024 * 1024;

bool read_whole(PS1::ISOReader &disc, const std::string &path, uint32_t limit, std::vector<uint8_t> &out,
                std::string &error) {
    PS1::ISOFileEntry entry;
    if (!disc.FindFile(path, entry) || entry.is_directory) {
        error = "the disc has no " + path;
        return false;
    }
    // The size comes from the disc's directory, so it is checked before memory is reserved for it.
    if (entry.data_length > limit) {
        error = path + " on the disc is too large (" + std::to_string(entry.data_length) + " bytes)";
        return false;
    }
    out.resize(entry.data_length);
    if (disc.ReadFile(path, out.data(), out.size()) != out.size()) {
        error = path + " on the disc cannot be read (the image ends before it)";
        return false;
    }
    return true;
}

}  // namespace

std::string disc_boot_path_from_cnf(const std::string &system_cnf) {
    std::istringstream lines(system_cnf);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // The whole key must match, so "BOOT2" is passed over. The first BOOT line decides: if it
        // is no cdrom: path, later lines are not tried.
        if (eq == std::string::npos || upper(trim(line.substr(0, eq))) != "BOOT") continue;
        std::string value = trim(line.substr(eq + 1));
        if (upper(value.substr(0, 6)) != "CDROM:") return {};
        value = value.substr(6);
        // Example: "cdrom:\DIR\MAIN.EXE;1" is now "DIR\MAIN.EXE;1"; the next steps drop ";1" and
        // turn the rest into "DIR/MAIN.EXE". A value of separators alone becomes empty.
        value.erase(0, value.find_first_not_of("\\/"));
        value = value.substr(0, value.find(';'));
        value = trim(value.substr(0, value.find_first_of(" \t")));
        std::replace(value.begin(), value.end(), '\\', '/');
        // Separators the first strip kept (behind a carriage return the trim
        // then removed) go too: a path on the disc never starts with one.
        value.erase(0, value.find_first_not_of('/'));
        return value;
    }
    return {};
}

bool disc_boot_file_read(const std::string &image_path, DiscBootFile &out, std::string &error) {
    PS1::ISOReader disc;
    if (!disc.Open(image_path)) {
        error = "cannot open the disc image";  // the caller names it
        return false;
    }
    std::vector<uint8_t> cnf, exe;
    if (!read_whole(disc, "SYSTEM.CNF", kMaxCnfBytes, cnf, error)) return false;
    out.path = disc_boot_path_from_cnf(std::string(cnf.begin(), cnf.end()));
    if (out.path.empty()) {
        error = "SYSTEM.CNF on the disc has no BOOT = cdrom:... line";
        return false;
    }
    if (!read_whole(disc, out.path, kMaxExeBytes, exe, error)) return false;
    // The parser writes to error even when it succeeds with a warning, so the result decides, not
    // the text.
    auto parsed = PSXTovrel::PS1ExeParser::parse_buffer(exe, error);
    if (!parsed) {
        error = out.path + " on the disc is not a PS-X EXE: " + error;
        return false;
    }
    out.exe = std::move(*parsed);
    error.clear();  // a parser warning is not a failure
    return true;
}
