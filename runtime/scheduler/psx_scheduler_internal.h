#pragma once
// Scheduler pieces shared by the loop, the TCB code and ChangeThread.
#include <cstdint>

struct CPUState;

// Unwinds to the scheduler loop with g_sched_escape as set. Fatal without a
// running loop; on a guest-thread fiber the main fiber performs the jump.
[[noreturn]] void sched_jump_to_loop();
// On a guest-thread fiber: hands the pending jump to the main fiber (does not
// return); on the main fiber (or without fibers) returns at once.
void sched_hand_loop_jump_to_main();
// On the main fiber after a switch: performs a jump to the loop that a guest
// fiber handed over. Returns when none is pending.
void sched_take_pending_loop_jump();
void sched_escape_ring_append(uint32_t from, uint32_t to, const CPUState *ctx);
// The fiber table: every guest fiber is dropped (the loop's host continuation
// replaced theirs); the main fiber stays converted.
void sched_fibers_reset();
// "fatal: exception sentinel ... (where)" through psx_crash.txt.
[[noreturn]] void sched_sentinel_fatal(uint32_t tcb, const char *where);
