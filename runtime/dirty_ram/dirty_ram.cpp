// Dirty-RAM tracking: page bitmaps, text-image validation and overlay watches.
#include "runtime/dirty_ram/dirty_ram.h"
#include "platform/env/psx_env.h"
#include "runtime/dirty_ram/dirty_ram_versions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/bios_hle/kernel_bless.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/machine/psx_services.h"

// Decides whether generated code may still stand in for the bytes in RAM, and keeps the counters
// that tell other code when a page has changed. Guest stores enter through dirty_ram_note_store,
// which raises page counts, sets marks and bumps the generations of watched overlay pages; RAM
// replaced without stores moves an epoch instead. The native checks read the marks first and
// compare RAM with the registered image only where a mark says the bytes may differ. After a state
// load the text marks are cleared and then rebuilt by comparing whole pages, since no store
// reported the new bytes.
uint32_t dirty_ram_bitmap[PSX_PAGE_BITMAP_WORDS];
uint32_t g_dirty_ram_code_gen = 0;
uint32_t text_modified_bitmap[PSX_PAGE_BITMAP_WORDS];
uint32_t text_diverged_bitmap[PSX_PAGE_BITMAP_WORDS];
uint32_t overlay_watch_bitmap[PSX_PAGE_BITMAP_WORDS];
uint32_t overlay_page_gen[PSX_RAM_PAGES];
uint8_t *text_ref_image = nullptr;
uint32_t text_ref_lo = 0;
uint32_t text_ref_hi = 0;
uint32_t g_text_image_lo = 0x10000;
uint32_t g_overlay_region_floor = 0x98000;

uint32_t g_dirty_ram_exec_page_bitmap[PSX_PAGE_BITMAP_WORDS];
uint64_t g_dirty_ram_exec_pc_bitmap[PSX_RAM_WORD_BITMAP_U64];
uint64_t g_dirty_ram_dispatch_pc_bitmap[PSX_RAM_WORD_BITMAP_U64];

// Stores into each page (the bus notes every guest store), and an epoch moved
// whenever RAM is replaced without stores or the image changes: their sum over
// a range's pages stays equal only while the range's bytes and image do.
uint64_t g_dirty_ram_page_stores[PSX_RAM_PAGES];
static uint64_t s_bytes_epoch = 0;
static uint64_t s_image_gen = 0;  // moves whenever the image's bytes or place change
uint64_t g_dirty_ram_text_gen = 0;
uint64_t g_dirty_ram_marks_gen = 0;

DirtyRamRunningText g_dirty_ram_running_text = {nullptr, 0, 0};

uint32_t g_text_diverged_pages = 0;
uint64_t g_text_native_blocked = 0;
uint64_t g_text_exact_mismatches = 0;
uint32_t g_text_exact_last_range_lo = 0;
uint32_t g_text_exact_last_range_len = 0;
uint32_t g_text_exact_last_mismatch = 0;
uint32_t g_text_exact_last_live = 0;
uint32_t g_text_exact_last_ref = 0;

constexpr uint32_t RAM_LAST = 0x1FFFFF;
constexpr uint32_t SHELL_WINDOW_LO = 0x30000;
// Inclusive, unlike text_ref_hi: the window runs from 0x30000 through 0x5AFFF, which is 43 whole
// pages.
constexpr uint32_t SHELL_WINDOW_HI = 0x5AFFF;
// How far past an entry address dirty_ram_text_native_ok compares. It knows only an address, while
// the range checks know the exact bytes of a function and compare all of them.
constexpr uint32_t NATIVE_CHECK_BYTES = 256;

int g_dirty_ram_force_interp = -1;
static int s_shellwin_interp = -1;

// Read once into `cached`.
static int read_switch(int &cached, PsxEnv id) {
    // A negative value means not read yet. After the first call the answer is fixed for the life
    // of the process, so callers can test for 0 beforehand and skip the call.
    if (cached < 0) cached = psx_env_flag(id);
    return cached;
}

// Page 69, for example, is bit 5 of word 2 (69 >> 5 = 2, 69 & 31 = 5).
static bool page_bit(const uint32_t *bitmap, uint32_t page) { return (bitmap[page >> 5] >> (page & 31)) & 1; }
static void set_page_bit(uint32_t *bitmap, uint32_t page) { bitmap[page >> 5] |= 1u << (page & 31); }
static void clear_page_bit(uint32_t *bitmap, uint32_t page) { bitmap[page >> 5] &= ~(1u << (page & 31)); }

