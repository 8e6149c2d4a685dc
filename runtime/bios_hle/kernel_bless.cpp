// Kernel bless: a translated kernel function in low RAM runs natively only
// while its RAM bytes still equal the ROM's kernel image. Each function is
// compared once and the verdict cached until a write into its range.
#include "runtime/bios_hle/kernel_bless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env/psx_env.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/psx_bios_image.h"

constexpr uint32_t KBLESS_ROWS_CAP = 4096;
enum : uint8_t { KB_UNCHECKED = 0, KB_BLESSED = 1, KB_CURSED = 2 };

int kbless_enabled = -1;  // -1 until the first query after boot
static uint32_t s_kb_lo = 0;
static uint32_t s_kb_span = 0;
static uint32_t s_kb_rom_off = 0;
uint8_t kbless_state[KBLESS_ROWS_CAP];
uint64_t kbless_verifies = 0;
uint64_t kbless_mismatches = 0;
uint64_t kbless_native_hits = 0;
uint64_t kbless_invalidations = 0;

// Clamped so that a row index always fits kbless_state.
static uint32_t row_count() {
    return psx_bios_kernel_body_count < KBLESS_ROWS_CAP ? psx_bios_kernel_body_count : KBLESS_ROWS_CAP;
}

// Reads the switch and the window from the active image; fatal when the
// window does not fit the ROM.
static void kbless_first_use() {
    kbless_enabled = psx_env_flag(PsxEnv::PSX_KERNEL_BLESS);
    // Rows past the cap would have no verdict slot, so a larger table turns the feature off
    // altogether.
    if (psx_bios_kernel_body_count > KBLESS_ROWS_CAP) kbless_enabled = 0;
    s_kb_lo = psx_bios_image.kernel_lo;
    s_kb_span = psx_bios_image.kernel_hi - psx_bios_image.kernel_lo;
    s_kb_rom_off = psx_bios_image.kernel_rom_offset;
    if (s_kb_span == 0) {
        kbless_enabled = 0;
        return;
    }
    // Added in 64 bits so that a large offset cannot wrap and pass the check.
    if ((uint64_t)s_kb_span + s_kb_rom_off > PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                     s_kb_span, (unsigned)PSX_BIOS_SIZE);
        std::exit(1);
    }
}

// Binary search over the half-open range [lo, hi); it relies on the bodies being sorted by
// ascending key.
static int find_body(uint32_t key) {
    uint32_t lo = 0, hi = row_count();
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t k = psx_bios_kernel_bodies[mid].key;
        if (k == key) return (int)mid;
        if (k < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return -1;
}

// RAM [start, end) against the ROM kernel image; a range outside the window never matches.
static bool body_matches_rom(const PsxBiosKernelBody &body) {
    // The first two tests keep the subtractions from wrapping; the third bounds the compare to the
    // window already checked against the ROM size.
    if (body.start < s_kb_lo || body.end < body.start || body.end - s_kb_lo > s_kb_span) return false;
    // With a window at 0x500 and ROM offset 0x10000, a body at 0x700 is compared with ROM offset
    // 0x10200.
    uint32_t rom = s_kb_rom_off + (body.start - s_kb_lo);
    return std::memcmp(ram + body.start, bios_rom + rom, body.end - body.start) == 0;
}

// The first query after boot loads the switch and window. After that a key must lie in the window,
// have a row, and hold or earn a blessed verdict; on 0 the function may not run natively.
int psx_kernel_bless_dispatchable(uint32_t key) {
    if (kbless_enabled < 0) {
        kbless_first_use();
        if (s_kb_span == 0) return 0;
    }
    // One unsigned compare tests both ends: a key below the window wraps to a huge value and
    // fails.
    if (!kbless_enabled || key - s_kb_lo >= s_kb_span) return 0;
    int i = find_body(key);
    if (i < 0) return 0;
    uint8_t &state = kbless_state[i];
    // A mismatch is remembered too, so a patched function isn't compared again on each call; a
    // write into its range gives it another chance.
    if (state == KB_CURSED) return 0;
    if (state == KB_UNCHECKED) {
        kbless_verifies++;
        if (!body_matches_rom(psx_bios_kernel_bodies[i])) {
            state = KB_CURSED;
            kbless_mismatches++;
            return 0;
        }
        state = KB_BLESSED;
    }
    kbless_native_hits++;
    return 1;
}

void kbless_note_write(uint32_t address) {
    // This also returns while the switch is still -1, when no verdict has been cached yet.
    if (kbless_enabled != 1 || address - s_kb_lo >= s_kb_span) return;
    uint32_t n = row_count();
    // The walk goes on after a hit, so bodies with overlapping ranges each lose their verdict.
    for (uint32_t i = 0; i < n; i++) {
        const PsxBiosKernelBody &body = psx_bios_kernel_bodies[i];
        if (kbless_state[i] != KB_UNCHECKED && address >= body.start && address < body.end) {
            kbless_state[i] = KB_UNCHECKED;
            kbless_invalidations++;
        }
    }
}

static void reset_all_states_counting() {
    uint32_t n = row_count();
    for (uint32_t i = 0; i < n; i++) {
        if (kbless_state[i] != KB_UNCHECKED) {
            kbless_state[i] = KB_UNCHECKED;
            kbless_invalidations++;
        }
    }
}

// A bulk write that touches the window drops every verdict without working out which bodies it
// hit; each is compared again on its next query.
void psx_kernel_bless_note_range(uint32_t address, uint32_t length) {
    if (length == 0 || kbless_enabled != 1) return;
    // The end saturates: 0xFFFFFF00 plus 0x200 becomes 0xFFFFFFFF, where a wrapped 0x100 could
    // miss the window.
    uint32_t end = length > 0xFFFFFFFFu - address ? 0xFFFFFFFFu : address + length;
    if (end > s_kb_lo && address < s_kb_lo + s_kb_span) reset_all_states_counting();
}

void psx_kernel_bless_stats(PsxKernelBlessStats *out) {
    if (!out) return;
    uint32_t n = row_count();
    uint64_t blessed = 0, cursed = 0;
    for (uint32_t i = 0; i < n; i++) {
        blessed += kbless_state[i] == KB_BLESSED;
        cursed += kbless_state[i] == KB_CURSED;
    }
    *out = {psx_bios_kernel_body_count, blessed, cursed, kbless_native_hits, kbless_verifies, kbless_invalidations};
}

// Verdicts describe the RAM from before the restore, so all are dropped. The switch and window
// stay, and this isn't counted as invalidations.
void psx_kernel_bless_resync_after_restore() { std::memset(kbless_state, 0, sizeof kbless_state); }

void psx_kernel_bless_reset_for_boot() {
    std::memset(kbless_state, 0, sizeof kbless_state);
    // Makes the next query read the switch and window again, so a different BIOS image takes
    // effect. The counters carry on across boots.
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
}
