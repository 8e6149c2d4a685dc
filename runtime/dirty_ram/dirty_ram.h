#pragma once
// Dirty-RAM tracking: which RAM pages may still run their generated code, the
// registered game-text image native runs are validated against, and the
// overlay loader's watched pages. Addresses are physical RAM offsets
// (0..0x1FFFFF); pages are 4 KiB (512 pages, bitmaps of 16 u32 words).
// Emulation thread only.
#include <cstdint>

constexpr uint32_t PSX_RAM_PAGES = 512;
constexpr uint32_t PSX_PAGE_BITMAP_WORDS = 16;
constexpr uint32_t PSX_RAM_WORD_BITMAP_U64 = 8192;  // one bit per RAM word
constexpr uint32_t PSX_KERNEL_AREA_END = 0x10000;   // first 64 KiB: BIOS kernel data and code

extern uint32_t dirty_ram_bitmap[PSX_PAGE_BITMAP_WORDS];
extern uint32_t g_dirty_ram_code_gen;
extern uint32_t text_modified_bitmap[PSX_PAGE_BITMAP_WORDS];
extern uint32_t text_diverged_bitmap[PSX_PAGE_BITMAP_WORDS];
extern uint32_t overlay_watch_bitmap[PSX_PAGE_BITMAP_WORDS];
extern uint32_t overlay_page_gen[PSX_RAM_PAGES];
extern uint8_t *text_ref_image;  // written only when blessing
extern uint32_t text_ref_lo;
extern uint32_t text_ref_hi;             // exclusive
extern uint32_t g_text_image_lo;         // start of the game text (0x10000 until set)
extern uint32_t g_overlay_region_floor;  // RAM code from here on is always loaded at run time

// The interpreter's bitmaps: pages it has executed, and per-word marks of
// executed and dispatched words. Stores into an executed page clear them.
extern uint32_t g_dirty_ram_exec_page_bitmap[PSX_PAGE_BITMAP_WORDS];
extern uint64_t g_dirty_ram_exec_pc_bitmap[PSX_RAM_WORD_BITMAP_U64];
extern uint64_t g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_WORD_BITMAP_U64];

// PSX_FORCE_INTERP as read on first use: -1 not read yet, then 0 or 1.
extern int g_dirty_ram_force_interp;

bool dirty_ram_is_dirty(uint32_t address);
// The same with its commonest answers inline: every rule before the page's
// mark can only make RAM dirty, so RAM from the overlay floor on, a marked
// page and, with PSX_FORCE_INTERP known on, all RAM above the first 64 KiB
// are dirty whatever the other switches say.
inline bool dirty_ram_is_dirty_inline(uint32_t address) {
    if (address > 0x1FFFFFu) return false;
    const uint32_t page = address >> 12;
    if (address >= g_overlay_region_floor || ((dirty_ram_bitmap[page >> 5] >> (page & 31)) & 1) ||
        (g_dirty_ram_force_interp > 0 && address >= PSX_KERNEL_AREA_END))
        return true;
    return dirty_ram_is_dirty(address);
}
bool dirty_ram_text_native_ok(uint32_t address);
// ranges: `count` pairs of (address, length); the third argument is unused.
bool dirty_ram_text_native_ok_ranges_from(const uint32_t *ranges, uint32_t count, uint32_t unused);
bool dirty_ram_text_native_ok_ranges(const uint32_t *ranges, uint32_t count);
// The same test with a memo of one u64 per range (initially UINT64_MAX): a
// range that passed (compared equal with the image, or needed no compare as
// the page bitmaps decide) is not looked at again while no store, RAM
// replacement, image change or new dirty mark has touched its pages since.
// A pass with memos has set or kept every range's. The bitmaps' other inputs
// (the overlay floor, the text start, the switches) are set before the game
// runs.
bool dirty_ram_text_native_ok_ranges_memo(const uint32_t *ranges, uint32_t count, uint64_t *equal_at);
// Moves whenever a store lands in the text image's bytes, RAM is replaced
// without stores, the image changes or a page gets a new dirty mark: while it
// stands still, the bytes of every range inside the image, the image itself
// and the page bitmaps are as they were, so a range test that passed on
// memos kept by every range passes again. Both counts only grow.
extern uint64_t g_dirty_ram_text_gen;
// Moves whenever a page's dirty mark is newly set or the marks are replaced.
// Unlike g_dirty_ram_code_gen it stands still when a mark is set again (a DMA
// marks every word it moves), so the memos above outlast it: the stores that
// change bytes move the counts they also depend on.
extern uint64_t g_dirty_ram_marks_gen;
inline uint64_t dirty_ram_text_generation() { return g_dirty_ram_text_gen + g_dirty_ram_marks_gen; }
// RAM changed without guest stores (a state load, a program put in place by
// the host): every memo is forgotten.
void dirty_ram_note_bytes_replaced();
// The host wrote these RAM bytes directly (not through the bus): they count
// as stores to their pages, for everything that watches pages for changes.
void dirty_ram_note_host_write(uint32_t offset, uint32_t length);
// Stores noted per page (guest, DMA and host writes) and the count of RAM
// replacements without stores (dirty_ram_note_bytes_replaced, a reset): while
// a page's count and the replacement count stand still, its bytes do too.
const uint64_t *dirty_ram_page_store_counts();
extern uint64_t g_dirty_ram_page_stores[PSX_RAM_PAGES];  // what that returns (the bus's inline store adds to it)
uint64_t dirty_ram_bytes_epoch();
void dirty_ram_mark_executable_range(uint32_t address, uint32_t length);

// The image is kept by pointer, not copied: it must outlive the registration.
void dirty_ram_register_text_image(uint32_t address, uint8_t *image, uint32_t size);
bool dirty_ram_text_image_registered();
void dirty_ram_clear_image_baseline();
// Copies bytes into the registered image (text the translator writes on purpose).
void dirty_ram_text_bless(uint32_t address, const uint8_t *bytes, uint32_t length);

uint32_t dirty_ram_get_bitmap();
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const uint32_t *words, uint32_t count);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
uint64_t dirty_ram_text_native_blocked();
uint32_t dirty_ram_text_diverged_pages();

struct DirtyRamMismatchDetail {
    uint32_t range_lo;
    uint32_t range_len;
    uint32_t mismatch_address;
    uint32_t live_byte;
    uint32_t image_byte;
};
void dirty_ram_text_exact_mismatch_stats(uint64_t *count, DirtyRamMismatchDetail *detail);

void overlay_watch_set_range(uint32_t address, uint32_t length);
void overlay_watch_clear_range(uint32_t address, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length);

// The translated game function that is running: its code ranges
// ((address, length) pairs, as in the dispatch table) and whether a store has
// changed those bytes since its last block start (its generated code then
// leaves at the next). The dispatcher sets it around each run.
struct DirtyRamRunningText {
    const uint32_t *ranges;
    uint32_t count;
    int patched;
};
extern DirtyRamRunningText g_dirty_ram_running_text;

void dirty_ram_reset_for_boot();
void overlay_watch_invalidate_after_ram_restore();
void dirty_ram_text_guard_resync_after_restore();

// Bookkeeping of one guest store into RAM at offset f (before the bytes are written).
void dirty_ram_note_store(uint32_t f, uint32_t size, uint32_t value);
