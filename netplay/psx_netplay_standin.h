#pragma once
// Stand-in netplay front: counted pumps; activity is the core's g_psx_netplay_active.
#include <cstdint>

struct NetplayStandin {
    uint32_t pumps = 0;
    int cd_bisect = 0;      // answer of psx_netplay_cd_bisect_active
    int cd_bisect_arms = 0;  // psx_netplay_cd_bisect_arm calls
    int fork_recovery_restarts = 0;
    int fork_recovery_clears = 0;
    int live_buttons_known = 0;   // answer of psx_netplay_live_pad_buttons
    uint16_t live_buttons = 0xFFFF;
    uint32_t sim_tick = 0;
    int host = 1;            // answer of psx_netplay_is_host
    int saves_requested = 0;  // host-synchronised savestate requests
    int loads_requested = 0;
    int last_slot = -1;
};

extern NetplayStandin g_netplay_standin;
