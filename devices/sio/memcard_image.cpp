// Memory-card images and their files. Files are replaced atomically; a card
// file that exists but cannot be read, or has the wrong size, is never
// overwritten: only a missing file is created.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "devices/sio/memcard.h"
#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"
#include "platform/psx_log.h"

namespace {

// A non-empty path means the slot is bound, while present means its sectors can be accessed. The
// two differ when a bound file could not be loaded.
struct CardSlot {
    uint8_t image[MEMCARD_BYTES];
    std::string path;
    int present;
    int dirty;
    int failing;  // a write failed and has been reported; cleared by the next success
};

CardSlot cards[2];

bool card_slot_valid(int slot) { return slot >= 0 && slot < 2; }

// The error is dropped here; a directory that could not be made shows up when the card file is
// written.
void make_dirs(const std::string &dir) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
}

std::string default_path(const std::string &dir, int number) { return dir + "/card" + std::to_string(number) + ".mcd"; }

// Writes the slot's image to its file; reports the first failure of a run.
bool write_card(CardSlot &c) {
    std::string error;
    // The explicit length matters because the image contains zero bytes, which would end a C
    // string early.
    bool ok = psx_write_file_atomic(c.path, std::string_view((const char *)c.image, MEMCARD_BYTES), &error);
    if (ok) {
        // Cleared only on success, so after a failure the next memcard_flush tries again.
        c.dirty = 0;
        c.failing = 0;
    } else if (!c.failing) {
        c.failing = 1;
        psx_log(PSX_LOG_CORE, "memory card not saved: %s", error.c_str());
    }
    return ok;
}

// Missing is kept apart from Unusable because it is the one result that lets bind_and_load create
// a file.
enum class Load { Ok, Missing, Unusable };

// Reads exactly MEMCARD_BYTES from path into image.
Load load_file(const std::string &path, uint8_t *image, std::string *why) {
    if (!psx_file_check_regular(path, why)) return Load::Unusable;  // a FIFO would hold the open
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // Saved at once, since later library calls may change errno.
        int err = errno;
        *why = std::strerror(err);
        return err == ENOENT ? Load::Missing : Load::Unusable;
    }
    size_t n = std::fread(image, 1, MEMCARD_BYTES, f);
    // Reading one byte past the expected size detects a longer file: with 131073 bytes fread still
    // returns the full count, and only this read reveals the extra one.
    bool longer = std::fgetc(f) != EOF;
    // Has to be asked after both reads and before fclose, so that a read error is not mistaken for
    // a wrong size.
    bool error = std::ferror(f) != 0;
    std::fclose(f);
    if (error) {
        *why = "read error";
        return Load::Unusable;
    }
    if (n != MEMCARD_BYTES || longer) {
        *why = "size is not 131072 bytes";
        return Load::Unusable;
    }
    return Load::Ok;
}

void bind_and_load(CardSlot &c) {
    std::string why;
    switch (load_file(c.path, c.image, &why)) {
        case Load::Ok: c.present = 1; break;
        case Load::Missing:
            memcard_format(c.image);
            // The new card counts as inserted only once its file exists.
            c.present = write_card(c) ? 1 : 0;
            break;
        case Load::Unusable:
            // A failed load may have filled part of the image, so it is replaced by a blank one.
            memcard_format(c.image);
            c.present = 0;
            if (why.find(c.path) != std::string::npos)  // the reason names the file
                psx_log(PSX_LOG_CORE, "memory card left untouched and not inserted: %s", why.c_str());
            else
                psx_log(PSX_LOG_CORE, "memory card %s left untouched and not inserted: %s", c.path.c_str(),
                        why.c_str());
            break;
    }
}

void clear_card(CardSlot &c) {
    std::memset(c.image, 0, sizeof c.image);
    c.path.clear();
    c.present = c.dirty = c.failing = 0;
}

}  // namespace

