// psxtovrel: native PC build of one PlayStation game.
#include "frontend/boot/boot_session.h"
#include "frontend/launcher/launcher_pass.h"
#include "frontend/present/gl_presenter.h"
#include "frontend/startup/host_services.h"
#include "frontend/startup/startup.h"

// Installs the host services and the presenter, then runs the start-up stages in order. A stage
// that returns zero or more ends the process with that exit code; a negative code means go on.
int main(int argc, char **argv) {
    psx_host_services_install();
    gl_presenter_install();
    startup_console();
    Startup startup;
    if (int code = startup_run(argc, argv, startup); code >= 0) return code;
    if (int code = launcher_first_pass(startup); code >= 0) return code;
    BootSession boot;
    if (int code = boot_prepare(startup, boot); code >= 0) return code;
    return boot_run_sessions(startup, boot);
}
