// States saved before slots were kept per BIOS lie in the savestate root
// itself. They move once into the folder of the BIOS they were taken under;
// a marker file in the root records that the move was done.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/psx_atomic_file.h"
#include "state/blob/machine_blob.h"
#include "state/savestate/savestate.h"
#include "state/savestate/savestate_internal.h"

namespace fs = std::filesystem;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "state_", 1 to 8 hex digits, "_slot", two decimal digits, ".pst".
bool is_legacy_slot_name(const std::string &name) {
    const std::string head = "state_", mid = "_slot", tail = ".pst";
    if (name.compare(0, head.size(), head) != 0) return false;
    size_t i = head.size(), hex = 0;
    while (i < name.size() && is_hex(name[i])) i++, hex++;
    if (hex < 1 || hex > 8 || name.compare(i, mid.size(), mid) != 0) return false;
    i += mid.size();
    if (i + 2 + tail.size() != name.size() || !is_digit(name[i]) || !is_digit(name[i + 1])) return false;
    return name.compare(i + 2, tail.size(), tail) == 0;
}

// "openbios" when the blob header names the built-in OpenBIOS, else "scph1001"
// (also for a file that cannot be read).
const char *owner_token(const fs::path &file, uint32_t openbios_wordsum) {
    unsigned char head[12];
    FILE *f = std::fopen(file.c_str(), "rb");
    const bool read = f && std::fread(head, 1, sizeof head, f) == sizeof head;
    if (f) std::fclose(f);
    const bool openbios = read && openbios_wordsum != 0 && savestate_get32(head) == kBootStateMagic &&
                          savestate_get32(head + 4) == kBootStateVersion &&
                          savestate_get32(head + 8) == openbios_wordsum;
    return openbios ? "openbios" : "scph1001";
}

void write_marker(const fs::path &root, int moved, int skipped) {
    char text[128];
    std::snprintf(text, sizeof text, "psxtovrel-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    std::string error;
    if (!psx_write_file_atomic(root / kSavestateMigrationMarker, text, &error))
        std::fprintf(stderr, "savestate: %s\n", error.c_str());  // names the marker file
}

// Moves one file into its BIOS folder unless a file of that name is there.
bool move_into(const fs::path &file, const fs::path &folder) {
    savestate_make_dirs(folder.string());
    const fs::path target = folder / file.filename();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return false;
    fs::rename(file, target, ec);
    return !ec;
}

}  // namespace

void savestate_migrate_legacy(const std::string &root_text, uint32_t openbios_wordsum) {
    if (root_text.empty()) return;
    const fs::path root(root_text);
    std::error_code ec;
    if (fs::exists(root / kSavestateMigrationMarker, ec)) return;
    savestate_make_dirs(root_text);
    std::vector<fs::path> files;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("state_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".pst") == 0)
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());  // a stable order, whatever the listing gives
    int moved = 0, skipped = 0;
    for (const fs::path &file : files) {
        std::error_code st_ec;
        // Only regular files are slots: a FIFO's open would wait for a writer.
        if (!fs::is_regular_file(fs::status(file, st_ec)) || !is_legacy_slot_name(file.filename().string())) continue;
        if (move_into(file, root / owner_token(file, openbios_wordsum)))
            moved++;
        else
            skipped++;
    }
    write_marker(root, moved, skipped);
    if (moved || skipped) {
        std::printf("psxtovrel: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, root_text.c_str());
        std::fflush(stdout);
    }
}

void savestate_report_unscoped(const SavestateConfig &config) {
    int count = 0;
    for (int slot = 0; slot < kSavestateSlots; slot++) {
        char name[64];
        std::snprintf(name, sizeof name, "state_%08X_slot%02d.pst", config.entry_pc, slot);
        std::error_code ec;
        if (fs::is_regular_file(fs::path(config.dir) / name, ec)) count++;
    }
    if (!count) return;
    std::printf(
        "psxtovrel: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
        "which disc they were taken on, so rename with the disc token to use one.\n",
        count, config.dir.c_str());
    std::fflush(stdout);
}
