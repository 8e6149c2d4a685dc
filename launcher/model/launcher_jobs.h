#pragma once
// Background jobs of the host (prepare a disc, rebuild, install the build
// tools, two FMV builds) run one at a time on a worker thread, and the
// first-run setup wizard around them. The launcher only sequences the host's
// callbacks and shows their progress; the front end of this program installs
// none, so every job here stays dormant: a missing callback never starts a
// thread. Everything but the worker runs on the window's thread.

struct LauncherModel;

enum LauncherJobKind {
    kJobPrepareDisc = 0,
    kJobRebuild = 1,
    kJobToolchain = 2,
    kJobFmvOptimize = 3,
    kJobFmvTiming = 4
};

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path);
void launcher_model_start_rebuild(LauncherModel *m);
void launcher_model_request_pgo_optimize(LauncherModel *m);
void launcher_model_pgo_confirm_cancel(LauncherModel *m);
void launcher_model_pgo_confirm_accept(LauncherModel *m);
void launcher_model_request_fmv_timing_optimize(LauncherModel *m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *m);
bool launcher_model_can_advance_toolchain(const LauncherModel *m);
void launcher_model_skip_toolchain_update(LauncherModel *m);
void launcher_model_start_ensure_toolchain(LauncherModel *m);
bool launcher_model_setup_media_confirm_only(const LauncherModel *m);
bool launcher_model_setup_needs_bios_regen(const LauncherModel *m);
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m);
bool launcher_model_can_start_bios_regen(const LauncherModel *m);
void launcher_model_setup_start_bios_regen(LauncherModel *m);
void launcher_model_bios_play_generate(LauncherModel *m);
// Once per frame while a job runs: the progress sweep and the hand-over.
void launcher_model_poll_prepare_disc(LauncherModel *m);

// Source generation after a retail BIOS choice (setup enabled).
void launcher_model_start_bios_generation(LauncherModel *m);
// Gives the BIOS in force before a trial back (nothing without a trial).
void launcher_model_undo_bios_trial(LauncherModel *m);
// The toolchain state when the launcher opens.
void launcher_model_init_toolchain_state(LauncherModel *m);
