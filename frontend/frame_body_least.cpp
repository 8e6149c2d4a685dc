#include "frontend/frame_body_least.h"

#include "diagnostics/psx_stop.h"
#include "frontend/frame_count.h"
#include "runtime/psx_scheduler.h"

// Runs inside the VBlank service: the stop escape abandons this frame, so it
// holds plain data only.
void frame_body_least() {
    s_frame_count++;
    if (psx_stop_requested())
        psx_scheduler_escape(PSX_SCHED_END, 0, 0);
}
