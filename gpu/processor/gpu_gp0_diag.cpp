/*
 * Keeps the diagnostic records of the GP0 path: running counters, a ring of recent commands,
 * draw-offset statistics and a capture of shaded quads. The command code feeds them through the
 * note functions, and the getters hand them out without changing GPU state. gp0_ring_seq numbers
 * the ring entries without a gap, and an entry's slot is its number modulo the capacity.
 * Draw-offset values build up in the "this" set and move to the "last" set in gp0_diag_vblank, so
 * readers see a finished frame. The quad capture runs from arming until it is read back.
 */
#include "gpu/processor/gpu_gp0_diag.h"

#include "diagnostics/debug_hooks.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/gpu_ws_linked_list.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

static uint32_t gp0_opcode_count[256];
static uint64_t gp0_write_count;
static uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;

constexpr uint32_t kRingCapacity = 0x100000;
static Gp0RingEntry *gp0_ring;
// Remembers a failed mapping so that it isn't tried again for each command; the ring then stays
// empty while the counters go on.
static bool gp0_ring_failed;
static uint64_t gp0_ring_seq;

// The start values lie beyond the range of a draw offset, so the first one noted replaces both
// minimum and maximum.
static int32_t g_doff_cnt_this, g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = (int32_t)0x80000001;
static int32_t g_doff_cnt_last, g_doff_min_last, g_doff_max_last;

constexpr int kShadedQuadCap = 32;
static ShadedQuadCapture sq_cap_buf[kShadedQuadCap];
static int sq_cap_count;
static bool sq_cap_armed;

uint64_t gpu_get_gp0_count() { return gp0_write_count; }

void gpu_get_gp0_stats(uint64_t *nop, uint64_t *fill, uint64_t *draw, uint64_t *env, uint64_t *copy) {
    if (nop) *nop = gp0_nop_count;
    if (fill) *fill = gp0_fill_count;
    if (draw) *draw = gp0_draw_count;
    if (env) *env = gp0_env_count;
    if (copy) *copy = gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t opcode) { return gp0_opcode_count[opcode & 0xFF]; }

void gp0_diag_note_word() { gp0_write_count++; }

// The ring is ~104 MiB: mapped lazily so only written pages are committed.
static Gp0RingEntry *ring_storage() {
    if (!gp0_ring && !gp0_ring_failed) {
        void *p = mmap(nullptr, sizeof(Gp0RingEntry) * kRingCapacity, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            gp0_ring_failed = true;
        } else {
            // Large pages where the kernel offers them: far fewer first-touch faults.
            madvise(p, sizeof(Gp0RingEntry) * kRingCapacity, MADV_HUGEPAGE);
            gp0_ring = (Gp0RingEntry *)p;
        }
    }
    return gp0_ring;
}

static void ring_record(uint32_t opcode, int words) {
    Gp0RingEntry *ring = ring_storage();
    if (!ring) return;
    Gp0RingEntry &e = ring[gp0_ring_seq % kRingCapacity];
    // The slot may hold an older command, so fields not filled below, such as sp for opcodes other
    // than 80h and the unused words, must read as zero.
    memset(&e, 0, sizeof e);
    e.frame = (uint32_t)s_frame_count;
    e.seq = (uint32_t)gp0_ring_seq;
    e.source_addr = g_gpu.gp0_cmd_source_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.current_func = g_debug_current_func_addr;
    e.guest_ra = debug_guest_ra();
    if (opcode == 0x80) e.sp = debug_guest_sp();
    e.opcode = (uint8_t)opcode;
    // Fits the count into a byte: 300 is stored as 255, and 0 as 1.
    e.words = (uint8_t)(words >= 256 ? 255 : words < 1 ? 1 : words);
    e.ot_rank = (int16_t)gpu_ws_linked_list_rank();
    int n = std::min(words, 12);
    for (int i = 0; i < n; i++) e.w[i] = g_gpu.gp0_cmd_buf[i];
    gp0_ring_seq++;
}

