// Stand-in scheduler loop until the real one lands: dispatches the main
// thread's pc once; any scheduler escape ends the loop with the dispatcher's
// nesting cleared.
#include <csetjmp>

#include "doubles/runtime/psx_scheduler_double.h"
#include "runtime/cpu_state.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_scheduler.h"

void psx_scheduler_run(CPUState *ctx) {
    static std::jmp_buf loop;
    std::jmp_buf *outer = g_scheduler_double.escape_target;
    g_scheduler_double.escape_target = &loop;
    if (setjmp(loop) == 0) {
        psx_dispatch(ctx, ctx->pc);
    } else {
        g_psx_call_bail = 0;
        g_psx_dispatch_depth = 0;
        psx_in_device_service = 0;
        g_psx_cyc_batch = 0;
    }
    g_scheduler_double.escape_target = outer;
}
