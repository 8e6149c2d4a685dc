/*
 * Turns a stream of classified samples into at most a few requests for a dump. A freeze sample
 * opens an episode and may ask once; later samples of that episode stay silent unless it turns
 * into a hard freeze. The asked kind stays pending until the result is recorded, which must happen
 * before the next sample, since success or failure is charged to that kind's class.
 */
#include "diagnostics/freeze/freeze_dump_policy.h"

namespace {

constexpr int kQuietToClose = 20;  // healthy samples (2 s) that end an episode
constexpr int kTriesPerClass = 3;

void close_episode(FreezeDumpPolicy *p) {
    p->quiet_samples = 0;
    p->episode_kind = 0;
    p->in_episode = 0;
}

// An exhausted class counts one suppressed event per opening or escalation, not per sample, and
// leaves nothing pending.
int ask(FreezeDumpPolicy *p, int kind, int exhausted) {
    if (exhausted) {
        p->suppressed_events++;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

}  // namespace

const char *freeze_kind_name(int kind) {
    switch (kind) {
        case FREEZE_KIND_HARD: return "hard_freeze";
        case FREEZE_KIND_REENTRY_STORM: return "reentry_storm";
        case FREEZE_KIND_SLOW_FRAMES: return "slow_frames";
        case FREEZE_KIND_FATAL: return "fatal";
        case FREEZE_KIND_SPIN: return "spin_freeze";
        default: return "unknown";
    }
}

int freeze_dump_policy_observe(FreezeDumpPolicy *p, int kind, int fatal_recorded) {
    if (!p || fatal_recorded) return 0;
    bool freeze = kind == FREEZE_KIND_HARD || kind == FREEZE_KIND_REENTRY_STORM || kind == FREEZE_KIND_SLOW_FRAMES ||
                  kind == FREEZE_KIND_SPIN;
    if (!freeze) {
        // A sample of kind fatal neither advances nor resets the quiet count.
        if (kind == FREEZE_KIND_NONE && p->in_episode && ++p->quiet_samples >= kQuietToClose) close_episode(p);
        return 0;
    }
    p->quiet_samples = 0;
    if (p->in_episode) {
        if (kind != FREEZE_KIND_HARD || p->episode_kind == FREEZE_KIND_HARD) return 0;
        p->episode_kind = FREEZE_KIND_HARD;  // escalation
        return ask(p, FREEZE_KIND_HARD, p->hard_exhausted);
    }
    p->in_episode = 1;
    p->episode_kind = kind;
    if (kind == FREEZE_KIND_HARD) return ask(p, kind, p->hard_exhausted);
    return ask(p, kind, p->other_exhausted);
}

void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int written) {
    if (!p || !p->pending_kind) return;
    bool hard = p->pending_kind == FREEZE_KIND_HARD;
    if (written) {
        (hard ? p->hard_exhausted : p->other_exhausted) = 1;
        p->automatic_dumps++;
    } else {
        p->failed_dumps++;
        int &failures = hard ? p->hard_failures : p->other_failures;
        if (++failures >= kTriesPerClass) (hard ? p->hard_exhausted : p->other_exhausted) = 1;
        // Lets the next frozen sample open a new episode and ask again; left open, the retry would
        // wait for 20 healthy samples.
        close_episode(p);
    }
    p->pending_kind = 0;
}
