/*
 * Runs autocapture, then lets the active code provider poll if it has poll_main.
 */
#include "overlay/loader/overlay_frame_tick.h"

#include "overlay/capture/code_provider.h"
#include "overlay/capture/overlay_capture.h"

void overlay_frame_tick() {
    overlay_autocapture_tick();
    const CodeProvider *p = code_provider_active();
    if (p->poll_main) p->poll_main();
}
