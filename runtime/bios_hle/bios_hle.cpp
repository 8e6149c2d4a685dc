// The shortcuts' switches and the hook that routes each dispatch step to them.
#include "runtime/bios_hle/bios_hle.h"

#include "diagnostics/debug_hooks.h"
#include "runtime/bios_hle/bios_hle_events.h"
#include "runtime/bios_hle/bios_hle_ring.h"
#include "runtime/cpu_state.h"
#include "runtime/psx_bios_image.h"
#include "runtime/psx_dispatch.h"

namespace {

int s_call_hle_on;
int s_boot_skip_on;
int s_shell_skipped;  // the boot skip has fired since the last configuration

constexpr uint32_t PHYS_MASK = 0x1FFFFFFFu;
constexpr uint32_t VECTOR_A = 0xA0, VECTOR_B = 0xB0, VECTOR_C = 0xC0;
constexpr int REG_V0 = 2, REG_T1 = 9;

// The image may give the shell address with segment bits, while the dispatcher passes a physical
// one: 0xBFC18000 is compared as 0x1FC18000. A zero anchor matches nothing.
bool at_shell_entry(uint32_t address) {
    const uint32_t shell = psx_bios_image.shell_entry;
    return shell != 0 && (shell & PHYS_MASK) == address;
}

int b_call(CPUState *ctx) {
    const uint32_t fn = ctx->r[REG_T1];
    // Taken before the call is answered, since a delivered handler may overwrite these registers
    // and the ring would then show the wrong arguments.
    const PsxHleCall call = hle_call_of(ctx);
    if (s_call_hle_on && hle_event_call(ctx, fn, psx_bios_image.event_callback_return)) {
        hle_record(VECTOR_B, fn, ctx, call, ctx->r[REG_V0], PSX_HLE_ANSWERED);
        return 1;
    }
    hle_record(VECTOR_B, fn, ctx, call, 0, PSX_HLE_PASSED);
    return 0;
}

// Fires at most once per configuration and not after the game has started; a later call to the
// same address goes on to the BIOS.
int shell_call(CPUState *ctx, uint32_t address) {
    if (!at_shell_entry(address) || !s_boot_skip_on || s_shell_skipped || fntrace_is_game_started()) return 0;
    ctx->r[REG_V0] = 0;
    s_shell_skipped = 1;
    hle_record(psx_bios_image.shell_entry, ctx->r[REG_T1], ctx, hle_call_of(ctx), 0, PSX_HLE_SHELL_SKIPPED);
    return 1;
}

}  // namespace

void psx_bios_hle_configure(int calls, int skip) {
    const bool shell_anchor = psx_bios_image.shell_entry != 0;
    s_call_hle_on = calls && psx_bios_image.event_callback_return != 0;
    s_boot_skip_on = skip && shell_anchor;
    s_shell_skipped = 0;
    // With neither shortcut armed the hook is null, so nothing reaches the ring either. With one
    // armed the hook still sees every dispatch, so a boot skip alone also logs B0 calls, as
    // passed.
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled() { return s_call_hle_on; }

int psx_bios_hle_boot_skip_enabled() { return s_boot_skip_on; }

int psx_bios_hle_shell_skipped() { return s_shell_skipped; }
void psx_bios_hle_restore_shell_skipped(int skipped) { s_shell_skipped = skipped ? 1 : 0; }

int psx_bios_hle_boot_turbo_active() { return s_boot_skip_on && !fntrace_is_game_started(); }

const char *psx_bios_hle_backend_name() { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (translated BIOS)"; }

// A0 and C0 calls are logged and left to the BIOS. Other addresses leave no entry unless the boot
// skip fires there.
int bios_hle_dispatch(CPUState *ctx, uint32_t address) {
    if (address == VECTOR_B) return b_call(ctx);
    if (address != VECTOR_A && address != VECTOR_C) return shell_call(ctx, address);
    hle_record(address, ctx->r[REG_T1], ctx, hle_call_of(ctx), 0, PSX_HLE_PASSED);
    return 0;
}
