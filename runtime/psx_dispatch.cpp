// The dispatcher: a trampoline that runs generated functions until the guest
// returns where the host caller wanted. Long-jump escapes cross this loop, so
// its frames hold plain data only.
#include "runtime/psx_dispatch.h"
#include "runtime/cycles/psx_clock.h"

#include <algorithm>
#include <iterator>

#include "diagnostics/debug_hooks.h"
#include "runtime/bios_hle/kernel_bless.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/dirty_ram/dirty_ram_game_step.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/traps.h"
#include "runtime/psx_bios_image.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_dispatch_record.h"
#include "runtime/psx_dispatch_tables.h"

int g_psx_dispatch_depth = 0;
// Interpreter call units on the host stack: calls run through the dispatcher
// instead, so this stays 0; the safe point and delivery still read it.
int g_call_unit_depth;
int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_dispatch_static_hits = 0;
uint32_t g_debug_current_func_addr = 0;
int (*g_psx_bios_hle_hook)(CPUState *ctx, uint32_t address) = nullptr;

constexpr uint32_t PHYS_MASK = 0x1FFFFFFFu;
constexpr uint32_t SHELL_RAM_BASE = 0x30000;      // the BIOS shell runs from RAM here
constexpr uint32_t SHELL_RAM_SPAN = 0x13D43;      // up to 0x43D43
constexpr uint32_t SHELL_ROM_DELTA = 0x1FBDA500;  // RAM 0x30000 -> ROM 0x1FC0A500
constexpr uint32_t KERNEL_ROM_LO = 0x1FC1E4D4;    // kernel image in ROM
constexpr uint32_t KERNEL_ROM_SPAN = 0x469F;
constexpr uint32_t KERNEL_ROM_DELTA = 0x1FC1DFD4;  // ROM kernel -> RAM 0x500
constexpr uint32_t KERNEL_KEY_LO = 0x500;
constexpr uint32_t KERNEL_KEY_HI = 0x4B9F;
constexpr uint32_t STUB_T0 = 1u << 8;

void psx_dispatch(CPUState *ctx, uint32_t address) {
    if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(ctx, address);
}

void psx_dispatch_call(CPUState *ctx, uint32_t address, uint32_t expected_return) {
    if (psx_bios_active && psx_bios_active->dispatch_call)
        psx_bios_active->dispatch_call(ctx, address, expected_return);
}

// The BIOS call vectors at 0xA0/0xB0/0xC0 hold "lui t0,hi; addiu t0,t0,lo;
// jr t0; nop": run that stub here instead of looking for generated code.
static bool run_call_vector_stub(CPUState *ctx, uint32_t a) {
    uint32_t w0 = ctx->read_word(a), w1 = ctx->read_word(a + 4);
    uint32_t w2 = ctx->read_word(a + 8), w3 = ctx->read_word(a + 12);
    if ((w0 >> 16) != 0x3C08 || (w1 >> 16) != 0x2508 || w2 != 0x01000008 || w3 != 0) return false;
    psx_icache_fetch(ctx, a);
    psx_cyc_step(ctx, STUB_T0);
    psx_cyc_step(ctx, STUB_T0);
    psx_cyc_step(ctx, STUB_T0);
    psx_cyc_step(ctx, 0);
    ctx->r[8] = (w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFF);
    ctx->pc = ctx->r[8];
    return true;
}

static bool run_hle_shortcut(CPUState *ctx, uint32_t g) {
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, g)) {
        ctx->pc = ctx->r[31];  // answered: return to the caller
        return true;
    }
    return false;
}

static bool run_vector_shortcut(CPUState *ctx, uint32_t a, uint32_t g) {
    return (g == 0xA0 || g == 0xB0 || g == 0xC0) && run_call_vector_stub(ctx, a);
}

// Does the dirty-RAM path get the first chance at this address?
static bool offer_to_dirty_path_first(uint32_t g) {
    bool shell = g - SHELL_RAM_BASE <= SHELL_RAM_SPAN;
    bool text = psx_game_address_in_text(g);
    if (shell && fntrace_is_game_started()) return true;
    if (shell && text && dirty_ram_text_native_ok(g)) return true;
    return text && dirty_ram_is_dirty(g);
}

static uint32_t bios_table_key(uint32_t a, uint32_t g) {
    if ((a & 0x1F800000u) == 0) {
        uint32_t k = a & 0x1FFFFFu;
        return (k - SHELL_RAM_BASE <= SHELL_RAM_SPAN) ? k + SHELL_ROM_DELTA : k;
    }
    if (g - KERNEL_ROM_LO <= KERNEL_ROM_SPAN) return g - KERNEL_ROM_DELTA;
    return g;
}

// The row a game address reaches through the tables, when they pass it to
// the dirty path for game text without a BIOS row (outside the shell's range;
// whether its page is dirty or not), else null. It runs from there with no
// look at its text when the row passes now (psx_game_row_passes_now).
static const PsxGameDispatchRow *game_row_route(uint32_t a) {
    const uint32_t g = a & PHYS_MASK;
    if (!psx_game_address_in_text(g) || g - SHELL_RAM_BASE <= SHELL_RAM_SPAN || psx_bios_table_may_hold(g))
        return nullptr;
    return psx_game_table_find(a);
}

// What game_row_route answered lately, by address, with the row's memo: they
// depend on the tables alone, so the answers stand while
// psx_dispatch_tables_epoch does.
struct GameRoute {
    uint32_t key = 0xFFFFFFFFu;  // never a dispatched address (not word-aligned)
    const PsxGameDispatchRow *row = nullptr;
    const uint64_t *memo = nullptr;  // psx_game_row_memo (row), where there is a row
};
static GameRoute s_game_routes[256];
static uint64_t s_game_routes_epoch = 0;

