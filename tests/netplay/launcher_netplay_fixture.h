#pragma once
// The launcher's netplay adapter under test: a LAN lobby folder (the LAN
// fixture) and, when asked, an online lobby client that counts as connected
// without a service (its messages wait in the outgoing queue; the service's
// answers are entered by hand).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/boot/session_bios.h"
#include "frontend/lan_lobby/lan_lobby_address.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/launcher/launcher_netplay.h"
#include "frontend/settings/frontend_config.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "tests/netplay/lan_lobby_fixture.h"

class LauncherNetplayTest : public LanLobbyTest {
protected:
    void SetUp() override {
        LanLobbyTest::SetUp();
        qe_np_adapter_reset();
        g_force_digital_pads = 0;
        g_lnch_settings_path.clear();
        g_lnch_lobby_url.clear();
    }
    void TearDown() override {
        psx_lobby_disconnect();
        lobby_client_reset_keep_identity();
        psx_lobby_set_game_identity(nullptr, nullptr);
        psx_lobby_set_max_slots(2);
        qe_np_adapter_reset();
        g_force_digital_pads = 0;
        g_lnch_settings_path.clear();
        g_lnch_lobby_url.clear();
        LanLobbyTest::TearDown();
    }

    // The lobby client connected (as "me") with nothing sent yet.
    void online() {
        lobby_client_reset_keep_identity();
        g_lc.socket = open("/dev/null", O_RDWR | O_CLOEXEC);
        g_lc.connected = 1;
        std::snprintf(g_lc.player_id, sizeof g_lc.player_id, "me");
        std::snprintf(g_lc.url_host, sizeof g_lc.url_host, "127.0.0.1");
    }
    void enter(const std::string &json) { lobby_handle_message(json.c_str()); }
    // The messages the client wrote since the last call.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (int i = 0; i < g_lc.queue_count; i++) out.emplace_back(g_lc.queue[i]);
        g_lc.queue_count = 0;
        return out;
    }

    const TovrelLauncherCNetplayCallbacks &table() const { return g_lnch_netplay_callbacks; }
};