int memcard_format(uint8_t *image) {
    std::memset(image, 0, MEMCARD_BYTES);
    auto sector = [image](int n) { return image + n * 128; };
    // Stores the XOR of bytes 0 to 126 in byte 127. For sector 0 that is 0x4D ^ 0x43 = 0x0E.
    auto seal = [](uint8_t *s) {
        uint8_t x = 0;
        for (int i = 0; i < 127; i++) x ^= s[i];
        s[127] = x;
    };
    sector(0)[0] = 'M';
    sector(0)[1] = 'C';
    seal(sector(0));
    // One directory entry for each of the 15 blocks: 0xA0 marks it free, and 0xFFFF means no
    // following block.
    for (int n = 1; n <= 15; n++) {
        uint8_t *s = sector(n);
        s[0] = 0xA0;
        s[8] = s[9] = 0xFF;
        seal(s);
    }
    // These entries need no seal: the XOR of six 0xFF bytes is 0, which byte 127 already holds
    // from the memset.
    for (int n = 16; n <= 35; n++) {
        uint8_t *s = sector(n);
        std::memset(s, 0xFF, 4);
        s[8] = s[9] = 0xFF;
    }
    // Copied after sealing, so the duplicate carries a valid checksum too.
    std::memcpy(sector(63), sector(0), 128);
    // Sector 64 starts at byte 8192; the remaining 122880 bytes are the 15 data blocks.
    std::memset(sector(64), 0xFF, MEMCARD_BYTES - 64 * 128);
    return 0;
}

int memcard_format_file(const char *path) {
    if (!path || !*path) return -1;
    // Static to keep 128 KiB off the stack, which makes the function non-reentrant.
    static uint8_t image[MEMCARD_BYTES];
    memcard_format(image);
    return psx_write_file_atomic(path, std::string_view((const char *)image, MEMCARD_BYTES)) ? 0 : -1;
}

void memcard_init_slots(const char *dir, const MemcardSlotConfig slots[2]) {
    // Drops both images along with unsaved changes, so flush before initialising again.
    for (CardSlot &c : cards) clear_card(c);
    std::string d = dir ? dir : "";
    if (!d.empty()) make_dirs(d);
    for (int i = 0; i < 2; i++) {
        if (!slots || !slots[i].enabled) continue;
        CardSlot &c = cards[i];
        // An explicit path wins over the directory. With neither, the slot stays unbound and
        // absent.
        if (slots[i].path && *slots[i].path)
            c.path = slots[i].path;
        else if (!d.empty())
            c.path = default_path(d, i + 1);
        else
            continue;
        bind_and_load(c);
    }
}

void memcard_init(const char *dir) {
    const MemcardSlotConfig slots[2] = {{"", 1}, {"", 1}};
    memcard_init_slots(dir, slots);
}

// Returns 0 even for a file that cannot be opened; callers must look at readable and formatted.
// Only a null summary gives -1.
int memcard_summary_path(const char *path, MemcardSummary *summary) {
    if (!summary) return -1;
    *summary = MemcardSummary{};
    summary->total = 15;
    if (!path || !*path || !psx_file_check_regular(path)) return 0;
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    summary->readable = 1;
    static uint8_t buf[MEMCARD_BYTES];
    size_t n = std::fread(buf, 1, MEMCARD_BYTES, f);
    std::fclose(f);
    summary->bytes_read = (int64_t)n;
    if (n == MEMCARD_BYTES && buf[0] == 'M' && buf[1] == 'C') {
        summary->formatted = 1;
        for (int i = 1; i <= 15; i++) {
            // The high half of the first directory byte tells use: 0x51 gives 5 and counts as
            // used, 0xA0 gives 10 and does not.
            bool used = (buf[i * 128] >> 4) == 5;
            summary->used_flags[i - 1] = used;
            summary->used += used;
        }
    }
    struct stat st;
    if (::stat(path, &st) == 0) summary->mtime = (int64_t)st.st_mtime;
    return 0;
}

int memcard_read_sector(int slot, int sector, uint8_t *out) {
    if (!card_slot_valid(slot) || !cards[slot].present || sector < 0 || sector >= MEMCARD_SECTORS || !out) return -1;
    std::memcpy(out, cards[slot].image + sector * 128, 128);
    return 0;
}

