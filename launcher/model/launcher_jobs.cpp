/*
 * Runs the host's long callbacks on a detached worker thread and feeds their outcome back into the
 * launcher model. A request function checks its preconditions and calls start_job, which fills the
 * single shared job record and launches prep_thread_main; launcher_model_poll_prepare_disc then
 * copies progress and, once the job is done, the result into the model. finish_job decides what
 * follows, which may be a chained rebuild, a BIOS rollback or a restart request. The record is
 * shared between the two threads under one mutex, while the model itself is changed only by the
 * request and poll side.
 */
#include "launcher/model/launcher_jobs.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_ops_internal.h"

using namespace launcher_ops;

namespace {

// The one job of the process. The worker reads only its callback and input
// and writes only the fields below; `done` is set last, under the lock.
struct PrepJob {
    // Marks the record as taken. start_job sets it, and the poll of that same model clears it
    // after copying the result out, so null means the record may be reused.
    const LauncherModel *owner;
    TovrelLauncherCPrepareFn prepare;
    TovrelLauncherCJobFn job;
    TovrelLauncherCToolchainEnsureFn ensure;
    char in[512];
    // The worker fills its own local buffers first and copies them here at the end, so out and
    // message hold nothing useful until done is set.
    char out[512];
    char message[256];
    char progress_text[256];
    char archive[512];
    // Starts at -1, which the poll skips, so the model's total stays at -1 until the host reports
    // a fraction of 0 or more.
    float progress;
    int kind;
    int toolchain_mode;
    int result;
    bool done;
    // Set by each progress report and cleared by the poll, so several reports between two polls
    // collapse into the latest one.
    bool progress_changed;
};

PrepJob g_prep_job;
// Guards the progress and result fields and the owner. It is not recursive, so it must not be held
// while a host callback runs, because that callback may call prep_progress_cb, which takes it.
std::mutex g_prep_lock;

// Indexed by LauncherJobKind, so the order must follow the enum.
const char *const kMissingCallback[] = {"No prepare callback.", "No rebuild callback.", "No toolchain ensure callback.",
                                        "No PGO optimize callback.", "No FMV timing optimize callback."};

// Handed to the host's callback together with the job record as context. It touches only the
// record, not the model, which the poll updates later on its own thread.
void prep_progress_cb(void *context, float fraction, const char *text) {
    auto *job = static_cast<PrepJob *>(context);
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->progress = fraction;
    // An empty or null text keeps the previous one, so a host can report a bare fraction without
    // wiping the status.
    if (text && text[0]) launcher_copy_text(job->progress_text, text);
    job->progress_changed = true;
}

// Picks the callback by kind, runs it without the lock, then publishes everything in one locked
// step. The inputs can be read without the lock because they were written before the thread
// started and start_job refuses to refill the record while it has an owner.
void prep_thread_main(PrepJob *job) {
    // Zeroed so that a callback which writes nothing leaves empty strings; finish_job and
    // finish_build then fall back to their own failure text.
    char out[512] = {}, message[256] = {};
    int result = 0;
    // Disc preparation has two callback forms, and the one with progress reports wins when the
    // host supplies both.
    if (job->kind == kJobPrepareDisc && job->job) {
        result = job->job(job->in, out, sizeof out, message, sizeof message, prep_progress_cb, job);
    } else if (job->kind == kJobPrepareDisc && job->prepare) {
        result = job->prepare(job->in, out, sizeof out, message, sizeof message);
    } else if (job->kind == kJobToolchain && job->ensure) {
        // An empty archive is passed as null, which tells the callback that no local zip was
        // chosen.
        result = job->ensure(job->toolchain_mode, job->archive[0] ? job->archive : nullptr, message, sizeof message,
                             prep_progress_cb, job);
        // This callback has no output buffer, so a fixed text stands in for it; finish_job judges
        // a toolchain job by its result alone.
        if (result) launcher_copy_text(out, "ok");
    } else if (job->kind != kJobPrepareDisc && job->kind != kJobToolchain && job->job) {
        result = job->job(job->in, out, sizeof out, message, sizeof message, prep_progress_cb, job);
    } else {
        launcher_copy_text(message, kMissingCallback[job->kind]);
    }
    // Results and done are written under one lock, so a poll that sees done also sees the complete
    // output. After this block the worker no longer touches the record, which lets the poll
    // release it.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    std::memcpy(job->out, out, sizeof out);
    std::memcpy(job->message, message, sizeof message);
    job->result = result;
    job->done = true;
}

// Prefers the host's wording for a job kind over the built-in one; a null or empty entry selects
// the fallback. The array reference fixes the size at five, one entry per job kind.
const char *host_text(const char *const (&texts)[5], int kind, const char *fallback) {
    return texts[kind] && texts[kind][0] ? texts[kind] : fallback;
}

// Covers the kinds that share the common job signature. A toolchain job yields null here because
// its callback has a different signature and travels in the ensure field.
TovrelLauncherCJobFn job_callback(const LauncherModel &m, int kind) {
    switch (kind) {
        case kJobPrepareDisc: return m.prepare_disc_progress_cb;
        case kJobRebuild: return m.rebuild_cb;
        case kJobFmvOptimize: return m.pgo_cb;
        case kJobFmvTiming: return m.fmv_timing_cb;
        default: return nullptr;
    }
}

// Must accept the same callbacks that prep_thread_main can run: either form for a disc, the ensure
// callback for the toolchain, the common form for the rest.
bool has_callback(const LauncherModel &m, int kind) {
    if (kind == kJobPrepareDisc) return m.prepare_disc_progress_cb || m.prepare_disc_cb;
    if (kind == kJobToolchain) return m.toolchain_ensure_cb != nullptr;
    return job_callback(m, kind) != nullptr;
}

// Starts the job of `kind` on a new thread. False (nothing started) while
// a job runs or without the host's callback.
bool start_job(LauncherModel &m, int kind, const char *title, const char *status, int toolchain_mode = 0,
               const char *archive = nullptr) {
    // job_running covers this model's own job; the owner check below also covers a job that
    // another model started in the shared record.
    if (m.job_running || !has_callback(m, kind)) return false;
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        if (g_prep_job.owner) return false;  // the previous job is not collected yet
        // Safe to wipe only because a null owner means that the last worker has already published
        // its result. The memset also needs PrepJob to stay a plain struct without members such as
        // std::string.
        std::memset(&g_prep_job, 0, sizeof g_prep_job);
        g_prep_job.owner = &m;
        g_prep_job.progress = -1.0f;
        g_prep_job.kind = kind;
        g_prep_job.prepare = kind == kJobPrepareDisc ? m.prepare_disc_cb : nullptr;
        g_prep_job.job = job_callback(m, kind);
        g_prep_job.ensure = kind == kJobToolchain ? m.toolchain_ensure_cb : nullptr;
        g_prep_job.toolchain_mode = toolchain_mode;
        // The input is taken from the model rather than from a parameter, so callers have to set
        // the ROM path before starting a job. The copy keeps the worker independent of later
        // changes to the model.
        launcher_copy_text(g_prep_job.in, m.rom_path);
        launcher_copy_text(g_prep_job.archive, archive);
    }
    m.job_running = true;
    m.job_progress = 0.0f;
    // A negative total means that no real fraction is known yet, and the poll resets it to -1 when
    // the job ends.
    m.job_progress_total = -1.0f;
    m.job_error[0] = '\0';
    launcher_copy_text(m.job_title, title);
    launcher_copy_text(m.job_status, status);
    // The host's toolchain installer must check a pinned SHA-256 of what it
    // downloads before extracting it; this launcher only hands over the mode.
    try {
        // Nothing joins the thread; its end is learned from the done flag. The record has static
        // storage, so it outlives the call that started the worker.
        std::thread(prep_thread_main, &g_prep_job).detach();
    } catch (...) {
        // std::thread throws when the system cannot create a thread. No worker will ever set done
        // in that case, so the record and job_running must be released here or later jobs would be
        // refused.
        std::lock_guard<std::mutex> lock(g_prep_lock);
        g_prep_job.owner = nullptr;
        m.job_running = false;
        m.job_status[0] = '\0';
        launcher_copy_text(m.job_error, "Failed to start prepare thread.");
        return false;
    }
    return true;
}

