#include "overlay/overlay_worker.h"

#include <cstdio>

// Overlay capture and compilation are not built yet: guest code loaded at run
// time is interpreted, so there is nothing to prepare.
void overlay_worker(const OverlayWorkerInputs &inputs) {
    printf("psxtovrel: overlay worker: no compiled-overlay cache in this build (config hash %08X); "
           "overlay code is interpreted\n",
           inputs.config_hash);
}
