/*
 * Answers the host volume query from one global that reset returns to defaults.
 */
#include "frontend/frontend_standin.h"

#include "frontend/host_volume.h"

FrontendStandin g_frontend_standin;

void frontend_standin_reset() {
    g_frontend_standin = FrontendStandin{};
}

int host_volume_get() { return g_frontend_standin.host_volume; }
