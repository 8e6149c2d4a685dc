#include "doubles/netplay/psx_netplay_double.h"

#include "netplay/psx_netplay.h"

NetplayDouble g_netplay_double;

int psx_netplay_active() { return g_netplay_double.active; }
void psx_netplay_pump() { g_netplay_double.pumps++; }
