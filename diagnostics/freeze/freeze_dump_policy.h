#pragma once
// When the heartbeat writes an automatic freeze dump: at most one per class
// (hard freezes, other freezes) per run, one when an episode opens and one
// more when it escalates to a hard freeze; a failed class is retried up to
// three times. Heartbeat thread only.
#include <cstdint>

struct FreezeDumpPolicy {
    int32_t automatic_dumps;
    int32_t failed_dumps;
    int32_t suppressed_events;
    int32_t quiet_samples;  // consecutive healthy samples inside an episode
    int32_t episode_kind;   // kind that opened the episode (1 after escalation)
    int32_t pending_kind;   // kind of the dump just asked for, 0 when none
    int32_t other_failures;
    int32_t hard_failures;
    int32_t other_exhausted;
    int32_t hard_exhausted;
    int32_t in_episode;
};

// Freeze kinds.
constexpr int FREEZE_KIND_NONE = 0;
constexpr int FREEZE_KIND_HARD = 1;
constexpr int FREEZE_KIND_REENTRY_STORM = 2;
constexpr int FREEZE_KIND_SLOW_FRAMES = 3;
constexpr int FREEZE_KIND_FATAL = 4;
constexpr int FREEZE_KIND_SPIN = 5;
const char *freeze_kind_name(int kind);

// 1 when a dump is to be written for this sample's kind.
int freeze_dump_policy_observe(FreezeDumpPolicy *p, int kind, int fatal_recorded);
// Whether the dump asked for was written (1) or failed (0).
void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int written);
