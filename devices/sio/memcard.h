#pragma once
// Memory cards: the two card images behind the SIO port, their files
// (card1.mcd, card2.mcd: raw 131,072-byte images) and the card diagnostics.
// Emulation thread only.
#include <cstdint>

constexpr uint32_t MEMCARD_BYTES = 131072;
constexpr int MEMCARD_SECTORS = 1024;

struct MemcardSlotConfig {
    const char *path;  // may be empty: then "<dir>/cardN.mcd"
    int enabled;
};

struct MemcardSummary {
    int32_t readable;
    int32_t formatted;
    int32_t used;
    int32_t total;
    uint8_t used_flags[15];
    int64_t mtime;
    int64_t bytes_read;
};

// Binds and loads the enabled slots. A missing file is created formatted; a
// file that exists but cannot be read or is not exactly 131,072 bytes is left
// untouched and its slot stays absent (reported on stderr).
void memcard_init_slots(const char *dir, const MemcardSlotConfig slots[2]);
void memcard_init(const char *dir);
int memcard_format(uint8_t *image);
int memcard_format_file(const char *path);
int memcard_summary_path(const char *path, MemcardSummary *summary);
int memcard_read_sector(int slot, int sector, uint8_t *out);
int memcard_write_sector(int slot, int sector, const uint8_t *data);
// Rewrites a dirty bound card atomically; -1 when the write failed (the card stays dirty).
int memcard_flush(int slot);
int memcard_flush_all();
int memcard_is_present(int slot);
// Any pointer may be null; path_out gets at most path_cap bytes including the terminator.
int memcard_debug_info(int slot, char *path_out, int path_cap, uint8_t first_two[2], int *present, int *dirty);
int memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t *dst);
int memcard_export_raw(int slot, uint8_t *dst);
// -1 without source, for slot >= 2, when unbound, or when the file write failed.
int memcard_import_raw(int slot, const uint8_t *src);
int memcard_rebind_dir(const char *dir);
void memcard_rebind_paths(const char *path1, const char *path2);
void memcard_reload_bound();

// Memory-card data-write probe, told of every RAM store (offset, value, size)
// while armed (the bus's plain stores skip it while not).
extern bool g_card_data_writes_armed;
void card_data_writes_check(uint32_t ram_offset, uint32_t value, uint32_t size);