// Changes memory only; the file follows at the next memcard_flush.
int memcard_write_sector(int slot, int sector, const uint8_t *data) {
    if (!card_slot_valid(slot) || !cards[slot].present || sector < 0 || sector >= MEMCARD_SECTORS || !data) return -1;
    std::memcpy(cards[slot].image + sector * 128, data, 128);
    cards[slot].dirty = 1;
    return 0;
}

int memcard_flush(int slot) {
    if (!card_slot_valid(slot)) return -1;
    CardSlot &c = cards[slot];
    // Nothing to write counts as success, so clean and unbound slots return 0.
    if (!c.dirty || c.path.empty()) return 0;
    return write_card(c) ? 0 : -1;
}

int memcard_flush_all() {
    // Both flushes run before the results are compared, so a failure in the first slot does not
    // keep the second from being saved.
    int a = memcard_flush(0), b = memcard_flush(1);
    return (a == 0 && b == 0) ? 0 : -1;
}

int memcard_is_present(int slot) { return card_slot_valid(slot) ? cards[slot].present : 0; }

int memcard_debug_info(int slot, char *path_out, int path_cap, uint8_t first_two[2], int *present, int *dirty) {
    if (!card_slot_valid(slot)) return -1;
    const CardSlot &c = cards[slot];
    if (path_out && path_cap > 0) std::snprintf(path_out, (size_t)path_cap, "%s", c.path.c_str());
    if (first_two) first_two[0] = c.image[0], first_two[1] = c.image[1];
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

int memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t *dst) {
    if (!card_slot_valid(slot) || !cards[slot].present || !dst || length == 0 || offset >= MEMCARD_BYTES) return 0;
    // The offset check above keeps this subtraction from wrapping. Offset 131000 with length 200
    // is cut to 72 bytes.
    uint32_t n = MEMCARD_BYTES - offset < length ? MEMCARD_BYTES - offset : length;
    std::memcpy(dst, cards[slot].image + offset, n);
    return (int)n;
}

int memcard_export_raw(int slot, uint8_t *dst) {
    if (!card_slot_valid(slot) || !cards[slot].present || !dst) return -1;
    std::memcpy(dst, cards[slot].image, MEMCARD_BYTES);
    return 0;
}

// Needs a bound slot but not a present one. If the write fails, the imported image stays in
// memory, present and dirty, for a later flush.
int memcard_import_raw(int slot, const uint8_t *src) {
    if (!src || !card_slot_valid(slot) || cards[slot].path.empty()) return -1;
    CardSlot &c = cards[slot];
    std::memcpy(c.image, src, MEMCARD_BYTES);
    c.present = 1;
    c.dirty = 1;
    return write_card(c) ? 0 : -1;
}

int memcard_rebind_dir(const char *dir) {
    if (!dir || !*dir) return -1;
    make_dirs(dir);
    int result = 0;
    for (int i = 0; i < 2; i++) {
        CardSlot &c = cards[i];
        if (!c.present && c.path.empty()) continue;
        // The image in memory moves to the new location; a card file already there is replaced,
        // not loaded.
        c.path = default_path(dir, i + 1);
        c.dirty = 1;
        if (!write_card(c)) result = -1;
    }
    return result;
}

// Changes only where later writes and reloads go. The images and dirty flags stay, and a null or
// empty path keeps the current binding.
void memcard_rebind_paths(const char *path1, const char *path2) {
    if (path1 && *path1) cards[0].path = path1;
    if (path2 && *path2) cards[1].path = path2;
}

void memcard_reload_bound() {
    for (CardSlot &c : cards) {
        std::string why;
        // Unlike bind_and_load, a missing file is not created here; the slot just becomes absent.
        // Unsaved changes are discarded.
        c.present = (!c.path.empty() && load_file(c.path, c.image, &why) == Load::Ok) ? 1 : 0;
        c.dirty = 0;
    }
}
