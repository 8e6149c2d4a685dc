// Capture and translation at guest dispatch: the argument registers that point
// at a Shift-JIS string with a translation are pointed at a translated copy on
// the guest stack; with capture on, Japanese-looking strings are recorded.
#include <cstdlib>
#include <cstring>

#include "mods/xlate/text_xlate.h"
#include "mods/xlate/text_xlate_state.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram.h"

using namespace xlate;

namespace {

constexpr uint32_t kScratchSpan = 516;         // a copy of at most 512 bytes, its terminator and slack
constexpr uint32_t kStackFloor = 0x80001000u;  // below it (or in the scratchpad) nothing is written
constexpr uint32_t kScratchBelowSp = 0x900;    // the first copy lies 2,304 bytes below the stack pointer
constexpr uint32_t kLowestCopy = kStackFloor - kScratchBelowSp;  // no copy starts below the first one's floor
constexpr uint32_t kPassInterval = 512;                          // dispatches between in-place passes

bool allow_control_bytes() { return psx_env_flag(PsxEnv::PSX_XLATE_ALLOW_NUL) != 0; }

bool in_recent_copy(uint32_t p) {
    for (uint32_t s : g_scratch_ring)
        if (s && s <= p && p - s < kScratchSpan) return true;
    return false;
}

// The string starts at p: the byte before it ends another string (or is not RAM).
bool starts_string(const uint8_t *ram, uint32_t p) {
    const uint32_t before = p - 1;
    if (!sj_in_ram_window(before)) return true;
    const uint8_t b = ram[before & 0x1FFFFFu];
    if (b == 0x00) return true;
    return b == 0xFF && sj_in_ram_window(p - 2) && ram[(p - 2) & 0x1FFFFFu] == 0xFF;
}

void capture(const uint8_t *ram, uint32_t p, const uint8_t *bytes, uint32_t len, Term kind, uint64_t key, uint32_t pc,
             uint32_t ra) {
    if (!starts_string(ram, p) || !sj_capture_worthy(bytes, len)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_inv.find(key);
    if (it != g_inv.end()) {
        CaptureRecord &r = it->second;
        r.addr = p;
        r.pc = pc;
        r.ra = ra;
        r.count++;
        return;
    }
    if (g_inv.size() >= CAPTURE_MAP_MAX) return;
    CaptureRecord r;
    r.stored = (uint8_t)(len < CAPTURE_STORED_MAX ? len : CAPTURE_STORED_MAX);
    memcpy(r.bytes, bytes, r.stored);
    r.length = (uint16_t)len;
    r.addr = p;
    r.pc = pc;
    r.ra = ra;
    r.count = 1;
    r.term = kind;
    r.xl = g_table.count(key) != 0;
    g_inv.emplace(key, r);
}

// A control byte other than line feed and 0x10 outside two-byte characters.
bool has_blocking_control(const uint8_t *bytes, uint32_t len) {
    for (uint32_t i = 0; i < len;) {
        const uint8_t b = bytes[i];
        if (sj_lead_byte(b)) {
            if (i + 1 >= len) return false;
            if (sj_trail_byte(bytes[i + 1])) {
                i += 2;
                continue;
            }
        }
        if (b < 0x20 && b != 0x0A && b != 0x10) return true;
        i += 1;
    }
    return false;
}

// The copy's bytes in the game's encoding for its terminator kind; false when
// it is empty or does not fit the scratch area.
bool build_copy(const std::vector<uint8_t> &bytes, Term kind, uint8_t *copy, uint32_t &n) {
    n = 0;
    for (uint8_t b : bytes) {
        const uint8_t *code = nullptr;
        static const uint8_t kLine[2] = {0xFE, 0xFF}, kPage[2] = {0x30, 0xFC}, kReturn[2] = {0x10, 0xFC};
        if (b == 0x0A) {
            if (kind != Term::ffff) continue;  // a NUL-terminated line has no line break code
            code = kLine;
        } else if (b == 0x0C) {
            code = kPage;
        } else if (b == 0x0D) {
            code = kReturn;
        }
        if (n + 2 > SJ_RECORD_MAX + 2) return false;
        if (code) {
            copy[n++] = code[0];
            copy[n++] = code[1];
        } else {
            copy[n++] = b;
        }
    }
    return n > 0 && n <= SJ_RECORD_MAX;
}

// Where a copy of n bytes (and its terminator) goes: the call's first copy
// 2,304 bytes below the stack pointer, rounded down to 8; each further copy of
// the same call just below the one before it, so that every register keeps its
// own text. 0 when it does not fit the window.
uint32_t copy_address(uint32_t sp, uint32_t below, uint32_t n) {
    if (sp < kStackFloor || !sj_in_ram_window(sp - kScratchBelowSp)) return 0;
    if (!below) return (sp - kScratchBelowSp) & ~7u;
    const uint32_t dest = (below - (n + 2)) & ~7u;
    return dest < below && dest >= kLowestCopy && sj_in_ram_window(dest) ? dest : 0;
}

// `below` is the lowest copy this call wrote so far (0: none); a new copy moves it.
void translate(uint8_t *ram, CPUState *ctx, int reg, const uint8_t *bytes, uint32_t len, Term kind, uint64_t key,
               uint32_t &below) {
    XlateEntry entry;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        auto it = g_table.find(key);
        if (it == g_table.end()) return;
        entry = it->second;
    }
    if (kind != Term::ffff && !allow_control_bytes() && has_blocking_control(bytes, len)) return;
    std::vector<uint8_t> encoded;
    sj_transcode(entry.text, encoded);
    if (encoded.empty()) return;
    const Term copy_kind = entry.term == Term::nul ? kind : entry.term;
    uint8_t copy[SJ_RECORD_MAX + 2];
    uint32_t n = 0;
    if (!build_copy(encoded, copy_kind, copy, n)) return;
    const uint32_t dest = copy_address(ctx->r[29], below, n), end = dest + n;
    if (!dest || !sj_in_ram_window(end + 2)) return;
    const auto put = [ram](uint32_t a, uint8_t b) {
        if (!sj_in_ram_window(a)) return;
        ram_byte(ram, a) = b;
        dirty_ram_note_host_write(a & 0x1FFFFFu, 1);
    };
    for (uint32_t i = 0; i < n; ++i) put(dest + i, copy[i]);
    put(end, copy_kind == Term::ffff ? 0xFF : 0x00);
    if (copy_kind == Term::ffff) put(end + 1, 0xFF);
    g_scratch_ring[g_scratch_pos.fetch_add(1) % SCRATCH_RING] = dest;
    ctx->r[reg] = dest;
    below = dest;
    g_hits.fetch_add(1);
}

void examine(uint8_t *ram, CPUState *ctx, int reg, uint32_t pc, bool capture_on, bool apply_on, uint32_t &below) {
    const uint32_t p = ctx->r[reg];
    if (!sj_in_ram_window(p) || !sj_first_byte_textish(ram[p & 0x1FFFFFu]) || in_recent_copy(p)) return;
    uint8_t bytes[SJ_RECORD_MAX];
    uint32_t len = 0;
    Term kind = Term::nul;
    if (!sj_read_record(ram, p, bytes, len, kind)) return;
    const uint64_t key = text_key_hash(bytes, len);
    if (capture_on) capture(ram, p, bytes, len, kind, key, pc, ctx->r[31]);
    if (apply_on) translate(ram, ctx, reg, bytes, len, kind, key, below);
}

}  // namespace

void text_xlate_on_dispatch(CPUState *ctx, uint32_t pc) {
    const bool capture_on = g_capture_on.load(std::memory_order_relaxed);
    const bool apply_on = g_apply_armed.load(std::memory_order_relaxed);
    if (!capture_on && !apply_on) return;
    uint8_t *ram = memory_get_ram_ptr();
    if (!ram || !ctx) return;
    const uint64_t n = g_calls.fetch_add(1);
    if (apply_on && n % kPassInterval == 0) {
        glyph_labels_pass(ram);
        msg_inplace_pass(ram);
        msg_sep_pass(ram);
    }
    uint32_t below = 0;
    for (int reg = 4; reg <= 7; ++reg) examine(ram, ctx, reg, pc, capture_on, apply_on, below);
}
