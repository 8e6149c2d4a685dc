// psxtovrel: native PC build of one PlayStation game.
#include "frontend/gl_presenter.h"
#include "frontend/host_services.h"
#include "frontend/startup.h"

int main(int argc, char **argv) {
    psx_host_services_install();
    gl_presenter_install();
    startup_console();
    Startup startup;
    if (int code = startup_run(argc, argv, startup); code >= 0)
        return code;
    // The launcher comes here once it is built.
    if (int code = startup_resolve_bios(startup); code >= 0)
        return code;
    if (int code = startup_resolve_disc(startup); code >= 0)
        return code;
    return startup_stop_before_boot(startup);
}
