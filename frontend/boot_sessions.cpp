// The session loop in its least form: this build has no netplay, so no match
// returns to the lobby and one pass is the whole run.
#include <cstdio>

#include "diagnostics/psx_stop.h"
#include "frontend/boot_session.h"
#include "frontend/boot_vblank.h"
#include "frontend/host_bringup.h"
#include "frontend/runtime_shutdown.h"

int boot_run_sessions(Startup &s, BootSession &b) {
    const int code = boot_pass(s, b);
    fflush(stdout);
    if (code >= 0) {  // a failure before the guest ran: nothing to flush yet
        host_teardown();
        return code;
    }
    shutdown_runtime();
    host_teardown();
    if (int signo = psx_stop_requested())
        return 128 + signo;
    return boot_vblank_test_ok() ? 0 : 1;
}
