#pragma once
// Netplay start configuration: filled from defaults, then PSX_NET* environment
// switches, then the command line.
#include <cstdint>

struct PsxNetplayConfig {
    int enabled;
    int local_slot;
    int slot_count;
    int player_count;
    int occupied_mask;
    int input_player;
    int delay;
    int prediction;
    int force_input_relay;
    int force_turn;
    int transport;  // 0 automatic, 1 ICE, 2 LAN
    int mode;       // 0 delay-sync, 1 rollback
    uint32_t session_id;
    char bind[64];
    char peer[64];
};

// Zeroes the record, then: two slots, no input player (-1), delay 2,
// prediction 4, session 1, bind "0.0.0.0:7777".
void psx_netplay_config_defaults(PsxNetplayConfig *config);
// Applies PSX_NETPLAY and the PSX_NET_* switches that are set and not empty.
void psx_netplay_apply_env(PsxNetplayConfig *config);
// Copies at most 63 characters of text into a 64-character address field.
void psx_netplay_copy_address(char (&field)[64], const char *text);
