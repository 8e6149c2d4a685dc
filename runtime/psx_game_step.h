#pragma once
// One dispatch of a validated game function by the dispatcher's loop, as its
// frames hold it while the function runs, and the direct call that lets that
// function call the next one without leaving: it does on the host stack what
// the dispatcher would do after the function left (the callee's dispatch, then
// the caller's at the return address), so every check, hook and ring sees the
// same sequence, and the caller goes on in its own frame. Emulation thread only.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/dirty_ram.h"

struct PsxGameStep {
    uint32_t address = 0;   // the address dispatched (the lockstep hooks get it)
    uint32_t expected = 0;  // the enclosing dispatch's expected return
    uint32_t nest = 0;      // direct calls this step runs inside
    bool left = false;      // a direct call has already ended this dispatch
    PsxGuestFn fn = nullptr;
    // What the dispatch puts back when the function leaves.
    int32_t saved_active = 0, saved_phase = 0;  // the dirty path's run state
    int32_t row_phase = 0;                      // the phase before the row ran
    DirtyRamRunningText outer{};                // the running text before
};

// The step whose function runs now, and its token (0: none). A generated
// function reads the token when it is entered; a direct call is taken only
// while it still names the step (a long jump out of a nested dispatch leaves
// another token behind, never a live function's).
extern PsxGameStep *g_game_step;
extern uint64_t g_game_step_token;

enum : int { PSX_CALL_NOT_TAKEN = 0, PSX_CALL_RETURNED = 1, PSX_CALL_LEFT = 2 };

// Called by generated function self (of step token) in place of leaving with
// pc = target after a call whose return address is ra, a label of self.
// PSX_CALL_NOT_TAKEN: nothing was done, leave as usual. PSX_CALL_RETURNED:
// the callee returned to ra and the dispatcher would now run self at ra: pc
// holds ra, the exit sequence ran, carry on as if entered again. PSX_CALL_LEFT:
// the exit sequence ran and the dispatch of self ended; the dispatcher goes on
// from pc, so return at once.
// site: the call site's memo of the rows its target and ra reach (null for a
// target known only at run time).
struct PsxGameDispatchRow;
struct PsxCallSite {
    uint64_t epoch = 0;  // psx_dispatch_tables_epoch when the rows were found (0: never)
    const PsxGameDispatchRow *callee = nullptr, *back = nullptr;
};
int psx_dispatch_direct_call(CPUState *ctx, uint32_t target, uint32_t ra, uint64_t token, PsxGuestFn self,
                             PsxCallSite *site);

struct PsxGameDispatchRow;
// The dirty path's dispatch of a, a game address whose row is known to pass
// (psx_game_row_known_ok), for the dispatcher's loop: the function runs as the
// step of that loop, whose expected return is expected.
void dirty_ram_run_game_step(CPUState *ctx, uint32_t a, const PsxGameDispatchRow *row, uint32_t expected,
                             uint32_t nest);
// The same dispatch made again for a step whose function goes on in its own
// frame (a direct call's return): true when it is to go on; false when the
// dispatch ended without it.
bool dirty_ram_resume_game_step(CPUState *ctx, uint32_t a, const PsxGameDispatchRow *row, PsxGameStep &step);
// Ends the step's dispatch as its function's return would.
void dirty_ram_leave_game_step(CPUState *ctx, PsxGameStep &step);
