/*
 * Turns names, bytes and text from mod packages into checked or printable forms. The name tests
 * split a name into components through one shared normalisation, so the check on the text and the
 * walk for links see the same components. The link walk does not test for ".." or an absolute
 * name, so a name must pass the text check first. Both hex functions go through one appending
 * helper.
 */
#include "mods/packages/mod_files.h"

#include <cstdio>

#include "disc/hash/psx_sha256.h"
#include "platform/psx_file_read.h"

namespace PSXTovrelV4 {

namespace {

// Appends to `out` without clearing it, high nibble first: the byte 0xA5 adds "a5".
void hex_into(std::string &out, const uint8_t *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    out.reserve(out.size() + count * 2);
    for (size_t i = 0; i < count; i++) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
}

// Archives written on Windows may use either separator.
std::filesystem::path normal_relative(const std::string &name) {
    std::string slashed = name;
    for (char &c : slashed)
        if (c == '\\') c = '/';
    return std::filesystem::path(slashed).lexically_normal();
}

}  // namespace

bool read_file(const std::filesystem::path &path, ModBytes &out, std::string *error) {
    ModBytes bytes;  // `out` keeps its bytes on failure
    if (!psx_file_read_whole(path, MOD_FILE_MAX_BYTES, bytes, error)) return false;
    out = std::move(bytes);
    return true;
}

bool safe_archive_name(const std::string &name) {
    if (name.empty() || name.size() > 512) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    // A name such as "C:x" has no leading separator and would otherwise pass as relative.
    if (name.size() >= 2 && name[1] == ':' && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
        return false;
    // Inner ".." parts are folded before the check: "a/../b" becomes "b" and passes, while "../b"
    // keeps its ".." and fails, and "a/.." becomes "." and fails. A trailing separator leaves an
    // empty last component, so "dir/" fails too.
    const std::filesystem::path normal = normal_relative(name);
    if (normal.empty()) return false;
    for (const std::filesystem::path &part : normal) {
        const std::string text = part.string();
        if (text.empty() || text == "." || text == "..") return false;
    }
    return true;
}

bool reaches_without_links(const std::filesystem::path &directory, const std::string &name) {
    std::filesystem::path at = directory;
    for (const std::filesystem::path &part : normal_relative(name)) {
        at /= part;
        std::error_code ec;
        // symlink_status does not follow a link in the last component, and each prefix is tested
        // as it grows, so links in the middle are found as well. A component that does not exist
        // is not a link and passes; `directory` itself is not tested.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return false;
    }
    return true;
}

std::string hex_bytes(const ModBytes &bytes) {
    std::string out;
    hex_into(out, bytes.data(), bytes.size());
    return out;
}

std::string fingerprint_text(const void *data, size_t size) {
    uint8_t digest[32];
    psx_sha256_compute(data, size, digest);
    std::string out;
    hex_into(out, digest, sizeof digest);
    return out;
}

std::string quote_toml(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so the bytes of a UTF-8 sequence compare above 0x7F and are copied unchanged
    // instead of looking like negative control codes.
    for (unsigned char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace PSXTovrelV4
