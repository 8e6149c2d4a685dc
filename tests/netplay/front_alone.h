#pragma once
// The netplay front started in this process without a peer.
#include <gtest/gtest.h>

#include "netplay/session/psx_netplay.h"

// The front started alone on loopback as seat `seat` of two: active, never
// running (no peer comes).
inline bool front_start_alone(int seat) {
    PsxNetplayConfig c{};
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = seat;
    psx_netplay_copy_address(c.bind, "127.0.0.1:0");
    return psx_netplay_start(&c) == 0;
}
