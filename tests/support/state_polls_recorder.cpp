/*
 * Swaps four entries of the service table for functions that note which poll ran and at what pc,
 * all in one shared global record, so the order between different polls can be read from it.
 * Resetting the record and switching the table are separate steps: neither does the other.
 */
#include "tests/support/state_polls_recorder.h"

#include "netplay/session/psx_netplay.h"
#include "platform/standin_log.h"
#include "runtime/machine/psx_services.h"
#include "state/rewind/psx_rewind.h"
#include "state/savestate/savestate.h"
#include "state/selfcheck/psx_selfcheck.h"

StatePollsStandin g_state_polls_standin;

namespace {

void record(StatePoll which, uint32_t pc) { standin_log(g_state_polls_standin.calls, {which, pc}); }

void savestate_recorder(CPUState *, uint32_t pc) {
    // Recorded before the hook runs, so polls the hook sets off come after this one.
    record(StatePoll::Savestate, pc);
    if (g_state_polls_standin.on_savestate) g_state_polls_standin.on_savestate();
}
void netplay_snap_recorder(CPUState *, uint32_t pc) { record(StatePoll::NetplaySnap, pc); }
void selfcheck_recorder(CPUState *, uint32_t pc) { record(StatePoll::Selfcheck, pc); }
void rewind_recorder(CPUState *, uint32_t pc) { record(StatePoll::Rewind, pc); }

}  // namespace

// This also clears on_savestate, so a hook has to be set after the reset.
void state_polls_standin_reset() { g_state_polls_standin = StatePollsStandin{}; }

void state_polls_standin_install_recorders(bool on) {
    g_psx_services.savestate_poll = on ? savestate_recorder : savestate_poll;
    g_psx_services.psx_netplay_poll_snap = on ? netplay_snap_recorder : psx_netplay_poll_snap;
    g_psx_services.psx_selfcheck_poll = on ? selfcheck_recorder : psx_selfcheck_poll;
    g_psx_services.psx_rewind_poll = on ? rewind_recorder : psx_rewind_poll;
}
