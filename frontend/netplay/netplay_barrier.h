#pragma once
// Netplay admission barrier and soft exit. After each netplay VBlank the guest
// waits here until the session admits the next tick, the peer is lost, a
// stall times out or the player leaves. Emulation thread only.
#include <cstdint>

extern bool g_netplay_from_lobby;  // ending the match returns to the lobby

// Stall limits of the barrier, in host milliseconds.
constexpr uint32_t kNetplayStateBarrierTimeoutMs = 90000;
constexpr uint32_t kNetplayAdmitStallTimeoutMs = 20000;
constexpr uint32_t kNetplayLinkStallTimeoutMs = 90000;
constexpr uint32_t kNetplayWaitLineEveryMs = 2000;

// Blocks until the next tick is admitted or the match ends. `flags` -1
// captures the local pad from the player's own device; a non-negative value
// gives the button word in its low 16 bits.
void netplay_barrier_admit(int flags);
// Ends the match: back to the lobby when launched from one, else out of the
// process. `origin` is the exit origin of the run report.
void netplay_soft_exit(const char *origin);
void netplay_barrier_reset();
