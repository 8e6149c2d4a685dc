#pragma once
// BIOS high-level shortcuts: a kernel-call tier that answers the kernel's event
// functions directly, and a boot skip that makes the BIOS's call into its shell
// return at once. Both run at the dispatcher through g_psx_bios_hle_hook and
// need an anchor in the active BIOS image. Emulation thread only.
#include <cstdint>

struct CPUState;

// calls: answer BIOS event calls directly; skip: skip the boot intro. Each is
// armed only when the active image has its anchor (the event-callback return
// for the calls, the shell entry for the skip). Clears the skip-done mark.
void psx_bios_hle_configure(int calls, int skip);
// Whether the kernel-call tier is on.
int psx_bios_hle_enabled();
// Whether the boot skip is armed.
int psx_bios_hle_boot_skip_enabled();
// Whether the boot skip has fired; a state load sets it as the state had it.
int psx_bios_hle_shell_skipped();
void psx_bios_hle_restore_shell_skipped(int skipped);
// 1 while the boot skip is armed and the game has not started yet.
int psx_bios_hle_boot_turbo_active();
// "HLE (LLE fallback)" while the kernel-call tier is armed, else the name of
// the translated BIOS's own path.
const char *psx_bios_hle_backend_name();

// The hook: 1 when the call at the physical address was answered (the
// dispatcher then returns to r31), 0 to let the BIOS run it.
int bios_hle_dispatch(CPUState *ctx, uint32_t address);

// What the boot asks of the shortcuts, in this word order.
enum PsxBiosHleRequestWord : int {
    PSX_HLE_REQ_WANTED = 0,
    PSX_HLE_REQ_KEEP_INTRO,
    PSX_HLE_REQ_FAST_BOOT,
    PSX_HLE_REQ_HAS_EVENT_ANCHOR,
    PSX_HLE_REQ_HAS_SHELL_ANCHOR,
    PSX_HLE_REQ_GAME_DESCRIBED,
    PSX_HLE_REQ_WORDS
};
// What it gets, in this word order.
enum PsxBiosHlePlanWord : int {
    PSX_HLE_PLAN_KERNEL_TIER = 0,
    PSX_HLE_PLAN_BOOT_SKIP,
    PSX_HLE_PLAN_KERNEL_UNAVAILABLE,
    PSX_HLE_PLAN_SKIP_UNAVAILABLE,
    PSX_HLE_PLAN_WORDS
};

// The kernel tier needs HLE and the DeliverEvent anchor (without the anchor it
// is unavailable). The boot skip is considered with fast boot, or with HLE that
// does not keep the intro; then a described game gets it with the shell-entry
// anchor and is told it is unavailable without one.
void psx_bios_hle_plan(const uint32_t request[PSX_HLE_REQ_WORDS], uint32_t plan[PSX_HLE_PLAN_WORDS]);
