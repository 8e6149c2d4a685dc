// Least form of the session front: this build has no transport, so a start
// always fails and the boot ends a netplay launch with its refusal line.
#include "netplay/psx_netplay_session.h"

void psx_netplay_cold_reset() {}
int psx_netplay_start(const PsxNetplayConfig *) { return -1; }
const char *psx_netplay_transport_name() { return "none"; }
void psx_netplay_bind_guest_saves() {}
void psx_netplay_bind_cpu(CPUState *) {}
