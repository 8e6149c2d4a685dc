#pragma once
// The netplay session's life: configuration, start, shutdown and the
// bindings to the machine.
#include "netplay/session/psx_netplay_config.h"

struct CPUState;

// 0 started; -1 not enabled or null; -2 session not created; -3 LAN start
// failed; -4 refused (relay without a peer, STUN only, FORCE_TURN without
// TURN, ICE start failed).
int psx_netplay_start(const PsxNetplayConfig *config);
// What a start that returned -3 or -4 lacked, in words; empty otherwise.
const char *psx_netplay_start_refusal();
// Ends the session and restores a guest's save folders; safe at any time.
void psx_netplay_shutdown();
// Forgets the per-run netplay and rollback bookkeeping (a guest cold reset).
void psx_netplay_cold_reset();
// "ice" or "lan" while active, else "none".
const char *psx_netplay_transport_name();
// Refreshes the integrity words; a guest enters its save sandbox.
void psx_netplay_bind_guest_saves();
// The CPU record of digests and resumes; survives shutdown.
void psx_netplay_bind_cpu(CPUState *cpu);
