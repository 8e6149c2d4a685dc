#pragma once
// Counters of the execution core under the names the diagnostics read. Where
// a module already keeps the count, the name here refers to that very counter.
#include <cstdint>

// The interrupt counters: VBlanks raised (g_vblank_raise_count), deliveries in
// total, with VBlank pending and with the CD-ROM interrupt pending
// (g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count).
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/interrupts.h"

// Deliveries refused inside a handler: doubly nested, RFE escape pending,
// exception escape pending, IEc clear.
extern uint64_t &g_nestgate_depth;
extern uint64_t &g_nestgate_rfepend;
extern uint64_t &g_nestgate_escreason;
extern uint64_t &g_nestgate_iec;
// Asynchronous exception-return resume state: this system resumes every
// exception return synchronously, so these stay 0.
extern uint32_t g_async_rfe_resume_pc;
extern uint64_t g_async_rfe_set_count, g_async_rfe_fire_count;
// Exception-return sentinel reached through the dirty-RAM path, and the last
// asynchronous resume PC taken there (stays 0, see above).
extern uint64_t g_sentinel_reach_dirty;
extern uint32_t g_sentinel_reach_async;
// The first call bail, under the diagnostics' names.
extern uint32_t &g_bail_first_site_ra;
extern uint32_t &g_bail_first_wild_pc;
extern uint32_t &g_bail_first_in_exc;
// Recent-function ring and recursion note: nothing writes them; they stay 0.
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;
extern uint32_t g_psx_recursion_func;
