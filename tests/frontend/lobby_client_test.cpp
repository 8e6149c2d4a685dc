// The lobby client without a lobby service, and what a return to the lobby
// leaves in it: the waiting room, without the match's launch, signals or
// session BIOS.
#include <gtest/gtest.h>

#include <string>

#include "frontend/boot/session_bios.h"
#include "frontend/boot/session_end.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "runtime/scheduler/psx_scheduler.h"

namespace psx_test {
namespace {

TEST(LobbyClientTest, SeatsNameAndLeaveWithoutAService) {
    const struct { int asked, kept; } seats[] = {{0, 2}, {1, 2}, {3, 3}, {8, 8}, {9, 8}};
    for (const auto &c : seats) {
        psx_lobby_set_max_slots(c.asked);
        EXPECT_EQ(psx_lobby_max_slots(), c.kept) << c.asked;
    }
    psx_lobby_set_display_name(std::string(70, 'n').c_str());
    EXPECT_EQ(std::string(psx_lobby_display_name()), std::string(63, 'n'));
    psx_lobby_set_display_name(nullptr);
    EXPECT_EQ(std::string(psx_lobby_display_name()).size(), 63u);

    EXPECT_EQ(psx_lobby_connected(), 0);
    EXPECT_EQ(psx_lobby_set_ready(1), -1);  // nothing to send it to
    psx_lobby_set_ice_signal_accept(1);
    EXPECT_EQ(psx_lobby_ice_signal_accept(), 1);
    psx_lobby_clear_signals();
    EXPECT_EQ(psx_lobby_ice_signal_accept(), 1);  // clearing the ring keeps the switch

    EXPECT_EQ(psx_lobby_leave(), 0);
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    EXPECT_EQ(psx_lobby_ice_signal_accept(), 0);
    EXPECT_EQ(psx_lobby_max_slots(), 8);  // the identity and seats stay
    EXPECT_EQ(std::string(psx_lobby_display_name()).size(), 63u);
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    EXPECT_EQ(caps->valid, 0);
    EXPECT_EQ(caps->aspect_num, 4);
    EXPECT_EQ(caps->aspect_den, 3);
    EXPECT_EQ(caps->input_delay, 2);
    EXPECT_EQ(caps->input_prediction, 4);
    psx_lobby_disconnect();
    psx_lobby_set_display_name("");
}

TEST(LobbyClientTest, AReturnToTheLobbyLeavesTheWaitingRoom) {
    psx_lobby_set_ice_signal_accept(1);
    psx_request_return_to_lobby();
    qe_np_set_session_bios_token("scph1001");
    session_lobby_teardown();
    EXPECT_EQ(psx_lobby_ice_signal_accept(), 0);
    EXPECT_EQ(psx_lobby_launch_pending(), 0);
    EXPECT_EQ(psx_lobby_signal_count(), 0);
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    EXPECT_STREQ(g_lnch_session_bios, "");
}

}  // namespace
}  // namespace psx_test
