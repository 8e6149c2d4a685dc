// The netplay snapshot poll of the safe point: the rollback coordinator saves
// a due snapshot or applies a pending realign, then restarts the guest when a
// load left a resume pending. Without a started coordinator both do nothing.
#include "netplay/psx_netplay.h"
#include "state/psx_netplay_rb.h"

void psx_netplay_poll_snap(CPUState *ctx, uint32_t resume_pc) {
    psx_netplay_rb_poll(ctx, resume_pc);
    psx_netplay_rb_flush_resume();
}
