/*
 * Polls the active code provider, if it has a poll routine.
 */
#include "overlay/overlay_frame_tick.h"

#include "overlay/code_provider.h"

void overlay_frame_tick() {
    const CodeProvider *p = code_provider_active();
    if (p->poll_main) p->poll_main();
}