// Makes a BIOS on trial permanent by forgetting both the pending and the previous path. It has to
// run before anything that could undo the trial, and it is called only once a job has really
// succeeded.
void confirm_bios_trial(LauncherModel &m) {
    if (m.bios_trial) {
        m.bios_trial = false;
        m.bios_pending_path[0] = m.bios_previous_path[0] = '\0';
    }
}

// Ends the three kinds that produce a build. Success needs both a nonzero result and an output
// path; a job that reports success with an empty path is treated as failed and rolls the BIOS
// trial back.
void finish_build(LauncherModel &m, int kind, bool ok, const char *out, const char *message) {
    // These tables are indexed by job kind. Entries 0 and 2 are empty because finish_job handles
    // disc preparation and the toolchain itself.
    static const char *const kDone[] = {"", "Build complete.", "", "FMV optimize complete.", "FMV timing applied."};
    static const char *const kRestart[] = {"", "Build complete \u2014 restarting\u2026", "",
                                           "FMV optimize complete \u2014 restarting\u2026",
                                           "FMV timing applied \u2014 restarting\u2026"};
    static const char *const kFailed[] = {"", "Rebuild failed.", "", "FMV optimize failed.",
                                          "FMV timing apply failed."};
    if (ok && out[0]) {
        launcher_copy_text(m.rebuilt_path, out);
        confirm_bios_trial(m);
        m.bios_reopen_setup = false;
        // Saved after the trial is confirmed and the reopen flag cleared, so the sidecars are
        // written from the settled state.
        lm_persist_setup_sidecars(&m);
        m.rebuilt = true;
        launcher_copy_text(m.job_status, host_text(m.job_done_text, kind, kDone[kind]));
        m.job_error[0] = '\0';
        if (m.restart_after_build) {
            // Replaces the done text set just above, including one supplied by the host, when the
            // launcher is going to restart.
            launcher_copy_text(m.job_status, kRestart[kind]);
            m.exit_code = 3;
        }
        return;
    }
    launcher_model_undo_bios_trial(&m);
    m.job_status[0] = '\0';
    launcher_copy_text(m.job_error, message[0] ? message : kFailed[kind]);
}