// Pages covered by (address, length); false when the range covers nothing.
static bool page_span(uint32_t address, uint32_t length, uint32_t &first, uint32_t &last) {
    // Addresses must already be physical: one with segment bits, such as 0x80010000, lies above
    // RAM_LAST and covers nothing.
    if (length == 0 || address > RAM_LAST) return false;
    first = address >> 12;
    uint32_t end = address + length - 1;
    // The end is inclusive, so address 0x1FFF with length 2 covers pages 1 and 2. A range that
    // runs past RAM, or wraps around 32 bits, is cut at page 511 rather than rejected.
    last = (end < address || end > RAM_LAST) ? PSX_RAM_PAGES - 1 : end >> 12;
    return true;
}

// PSX_FORCE_INTERP: all RAM above the first 64 KiB counts as dirty, translated
// game text included. Runs at every interpreted block end: a switch known off
// costs one test.
static bool forced_dirty(uint32_t a) {
    // The first test lets the unread value -1 through to read_switch but stops at a known 0. The
    // kernel area stays exempt, so its pages still answer by their marks.
    return g_dirty_ram_force_interp != 0 && read_switch(g_dirty_ram_force_interp, PsxEnv::PSX_FORCE_INTERP) &&
           a >= PSX_KERNEL_AREA_END && a <= RAM_LAST;
}

// Rules by address come before the page's mark and can only add dirtiness. The mark therefore
// decides just for the kernel area and for RAM from the text start up to the overlay floor.
// Addresses past RAM are never dirty.
bool dirty_ram_is_dirty(uint32_t a) {
    if (a > RAM_LAST) return false;
    if (forced_dirty(a)) return true;
    if (s_shellwin_interp != 0 && read_switch(s_shellwin_interp, PsxEnv::PSX_SHELLWIN_INTERP) && a >= SHELL_WINDOW_LO &&
        a <= SHELL_WINDOW_HI)
        return true;
    if (a >= g_overlay_region_floor) return true;
    // The gap between the kernel area and the game text. It is empty while g_text_image_lo keeps
    // its initial 0x10000.
    if (a >= PSX_KERNEL_AREA_END && a < g_text_image_lo) return true;
    return page_bit(dirty_ram_bitmap, a >> 12);
}

static bool in_image(uint32_t pos) { return text_ref_image && pos >= text_ref_lo && pos < text_ref_hi; }

// May generated code start at pos? Inside the image, a page once found different stays blocked
// without another compare until blessing or clear_text_bitmaps removes its diverged mark. Outside
// the image there is nothing to compare with, so the dirty rules alone decide.
bool dirty_ram_text_native_ok(uint32_t pos) {
    if (forced_dirty(pos)) return false;  // even where RAM still matches the translated image
    if (in_image(pos)) {
        uint32_t page = pos >> 12;
        if (page_bit(text_diverged_bitmap, page)) {
            g_text_native_blocked++;
            return false;
        }
        // The cheap answer: no store has put differing bytes on this page and nothing marks it
        // dirty, so memory is not read.
        if (!page_bit(text_modified_bitmap, page) && !dirty_ram_is_dirty(pos)) return true;
        // Clipped so the compare cannot read past the image: 100 bytes before text_ref_hi, only
        // 100 bytes are compared.
        uint32_t n = std::min(NATIVE_CHECK_BYTES, text_ref_hi - pos);
        if (std::memcmp(ram + pos, text_ref_image + (pos - text_ref_lo), n) == 0) return true;
        set_page_bit(text_diverged_bitmap, page);
        g_text_diverged_pages++;
        g_text_native_blocked++;
        return false;
    }
    if (pos > RAM_LAST) return true;
    return !dirty_ram_is_dirty(pos);
}

// Has any page of the range been written or dirtied since the image was taken?
static bool range_needs_compare(uint32_t a, uint32_t len) {
    uint32_t first, last;
    if (!page_span(a, len, first, last)) return false;
    for (uint32_t page = first; page <= last; page++) {
        // Dirtiness is asked at the page's first byte. A page above the kernel area that begins
        // before g_text_image_lo thus counts as dirty, which costs a compare but not a wrong
        // answer.
        if (page_bit(text_modified_bitmap, page) || dirty_ram_is_dirty(page << 12)) return true;
    }
    return false;
}