// Inline: the dispatcher runs it at every dispatch.
[[gnu::always_inline]] static inline const GameRoute &known_game_route(uint32_t a) {
    if (s_game_routes_epoch != psx_dispatch_tables_epoch()) {
        std::fill(std::begin(s_game_routes), std::end(s_game_routes), GameRoute{});
        s_game_routes_epoch = psx_dispatch_tables_epoch();
    }
    GameRoute &route = s_game_routes[(a >> 2) & 255];
    if (route.key != a) {
        route.row = game_row_route(a);
        route.memo = route.row ? psx_game_row_memo(route.row) : nullptr;
        route.key = a;
    }
    return route;
}

[[gnu::noinline]] static void run_from_tables(CPUState *ctx, uint32_t a, uint32_t g, uint32_t expected) {
    if (offer_to_dirty_path_first(g) && dirty_ram_dispatch(ctx, a, expected)) return;
    uint32_t k = bios_table_key(a, g);
    const PsxBiosDispatchRow *row = psx_bios_table_may_hold(k) ? psx_bios_table_find(k) : nullptr;
    if (row && k >= KERNEL_KEY_LO && k <= KERNEL_KEY_HI && !psx_kernel_bless_dispatchable(k)) row = nullptr;
    if (row) {
        g_debug_current_func_addr = k;
        debug_server_trace_dispatch(k);
        row->fn(ctx);
        g_dispatch_static_hits++;
        return;
    }
    if (!dirty_ram_dispatch(ctx, a, expected)) psx_unknown_dispatch(ctx, a, k);
}

static bool in_scratchpad(uint32_t sp) { return sp >= 0x1F800000u && sp <= 0x1F8003FFu; }
static bool same_physical(uint32_t x, uint32_t y) { return ((x ^ y) & PHYS_MASK) == 0; }

// One step of the loop below: the dispatch of a. A game address whose row
// the tables reach and whose text passes now runs at once, inline: calls
// between game functions and their returns come this way. A game address is
// never a call vector's.
[[gnu::always_inline]] static inline void dispatch_step(CPUState *ctx, uint32_t a, uint32_t expected) {
    fntrace_record(ctx, a);
    ctx->pc = 0;
    const uint32_t g = a & PHYS_MASK;
    if (run_hle_shortcut(ctx, g)) return;
    const GameRoute &route = known_game_route(a);
    if (route.row) {
        if (psx_game_row_memo_holds(route.memo)) return dirty_ram_game_step(ctx, a, route.row);
    } else if (run_vector_shortcut(ctx, a, g)) {
        return;
    }
    run_from_tables(ctx, a, g, expected);
}

bool psx_dispatch_runs_plain_row(const CPUState *ctx, uint32_t a) {
    const uint32_t g = a & PHYS_MASK;
    if (g_psx_bios_hle_hook || g_rfe_escape_pending || g_psx_call_bail || !fntrace_record_is_plain(ctx, a))
        return false;
    const GameRoute &route = known_game_route(a);
    if (!route.row || !psx_game_row_memo_holds(route.memo)) return false;
    // What dirty_ram_game_step and psx_game_row_run note or run beside the row
    // (the game-start test has work only where the record calls its observers).
    return g_psx_dispatch_depth <= kDirtyRamRecursionFloor && !dirty_ram_re954_site(g) &&
           !(g_insn_freeze_addr && g == g_insn_freeze_addr) && !g_ls_func_watch &&
           !(g_vsync_query_hle_func && a == g_vsync_query_hle_func);
}

void psx_dispatch_impl(CPUState *ctx, uint32_t address, uint32_t expected) {
    const int depth = g_psx_dispatch_depth++;
    const bool outermost = depth == 0;
    const uint32_t sp0 = ctx->r[29];
    uint32_t a = address;
    for (;;) {
        dispatch_step(ctx, a, expected);
        if (g_rfe_escape_pending) psx_rfe_escape_check(ctx);

        const uint32_t pc = ctx->pc, sp = ctx->r[29], ra = ctx->r[31];
        if (g_psx_call_bail) {
            if (expected && same_physical(pc, expected) && sp == sp0) {
                g_psx_call_bail = 0;
                g_psx_bail_resolved++;
                break;
            }
            if (!outermost) {
                g_psx_dispatch_depth--;  // leave the bail to an outer level
                return;
            }
            g_psx_call_bail = 0;
            g_psx_bail_flattened++;
            a = pc;
            continue;
        }
        if (pc) {
            if (!expected || pc != expected) {
                a = pc;
                continue;
            }
            if (sp == sp0) break;
            // A stack switch between scratchpad and RAM still returns to the caller.
            if (in_scratchpad(sp0) != in_scratchpad(sp) && same_physical(ra, expected)) break;
            a = pc;
            continue;
        }
        if (!expected) {
            g_psx_dispatch_depth--;
            if (outermost) psx_check_interrupts(ctx);
            return;
        }
        if (sp == sp0 && same_physical(ra, expected)) break;
        // Returned with pc 0 but not to the expected caller: bail out to ra.
        ctx->pc = ra;
        g_psx_call_bail = 1;
        g_psx_bail_first++;
        if (!outermost) {
            g_psx_dispatch_depth--;
            return;
        }
        g_psx_call_bail = 0;
        g_psx_bail_flattened++;
        a = ra;
    }
    ctx->pc = 0;
    g_psx_dispatch_depth--;
    if (outermost) {
        psx_check_interrupts_at(ctx, expected);
        if (same_physical(ctx->pc, expected)) ctx->pc = 0;
    }
}
