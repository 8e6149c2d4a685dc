// The BIOS status, the BIOS choice with its two prompts, and the gates on
// PLAY and on finishing the setup.
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_ops_internal.h"

using namespace launcher_ops;

namespace {

constexpr const char *kVerifyFailed = "BIOS verification failed.";
constexpr const char *kUsingOpenBios = "Using OpenBIOS.";

bool file_opens(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// Mode 1 makes the disc check decide PLAY and finishing the setup; the hash checks in
// launcher_model_can_launch apply to other profiles and to a null profile.
bool disc_profile(const LauncherModel &m) { return m.profile && m.profile->disc_verify_mode == 1; }
// Only statuses 0 and 3 refuse. Status 2 passes here, though netplay insists on exactly 1.
bool disc_refused(const LauncherModel &m) { return m.disc_verify.status == 0 || m.disc_verify.status == 3; }
// A selected file whose size text is still "--" does not count as usable.
bool game_file_usable(const LauncherModel &m) { return m.rom_selected && std::strcmp(m.rom_size_text, "--") != 0; }

// The full path of a picked file, or false with the reason in the BIOS message.
bool bios_full_path(LauncherModel &m, const char *name, char (&out)[512]) {
    // Emptied first, because an empty name is a valid choice: it succeeds with an empty path,
    // which stands for OpenBIOS.
    out[0] = '\0';
    if (!name || !name[0]) return true;
    if (launcher_full_path(name, out, sizeof out)) return true;
    format_into(m.bios_message, "That path is too long (at most %zu characters).", sizeof out - 1);
    return false;
}

// The BIOS path, no pending choice and no trial; status and setup files follow.
void apply_bios(LauncherModel &m, const char *path) {
    // The path must be stored before the refresh, which reads it back from the settings, and the
    // trial fields are cleared before the setup files are written.
    launcher_copy_text(m.settings.bios_path, path);
    m.bios_pending_path[0] = '\0';
    m.bios_trial = false;
    m.bios_previous_path[0] = '\0';
    launcher_model_refresh_bios_status(&m);
    lm_persist_setup_sidecars(&m);
}

}  // namespace

void launcher_model_refresh_bios_status(LauncherModel *m) {
    if (!m) return;
    // Cleared up front, so each early return below leaves a complete verdict and no flag from an
    // earlier path.
    m->bios_ok = m->bios_retail = m->bios_needs_generate = false;
    m->bios_message[0] = '\0';
    // A game without a BIOS choice reports ok, so the BIOS never holds up PLAY or the setup.
    if (!m->bios_selectable) {
        m->bios_ok = true;
        return;
    }
    const char *path = m->settings.bios_path;
    // Without a verifier the only test is whether the file can be opened; its contents are not
    // looked at.
    if (!m->bios_verify_cb) {
        if (path[0]) {
            m->bios_ok = file_opens(path);
            if (!m->bios_ok) launcher_copy_text(m->bios_message, "BIOS file not found.");
        } else {
            m->bios_ok = true;
            launcher_copy_text(m->bios_message, kUsingOpenBios);
        }
        return;
    }
    TovrelLauncherCBiosVerify r{};
    // A failed call leaves all three flags false, so a chosen file then blocks PLAY.
    if (!m->bios_verify_cb(path, &r)) {
        launcher_copy_text(m->bios_message, kVerifyFailed);
        return;
    }
    m->bios_ok = r.ok != 0;
    m->bios_retail = r.not_validated_dump != 0;
    // The empty path never asks for generation, whatever the verifier reports.
    m->bios_needs_generate = path[0] && r.needs_rebuild != 0;
    launcher_copy_text(m->bios_message, r.message);
    if (!path[0] && !m->bios_message[0] && m->bios_ok) launcher_copy_text(m->bios_message, kUsingOpenBios);
}

void launcher_model_set_bios_path(LauncherModel *m, const char *path) {
    if (!m) return;
    char full[512];
    if (bios_full_path(*m, path, full)) apply_bios(*m, full);
}

void launcher_model_request_bios_path(LauncherModel *m, const char *file_name) {
    if (!m) return;
    char path[512];
    if (!bios_full_path(*m, file_name, path)) return;
    // File names compare byte for byte here: two spellings are two files.
    if (std::strcmp(path, m->settings.bios_path) == 0) return;
    // With no verifier there is no verdict to wait for, so the path takes effect at once.
    if (!m->bios_verify_cb) return apply_bios(*m, path);
    TovrelLauncherCBiosVerify r{};
    if (!m->bios_verify_cb(path, &r)) {
        // The result is reset in case the failed call filled part of it. A real file is then
        // treated as needing a rebuild and goes on to the prompt or trial; for OpenBIOS only the
        // message is shown.
        r = {};
        r.needs_rebuild = path[0] ? 1 : 0;
        launcher_copy_text(r.message, kVerifyFailed);
    }
    // Usable as it is: no prompt and no trial, and any older pending choice is dropped by
    // apply_bios.
    if (r.ok && !r.needs_rebuild) return path[0] ? launcher_model_set_bios_path(m, path) : apply_bios(*m, "");
    // Refused without a rebuild to help: the current BIOS stays in the settings and only the
    // message changes.
    if (!path[0] || !r.needs_rebuild) {
        if (r.message[0]) launcher_copy_text(m->bios_message, r.message);
        return;
    }
    launcher_copy_text(m->bios_pending_path, path);
    // A copy is kept because the refresh further down clears bios_message.
    char armed[256];
    launcher_copy_text(armed, r.message[0] ? r.message
                                           : "This retail BIOS is not compiled into the current build. Generate & "
                                             "rebuild to add it (or Use OpenBIOS).");
    launcher_copy_text(m->bios_message, armed);
    // Outside the setup the settings keep the old path; the choice waits in bios_pending_path
    // until the prompt is accepted or cancelled.
    if (!m->setup_open) {
        m->bios_confirm_open = true;
        return;
    }
    // Only the first pick of a trial saves the path to go back to. With A in use, picking B and
    // then C still keeps A, so undoing returns to A and not to B.
    if (!m->bios_trial) launcher_copy_text(m->bios_previous_path, m->settings.bios_path);
    launcher_copy_text(m->settings.bios_path, path);
    m->bios_trial = true;
    launcher_model_refresh_bios_status(m);
    // The refresh has put in its own message for the new path; the earlier text returns only when
    // that one is empty.
    if (!m->bios_message[0]) launcher_copy_text(m->bios_message, armed);
}

// The settings path was not touched while the prompt was waiting, so cancelling needs no restore:
// the refresh brings back the flags and message of the BIOS in use.
void launcher_model_bios_confirm_cancel(LauncherModel *m) {
    if (!m) return;
    m->bios_confirm_open = false;
    m->bios_pending_path[0] = '\0';
    if (m->bios_reopen_setup) {
        m->bios_reopen_setup = false;
        m->setup_open = true;
    }
    launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_confirm_accept(LauncherModel *m) {
    if (!m || m->job_running) return;
    m->bios_confirm_open = false;
    // The old path must be saved before the next line overwrites it, or undoing the trial would
    // have nothing to restore.
    launcher_copy_text(m->bios_previous_path, m->settings.bios_path);
    launcher_copy_text(m->settings.bios_path, m->bios_pending_path);
    m->bios_trial = true;
    launcher_model_refresh_bios_status(m);
    // Generation starts with the trial path already in the settings. Where the setup is disabled,
    // the old path is put back straight away.
    if (m->setup_enabled)
        launcher_model_start_bios_generation(m);
    else
        launcher_model_undo_bios_trial(m);
    m->bios_reopen_setup = false;
}

// Does nothing unless a trial is active, so a second call cannot replace the path with the emptied
// previous one.
void launcher_model_undo_bios_trial(LauncherModel *m) {
    if (!m || !m->bios_trial) return;
    launcher_copy_text(m->settings.bios_path, m->bios_previous_path);
    m->bios_pending_path[0] = m->bios_previous_path[0] = '\0';
    m->bios_trial = false;
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// True only when the BIOS is what stands in the way: a running job, an unusable game file or a
// refused disc gives false here, and launcher_model_can_launch turns those down itself. OpenBIOS,
// the empty path, never blocks here.
bool launcher_model_bios_blocks_play(const LauncherModel *m) {
    if (!m || !m->bios_selectable || m->job_running || !game_file_usable(*m)) return false;
    if (disc_profile(*m) && disc_refused(*m)) return false;
    return m->settings.bios_path[0] && (m->bios_needs_generate || !m->bios_ok);
}

void launcher_model_bios_play_prompt(LauncherModel *m) {
    if (m) m->bios_play_prompt_open = true;
}

void launcher_model_bios_play_use_openbios(LauncherModel *m) {
    if (!m) return;
    m->bios_play_prompt_open = false;
    // Takes the normal route for a pick, so a verifier is asked about the empty path too.
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel *m) {
    if (m) m->bios_play_prompt_open = false;
}

bool launcher_model_can_launch(const LauncherModel *m) {
    if (!m || !game_file_usable(*m) || m->job_running) return false;
    // An enabled patch must have produced its image first; otherwise the unpatched game would
    // start.
    if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->patched_rom_path[0]) return false;
    if (disc_profile(*m)) {
        if (disc_refused(*m)) return false;
    } else {
        // Each hash counts only when the game supplies expected values, and every one supplied
        // must match.
        if (m->has_expected_crc32 && !m->rom_crc_ok) return false;
        if (m->expected_sha256 && m->expected_sha256_count > 0 && !m->rom_sha256_ok) return false;
        if (m->expected_sha1 && m->expected_sha1_count > 0 && !m->rom_sha1_ok) return false;
    }
    return !m->bios_selectable || m->bios_ok;
}

// Stricter than the PLAY gate: the disc needs status 1, the netplay flag and a non-empty
// fingerprint. Games without a disc profile pass on availability alone.
bool launcher_model_netplay_disc_ok(const LauncherModel *m) {
    if (!m || !m->netplay_available) return false;
    if (!disc_profile(*m)) return true;
    return m->rom_selected && m->disc_verify.status == 1 && m->disc_verify.netplay_ok &&
           m->disc_verify.toc_fingerprint[0];
}

bool launcher_model_can_finish_setup(const LauncherModel *m) {
    if (!m || m->job_running || !m->rom_selected || !m->rom_path[0]) return false;
    if (m->bios_selectable && !m->bios_ok) return false;
    // A multi-disc set must be complete: with 2 of 3 discs ready the setup cannot finish.
    if (m->discs && m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return false;
    if (m->setup_needs_rebuild && !m->rebuilt) return false;
    if (disc_profile(*m) && (disc_refused(*m) || (m->netplay_available && !m->disc_verify.netplay_ok))) return false;
    return true;
}

void launcher_model_finish_setup(LauncherModel *m) {
    // The gate is asked again here and also turns down null, so a call made too early changes
    // nothing.
    if (!launcher_model_can_finish_setup(m)) return;
    m->setup_open = false;
    m->job_status[0] = m->job_error[0] = '\0';
}