// Compares RAM with the image over the range; records the first difference.
static bool range_matches_image(uint32_t a, uint32_t len) {
    // The caller must have checked that the whole range lies inside the image; neither pointer is
    // bounded here.
    const uint8_t *live = ram + a;
    const uint8_t *ref = text_ref_image + (a - text_ref_lo);
    if (std::memcmp(live, ref, len) == 0) return true;
    // The search needs no limit, because memcmp has just found a difference within len.
    uint32_t i = 0;
    while (live[i] == ref[i]) i++;
    g_text_exact_last_range_lo = a;
    g_text_exact_last_range_len = len;
    g_text_exact_last_mismatch = a + i;
    g_text_exact_last_live = live[i];
    g_text_exact_last_ref = ref[i];
    g_text_exact_mismatches++;
    return false;
}

// The epoch is a term of every range_stamp, so one increment outdates all memos at once without
// touching 512 page counts.
void dirty_ram_note_bytes_replaced() {
    s_bytes_epoch++;
    g_dirty_ram_text_gen++;
}

void dirty_ram_note_host_write(uint32_t offset, uint32_t length) {
    uint32_t first, last;
    if (!page_span(offset, length, first, last)) return;
    for (uint32_t page = first; page <= last; page++) g_dirty_ram_page_stores[page]++;
    // Half-open overlap: a write ending exactly at text_ref_lo, or starting at text_ref_hi, leaves
    // the text generation alone.
    if (text_ref_image && offset < text_ref_hi && offset + length > text_ref_lo) g_dirty_ram_text_gen++;
}

const uint64_t *dirty_ram_page_store_counts() { return g_dirty_ram_page_stores; }
uint64_t dirty_ram_bytes_epoch() { return s_bytes_epoch; }

// What the bytes of a range inside RAM and its pages' dirty marks depend on:
// equal stamps, equal bytes and marks (every term only grows).
static uint64_t range_stamp(uint32_t a, uint32_t len) {
    uint64_t stamp = s_bytes_epoch + g_dirty_ram_marks_gen;
    for (uint32_t page = a >> 12; page <= (a + len - 1) >> 12; page++) stamp += g_dirty_ram_page_stores[page];
    return stamp;
}

// Passes only if every range passes, and stops at the first that fails, leaving the memos of later
// ranges as they were. Without memos, equal_at is null and each range is judged by the page marks
// again.
bool dirty_ram_text_native_ok_ranges_memo(const uint32_t *ranges, uint32_t count, uint64_t *equal_at) {
    if (!text_ref_image || !ranges || count == 0) return false;
    for (uint32_t i = 0; i < count; i++) {
        // Drops the segment bits, so 0x80012000 becomes 0x12000 and can be set against the image
        // bounds.
        uint32_t a = ranges[2 * i] & 0x1FFFFFFFu;
        uint32_t len = ranges[2 * i + 1];
        // The length is tested against the room left after a, not as a + len, which could wrap for
        // a huge length and seem to fit.
        if (len == 0 || a < text_ref_lo || a >= text_ref_hi || len > text_ref_hi - a || forced_dirty(a)) {
            g_text_native_blocked++;
            return false;
        }
        // Compared equal, and nothing changed since: the commonest answer, and
        // the cheapest (a range that needs no compare passes either way).
        const uint64_t stamp = equal_at ? range_stamp(a, len) : 0;
        if (equal_at && equal_at[i] == stamp) continue;
        if (!range_needs_compare(a, len)) {
            // The memo is filled even though nothing was compared, so that a full pass leaves
            // every range with a current stamp, as dirty_ram_text_generation's users rely on.
            if (equal_at) equal_at[i] = stamp;
            continue;
        }
        if (!range_matches_image(a, len)) {
            g_text_native_blocked++;
            return false;
        }
        if (equal_at) equal_at[i] = stamp;
    }
    return true;
}

bool dirty_ram_text_native_ok_ranges_from(const uint32_t *ranges, uint32_t count, uint32_t) {
    return dirty_ram_text_native_ok_ranges_memo(ranges, count, nullptr);
}

bool dirty_ram_text_native_ok_ranges(const uint32_t *ranges, uint32_t count) {
    return dirty_ram_text_native_ok_ranges_memo(ranges, count, nullptr);
}

