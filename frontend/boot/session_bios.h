#pragma once
// The BIOS of a netplay match: every peer must run the same one, so a match
// overrides the user's BIOS preference for that session only (first launch and
// each rematch). The stored preference never changes.
#include <filesystem>
#include <string>

// The settled session token: "openbios", "scph1001" or empty.
extern char g_lnch_session_bios[16];

// Empties the token, then takes "openbios" or "scph1001" exactly (any other
// text, upper case included, leaves it empty).
void qe_np_set_session_bios_token(const char *token);

// A file whose size and CRC-32 match a registered BIOS that is not the
// built-in one.
bool session_bios_retail_usable(const std::filesystem::path &path);

// For "scph1001": true with the first validated (selectable, not built-in)
// dump among the current path, the resolved BIOS text, "bios.cfg" and a retail
// dump near the program, or an empty path when none validates. For
// "openbios": true with an empty path. False for a missing out path, an empty
// or any other token.
bool resolve_match_session_bios_path(const char *token, const std::filesystem::path &current, const char *bios_text,
                                     const char *argv0, std::filesystem::path *out);

enum class SessionBiosOutcome {
    none,     // no session BIOS: the user's own choice stands
    decided,  // `bios` is this session's BIOS
    abort,    // SCPH-1001 required but no validated dump: end with exit code 1
};
struct SessionBiosDecision {
    SessionBiosOutcome outcome = SessionBiosOutcome::none;
    std::filesystem::path bios;  // the dump, or empty for OpenBIOS
};

// First launch from a lobby: `caps_token` is the match capabilities' BIOS
// token (null when absent or invalid). Writes the session lines; an abort
// also clears the session token.
SessionBiosDecision session_bios_first_launch(const char *caps_token, const std::filesystem::path &current,
                                              const std::string &bios_text, const char *argv0);

// The BIOS argument of the first boot after a decision: the dump, or
// "bios/openbios.bin", marked as explicitly given.
void session_bios_apply_to_argument(const SessionBiosDecision &decision, std::string &bios_path, bool &bios_chosen);

// The BIOS of a rematch boot before any session override: the launcher's
// choice, else the OpenBIOS image as resolved beside the program.
std::filesystem::path rematch_default_bios_path(const std::filesystem::path &launcher_choice, const char *argv0);

// A rematch: replaces `next_boot` by the session BIOS when one is decided.
SessionBiosDecision session_bios_rematch(const char *caps_token, const std::filesystem::path &current,
                                         const std::string &bios_text, const char *argv0,
                                         std::filesystem::path &next_boot);

// Ends the process after an abort decision (SDL shut down, exit code 1).
[[noreturn]] void session_bios_abort_exit();
