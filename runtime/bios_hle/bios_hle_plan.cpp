/*
 * Works out the plan from the request alone and keeps no state; a feature nobody asked for is
 * neither granted nor reported unavailable.
 */
#include "runtime/bios_hle/bios_hle.h"

void psx_bios_hle_plan(const uint32_t request[PSX_HLE_REQ_WORDS], uint32_t plan[PSX_HLE_PLAN_WORDS]) {
    const bool hle = request[PSX_HLE_REQ_WANTED] != 0;
    const bool event_anchor = request[PSX_HLE_REQ_HAS_EVENT_ANCHOR] != 0;
    const bool shell_anchor = request[PSX_HLE_REQ_HAS_SHELL_ANCHOR] != 0;
    const bool game = request[PSX_HLE_REQ_GAME_DESCRIBED] != 0;
    plan[PSX_HLE_PLAN_KERNEL_TIER] = hle && event_anchor;
    plan[PSX_HLE_PLAN_KERNEL_UNAVAILABLE] = hle && !event_anchor;
    // Fast boot outranks the keep-intro word: fast boot 1, HLE 0 and keep intro 1 still consider
    // the skip.
    const bool consider_skip = request[PSX_HLE_REQ_FAST_BOOT] || (hle && !request[PSX_HLE_REQ_KEEP_INTRO]);
    plan[PSX_HLE_PLAN_BOOT_SKIP] = consider_skip && game && shell_anchor;
    plan[PSX_HLE_PLAN_SKIP_UNAVAILABLE] = consider_skip && game && !shell_anchor;
}