void dirty_ram_mark_executable_range(uint32_t address, uint32_t length) {
    psx_kernel_bless_note_range(address, length);
    uint32_t first, last;
    if (page_span(address, length, first, last)) {
        bool newly = false;
        for (uint32_t page = first; page <= last; page++) {
            newly |= !page_bit(dirty_ram_bitmap, page);
            set_page_bit(dirty_ram_bitmap, page);
        }
        // Moves once per call, and only if some page was clean before. Marking the same pages
        // again leaves the memos valid, while g_dirty_ram_code_gen below moves on each call.
        if (newly) g_dirty_ram_marks_gen++;
    }
    g_dirty_ram_code_gen++;
}

// With both marks gone, a text page passes the native check without a compare unless the dirty
// rules object. A caller that has put other bytes in RAM must therefore run
// mark_replaced_text_pages afterwards.
static void clear_text_bitmaps() {
    s_bytes_epoch++;
    g_dirty_ram_text_gen++;
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
}

// Unusable arguments leave the previous registration in place. Otherwise the marks and mismatch
// statistics start afresh, since they described the old image.
void dirty_ram_register_text_image(uint32_t address, uint8_t *image, uint32_t size) {
    if (size == 0 || address > RAM_LAST || !image) return;
    text_ref_image = image;
    // Needed even if the pointer and bounds are the same as before: the buffer may hold other
    // bytes, and s_text_memo must not reuse its old results.
    s_image_gen++;
    text_ref_lo = address;
    // Cut at the end of RAM: address 0x1FF000 with size 0x2000 gives an end of 0x200000, so 0x1000
    // bytes count.
    text_ref_hi = address + std::min(size, PSX_RAM_SIZE - address);
    g_text_native_blocked = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = 0;
    g_text_exact_last_mismatch = g_text_exact_last_live = g_text_exact_last_ref = 0;
    clear_text_bitmaps();
}

bool dirty_ram_text_image_registered() { return text_ref_image != nullptr; }

// Clears the dirty marks from the text start up to the overlay floor. With the initial bounds,
// 0x10000 and 0x98000, these are pages 0x10 to 0x97; marks in the kernel area stay.
void dirty_ram_clear_image_baseline() {
    if (g_overlay_region_floor <= PSX_KERNEL_AREA_END) return;
    uint32_t from = std::max(g_text_image_lo, PSX_KERNEL_AREA_END);
    uint32_t to = std::min(g_overlay_region_floor, PSX_RAM_SIZE);
    if (from >= to) return;
    for (uint32_t page = from >> 12; page <= (to - 1) >> 12; page++) clear_page_bit(dirty_ram_bitmap, page);
}

void dirty_ram_text_bless(uint32_t address, const uint8_t *bytes, uint32_t length) {
    if (!text_ref_image || !bytes || length == 0) return;
    uint64_t lo = std::max<uint64_t>(address, text_ref_lo);
    // Computed in 64 bits so that an address near the top of the 32-bit space cannot wrap and
    // appear to end before the image.
    uint64_t hi = std::min<uint64_t>((uint64_t)address + length, text_ref_hi);
    if (lo >= hi) return;
    const uint8_t *src = bytes + (lo - address);
    uint8_t *dst = text_ref_image + (lo - text_ref_lo);
    uint32_t n = (uint32_t)(hi - lo);
    // Blessing bytes the image already holds moves no counter, so repeating it does not outdate
    // memos.
    if (std::memcmp(dst, src, n) == 0) return;
    std::memmove(dst, src, n);
    s_image_gen++;
    s_bytes_epoch++;
    g_dirty_ram_text_gen++;
    // Unblocks the touched pages so the next native check compares them with the new image bytes.
    // Their modified marks stay, which is what makes that compare happen.
    for (uint32_t page = (uint32_t)lo >> 12; page <= (uint32_t)(hi - 1) >> 12; page++)
        clear_page_bit(text_diverged_bitmap, page);
}

// Word 0 alone: pages 0 to 31, the first 128 KiB.
uint32_t dirty_ram_get_bitmap() { return dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t index) {
    return index < PSX_PAGE_BITMAP_WORDS ? dirty_ram_bitmap[index] : 0;
}
uint32_t dirty_ram_get_bitmap_word_count() { return PSX_PAGE_BITMAP_WORDS; }

// A list shorter than 16 words replaces only the leading ones and keeps the rest. Surplus words
// are ignored.
void dirty_ram_set_bitmap_words(const uint32_t *words, uint32_t count) {
    uint32_t n = std::min(count, PSX_PAGE_BITMAP_WORDS);
    if (words && n) std::memcpy(dirty_ram_bitmap, words, n * sizeof(uint32_t));
    g_dirty_ram_code_gen++;
    g_dirty_ram_marks_gen++;
}

uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index) {
    return index < PSX_PAGE_BITMAP_WORDS ? text_modified_bitmap[index] : 0;
}
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index) {
    return index < PSX_PAGE_BITMAP_WORDS ? text_diverged_bitmap[index] : 0;
}
uint64_t dirty_ram_text_native_blocked() { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }

void dirty_ram_text_exact_mismatch_stats(uint64_t *count, DirtyRamMismatchDetail *detail) {
    if (count) *count = g_text_exact_mismatches;
    // Describes the latest failed range compare. Blocks decided by dirty_ram_text_native_ok are
    // not recorded here, as it compares on its own.
    if (detail) {
        *detail = {g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch,
                   g_text_exact_last_live, g_text_exact_last_ref};
    }
}

// Watches work on whole pages: a range of 4 bytes has stores anywhere in its 4 KiB page raise that
// page's generation.
void overlay_watch_set_range(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (!page_span(address, length, first, last)) return;
    for (uint32_t page = first; page <= last; page++) set_page_bit(overlay_watch_bitmap, page);
}

void overlay_watch_clear_range(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (!page_span(address, length, first, last)) return;
    for (uint32_t page = first; page <= last; page++) clear_page_bit(overlay_watch_bitmap, page);
}

// A caller keeps the sum and compares it later: stores raise it only on watched pages, by one
// each. A range outside RAM gives 0, the same as pages untouched since boot.
uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length) {
    uint32_t first, last, sum = 0;
    if (!page_span(address, length, first, last)) return 0;
    for (uint32_t page = first; page <= last; page++) sum += overlay_page_gen[page];
    return sum;
}

// The registered image and its bounds survive. The per-page store counts are not zeroed either:
// stamps built from them must only grow, or an old memo could match again by chance.
void dirty_ram_reset_for_boot() {
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    clear_text_bitmaps();
    g_dirty_ram_running_text = {nullptr, 0, 0};
    g_dirty_ram_code_gen++;
    g_dirty_ram_marks_gen++;
    s_bytes_epoch++;  // RAM was cleared without stores
    dirty_ram_versions_forget();
}

// Each text page's last compare with the image: the page's content version
// then (0: none) and whether it differed, for this image as it was.
struct TextCompareMemo {
    const uint8_t *image;
    uint32_t lo, hi;
    uint64_t image_gen;
    uint64_t version[PSX_RAM_PAGES];
    bool differs[PSX_RAM_PAGES];
};
static TextCompareMemo s_text_memo;

// After RAM was replaced behind the bus (a state load): the text pages whose
// bytes differ from the image are marked modified, as the stores that made
// them so had marked them, so the native check compares them again. A page
// whose content version is the one it had at its last compare (a load of a
// snapshot whose text was not touched) keeps that compare's answer.
static void mark_replaced_text_pages() {
    if (!text_ref_image || text_ref_hi <= text_ref_lo) return;
    TextCompareMemo &m = s_text_memo;
    // These four fields together identify the image. If any changed, all versions go back to 0;
    // the differs flags can stay, because a version of 0 forces a new compare before they are
    // read.
    if (m.image != text_ref_image || m.lo != text_ref_lo || m.hi != text_ref_hi || m.image_gen != s_image_gen) {
        std::memset(m.version, 0, sizeof m.version);
        m.image = text_ref_image;
        m.lo = text_ref_lo;
        m.hi = text_ref_hi;
        m.image_gen = s_image_gen;
    }
    for (uint32_t page = text_ref_lo >> 12; page <= (text_ref_hi - 1) >> 12; page++) {
        const uint64_t version = dirty_ram_page_version_peek(page);
        // A current version of 0 is not proof of sameness, so such a page is compared every time.
        if (!version || m.version[page] != version) {
            // Only the image's part of the page counts. For an image starting at 0x10800, page
            // 0x10 is compared from 0x10800 up to 0x11000.
            const uint32_t lo = std::max(page << 12, text_ref_lo), hi = std::min((page + 1) << 12, text_ref_hi);
            m.differs[page] = std::memcmp(ram + lo, text_ref_image + (lo - text_ref_lo), hi - lo) != 0;
            m.version[page] = version;
        }
        if (m.differs[page]) set_page_bit(text_modified_bitmap, page);
    }
}

