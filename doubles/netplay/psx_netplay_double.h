#pragma once
// Stand-in netplay front: steerable activity, counted pumps.
#include <cstdint>

struct NetplayDouble {
    int active = 0;
    uint32_t pumps = 0;
};

extern NetplayDouble g_netplay_double;
