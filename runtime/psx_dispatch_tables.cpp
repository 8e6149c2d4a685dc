// The dispatch tables the generated units hand over, their searches, and the
// game-side lookups the dirty-RAM path uses.
#include "runtime/psx_dispatch_tables.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "disc/cdrom/vsync_query.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/dirty_ram/dirty_ram.h"

static const PsxBiosDispatchRow *s_bios_rows = nullptr;
static uint32_t s_bios_row_count = 0;
static const PsxGameDispatchRow *s_game_rows = nullptr;
static uint32_t s_game_row_count = 0;
static const PsxCodeRange *s_game_ranges = nullptr;
static uint32_t s_game_range_count = 0;
// Rows found lately, by key: a dispatch looks its function up twice in a
// row, and loops call the same few functions. The table never changes
// between psx_dispatch_set_game_table calls, which forget them.
struct FoundGameRow {
    uint32_t key = 0xFFFFFFFFu;  // never a masked key
    const PsxGameDispatchRow *row = nullptr;
};
static FoundGameRow s_found_game_rows[256];
// Per code range: where it last compared equal with the text image (a memo of
// the range test; UINT64_MAX: never).
static std::vector<uint64_t> s_range_equal_at;
// Per row: the text generation at which all its ranges last held on their
// memos (UINT64_MAX: never); while the generation stands still they would
// again, so the common test is one compare.
static std::vector<uint64_t> s_row_equal_at;
// Whether a BIOS row's key lies in the game text outside the shell's RAM range
// (0x30000-0x43D43, whose keys are the shell's ROM addresses): without one, a
// game text address never finds a BIOS row.
static bool s_bios_rows_in_game_text = false;
uint64_t g_psx_dispatch_tables_epoch = 1;
const PsxGameDispatchRow *g_psx_game_rows = nullptr;
const uint64_t *g_psx_game_row_equal_at = nullptr;
const PsxCodeRange *g_psx_game_ranges = nullptr;

constexpr uint32_t GAME_TEXT_LO = 0x10000;
constexpr uint32_t GAME_TEXT_HI = 0x78FFF;

constexpr uint32_t SHELL_RAM_LO = 0x30000;
constexpr uint32_t SHELL_RAM_HI = 0x43D43;

static bool in_shell_ram(uint32_t key) { return key >= SHELL_RAM_LO && key <= SHELL_RAM_HI; }

void psx_dispatch_set_bios_table(const PsxBiosDispatchRow *rows, uint32_t count) {
    s_bios_rows = rows;
    s_bios_row_count = rows ? count : 0;
    s_bios_rows_in_game_text = false;
    for (uint32_t i = 0; i < s_bios_row_count; i++)
        if (psx_game_address_in_text(rows[i].key) && !in_shell_ram(rows[i].key)) s_bios_rows_in_game_text = true;
    g_psx_dispatch_tables_epoch++;
}

int psx_bios_table_may_hold(uint32_t key) {
    return s_bios_rows_in_game_text || !psx_game_address_in_text(key) || in_shell_ram(key);
}

const PsxBiosDispatchRow *psx_dispatch_bios_table(uint32_t *count) {
    *count = s_bios_row_count;
    return s_bios_rows;
}

void psx_dispatch_set_game_table(const PsxGameDispatchRow *rows, uint32_t count, const PsxCodeRange *ranges,
                                 uint32_t range_count) {
    s_game_rows = rows;
    s_game_row_count = rows ? count : 0;
    s_game_ranges = ranges;
    s_game_range_count = ranges ? range_count : 0;
    std::fill(std::begin(s_found_game_rows), std::end(s_found_game_rows), FoundGameRow{});
    s_range_equal_at.assign(s_game_range_count, UINT64_MAX);
    s_row_equal_at.assign(s_game_row_count, UINT64_MAX);
    g_psx_game_rows = s_game_rows;
    g_psx_game_ranges = s_game_ranges;
    g_psx_game_row_equal_at = s_row_equal_at.data();
    g_psx_dispatch_tables_epoch++;
}

// Inclusive bounds over the table's own row count (never a fixed bound).
const PsxBiosDispatchRow *psx_bios_table_find(uint32_t key) {
    if (s_bios_row_count == 0) return nullptr;
    int64_t lo = 0, hi = (int64_t)s_bios_row_count - 1;
    while (lo <= hi) {
        int64_t mid = (lo + hi) / 2;
        uint32_t k = s_bios_rows[mid].key;
        if (k == key) return &s_bios_rows[mid];
        if (k < key) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return nullptr;
}

static const PsxGameDispatchRow *search_game_table(uint32_t key);

const PsxGameDispatchRow *psx_game_table_find(uint32_t address) {
    uint32_t key = address & 0x1FFFFFFFu;
    FoundGameRow &found = s_found_game_rows[(key >> 2) & 255];
    if (found.key != key) {
        found.row = search_game_table(key);
        found.key = key;
    }
    return found.row;
}

static const PsxGameDispatchRow *search_game_table(uint32_t key) {
    uint32_t lo = 0, hi = s_game_row_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t k = s_game_rows[mid].key & 0x1FFFFFFFu;
        if (k == key) return &s_game_rows[mid];
        if (k < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

uint32_t psx_game_table_size() { return s_game_row_count; }

int psx_game_address_in_text(uint32_t address) {
    uint32_t g = address & 0x1FFFFFFFu;
    return g >= GAME_TEXT_LO && g <= GAME_TEXT_HI;
}

int psx_game_is_function_entry(uint32_t address) { return psx_game_table_find(address) != nullptr; }

// The row's code ranges as (address, length) pairs, or null when the row has
// none or points outside the range table.
static const uint32_t *row_ranges(const PsxGameDispatchRow *row) {
    if (!row || row->range_count == 0) return nullptr;
    if (row->range_index > s_game_range_count || row->range_count > s_game_range_count - row->range_index)
        return nullptr;
    return &s_game_ranges[row->range_index].start;
}

// The range test of a row's code ranges, with their memos.
static bool row_text_ok(const PsxGameDispatchRow *row) {
    if (!row) return false;
    uint64_t &row_at = s_row_equal_at[size_t(row - s_game_rows)];
    const uint64_t generation = dirty_ram_text_generation();
    if (row_at == generation) return true;  // set only where its ranges passed
    const uint32_t *ranges = row_ranges(row);
    if (!ranges) return false;
    if (!dirty_ram_text_native_ok_ranges_memo(ranges, row->range_count, &s_range_equal_at[row->range_index]))
        return false;
    row_at = generation;
    return true;
}

int psx_game_text_native_ok(uint32_t address) { return row_text_ok(psx_game_table_find(address)); }

const PsxGameDispatchRow *psx_game_row_native_ok(uint32_t address) {
    const PsxGameDispatchRow *row = psx_game_table_find(address);
    return row_text_ok(row) ? row : nullptr;
}

int psx_game_text_native_ok_full(uint32_t address) { return row_text_ok(psx_game_table_find(address)); }

void psx_cps_mark_bios_ctor() { g_psx_cps_mode = 1; }
void psx_cps_mark_game_ctor() { g_psx_cps_mode = 1; }
