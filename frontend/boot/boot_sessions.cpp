// The session loop: a pass runs the guest until it ends or, for a match
// started from the lobby, until it asks to go back there; then the launcher
// runs again and its play result boots a rematch.
#include <cstdio>

#include "diagnostics/crash/psx_stop.h"
#include "frontend/boot/boot_session.h"
#include "frontend/boot/boot_vblank.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/boot/session_end.h"
#include "frontend/launcher/launcher_pass.h"
#include "frontend/startup/runtime_shutdown.h"
#include "launcher/model/launcher_boot_timing.h"
#include "runtime/scheduler/psx_scheduler.h"

int boot_after_pass(Startup &s, BootSession &b, int pass_code) {
    fflush(stdout);
    if (pass_code >= 0) {  // a failure before the guest ran: nothing to flush yet
        host_teardown();
        return pass_code;
    }
    if (int signo = psx_stop_requested()) {
        shutdown_runtime();
        host_teardown();
        return 128 + signo;
    }
    // A return seen by the admission barrier, before the guest ran, needs no
    // lobby launch to be honoured.
    const bool barrier_return = !b.guest_ran && psx_return_to_lobby_requested();
    if (!barrier_return && !session_returns_to_lobby()) {
        const bool run_ok = boot_vblank_run_ok();
        const int end = session_end(b.cpu);
        launcher_boot_timing_mark("host:session_end");
        return end == 0 && !run_ok ? 1 : end;
    }
    session_lobby_teardown();
    return launcher_rematch(s, b);
}

int boot_run_sessions(Startup &s, BootSession &b) {
    for (;;)
        if (int code = boot_after_pass(s, b, boot_pass(s, b)); code >= 0) return code;
}
