// The match switches of the test builds of the program, registered as its
// netplay probe at start-up: PSX_TEST_NET_STOP_TICK and PSX_TEST_NET_FAULT_TICK
// (psx_netplay_test_stop.h) and PSX_TEST_NET_PADS (netplay_test_pads.h).
#include "netplay/session/psx_netplay_probe.h"
#include "tests/support/netplay_probe/netplay_test_pads.h"
#include "tests/support/netplay_probe/psx_netplay_test_stop.h"

namespace {

// How long a match at its stop keeps answering its peers at most (it ends
// sooner once they stopped too).
constexpr uint32_t kStopLingerMs = 30000;
// How long a rollback match at its stop waits at most for final inputs and
// for its peers to be done.
constexpr uint32_t kStopSettleMs = 30000;

// False while the stop is not due or a rollback episode still needs frames.
bool stop_reached() {
    if (!psx_netplay_test_stop_due() || !psx_netplay_test_stop_settle(kStopSettleMs)) return false;
    psx_netplay_test_stop(kStopLingerMs);
    return true;
}

const PsxNetplayProbe kProbe{psx_netplay_test_fault_step,       stop_reached,     psx_netplay_test_stop_holds_live,
                             psx_netplay_test_stop_take_commit, netplay_test_pad, psx_netplay_test_stop_out_of_reach};
const bool s_installed = (psx_netplay_set_probe(&kProbe), true);

}  // namespace
