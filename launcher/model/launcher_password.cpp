#include "launcher/model/launcher_password.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_ini_text.h"
#include "launcher/model/launcher_model.h"

namespace {

// The password record: "QVXPASS\0", version 1, 12 digits 1..8, a check byte.
constexpr uint8_t kLmQvxPassMagic[8] = {'Q', 'V', 'X', 'P', 'A', 'S', 'S', 0};

uint8_t password_check(const uint8_t *digits) {
    uint8_t c = 0x5A;  // our own start value and multiplier; reading uses the same
    for (int i = 0; i < 12; i++) c = uint8_t(c * 31u) ^ digits[i];
    return c;
}

long record_offset(const LauncherModel &m) { return m.password_offset > 0 ? m.password_offset : 0; }

}  // namespace

void launcher_model_password_reload(LauncherModel *m) {
    if (!m) return;
    m->password[0] = '\0';
    if (m->password_save_path && m->password_save_path[0]) {
        FILE *f = std::fopen(m->password_save_path, "rb");
        if (!f) return;
        uint8_t rec[22];
        const bool read = std::fseek(f, record_offset(*m), SEEK_SET) == 0 && std::fread(rec, 1, 22, f) == 22;
        std::fclose(f);
        if (!read || std::memcmp(rec, kLmQvxPassMagic, 8) != 0 || rec[8] != 1) return;
        for (int i = 9; i < 21; i++)
            if (rec[i] < 1 || rec[i] > 8) return;
        if (password_check(rec + 9) != rec[21]) return;
        const uint8_t *d = rec + 9;
        std::snprintf(m->password, sizeof m->password, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4], d[5],
                      d[6], d[7], d[8], d[9], d[10], d[11]);
        return;
    }
    std::string text;
    if (m->password_text_path && ini_text_read(m->password_text_path, text)) {
        std::string line = text.substr(0, text.find('\n')).substr(0, 127);
        // The password shown ends at a NUL, and its trailing line ends are
        // removed from that text: otherwise a CR before the NUL would be
        // shown, then lost once the text is saved and read again.
        line.resize(std::strlen(line.c_str()));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        launcher_copy_text(m->password, line.c_str());
    }
}

void launcher_model_password_commit(LauncherModel *m, const char *text) {
    if (!m) return;
    if (!m->password_save_path || !m->password_save_path[0]) {
        if (m->password_text_path && m->password_text_path[0])
            ini_text_write(m->password_text_path, std::string(text ? text : "") + "\n");
        launcher_model_password_reload(m);
        return;
    }
    uint8_t rec[22];
    std::memcpy(rec, kLmQvxPassMagic, 8);
    rec[8] = 1;
    int n = 0;
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '-') continue;
        if (*p < '1' || *p > '8' || n == 12) return;
        rec[9 + n++] = uint8_t(*p - '0');
    }
    if (n != 12) return;
    rec[21] = password_check(rec + 9);
    // The save is rewritten whole: its bytes, extended with zeros, with the record in place.
    std::string bytes;
    ini_text_read(m->password_save_path, bytes);
    const size_t offset = size_t(record_offset(*m));
    const size_t min_size = m->password_file_size > 0 ? size_t(m->password_file_size) : 2048;
    bytes.resize(std::max({bytes.size(), min_size, offset + 22}), '\0');
    std::memcpy(bytes.data() + offset, rec, 22);
    ini_text_write(m->password_save_path, bytes);
    launcher_model_password_reload(m);
}
