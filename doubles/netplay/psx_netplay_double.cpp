/*
 * Answers netplay queries from preset fields and counts pumps, while the resimulation query is
 * fixed at 0.
 */
#include "doubles/netplay/psx_netplay_double.h"

#include "netplay/psx_netplay.h"

NetplayDouble g_netplay_double;

int psx_netplay_active() { return g_netplay_double.active; }
void psx_netplay_pump() { g_netplay_double.pumps++; }
int psx_netplay_cd_bisect_active() { return g_netplay_double.cd_bisect; }
uint32_t psx_netplay_sim_tick() { return g_netplay_double.sim_tick; }
int psx_netplay_is_resimulating() { return 0; }
