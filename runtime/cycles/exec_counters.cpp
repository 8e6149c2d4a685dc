/*
 * Gives the diagnostics' names their definitions: some are references bound to counters kept
 * elsewhere, the rest are zero-initialised storage owned here.
 */
#include "runtime/cycles/exec_counters.h"

#include "runtime/interrupts/interrupt_check_state.h"
#include "runtime/interrupts/traps.h"

// These references bind only to a field of exactly this type, so widening or narrowing one means
// changing its alias too.
uint64_t &g_nestgate_depth = g_irq_check.refuse_depth;
uint64_t &g_nestgate_rfepend = g_irq_check.refuse_rfe;
uint64_t &g_nestgate_escreason = g_irq_check.refuse_escape;
uint64_t &g_nestgate_iec = g_irq_check.refuse_iec;
uint32_t g_async_rfe_resume_pc;
uint64_t g_async_rfe_set_count, g_async_rfe_fire_count;
uint64_t g_sentinel_reach_dirty;
uint32_t g_sentinel_reach_async;
uint32_t &g_bail_first_site_ra = g_bail_first_ra;
uint32_t &g_bail_first_wild_pc = g_bail_first_target;
uint32_t &g_bail_first_in_exc = g_bail_first_in_exception;
uint32_t g_psx_recent_fn[64];
uint32_t g_psx_recent_fn_i;
uint32_t g_psx_recursion_func;
