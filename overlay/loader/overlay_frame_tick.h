#pragma once
// The overlay work of every presented frame: the autocapture step, then the
// code provider's poll (one compiled shard committed, a finished run
// collected). Emulation thread.
void overlay_frame_tick();
