// Savestate configuration, slot paths and the slot and thumbnail files.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host_clock.h"
#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"
#include "state/blob/machine_blob.h"
#include "state/savestate/savestate.h"
#include "state/savestate/savestate_internal.h"
#include "state/savestate/state_thumb.h"

// Holds the savestate configuration, derives the file paths from it and reads, checks and writes
// the slot and thumbnail files. savestate_configure settles the folder, and savestate_slot_file
// builds a path from the current configuration at each call. It returns an empty string when
// nothing is configured or the slot is out of range, which the functions here treat as failure.
// The disc scope lives in the same record and survives savestate_configure, so it can be set
// beforehand.
SavestateConfig s_savestate;

namespace {

// Stores the low byte first whatever the host's byte order, the inverse of savestate_get32: the
// thumbnail magic 0x48545350 becomes the bytes 50 53 54 48.
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Reads a whole regular file of min..max bytes; false when it cannot (a FIFO
// or a folder in a slot's place is refused without waiting on it).
bool read_file(const std::string &path, size_t min, size_t max, std::string &out) {
    // The reader enforces max and this line min, so equal limits demand an exact file size.
    return psx_file_read_whole(path, max, out) && out.size() >= min;
}

}  // namespace

double savestate_now_ms() {
    const uint64_t freq = psx_host_tick_frequency();
    // Converting to double before the division keeps the fractions: 25000 ticks at 10000000 per
    // second give 2.5 ms. A frequency of 0 falls back to the millisecond clock.
    return freq ? double(psx_host_ticks()) * 1000.0 / double(freq) : double(psx_host_mono_ms());
}

void savestate_set_disc_scope(int disc) {
    s_savestate.disc_token = disc > 0 ? "_disc" + std::to_string(disc) : std::string();
}

void savestate_configure(const char *root, uint32_t bios_checksum, uint32_t entry_pc, const char *bios_token,
                         uint32_t openbios_wordsum) {
    SavestateConfig &c = s_savestate;
    c.configured = 1;
    c.bios_checksum = bios_checksum;
    c.entry_pc = entry_pc;
    // A second call must not inherit the folders of the first, since the early returns below leave
    // some of these unset. The disc token is deliberately not among them.
    c.root.clear();
    c.dir.clear();
    c.bios_token.clear();
    if (!root || !*root) return;  // slot files in the working directory
    // Without a BIOS token the slots lie in the given folder itself; nothing is migrated and
    // c.root stays empty.
    if (!bios_token || !*bios_token) {
        c.dir = root;
        savestate_make_dirs(c.dir);
        return;
    }
    c.root = savestate_trim_separators(root);
    c.bios_token = bios_token;
    c.openbios_wordsum = openbios_wordsum;
    // Runs before the report below, so that older files it moves into c.dir are counted there.
    savestate_migrate_legacy(c.root, openbios_wordsum);
    c.dir = c.root + "/" + c.bios_token;
    savestate_make_dirs(c.dir);
    // Only with a disc token do names without one go unlisted; otherwise they are the current slot
    // names.
    if (!c.disc_token.empty()) savestate_report_unscoped(c);
}

const char *savestate_dir() { return s_savestate.dir.c_str(); }
const char *savestate_root_dir() { return s_savestate.root.c_str(); }
const char *savestate_bios_token() { return s_savestate.bios_token.c_str(); }
uint32_t savestate_openbios_wordsum() { return s_savestate.openbios_wordsum; }

void savestate_get_integrity(uint32_t *bios_checksum, uint32_t *entry_pc) {
    if (bios_checksum) *bios_checksum = s_savestate.bios_checksum;
    if (entry_pc) *entry_pc = s_savestate.entry_pc;
}

std::string savestate_slot_file(int slot, const char *suffix) {
    const SavestateConfig &c = s_savestate;
    if (!c.configured || !savestate_slot_valid(slot)) return {};
    char name[64];
    // Entry PC 0x80010000, disc 2, slot 3 and ".pst" give "state_80010000_disc2_slot03.pst". The
    // longest name, with a ten-digit disc number and ".thumb", takes 42 characters and fits the
    // buffer.
    std::snprintf(name, sizeof name, "state_%08X%s_slot%02d%s", c.entry_pc, c.disc_token.c_str(), slot, suffix);
    return c.dir.empty() ? std::string(name) : c.dir + "/" + name;
}

int savestate_slot_path(int slot, char *buffer, size_t size) {
    const std::string path = savestate_slot_file(slot, ".pst");
    // The terminator needs room too: a path of 100 characters is refused for a size of 100 and
    // fits 101.
    if (path.empty() || !buffer || path.size() >= size) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

int savestate_slot_exists(int slot) {
    const std::string path = savestate_slot_file(slot, ".pst");
    struct stat st;
    // An empty file or a folder in the slot's place does not count as a saved state.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

int savestate_slot_mtime(int slot, int64_t *out_time) {
    const std::string path = savestate_slot_file(slot, ".pst");
    struct stat st;
    // Uses the same test as savestate_slot_exists, so a slot has a time exactly when it counts as
    // existing; on failure *out_time is untouched.
    if (path.empty() || !out_time || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return 0;
    *out_time = int64_t(st.st_mtime);
    return 1;
}

int savestate_capture_thumb(int slot, char *reason, size_t reason_size) {
    const std::string path = savestate_slot_file(slot, ".thumb");
    if (path.empty()) return 0;
    std::string error;
    // Three header words and 128 x 96 pixels of 4 bytes: 12 + 49152 = 49164 bytes, the exact size
    // savestate_read_thumb insists on.
    std::string bytes(kSavestateThumbBytes, '\0');
    auto *out = reinterpret_cast<uint8_t *>(bytes.data());
    put32(out, kSavestateThumbMagic);
    put32(out + 4, kSavestateThumbWidth);
    put32(out + 8, kSavestateThumbHeight);
    uint32_t pixels[kStateThumbWidth * kStateThumbHeight];
    state_thumb_capture(pixels, 0xFF000000u);
    for (int i = 0; i < kStateThumbWidth * kStateThumbHeight; i++) put32(out + 12 + 4 * size_t(i), pixels[i]);
    if (psx_write_file_atomic(path, bytes, &error)) return 1;
    if (reason && reason_size) std::snprintf(reason, reason_size, "%s", error.c_str());
    return 0;
}

int savestate_read_thumb(int slot, uint32_t *pixels, int width, int height) {
    if (!pixels || width != kSavestateThumbWidth || height != kSavestateThumbHeight) return 0;
    const std::string path = savestate_slot_file(slot, ".thumb");
    std::string bytes;
    if (path.empty() || !read_file(path, kSavestateThumbBytes, kSavestateThumbBytes, bytes)) return 0;
    const auto *in = reinterpret_cast<const uint8_t *>(bytes.data());
    // Size and header are checked before the first pixel is stored, so a refused thumbnail leaves
    // the caller's buffer unchanged.
    if (savestate_get32(in) != kSavestateThumbMagic || savestate_get32(in + 4) != uint32_t(width) ||
        savestate_get32(in + 8) != uint32_t(height))
        return 0;
    for (int i = 0; i < width * height; i++) pixels[i] = savestate_get32(in + 12 + 4 * size_t(i));
    return 1;
}

int savestate_read_slot(int slot, uint8_t **out, size_t *out_length) {
    const std::string path = savestate_slot_file(slot, ".pst");
    std::string bytes;
    if (!out || !out_length || path.empty() || !read_file(path, 1, kSavestateSlotMaxBytes, bytes)) return 0;
    // The copy comes from malloc because the caller releases it with free. The outputs are set
    // only after it succeeded, so a failure leaves them alone.
    auto *copy = static_cast<uint8_t *>(std::malloc(bytes.size()));
    if (!copy) return 0;
    std::copy(bytes.begin(), bytes.end(), copy);
    *out = copy;
    *out_length = bytes.size();
    return 1;
}

int savestate_slot_compatible(int slot, char *reason, size_t reason_size) {
    auto say = [&](const char *text) {
        if (reason && reason_size) std::snprintf(reason, reason_size, "%s", text);
    };
    // Starts with an empty reason, so the caller's buffer holds a valid string on every path.
    say("");
    if (!s_savestate.configured) {
        say("not_configured");
        return 0;
    }
    uint8_t *data = nullptr;
    size_t length = 0;
    // Any failed read ends up as "missing", including a slot out of range or a file above 8 MiB.
    if (!savestate_read_slot(slot, &data, &length)) {
        say("missing");
        return 0;
    }
    const int ok =
        boot_state_check_buffer(data, length, s_savestate.bios_checksum, s_savestate.entry_pc, reason, reason_size);
    std::free(data);
    return ok;
}

int savestate_write_slot(int slot, const uint8_t *data, size_t length) {
    const std::string path = savestate_slot_file(slot, ".pst");
    if (path.empty()) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     slot, s_savestate.dir.c_str(), s_savestate.configured);
        return 0;
    }
    // A blob that would be refused on load never replaces a working slot.
    char why[256];
    if (!boot_state_check_buffer(data, length, s_savestate.bios_checksum, s_savestate.entry_pc, why, sizeof why)) {
        std::fprintf(stderr, "savestate: write_slot=%d refused: %s\n", slot, why);
        return 0;
    }
    // An empty dir means the working directory, where there is nothing to create.
    if (!s_savestate.dir.empty()) savestate_make_dirs(s_savestate.dir);
    std::string error;
    // The view carries its length, so zero bytes inside the blob do not end it early.
    if (!psx_write_file_atomic(path, std::string_view(reinterpret_cast<const char *>(data), length), &error)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed: %s\n", slot, error.c_str());  // names the file
        return 0;
    }
    return 1;
}
