#pragma once
// The netplay session front as the boot drives it: a cold reset per session,
// the start with its configuration, and the bindings to the machine.
#include "netplay/psx_netplay_config.h"

struct CPUState;

// Forgets everything of an earlier session.
void psx_netplay_cold_reset();
// Starts the session; 0 on success, non-zero when this build cannot (no
// transport) or the bind or peer address is invalid.
int psx_netplay_start(const PsxNetplayConfig *config);
// The transport in use ("udp", "ice", ...); "none" before a start.
const char *psx_netplay_transport_name();
// Lets the session see the guest's memory-card saves and the CPU record.
void psx_netplay_bind_guest_saves();
void psx_netplay_bind_cpu(CPUState *cpu);
