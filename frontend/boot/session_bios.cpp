/*
 * Decides the BIOS of a netplay match and turns it into the first boot's argument or a rematch's
 * next boot. Both entry points go through settle, which stores the match's token in
 * g_lnch_session_bios and resolves it to a path. "openbios" is decided with an empty path,
 * "scph1001" needs a validated dump or the match aborts, and no token leaves the user's choice
 * alone. The token outlives the call, so callers must clear it between matches.
 */
#include "frontend/boot/session_bios.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "frontend/boot/bios_image_fields.h"
#include "frontend/boot/bios_resolve.h"
#include "frontend/startup/sidecar_cache.h"

namespace fs = std::filesystem;

char g_lnch_session_bios[16] = "";

namespace {

constexpr const char *kOpenBiosRel = "bios/openbios.bin";

// Hands the capabilities' token over, then resolves the settled one.
bool settle(const char *caps_token, const fs::path &current, const std::string &bios_text, const char *argv0,
            fs::path &dump) {
    // A null token keeps the one settled earlier, while an unknown one empties it. With no token
    // left, the false return becomes the outcome `none` in both callers.
    if (caps_token) qe_np_set_session_bios_token(caps_token);
    if (!g_lnch_session_bios[0]) return false;
    return resolve_match_session_bios_path(g_lnch_session_bios, current, bios_text.c_str(), argv0, &dump);
}

bool session_is_openbios() { return std::strcmp(g_lnch_session_bios, "openbios") == 0; }

}  // namespace

bool session_bios_retail_usable(const fs::path &path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return false;
    const PsxBiosBackend *backend = bios_backend_for_file(path);
    // A bundled image is refused, so the built-in BIOS can never stand in for the dump a match
    // requires.
    return backend && !bios_image_bundled(*backend->image);
}

void qe_np_set_session_bios_token(const char *token) {
    // Emptied before the check, so a rejected token does not leave the previous match's BIOS in
    // force.
    g_lnch_session_bios[0] = '\0';
    if (token && (std::strcmp(token, "openbios") == 0 || std::strcmp(token, "scph1001") == 0))
        std::snprintf(g_lnch_session_bios, sizeof g_lnch_session_bios, "%s", token);
}

bool resolve_match_session_bios_path(const char *token, const fs::path &current, const char *bios_text,
                                     const char *argv0, fs::path *out) {
    if (!out || !token || !token[0]) return false;
    if (std::strcmp(token, "openbios") == 0) {
        // An empty path is the successful result here. Callers have to look at the token before
        // they read an empty path as a missing dump.
        out->clear();
        return true;
    }
    if (std::strcmp(token, "scph1001") != 0) return false;
    // Cleared up front, so returning true with an empty path means that no candidate validated.
    out->clear();
    // Tried in order, and the first usable one wins. A slot left empty, such as the second when
    // there is no BIOS text, is skipped because session_bios_retail_usable refuses an empty path.
    fs::path candidates[4];
    candidates[0] = current;
    if (bios_text && bios_text[0]) candidates[1] = resolve_bios_path(bios_text, argv0);
    candidates[2] = read_cached_path(argv0, "bios.cfg");
    for (int i = 0; i < 4; i++) {
        if (i == 3) candidates[3] = discover_retail_bios_near(argv0);  // only when the others fail
        if (session_bios_retail_usable(candidates[i])) {
            *out = candidates[i];
            break;
        }
    }
    return true;
}

SessionBiosDecision session_bios_first_launch(const char *caps_token, const fs::path &current,
                                              const std::string &bios_text, const char *argv0) {
    fs::path dump;
    if (!settle(caps_token, current, bios_text, argv0, dump)) return {};
    if (session_is_openbios()) {
        fprintf(stdout, "psxtovrel: netplay session BIOS = OpenBIOS (match only; preference unchanged)\n");
        return {SessionBiosOutcome::decided, {}};
    }
    if (dump.empty()) {
        fprintf(stderr,
                "psxtovrel: session BIOS scph1001 required but no validated dump found \u2014 aborting launch "
                "(mixed OpenBIOS/SCPH would desync)\n");
        // Otherwise a later call with a null token would settle on the aborted match's BIOS again.
        g_lnch_session_bios[0] = '\0';
        return {SessionBiosOutcome::abort, {}};
    }
    fprintf(stdout, "psxtovrel: netplay session BIOS = SCPH-1001 (%s; match only; preference unchanged)\n",
            dump.string().c_str());
    return {SessionBiosOutcome::decided, dump};
}

void session_bios_apply_to_argument(const SessionBiosDecision &decision, std::string &bios_path, bool &bios_chosen) {
    // Without a decision both arguments keep the user's values.
    if (decision.outcome != SessionBiosOutcome::decided) return;
    bios_path = decision.bios.empty() ? std::string(kOpenBiosRel) : decision.bios.string();
    bios_chosen = true;
}

fs::path rematch_default_bios_path(const fs::path &launcher_choice, const char *argv0) {
    if (!launcher_choice.empty()) return launcher_choice;
    // If the image is not found, the relative path itself is returned, so the result is never
    // empty.
    const fs::path resolved = resolve_bios_path(kOpenBiosRel, argv0);
    return resolved.empty() ? fs::path(kOpenBiosRel) : resolved;
}

SessionBiosDecision session_bios_rematch(const char *caps_token, const fs::path &current, const std::string &bios_text,
                                         const char *argv0, fs::path &next_boot) {
    fs::path dump;
    if (!settle(caps_token, current, bios_text, argv0, dump)) return {};
    if (session_is_openbios()) {
        const fs::path resolved = resolve_bios_path(kOpenBiosRel, argv0);
        next_boot = resolved.empty() ? fs::path(kOpenBiosRel) : resolved;
        fprintf(stdout, "psxtovrel: rematch session BIOS = OpenBIOS (preference unchanged)\n");
        return {SessionBiosOutcome::decided, {}};
    }
    // An abort, like the outcome `none` above, leaves next_boot as the caller passed it; only a
    // decision replaces it.
    if (dump.empty()) {
        fprintf(stderr, "psxtovrel: rematch session BIOS scph1001 required but no validated dump \u2014 aborting\n");
        return {SessionBiosOutcome::abort, {}};
    }
    next_boot = dump;
    fprintf(stdout, "psxtovrel: rematch session BIOS = SCPH-1001 (%s; preference unchanged)\n", dump.string().c_str());
    return {SessionBiosOutcome::decided, dump};
}

void session_bios_abort_exit() {
    // Flushed before SDL_Quit, so the abort message is already out if the shutdown stalls.
    fflush(stdout);
    fflush(stderr);
    SDL_Quit();
    std::exit(1);
}
