#pragma once
// Stand-in netplay front: steerable activity, counted pumps.
#include <cstdint>

struct NetplayStandin {
    int active = 0;
    uint32_t pumps = 0;
    int cd_bisect = 0;      // answer of psx_netplay_cd_bisect_active
    uint32_t sim_tick = 0;
};

extern NetplayStandin g_netplay_standin;
