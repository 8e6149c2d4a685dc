/* overlay_load's program calling its routine until the run is stopped: a
   debugger session steers and watches the calls (native, interpreted,
   compared in shadow) while they go on. */
#define OVERLAY_CALLS_FOREVER 1
#include "overlay_load.c"
