/*
 * Keeps two process-wide strings; the fingerprint changes only through its setter, which checks
 * and lower-cases a copy before storing it.
 */
#include "netplay/lobby/psx_lobby_disc.h"

#include <cctype>
#include <cstring>

std::string g_lnch_lan_endpoint;

namespace {

std::string s_lobby_disc_fp;

// A SHA-256 in hexadecimal.
constexpr size_t kFingerprintDigits = 64;

}  // namespace

void psx_lobby_set_disc_fp(const char *fingerprint) {
    // Clearing first means each early return below leaves no fingerprint, not the previous one.
    s_lobby_disc_fp.clear();
    if (!fingerprint || std::strlen(fingerprint) != kFingerprintDigits) return;
    std::string fp(fingerprint);
    for (char &c : fp) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    s_lobby_disc_fp = fp;
}

const std::string &psx_lobby_disc_fp() { return s_lobby_disc_fp; }
