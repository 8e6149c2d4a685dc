#pragma once
// Crash trace: the run report ("psx_last_run_report.json"), what ended the
// process, and the unknown-dispatch ring the execution core feeds.
#include <ucontext.h>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "diagnostics/debug_hooks.h"

// A host fault as a signal handler sees it.
struct PsxCrashException {
    int signo;
    const siginfo_t *info;
    const ucontext_t *context;
};

// Reason of the first fatal event (fatal stop, fault or abort); null until then.
// The heartbeat reads it from its own thread.
extern std::atomic<const char *> g_psx_fatal_reason;

// Installs the exit handler and the signal handlers (interrupt, termination,
// abort, faults). Call first at start-up, before other exit handlers are
// registered, so the report is written after theirs. Returns 0 on success.
int psx_crash_trace_install_handlers();
// Names what is about to end the process; origin must be a static text (null is ignored).
void psx_crash_trace_set_exit_origin(const char *origin);
const char *psx_crash_trace_exit_origin();
// Registers the calling thread's stack bounds so a fault on it can name them.
void psx_crash_trace_register_thread();

// The unknown-dispatch ring: every target no dispatch path could run.
constexpr uint32_t PSX_UNKNOWN_RING_SIZE = 65536;
constexpr uint32_t PSX_UNKNOWN_UNIQUE_SIZE = 1024;
struct UnknownDispatchRecord {
    uint64_t seq;
    uint32_t addr;  // guest dispatch target
    uint32_t phys;  // lookup address the dispatcher used
    uint32_t ra, a0, a1;
    uint32_t frame;  // low 32 bits of the host frame counter
};
UnknownDispatchRecord *crash_trace_unknown_get(UnknownDispatchRecord *out, uint64_t seq);
uint64_t crash_trace_unknown_seq_get();
// Hits of one lookup address in the table of unique targets (0 when absent);
// the number of occupied slots through *unique_count when not null.
uint64_t crash_trace_unknown_hits(uint32_t phys, uint32_t *unique_count);
// A copy of the unique-target table (slot order; phys 0 marks an empty slot)
// and the number of occupied slots.
struct UnknownUniqueSlot {
    uint32_t phys;
    uint64_t count;
};
uint32_t crash_trace_unknown_unique_copy(UnknownUniqueSlot out[PSX_UNKNOWN_UNIQUE_SIZE]);
// Forgets the ring and the table (tests).
void crash_trace_unknown_reset();

// The run-profile text; returns the characters it took.
int ce_profile_json(char *buffer, size_t size);
