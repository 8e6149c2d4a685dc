#pragma once
// Stand-in netplay front: counted pumps; activity is the core's g_psx_netplay_active.
#include <cstdint>

struct NetplayStandin {
    uint32_t pumps = 0;
    int cd_bisect = 0;      // answer of psx_netplay_cd_bisect_active
    uint32_t sim_tick = 0;
};

extern NetplayStandin g_netplay_standin;
