/*
 * Plain forwards to the runtime's interrupt checks, with signatures that fit the callback table.
 */
#include "overlay/overlay_irq_policy.h"

#include "runtime/interrupt_check.h"

void overlay_ci_wrapper(CPUState *ctx) { psx_check_interrupts(ctx); }
void overlay_ci_at_wrapper(CPUState *ctx, uint32_t continuation) { psx_check_interrupts_at(ctx, continuation); }