void overlay_watch_invalidate_after_ram_restore() {
    // Every page moves, watched or not, so any sum a caller kept from before the load no longer
    // matches.
    for (uint32_t &gen : overlay_page_gen) gen++;
    g_psx_services.overlay_loader_note_code_write();
    // Clearing must come before the rebuild below, or the fresh marks would be wiped.
    clear_text_bitmaps();
    mark_replaced_text_pages();
    psx_kernel_bless_resync_after_restore();
    g_psx_services.overlay_loader_resync_validation_after_restore();
}

// Rebuilds only the text marks. Overlay generations and the loader's own state are left alone,
// unlike in the function above.
void dirty_ram_text_guard_resync_after_restore() {
    clear_text_bitmaps();
    mark_replaced_text_pages();
}

// Does the stored value differ from the image bytes at f?
// The store's bytes against the image's (both little-endian).
static bool differs_from_image(uint32_t f, uint32_t size, uint32_t value) {
    const uint8_t *ref = text_ref_image + (f - text_ref_lo);
    switch (size) {
        case 4: {
            uint32_t r;
            std::memcpy(&r, ref, 4);
            return r != value;
        }
        case 2: {
            uint16_t r;
            std::memcpy(&r, ref, 2);
            return r != (uint16_t)value;
        }
        // Only the low bits reach memory: a byte store of 0x12345678 is compared as 0x78.
        case 1: return ref[0] != (uint8_t)value;
        default:
            for (uint32_t i = 0; i < size; i++)
                if (ref[i] != (uint8_t)(value >> (8 * i))) return true;
            return false;
    }
}

static bool in_running_text(uint32_t f, uint32_t size) {
    const DirtyRamRunningText &text = g_dirty_ram_running_text;
    for (uint32_t i = 0; i < text.count; i++) {
        const uint32_t start = text.ranges[2 * i] & 0x1FFFFFFFu;
        // Half-open overlap, so a word that straddles the edge of a range counts. With a count of
        // 0 the ranges pointer is never read.
        if (f < start + text.ranges[2 * i + 1] && f + size > start) return true;
    }
    return false;
}

void dirty_ram_note_store(uint32_t f, uint32_t size, uint32_t value) {
    uint32_t page = f >> 12;
    // Requires f below the end of RAM, since page is used as an index without a mask.
    g_dirty_ram_page_stores[page]++;
    // An ordinary store adds 2 to its page, which is harmless because only a change of the count
    // matters. A word at 0x1FFFFE ends at 0x200001, and the mask turns page 512 into page 0.
    g_dirty_ram_page_stores[((f + size - 1) >> 12) & (PSX_RAM_PAGES - 1)]++;  // a store wrapping past the end
    if (f < PSX_KERNEL_AREA_END) {
        // Stores dirty pages only in the kernel area. The generations move at the first store into
        // a clean page, not at each one after it.
        if (!page_bit(dirty_ram_bitmap, page)) {
            set_page_bit(dirty_ram_bitmap, page);
            g_dirty_ram_code_gen++;
            g_dirty_ram_marks_gen++;
        }
        kbless_note_write(f);
    }
    if (text_ref_image && f < text_ref_hi && f + size > text_ref_lo) {
        g_dirty_ram_text_gen++;  // a store into the image's bytes
        // Writing the bytes the image already has sets no mark, so reloading identical text keeps
        // native code running without compares.
        if (f >= text_ref_lo && f + size <= text_ref_hi && differs_from_image(f, size, value)) {
            set_page_bit(text_modified_bitmap, page);
            if (in_running_text(f, size)) g_dirty_ram_running_text.patched = 1;
        }
    }
    if (page_bit(g_dirty_ram_exec_page_bitmap, page)) {
        // One page holds 1024 words: 16 u64 rows of each per-word bitmap.
        std::memset(&g_dirty_ram_exec_pc_bitmap[page * 16], 0, 16 * sizeof(uint64_t));
        std::memset(&g_dirty_ram_dispatch_pc_bitmap[page * 16], 0, 16 * sizeof(uint64_t));
        // The next store to this page skips the clearing until the bit is set again. For page 3
        // the rows just cleared were 48 to 63.
        clear_page_bit(g_dirty_ram_exec_page_bitmap, page);
    }
    if (page_bit(overlay_watch_bitmap, page)) {
        overlay_page_gen[page]++;
        g_psx_services.overlay_loader_note_code_write();
        g_psx_services.overlay_loader_active_write_check(f, size);
    }
}
