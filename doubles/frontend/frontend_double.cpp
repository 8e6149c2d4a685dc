/*
 * Answers the host volume query from one resettable value that tests may change.
 */
#include "doubles/frontend/frontend_double.h"

#include "frontend/host_volume.h"

FrontendDouble g_frontend_double;

void frontend_double_reset() {
    g_frontend_double = FrontendDouble{};
}

int host_volume_get() { return g_frontend_double.host_volume; }