// Returns whether the job ended in a failure.
bool finish_job(LauncherModel &m, int kind, int result, const char *out, const char *message) {
    const bool ok = result != 0;
    switch (kind) {
        case kJobToolchain:
            if (ok) {
                m.job_title[0] = '\0';
                launcher_copy_text(m.job_status, "Build tools ready \u2014 continue with BIOS and disc.");
                m.toolchain_update_skipped = false;
                m.toolchain_step_done = 1;
                m.job_error[0] = '\0';
            } else {
                launcher_copy_text(m.job_error, message[0] ? message : "Toolchain install failed.");
            }
            return !ok;
        case kJobPrepareDisc:
            // As with a build, a nonzero result without an output path counts as failure, since
            // there would be no disc to select.
            if (!ok || !out[0]) {
                launcher_model_undo_bios_trial(&m);
                launcher_copy_text(m.job_error, message[0] ? message : "Disc prepare failed.");
                return true;
            }
            // The prepared disc must become the current ROM first, because the chained rebuild
            // takes its input from the model's ROM path.
            launcher_model_set_rom(&m, out);
            if (m.rebuild_after_prepare && m.rebuild_cb) {
                launcher_copy_text(m.job_status, "Sources ready \u2014 starting build\u2026");
                // This works only because the poll has already cleared both job_running and the
                // record's owner. The BIOS trial stays open during the chained build, and
                // finish_build later confirms or undoes it.
                start_job(m, kJobRebuild, "", "Building game\u2026");
            } else {
                confirm_bios_trial(m);
                m.rebuilt = true;
                launcher_copy_text(m.job_status, host_text(m.job_done_text, kind, "Disc ready."));
            }
            return false;
        default: finish_build(m, kind, ok, out, message); return !(ok && out[0]);
    }
}

