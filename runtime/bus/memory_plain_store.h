#pragma once
// The bus's store in its commonest case, inline: an aligned store to main RAM
// that nothing watches. It does what the hooked store (runtime/bus/memory.cpp)
// does for such a store: it counts the store, counts it against its page (the
// snapshots' page versions see two notes per store, as the chain gives) and
// writes the bytes. Anything else goes down the chain: a recording or replay,
// a pending overlay flush, cache isolation, an armed write trace, a page
// something follows (the kernel area, the registered text image, pages the
// interpreter ran, overlay-watched pages), the watched word and the guarded
// stores once the game has started. Emulation thread only.
#include <cstdint>
#include <cstring>

#include "devices/sio/memcard.h"
#include "diagnostics/debug_hooks.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_decode.h"
#include "runtime/bus/memory_internal.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"

extern uint32_t *g_bus_sr;  // the bound Status register (a zero word while none is)
constexpr uint32_t PSX_BUS_SR_ISOLATE_CACHE = 1u << 16;

// Whether a store of `size` bytes at RAM offset o can skip the chain.
[[gnu::always_inline]] inline bool psx_plain_ram_store_ok(uint32_t a, uint32_t o, uint32_t size) {
    if (!psx_is_ram_address(a)) return false;  // before the switches: a register store leaves at once
    const bool armed = (g_overlay_flush_pending_cycles != nullptr) | (g_ds_recording != 0) | (g_ls_mode != 0) |
                       (g_parity_writes_live != 0) | g_card_data_writes_armed |
                       ((*g_bus_sr & PSX_BUS_SR_ISOLATE_CACHE) != 0);
    if (armed || (o & (size - 1)) || o < PSX_KERNEL_AREA_END) return false;
    if (text_ref_image && o < text_ref_hi && o + size > text_ref_lo) return false;
    const uint32_t page = o >> 12, word = page >> 5, bit = 1u << (page & 31);
    if ((g_dirty_ram_exec_page_bitmap[word] | overlay_watch_bitmap[word]) & bit) return false;
    if (size == 4 && (o == PSX_D44_WATCH_OFFSET || (s_game_started && g_druv_card_evcb_protect != 0))) return false;
    return true;
}

// The bytes of a store at RAM offset o that does not run past the end. The
// host is little-endian like the console; each width is a copy of its own
// fixed size (one move, where a copy of a variable size is a call).
[[gnu::always_inline]] inline void psx_ram_put_within(uint32_t o, uint32_t size, uint32_t v) {
    switch (size) {
        case 4: std::memcpy(ram + o, &v, 4); return;
        case 2: {
            const uint16_t h = (uint16_t)v;
            std::memcpy(ram + o, &h, 2);
            return;
        }
        default: ram[o] = (uint8_t)v; return;
    }
}

// The store itself when the test above passes; false leaves it to the chain.
[[gnu::always_inline]] inline bool psx_plain_ram_store(uint32_t a, uint32_t v, uint32_t size) {
    const uint32_t o = a & 0x1FFFFFu;
    if (!psx_plain_ram_store_ok(a, o, size)) return false;
    g_guest_store_count++;
    g_dirty_ram_page_stores[o >> 12] += 2;
    psx_ram_put_within(o, size, v);
    return true;
}

// The hooked store past its inline case (runtime/bus/memory.cpp): the hooks, the
// store count and the store decision, for a value already cut to its width.
void psx_bus_store(uint32_t a, uint32_t v, uint32_t size);
// A store to a device register goes through psx_bus_store straight to the
// register (no hook follows it, the cache is not isolated): all it adds is one
// to the store count.
bool psx_bus_io_store_is_plain();

// Generated code's stores: while the CPU is on the console's bus, the plain
// case inline and every other store straight into the chain (the callback
// would test the plain case again); else through the CPU's callback.
[[gnu::always_inline]] inline void psx_store_word(CPUState *ctx, uint32_t a, uint32_t v) {
    if (ctx->write_word != psx_write_word) return ctx->write_word(a, v);
    if (!psx_plain_ram_store(a, v, 4)) psx_bus_store(a, v, 4);
}
[[gnu::always_inline]] inline void psx_store_half(CPUState *ctx, uint32_t a, uint32_t v) {
    if (ctx->write_half != psx_write_half) return ctx->write_half(a, v);
    if (!psx_plain_ram_store(a, v & 0xFFFFu, 2)) psx_bus_store(a, v & 0xFFFFu, 2);
}
[[gnu::always_inline]] inline void psx_store_byte(CPUState *ctx, uint32_t a, uint32_t v) {
    if (ctx->write_byte != psx_write_byte) return ctx->write_byte(a, v);
    if (!psx_plain_ram_store(a, v & 0xFFu, 1)) psx_bus_store(a, v & 0xFFu, 1);
}