void gp0_diag_note_command(uint32_t opcode, int words) {
    opcode &= 0xFF;
    gp0_opcode_count[opcode]++;
    // gp0_command_word_count gives -1 for polylines, which are recorded as one word.
    if (words < 0) words = 1;
    ring_record(opcode, words);
    if (opcode <= 0x01) {
        gp0_nop_count++;
    } else if (opcode == 0x02) {
        gp0_fill_count++;
    } else if (opcode >= 0x20 && opcode < 0x80) {
        // Polylines count here too. Opcodes outside these ranges, such as E0h or FFh, show up only
        // in the per-opcode table.
        gp0_draw_count++;
    } else if (opcode >= 0x80 && opcode < 0xE0) {
        gp0_copy_count++;
    } else if (opcode >= 0xE1 && opcode <= 0xE6) {
        gp0_env_count++;
    }
}

uint64_t gpu_gp0_ring_total() { return gp0_ring_seq; }
uint32_t gpu_gp0_ring_capacity() { return kRingCapacity; }
uint32_t gpu_gp0_ring_max_words() { return 12; }

// Once the ring has wrapped, the oldest entry is one capacity back: after 100005h commands it is
// number 5, in slot 5.
static uint64_t ring_oldest_seq() { return gp0_ring_seq > kRingCapacity ? gp0_ring_seq - kRingCapacity : 0; }

void gpu_gp0_ring_frame_span(uint32_t *oldest, uint32_t *newest) {
    const bool empty = !gp0_ring || gp0_ring_seq == 0;
    if (oldest) *oldest = empty ? 0 : gp0_ring[ring_oldest_seq() % kRingCapacity].frame;
    // These are the frames of the first and last entry by order of recording, not the smallest and
    // largest frame numbers.
    if (newest) *newest = empty ? 0 : gp0_ring[(gp0_ring_seq - 1) % kRingCapacity].frame;
}

int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingEntry *out, int max) {
    if (!gp0_ring || !out || max <= 0) return 0;
    // A savestate load can take the frame counter back, so scan every held entry.
    int n = 0;
    // When more than max entries match, the oldest ones are returned.
    for (uint64_t s = ring_oldest_seq(); s < gp0_ring_seq && n < max; s++) {
        const Gp0RingEntry &e = gp0_ring[s % kRingCapacity];
        if (e.frame == frame) out[n++] = e;
    }
    return n;
}

void gp0_diag_note_draw_offset(int32_t y) {
    g_doff_cnt_this++;
    g_doff_min_this = std::min(g_doff_min_this, y);
    g_doff_max_this = std::max(g_doff_max_this, y);
}

void gp0_diag_vblank() {
    // A frame that set no draw offset leaves the last statistics standing instead of blanking
    // them.
    if (g_doff_cnt_this) {
        g_doff_cnt_last = g_doff_cnt_this;
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
    }
    g_doff_cnt_this = 0;
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = (int32_t)0x80000001;
}

void gpu_get_draw_offset_stats(int32_t *count, int32_t *min_y, int32_t *max_y) {
    if (count) *count = g_doff_cnt_last;
    if (min_y) *min_y = g_doff_min_last;
    if (max_y) *max_y = g_doff_max_last;
}

void gpu_arm_shaded_quad_capture() {
    sq_cap_armed = true;
    sq_cap_count = 0;
}

const ShadedQuadCapture *gpu_get_shaded_quad_capture(int *count) {
    sq_cap_armed = false;
    if (count) *count = sq_cap_count;
    // Points into the static buffer, where only the first *count quads belong to this capture;
    // arming again lets new quads overwrite them.
    return sq_cap_buf;
}

void gp0_capture_shaded_quad(const int32_t x[4], const int32_t y[4], const uint32_t rgb[4]) {
    // Quads beyond the first 32 are dropped, so the capture holds the earliest ones after arming.
    if (!sq_cap_armed || sq_cap_count >= kShadedQuadCap) return;
    ShadedQuadCapture &c = sq_cap_buf[sq_cap_count++];
    for (int i = 0; i < 4; i++) {
        c.x[i] = x[i];
        c.y[i] = y[i];
        // Drops the top byte, leaving only the 24 colour bits.
        c.rgb[i] = rgb[i] & 0xFFFFFF;
    }
}
