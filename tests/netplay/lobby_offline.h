#pragma once
// The lobby client without a service, for the tests of its records and rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_internal.h"

// A client that counts as connected but whose WebSocket is not upgraded:
// every message it writes waits in the outgoing queue, where the test
// takes it.
class LobbyOffline : public ::testing::Test {
protected:
    void SetUp() override {
        lobby_client_reset_keep_identity();
        g_lc.socket = open("/dev/null", O_RDWR | O_CLOEXEC);
        g_lc.connected = 1;
        std::snprintf(g_lc.player_id, sizeof g_lc.player_id, "me");
        std::snprintf(g_lc.url_host, sizeof g_lc.url_host, "127.0.0.1");
    }
    void TearDown() override {
        psx_lobby_disconnect();
        psx_lobby_set_display_name("");
        psx_lobby_set_game_identity(nullptr, nullptr);
        psx_lobby_set_bios_offer(nullptr);
        lobby_set_wall_clock(nullptr);
        psx_lobby_set_max_slots(2);
    }

    // The messages written since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (int i = 0; i < g_lc.queue_count; i++) out.emplace_back(g_lc.queue[i]);
        g_lc.queue_count = 0;
        written_.insert(written_.end(), out.begin(), out.end());
        return out;
    }
    std::string take_one() {
        const std::vector<std::string> all = take();
        EXPECT_EQ(1u, all.size());
        return all.empty() ? "" : all.back();
    }
    void enter(const char *json) { lobby_handle_message(json); }

    std::vector<std::string> written_;
};