bool setup_bios_needs_regen(const LauncherModel &m) {
    return m.setup_enabled && m.bios_selectable && m.settings.bios_path[0] && m.bios_needs_generate;
}

// Shared accept step of the two FMV dialogs. `open` refers to the dialog's own flag in the model,
// so the dialog closes even when the job is refused for want of a disc.
void confirm_then(LauncherModel &m, bool &open, int kind, const char *no_file, const char *title, const char *status) {
    open = false;
    if (!m.rom_selected) {
        launcher_copy_text(m.job_error, no_file);
        return;
    }
    start_job(m, kind, title, host_text(m.job_start_text, kind, status));
}

}  // namespace

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path) {
    if (!m || m->job_running || !has_callback(*m, kJobPrepareDisc) || !path || !path[0]) return;
    // Selecting the same path again is skipped, so the state of an already selected disc is not
    // set up anew.
    if (std::strcmp(path, m->rom_path) != 0) launcher_model_set_rom(m, path);
    lm_persist_setup_sidecars(m);
    start_job(*m, kJobPrepareDisc, "", host_text(m->job_start_text, kJobPrepareDisc, "Preparing disc image\u2026"));
}

void launcher_model_start_rebuild(LauncherModel *m) {
    if (!m || m->job_running || !m->rebuild_cb) return;
    if (!m->rom_selected) {
        launcher_copy_text(m->job_error, "Select a ROM before rebuilding.");
        return;
    }
    start_job(*m, kJobRebuild, "", host_text(m->job_start_text, kJobRebuild, "Building game\u2026"));
}

// Only opens the confirmation dialog; the job starts from the accept function. Without a callback
// the dialog stays closed.
void launcher_model_request_pgo_optimize(LauncherModel *m) {
    if (m && !m->job_running && m->pgo_cb) m->pgo_confirm_open = true;
}

void launcher_model_pgo_confirm_cancel(LauncherModel *m) {
    if (m) m->pgo_confirm_open = false;
}

void launcher_model_pgo_confirm_accept(LauncherModel *m) {
    if (m)
        confirm_then(*m, m->pgo_confirm_open, kJobFmvOptimize, "Select a disc image before optimizing FMV.",
                     "Optimize FMV Playback", "Optimizing FMV (instrument \u2192 train \u2192 rebuild)\u2026");
}

void launcher_model_request_fmv_timing_optimize(LauncherModel *m) {
    if (m && !m->job_running && m->fmv_timing_cb) m->fmv_timing_confirm_open = true;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) {
    if (m) m->fmv_timing_confirm_open = false;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel *m) {
    if (m)
        confirm_then(*m, m->fmv_timing_confirm_open, kJobFmvTiming, "Select a disc image before applying FMV timing.",
                     "Apply FMV Timing Opt", "Regenerating sources and rebuilding\u2026");
}

// Tells whether the wizard may leave the toolchain step. A ready toolchain passes unless an update
// is waiting and has not been skipped; otherwise a source is needed, either automatic download or
// a chosen zip. For example, ready with an unskipped update, download off and no zip gives false.
bool launcher_model_can_advance_toolchain(const LauncherModel *m) {
    if (!m || !m->toolchain_offered) return true;
    if (m->job_running) return false;
    if (m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_update_skipped)) return true;
    return m->toolchain_auto_download || m->toolchain_zip[0];
}

// Skipping needs an installed toolchain to fall back on, so it is ignored while none is ready.
void launcher_model_skip_toolchain_update(LauncherModel *m) {
    if (!m || !m->toolchain_offered || !m->toolchain_ready || !m->toolchain_update_available) return;
    m->toolchain_update_skipped = true;
    m->toolchain_step_done = 1;
    m->job_error[0] = '\0';
    launcher_copy_text(m->job_status, "Keeping current toolchain \u2014 continue with BIOS and disc.");
}

