#pragma once
// Row formats of the translator's dispatch tables and the searches over them.
// The generated dispatch units hand their tables over from static constructors.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram.h"

// BIOS table row (16 bytes), sorted ascending by key.
struct PsxBiosDispatchRow {
    uint32_t key;  // physical guest address (no segment bits)
    uint32_t zero;
    PsxGuestFn fn;  // generated function or continuation stub
};
static_assert(sizeof(PsxBiosDispatchRow) == 16, "BIOS dispatch rows are 16 bytes");

// Game table row (24 bytes), sorted ascending by key AND 0x1FFFFFFF.
struct PsxGameDispatchRow {
    uint32_t key;          // KSEG0 guest address
    uint32_t resume;       // 0 for a function entry, else equal to the key
    uint32_t range_index;  // first row in the code-range table
    uint32_t range_count;
    PsxGuestFn fn;
};
static_assert(sizeof(PsxGameDispatchRow) == 24, "game dispatch rows are 24 bytes");

// One generated game function's translated bytes.
struct PsxCodeRange {
    uint32_t start;   // KSEG0
    uint32_t length;  // bytes
};
static_assert(sizeof(PsxCodeRange) == 8, "code ranges are (start, length) pairs");
// The code ranges of the table in force, for the running text.
extern const PsxCodeRange *g_psx_game_ranges;

void psx_dispatch_set_bios_table(const PsxBiosDispatchRow *rows, uint32_t count);
// The BIOS table in force (null when none), for code that swaps it and puts
// it back.
const PsxBiosDispatchRow *psx_dispatch_bios_table(uint32_t *count);
void psx_dispatch_set_game_table(const PsxGameDispatchRow *rows, uint32_t count, const PsxCodeRange *ranges,
                                 uint32_t range_count);

// Searches: the row for a key, or null.
const PsxBiosDispatchRow *psx_bios_table_find(uint32_t key);
// 0 when the BIOS table cannot hold the key (a game text key outside the
// shell's RAM range, no BIOS row lying there): the search would find nothing.
int psx_bios_table_may_hold(uint32_t key);
const PsxGameDispatchRow *psx_game_table_find(uint32_t address);
// Rows in the game table (0: no game code was translated).
uint32_t psx_game_table_size();

// 1 when (address AND 0x1FFFFFFF) lies in the game text 0x10000-0x78FFF.
int psx_game_address_in_text(uint32_t address);
int psx_game_is_function_entry(uint32_t address);
// RAM still holds exactly the translated bytes of the function at address.
int psx_game_text_native_ok(uint32_t address);
// The same answer as the row for address (null: no row, or its text changed),
// for a caller that runs it next through psx_game_row_run.
const PsxGameDispatchRow *psx_game_row_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
// The same test for a row found before (in the table in force while
// psx_dispatch_tables_epoch keeps the value it had then): one compare.
extern const PsxGameDispatchRow *g_psx_game_rows;
extern const uint64_t *g_psx_game_row_equal_at;  // per row (UINT64_MAX: never)
inline const uint64_t *psx_game_row_memo(const PsxGameDispatchRow *row) {
    return &g_psx_game_row_equal_at[row - g_psx_game_rows];
}
inline bool psx_game_row_memo_holds(const uint64_t *memo) { return *memo == dirty_ram_text_generation(); }
inline bool psx_game_row_passes_now(const PsxGameDispatchRow *row) {
    return psx_game_row_memo_holds(psx_game_row_memo(row));
}
// Moves whenever a table is handed over: rows found before may be gone, and
// where the BIOS table may hold a key may have changed.
extern uint64_t g_psx_dispatch_tables_epoch;
inline uint64_t psx_dispatch_tables_epoch() { return g_psx_dispatch_tables_epoch; }
// The generated game function of an address runs through psx_game_row_run
// and psx_dispatch_game_compiled (runtime/dirty_ram/psx_game_row_run.h).

// Generated dispatch units mark that their code follows the resume convention.
void psx_cps_mark_bios_ctor();
void psx_cps_mark_game_ctor();
