/*
 * Turns guest addresses into short hex dumps for diagnostic text, reading RAM and scratchpad
 * through their host pointers. A peek is printed directly or captured first and printed from the
 * copy; both ways share the same clipping and object format. The register peeks capture all four
 * areas before any of them is printed.
 */
#include "diagnostics/traces/diag_peek.h"

#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"

#include <cstring>

namespace {

constexpr uint32_t kScratchpadBase = 0x1F800000;
constexpr uint32_t kOverlayPeek = 0x80165000;  // where games commonly load overlays

// Host bytes behind a guest address, with how many may be read; null outside RAM and scratchpad.
const uint8_t *guest_bytes(uint32_t address, uint32_t *avail) {
    // An address below the scratchpad wraps to a huge unsigned offset, so one comparison checks
    // both ends.
    uint32_t off = (address & 0x1FFFFFFF) - kScratchpadBase;
    if (off < PSX_SCRATCHPAD_SIZE) {
        uint8_t *sp = memory_get_scratchpad_ptr();
        *avail = PSX_SCRATCHPAD_SIZE - off;
        return sp ? sp + off : nullptr;
    }
    // Accepts the first 8 MB of a segment; the mask below folds RAM mirrors onto the same bytes.
    if ((address & 0x1F800000) == 0) {
        uint8_t *r = memory_get_ram_ptr();
        uint32_t roff = address & (PSX_RAM_SIZE - 1);
        *avail = PSX_RAM_SIZE - roff;
        return r ? r + roff : nullptr;
    }
    return nullptr;
}

// The peek's object, appended whole or not at all.
int append_peek(DiagText *t, uint32_t address, const uint8_t *bytes, uint32_t n) {
    size_t start = t->pos;
    int ok = diag_text_appendf(t, "{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", address, n) &&
             diag_text_append_hex_bytes(t, bytes, n) && diag_text_appendf(t, "\"}");
    // Going back to the start keeps half an object out of the text.
    if (!ok) {
        t->pos = start;
        t->buf[start] = 0;
    }
    return ok;
}

// Bytes behind the guest address, n cut to what may be read.
const uint8_t *peek_bytes(uint32_t address, uint32_t *n) {
    uint32_t avail = 0;
    const uint8_t *bytes = guest_bytes(address, &avail);
    // A zero length keeps the null pointer from being read; the peek then prints with empty hex.
    if (!bytes) *n = 0;
    if (*n > avail) *n = avail;
    return bytes;
}

}  // namespace

int diag_append_peek(DiagText *t, uint32_t address, uint32_t n) {
    const uint8_t *bytes = peek_bytes(address, &n);
    return append_peek(t, address, bytes, n);
}

void diag_peek_capture(DiagPeek *p, uint32_t address, uint32_t n) {
    if (n > DIAG_PEEK_MAX) n = DIAG_PEEK_MAX;
    const uint8_t *bytes = peek_bytes(address, &n);
    p->address = address;
    p->length = n;
    if (n) memcpy(p->bytes, bytes, n);
}

int diag_append_peek_copy(DiagText *t, const DiagPeek &p) { return append_peek(t, p.address, p.bytes, p.length); }

uint32_t diag_jal_target(uint32_t ra) {
    if (ra < 8) return 0;
    // A MIPS call returns past its delay slot, so the jump sits two words before ra.
    uint32_t at = ra - 8;
    uint32_t phys = at & 0x1FFFFFFF;
    uint32_t word = 0;
    if (phys - kScratchpadBase < PSX_SCRATCHPAD_SIZE) {
        uint32_t off = phys - kScratchpadBase;
        if (off > PSX_SCRATCHPAD_SIZE - 4) off = PSX_SCRATCHPAD_SIZE - 4;
        if (uint8_t *sp = memory_get_scratchpad_ptr()) memcpy(&word, sp + (off & ~3u), 4);
    } else if (phys < 0x800000) {
        if (uint8_t *r = memory_get_ram_ptr()) memcpy(&word, r + (at & (PSX_RAM_SIZE - 1) & ~3u), 4);
    }
    uint32_t op = word >> 26;
    if (op != 2 && op != 3) return 0;  // J, JAL
    // With ra 0x80010008 and word 0x0C012345, the opcode is 3 and the target 0x80048D14. The top
    // four bits come from the jump's own address.
    return ((word & 0x03FFFFFF) << 2) | (at & 0xF0000000);
}

void diag_capture_register_peeks(DiagRegisterPeeks *p, const CPUState *cpu) {
    uint32_t ra = cpu ? cpu->r[31] & ~3u : 0;
    uint32_t s0 = cpu ? cpu->r[16] & ~3u : 0;
    // Half the window lies before ra; a small ra starts at itself instead of wrapping below zero.
    diag_peek_capture(&p->ra, ra < 32 ? ra : ra - 32, 64);
    diag_peek_capture(&p->s0, s0 < 16 ? s0 : s0 - 16, 48);
    diag_peek_capture(&p->jal_target, diag_jal_target(ra), 64);
    // Address 0 is readable RAM, so the capture above has filled in bytes that belong to no
    // target.
    if (p->jal_target.address == 0) p->jal_target.length = 0;  // no J or JAL word: an empty peek
    diag_peek_capture(&p->overlay, kOverlayPeek, 64);
}

void diag_append_register_peek_copies(DiagText *t, const DiagRegisterPeeks &p) {
    diag_text_appendf(t, "\"ra\":");
    diag_append_peek_copy(t, p.ra);
    diag_text_appendf(t, ",\"s0\":");
    diag_append_peek_copy(t, p.s0);
    diag_text_appendf(t, ",\"jal_target\":");
    diag_append_peek_copy(t, p.jal_target);
    diag_text_appendf(t, ",\"overlay_80165000\":");
    diag_append_peek_copy(t, p.overlay);
}

void diag_append_register_peeks(DiagText *t, const CPUState *cpu) {
    DiagRegisterPeeks p;
    diag_capture_register_peeks(&p, cpu);
    diag_append_register_peek_copies(t, p);
}
