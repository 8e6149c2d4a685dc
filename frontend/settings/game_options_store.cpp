/*
 * Keeps chosen guest memory values across runs in a text file of name=value lines. Configuring
 * fills a fixed table of options and reads the file into it at once, but only records the accepted
 * values: guest memory is not written here, and callers fetch each value by index. Saving ignores
 * the recorded values and reads the guest's memory afresh, so it must run while that memory is
 * still readable. The table, the path and the counters are file-wide state without a lock, and a
 * new configure call replaces them.
 */
#include "frontend/settings/game_options_store.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"
#include "platform/psx_log.h"
#include "runtime/bus/memory.h"

namespace {

constexpr int kFormatVersion = 1;
// Lines are read in pieces of at most 255 characters; a longer line goes on
// as the next piece.
constexpr int kLineMax = 256;

// vmin and vmax are inclusive. `loaded` means something only while loaded_valid is true, since 0
// is also a legal value.
struct Option {
    std::string name;
    uint32_t addr = 0;
    int size = 1;
    int32_t vmin = INT32_MIN;
    int32_t vmax = INT32_MAX;
    uint32_t loaded = 0;
    bool loaded_valid = false;
};

// Only the first g_count entries are in use.
Option g_options[GAME_OPTIONS_MAX];
int g_count = 0;
std::string g_path;
// More than a report value: game_options_save_now() also uses it to decide whether a table of
// zeros is written.
int g_have_file = 0;
int g_dbg_fopen = 0;
int g_dbg_matched = 0;
int g_dbg_rejected = 0;
int g_dbg_ver_bad = 0;

// Applies one "name=value" line; false when the file must be abandoned.
bool take_line(const char *line) {
    const char *eq = strchr(line, '=');
    if (!eq) return true;
    // The name is taken as it stands, without trimming, so "speed =1" looks for an option called
    // "speed " with the space.
    const std::string name(line, eq - line);
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal: "0x10" is 16 and "010" is 8.
    // Text without digits gives 0, which then faces the range check like any other value.
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(strtol(eq + 1, nullptr, 0)));
    if (name == "format_version") {
        // Only a newer format is refused; an older number, or a file without this line, is read as
        // usual.
        if (value > kFormatVersion) {
            g_dbg_ver_bad = 1;
            return false;
        }
        return true;
    }
    for (int i = 0; i < g_count; i++) {
        Option &o = g_options[i];
        if (o.name != name) continue;
        if (value >= o.vmin && value <= o.vmax) {
            o.loaded = static_cast<uint32_t>(value);
            o.loaded_valid = true;
        } else {
            g_dbg_rejected++;
        }
        // The first option of that name takes the line. If the file repeats a name, the last value
        // within range wins.
        break;
    }
    return true;
}

void read_file() {
    std::string text, error;
    bool missing = false;
    if (!psx_file_read_whole(g_path, kPsxSettingsFileMaxBytes, text, &error, &missing)) {
        // A missing file is the normal first run and stays silent; other read failures are
        // reported.
        if (!missing)
            fprintf(stderr, "psxtovrel: game options: %s; the options start from the game's values\n", error.c_str());
        return;
    }
    g_dbg_fopen = 1;
    FILE *f = text.empty() ? nullptr : fmemopen(text.data(), text.size(), "r");
    if (!f) return;  // nothing in it
    char line[kLineMax];
    bool abandoned = false;
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        if (!take_line(line)) {
            abandoned = true;
            break;
        }
    }
    fclose(f);
    if (abandoned) {
        // Lines above the version line may already have been accepted, so they are taken back
        // here. g_have_file is still 0 from the configure call.
        for (int i = 0; i < g_count; i++) g_options[i].loaded_valid = false;
        g_dbg_rejected = 0;
        return;
    }
    // Counts options, not lines, so a name repeated in the file counts once.
    for (int i = 0; i < g_count; i++) g_dbg_matched += g_options[i].loaded_valid ? 1 : 0;
    g_have_file = g_dbg_matched > 0;
}

// Quotes and backslashes escaped, control characters dropped: names and the
// path come from files the user edits.
std::string json_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out;
}

// Reads the low byte first: 0x34 at addr and 0x12 at addr + 1 give 0x1234. The result is unsigned,
// so a byte of 0xFF is saved as 255.
uint32_t current_value(const Option &o) {
    uint32_t value = psx_read_byte(o.addr) & 0xFFu;
    if (o.size == 2) value |= (psx_read_byte(o.addr + 1) & 0xFFu) << 8;
    return value;
}

}  // namespace

void game_options_configure(const char *path, const uint32_t *addrs, const int *sizes, const char *const *names,
                            const int32_t *mins, const int32_t *maxs, int count) {
    g_count = 0;
    // Cleared before the arguments are checked, so a call that arms nothing also removes the
    // previous setup.
    g_have_file = g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
    if (!path || count < 1) return;
    g_path = path;
    g_count = count < GAME_OPTIONS_MAX ? count : GAME_OPTIONS_MAX;
    for (int i = 0; i < g_count; i++) {
        Option &o = g_options[i];
        o = Option{};
        o.name = names && names[i] && names[i][0] ? names[i] : "f";
        o.addr = addrs[i];
        // Any size other than 2 is treated as one byte.
        o.size = sizes[i] == 2 ? 2 : 1;
        if (mins) o.vmin = mins[i];
        if (maxs) o.vmax = maxs[i];
    }
    read_file();
}

void game_options_save_now() {
    if (g_count < 1) return;
    bool any_nonzero = false;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += "format_version=" + std::to_string(kFormatVersion) + "\n";
    for (int i = 0; i < g_count; i++) {
        const uint32_t value = current_value(g_options[i]);
        any_nonzero |= value != 0;
        text += g_options[i].name + "=" + std::to_string(value) + "\n";
    }
    // Zeros must still be written when a file was loaded, or its old values would come back in the
    // next run.
    if (!any_nonzero && !g_have_file) return;
    std::string error;
    if (!psx_write_file_atomic(g_path, text, &error))
        psx_log(PSX_LOG_CORE, "game options: %s", error.c_str());  // names the file
}

int game_options_debug_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    std::string path = g_path;
    for (char &c : path)
        if (c == '\\') c = '/';
    size_t n = 0;
    // snprintf returns the length it wanted, not what fitted. With size 100 and n at 90, a piece
    // of 30 would take n to 120, so it is held at 99; size - n is then never below 1 and the loop
    // below stops.
    auto put = [&](int wrote) {
        if (wrote > 0) n += static_cast<size_t>(wrote);
        if (n >= size) n = size - 1;
    };
    put(snprintf(buffer, size,
                 "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,"
                 "\"version_rejected\":%d,\"format_version\":%d,\"path\":\"%s\",\"fields\":[",
                 g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, kFormatVersion,
                 json_text(path).c_str()));
    for (int i = 0; i < g_count && n + 1 < size; i++) {
        const Option &o = g_options[i];
        put(snprintf(buffer + n, size - n,
                     "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,"
                     "\"valid\":%d,\"cur\":%u}",
                     i ? "," : "", json_text(o.name).c_str(), o.addr, o.size, o.vmin, o.vmax, o.loaded,
                     o.loaded_valid ? 1 : 0, current_value(o)));
    }
    put(snprintf(buffer + n, size - n, "]}"));
    return static_cast<int>(n);
}

GameOptionsStatus game_options_status() {
    return {g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad};
}

bool game_options_loaded_value(int index, uint32_t *value) {
    if (index < 0 || index >= g_count || !g_options[index].loaded_valid) return false;
    if (value) *value = g_options[index].loaded;
    return true;
}