void launcher_model_start_ensure_toolchain(LauncherModel *m) {
    if (!m || m->job_running) return;
    if (!m->toolchain_offered) {
        m->toolchain_ready = true;
        m->toolchain_step_done = 1;
        return;
    }
    const bool update = m->toolchain_update_available && !m->toolchain_update_skipped;
    if ((!update && m->toolchain_ready) || (m->toolchain_check_cb && m->toolchain_check_cb(m))) {
        launcher_copy_text(m->job_status, "Using existing portable toolchain.");
        m->toolchain_ready = true;
        m->toolchain_step_done = 1;
        m->job_error[0] = '\0';
        return;
    }
    if (!m->toolchain_ensure_cb) {
        launcher_copy_text(m->job_error, "Toolchain install is not available in this build.");
        return;
    }
    // With automatic download off the zip is the only source, so an empty path stops here instead
    // of starting a job that has nothing to install.
    if (!m->toolchain_auto_download && !m->toolchain_zip[0]) {
        launcher_copy_text(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    const char *status = !m->toolchain_auto_download ? "Installing toolchain from zip\u2026"
                         : update                    ? "Downloading toolchain update\u2026"
                                                     : "Downloading portable cmake/clang\u2026";
    // The mode is 1 for a first install and 2 for an update. The zip is passed only when automatic
    // download is off, so a zip path left over from before is ignored once downloading is enabled.
    start_job(*m, kJobToolchain, update ? "Updating build tools\u2026" : "Installing build tools\u2026", status,
              update ? 2 : 1, m->toolchain_auto_download ? nullptr : m->toolchain_zip);
}

bool launcher_model_setup_media_confirm_only(const LauncherModel *m) {
    return m && m->setup_enabled && !m->setup_needs_rebuild && (m->prepare_disc_cb || m->prepare_disc_progress_cb);
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel *m) { return m && setup_bios_needs_regen(*m); }

// Returns the first obstacle in order of checking, as text for the user. Null has two meanings,
// either no regeneration is needed or nothing blocks it, so launcher_model_can_start_bios_regen
// asks both questions.
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m) {
    if (!m || !setup_bios_needs_regen(*m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    if (!m->prepare_disc_cb && !m->prepare_disc_progress_cb) return "Generate is unavailable (project/SDK not found)";
    if (!m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0) return "Select a disc image first";
    // Applies to sets of several discs only; with 3 discs and 2 ready it blocks, while a single
    // disc skips the count.
    if (m->discs && m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
        return "Locate every disc of the set first";
    if (m->disc_verify.status == 0 || m->disc_verify.status == 3) return "Disc image not accepted";
    return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel *m) {
    return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel *m) {
    if (!launcher_model_can_start_bios_regen(m)) return;
    // Must be recorded before the next call, which closes the wizard. The poll reads it on failure
    // to open the wizard again.
    m->bios_reopen_setup = m->setup_open;
    launcher_model_start_bios_generation(m);
}

void launcher_model_bios_play_generate(LauncherModel *m) {
    if (!m) return;
    if (m->setup_enabled) {
        launcher_model_start_bios_generation(m);
    } else {
        // Without the setup wizard nothing can be generated, so the prompt closes and the previous
        // BIOS returns.
        m->bios_play_prompt_open = false;
        launcher_model_undo_bios_trial(m);
    }
}

// Closes the wizard and the BIOS prompts, then takes one of three ways: back to the toolchain step
// when the tools are missing, into a prepare job when disc and callback are there, or back to the
// wizard past the toolchain step with the trial undone.
void launcher_model_start_bios_generation(LauncherModel *m) {
    if (!m) return;
    // Read before the next line clears it, since the missing-toolchain case depends on whether the
    // wizard was showing.
    const bool wizard_was_open = m->setup_open;
    m->setup_open = m->bios_confirm_open = m->bios_play_prompt_open = false;
    if (m->toolchain_offered) {
        // Asks the host again because the tools may have been installed since the state was last
        // set. A failed check does not withdraw an earlier ready state.
        if (m->toolchain_check_cb && m->toolchain_check_cb(m)) m->toolchain_ready = true;
        if (!m->toolchain_ready) {
            if (wizard_was_open || m->setup_needs_rebuild) {
                m->setup_open = true;
                m->toolchain_step_done = 0;
            } else {
                // Outside the wizard there is no step to send the user to, so the chosen BIOS is
                // given up and the old one restored.
                launcher_model_undo_bios_trial(m);
            }
            return;
        }
    }
    if (m->rom_selected && (m->prepare_disc_cb || m->prepare_disc_progress_cb)) {
        lm_persist_setup_sidecars(m);
        start_job(*m, kJobPrepareDisc, "", host_text(m->job_start_text, kJobPrepareDisc, "Preparing disc image\u2026"));
        return;
    }
    launcher_model_undo_bios_trial(m);
    m->setup_open = true;
    m->toolchain_step_done = 1;
}

void launcher_model_poll_prepare_disc(LauncherModel *m) {
    if (!m || !m->job_running) return;
    // The step of 0.02 makes one sweep last about 50 calls, so its speed follows the frame rate
    // and not the job.
    m->job_progress += 0.02f;  // the indeterminate sweep
    if (m->job_progress > 1.0f) m->job_progress = 0.0f;
    char out[512], message[256];
    int kind, result;
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        // A job belonging to another model is left for that model to collect.
        if (g_prep_job.owner != m) return;
        // Progress is taken over before the done check, so a last report that arrives together
        // with the result is still applied.
        if (g_prep_job.progress_changed) {
            if (g_prep_job.progress >= 0.0f) m->job_progress_total = g_prep_job.progress;
            if (g_prep_job.progress_text[0]) launcher_copy_text(m->job_status, g_prep_job.progress_text);
            g_prep_job.progress_changed = false;
        }
        if (!g_prep_job.done) return;
        // Copied out so that the lock is released before finish_job runs, which may call start_job
        // and take the same lock again.
        std::memcpy(out, g_prep_job.out, sizeof out);
        std::memcpy(message, g_prep_job.message, sizeof message);
        kind = g_prep_job.kind;
        result = g_prep_job.result;
        g_prep_job.owner = nullptr;
    }
    // Cleared before finish_job, because start_job refuses to chain a rebuild while it is set.
    m->job_running = false;
    m->job_progress_total = -1.0f;
    const bool failed = finish_job(*m, kind, result, out, message);
    // A failed job brings the wizard back at the step after the toolchain if it was open before or
    // the setup still needs a build. The flag is dropped afterwards so that it cannot affect a
    // later job.
    if (failed && (m->bios_reopen_setup || m->setup_needs_rebuild)) {
        m->setup_open = true;
        m->toolchain_step_done = 1;
    }
    if (failed) m->bios_reopen_setup = false;
}

// Sets the wizard's starting step. Without an offered toolchain the step counts as done. With one
// missing, the step stays open only while the wizard is showing, and the host's hint becomes the
// status text.
void launcher_model_init_toolchain_state(LauncherModel *m) {
    if (!m) return;
    if (!m->toolchain_offered) {
        m->toolchain_step_done = 1;
        m->toolchain_ready = true;
        return;
    }
    if (!m->toolchain_check_cb || !m->toolchain_check_cb(m)) {
        // Version texts and the update flag describe an installed toolchain, so they are reset
        // when the check finds none.
        m->toolchain_version[0] = m->toolchain_latest[0] = '\0';
        m->toolchain_ready = m->toolchain_update_available = false;
        const char *hint = m->toolchain_hint ? m->toolchain_hint() : nullptr;
        if (hint && hint[0]) launcher_copy_text(m->job_status, hint);
        if (!m->setup_open) m->toolchain_step_done = 1;
        return;
    }
    m->toolchain_ready = true;
    if (m->toolchain_info_cb)
        m->toolchain_update_available = m->toolchain_info_cb(m->toolchain_version, sizeof m->toolchain_version,
                                                             m->toolchain_latest, sizeof m->toolchain_latest) != 0;
    // The step is left undone only when the open wizard has an update to offer that was not
    // skipped.
    if (!m->setup_open || !m->toolchain_update_available || m->toolchain_update_skipped) m->toolchain_step_done = 1;
}
