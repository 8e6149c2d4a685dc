#pragma once
// What the lobby client announces about the local disc, and the LAN lobby
// endpoint a launcher run reopens with. Main thread.
#include <string>

// Stores the TOC fingerprint the lobby announces (lower-cased) when it is
// exactly 64 hexadecimal digits; anything else (null included) clears it.
void psx_lobby_set_disc_fp(const char *fingerprint);
// The stored fingerprint, empty when none.
const std::string &psx_lobby_disc_fp();

// The local LAN lobby endpoint ("host:port"), offered to a launcher run that
// reopens after a netplay match.
extern std::string g_lnch_lan_endpoint;
