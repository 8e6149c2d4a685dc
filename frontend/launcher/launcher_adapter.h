#pragma once
// What the front end tells the launcher about this game: the game descriptor
// it fills before each launcher run, and the three checks the launcher calls
// while the user picks a disc, a BIOS or a memory card. The checks never show
// a dialog; everything goes into their result records. Main thread.
#include <cstdint>
#include <string>

#include "launcher/tovrel_launcher_c.h"

// Set by start-up from game.toml before the launcher runs.
extern const char *g_lnch_argv0;            // the program path, for files beside it
extern std::string g_lnch_expected_serial;  // [game] id
extern uint32_t g_lnch_expected_crc;        // [game] disc_crc
extern bool g_lnch_has_crc;
// Written by qe_fill_psx_launcher_game_info.
extern int g_lnch_game_players;
extern bool g_lnch_netplay_available;  // 2 to 4 players
// Written by qe_disc_verify while netplay is available: the last disc checked.
extern std::string g_session_disc_fp;
extern bool g_session_netplay_disc_ok;

extern const char *const kPsxRendererLabels[3];  // renderer ids 0, 1, 2
extern const char *const kPsxHostShortcutLabels[4];

// Start-up's part: the program path and the disc the game expects.
void qe_launcher_set_game(const char *argv0, const std::string &serial, bool has_crc, uint32_t crc);
// Back to the values before start-up (tests).
void qe_launcher_adapter_reset();

// Fills this console's fields of the descriptor; an empty title, region or
// language list is passed as null. Returns the LAN endpoint stored, or null.
const char *qe_fill_psx_launcher_game_info(TovrelLauncherCGameInfo *info, const char *title, const char *region,
                                           int players, bool offer_vulkan, bool lock_mode, bool lock_device,
                                           int port1_pad_mode, const char *const *language_labels, int language_count,
                                           int lan_session);

int qe_disc_verify(const char *path, TovrelLauncherCDiscVerify *out);
int qe_bios_verify(const char *path, TovrelLauncherCBiosVerify *out);
int qe_memcard_inspect(const char *path, TovrelLauncherCMemcard *out);
