/*
 * Fills one caller-owned record in two passes. The defaults must come first, because they wipe the
 * whole record; the environment pass then overwrites just the fields whose switch yields a usable
 * value. Address texts from both passes go through the same bounded copy.
 */
#include "netplay/session/psx_netplay_config.h"
#include "platform/env/psx_env.h"

#include <cstdlib>
#include <cstring>

namespace {

void env_int(PsxEnv id, int &field) {
    // A switch that yields no number leaves the field as it was, so the earlier value survives.
    if (int64_t n = 0; psx_env_number(id, &n)) field = int(n);
}

}  // namespace

void psx_netplay_copy_address(char (&field)[64], const char *text) {
    strncpy(field, text ? text : "", sizeof field - 1);
    // strncpy adds no terminator once text has 63 or more characters: one of 70 fills bytes 0 to
    // 62, and this line closes it at byte 63.
    field[sizeof field - 1] = '\0';
}

void psx_netplay_config_defaults(PsxNetplayConfig *config) {
    memset(config, 0, sizeof *config);
    config->slot_count = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    psx_netplay_copy_address(config->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig *config) {
    if (psx_env_flag(PsxEnv::PSX_NETPLAY)) config->enabled = 1;
    env_int(PsxEnv::PSX_NET_SLOT, config->local_slot);
    env_int(PsxEnv::PSX_NET_SLOTS, config->slot_count);
    env_int(PsxEnv::PSX_NET_INPUT_PLAYER, config->input_player);
    env_int(PsxEnv::PSX_NET_DELAY, config->delay);
    env_int(PsxEnv::PSX_NET_PREDICTION, config->prediction);
    if (int64_t n = 0; psx_env_number(PsxEnv::PSX_NET_SESSION_ID, &n)) config->session_id = static_cast<uint32_t>(n);
    if (const char *v = psx_env_text(PsxEnv::PSX_NET_BIND)) psx_netplay_copy_address(config->bind, v);
    if (const char *v = psx_env_text(PsxEnv::PSX_NET_PEER)) psx_netplay_copy_address(config->peer, v);
    // Only these exact spellings count: "Ice" matches neither and keeps the earlier transport.
    if (const char *v = psx_env_text(PsxEnv::PSX_NET_TRANSPORT)) {
        if (!strcmp(v, "ice") || !strcmp(v, "ICE"))
            config->transport = 1;
        else if (!strcmp(v, "lan") || !strcmp(v, "LAN"))
            config->transport = 2;
    }
    if (psx_env_flag(PsxEnv::PSX_NET_FORCE_TURN) > 0) config->force_turn = 1;
    if (const char *v = psx_env_text(PsxEnv::PSX_NET_MODE)) {
        if (!strcmp(v, "rollback") || !strcmp(v, "rb"))
            config->mode = 1;
        else if (!strcmp(v, "delay") || !strcmp(v, "delay-sync"))
            config->mode = 0;
    }
}
